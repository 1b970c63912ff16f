# wish view.tcl file.tif ?page?
#
# Shows the pages of a TIFF file in a window through the kadrintk photo
# image format: Page Down and Page Up step through the pages, a page
# larger than the screen is shown shrunk to fit it ("1" toggles between
# that and full size), the scroll bars and arrow keys move over a page
# larger than the window, and q or Escape quits.  Needs the kadrin build
# (or install) folder on TCLLIBPATH.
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
if {[catch {kadrintk::pages $path} pages]} {
    puts stderr "$path: $pages"
    exit 1
}
if {![string is integer -strict $page] || $page < 0 || $page >= $pages} {
    puts stderr "$path: no page $page (the file has $pages)"
    exit 1
}

set fit 1
set full ""
set shown ""
grid [canvas .c -highlightthickness 0 -xscrollcommand {.x set} -yscrollcommand {.y set}] -row 0 -column 0 -sticky news
grid [scrollbar .y -command {.c yview}] -row 0 -column 1 -sticky ns
grid [scrollbar .x -orient horizontal -command {.c xview}] -row 1 -column 0 -sticky ew
grid rowconfigure . 0 -weight 1
grid columnconfigure . 0 -weight 1

# The room a window may take on this screen, less its frame and scroll bars.
proc room {} {
    list [expr {[winfo screenwidth .] - 80}] [expr {[winfo screenheight .] - 120}]
}

proc show {} {
    global path page pages fit full shown
    foreach img [list $full $shown] {
        if {$img ne "" && $img in [image names]} {
            image delete $img
        }
    }
    set shown ""
    if {[catch {image create photo -file $path -format [list tiff -index $page]} full]} {
        set message $full
        set full ""
        .c delete all
        .c create text 10 10 -anchor nw -text "page $page: $message"
        wm title . "[file tail $path] (page [expr {$page + 1}] of $pages)"
        return
    }
    set w [image width $full]
    set h [image height $full]
    lassign [room] rw rh
    # the smallest whole shrink factor that fits the screen
    set factor [expr {max(1, ($w + $rw - 1) / $rw, ($h + $rh - 1) / $rh)}]
    if {$fit && $factor > 1} {
        set shown [image create photo]
        $shown copy $full -subsample $factor $factor
    } else {
        set shown $full
        set factor 1
    }
    .c delete all
    .c create image 0 0 -anchor nw -image $shown
    set sw [image width $shown]
    set sh [image height $shown]
    .c configure -scrollregion [list 0 0 $sw $sh] -width [expr {min($sw, $rw)}] -height [expr {min($sh, $rh)}]
    set scale [expr {$factor > 1 ? ", shown at 1/$factor" : ""}]
    wm title . "[file tail $path] (page [expr {$page + 1}] of $pages, $w x $h$scale)"
}

proc step {by} {
    global page pages
    set next [expr {$page + $by}]
    if {$next >= 0 && $next < $pages} {
        set page $next
        show
    }
}

bind . <Next> {step 1}
bind . <Prior> {step -1}
bind . <Key-1> {set fit [expr {!$fit}]; show}
bind . <Left> {.c xview scroll -1 units}
bind . <Right> {.c xview scroll 1 units}
bind . <Up> {.c yview scroll -1 units}
bind . <Down> {.c yview scroll 1 units}
bind . <Key-q> exit
bind . <Escape> exit
show
