# tclsh bench.tcl ?side? ?repetitions?   (needs an X display, e.g. xvfb-run)
#
# Times loading a side x side LZW RGB file into a Tk photo through the
# kadrintk format, against what it is made of: the library's RGBA read of
# the same file (through the kadrininfo demonstration extension, which
# reads the whole image with TIFFReadRGBAImage) plus one copy of the same
# pixels into a photo (Tk_PhotoPutBlock, through "photo copy").  Prints
# the medians in milliseconds and the ratio, then the load on 1, 2, 4 and
# 8 worker threads (-threads), into a new photo and into one of the
# page's size (which leaves out Tk's allocation of the photo), each
# checked to give the same pixels.  Needs the kadrin build folder on
# TCLLIBPATH.
package require Tk
wm withdraw .
package require kadrintk
package require kadrininfo

lassign $argv side reps
if {$side eq ""} { set side 2048 }
if {$reps eq ""} { set reps 5 }

proc median {script reps} {
    set times {}
    for {set i 0} {$i < $reps} {incr i} {
        set t [clock microseconds]
        uplevel 1 $script
        lappend times [expr {[clock microseconds] - $t}]
    }
    return [expr {[lindex [lsort -integer $times] [expr {$reps / 2}]] / 1000.0}]
}

# A smooth, slightly noisy picture: 64 generated rows tiled down the image.
set rows {}
for {set y 0} {$y < 64} {incr y} {
    set row {}
    for {set x 0} {$x < $side} {incr x} {
        set r [expr {($x * 255 / $side + int(rand() * 6)) & 255}]
        set g [expr {($y * 4 + $x / 16 + int(rand() * 4)) & 255}]
        set b [expr {(128 + $x / 32 - $y) & 255}]
        lappend row [format #%02x%02x%02x $r $g $b]
    }
    lappend rows $row
}
set source [image create photo -width $side -height $side]
$source put $rows -to 0 0 $side $side
set file [file join [pwd] kadrintk-bench-[pid].tif]
$source write $file -format {tiff -compression lzw -rowsperstrip 16}

set load [median {image delete [image create photo -file $file -format {tiff -threads 1}]} $reps]
set rgba [median {kadrininfo file $file} $reps]
set copy [median {set dst [image create photo]; $dst copy $source; image delete $dst} $reps]
puts [format "photo -file: %.1f ms; RGBA read %.1f ms + photo copy %.1f ms = %.1f ms; ratio %.2f" \
    $load $rgba $copy [expr {$rgba + $copy}] [expr {$load / ($rgba + $copy)}]]

set want [$source data -format ppm]
set sized [image create photo -width $side -height $side]
foreach threads {1 2 4 8} {
    set format [list tiff -threads $threads]
    set new [median {image delete [image create photo -file $file -format $format]} $reps]
    set into [median {$sized read $file -format $format} $reps]
    puts [format "%d threads: photo -file %.1f ms, read into a sized photo %.1f ms, same pixels %d" \
        $threads $new $into [expr {[$sized data -format ppm] eq $want}]]
}
file delete $file
image delete $source $sized
exit
