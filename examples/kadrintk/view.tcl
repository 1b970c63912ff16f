# wish view.tcl file.tif ?page?
#
# Shows one page of a TIFF file in a window through the kadrintk photo
# image format.  Needs the kadrin build (or install) folder on TCLLIBPATH.
package require Tk
package require kadrintk

lassign $argv path page
if {$path eq ""} {
    puts stderr "usage: wish view.tcl file.tif ?page?"
    exit 2
}
if {$page eq ""} {
    set page 0
}
if {[catch {image create photo -file $path -format [list tiff -index $page]} img]} {
    puts stderr "$path: $img"
    exit 1
}
wm title . "[file tail $path] (page $page, [image width $img] x [image height $img])"
pack [label .image -image $img -borderwidth 0]
bind . <Key-q> exit
bind . <Escape> exit
