# The Tk photo image format "tiff" in a real Tk, over the fixtures the
# JDK's TIFF writer made and a few damaged files:
#
#   tclsh photo.tcl <rgba_dump program> <fixture folder> <scratch folder> ?<java> <classpath>?
#
# with the build folders of kadrin and kadrintk on TCLLIBPATH and an X
# display (a virtual one in CI).  For every page the RGBA layer converts,
# the photo holds the RGBA layer's pixels, or for pages with alpha the
# file's own samples as straight RGBA (rgba_dump photo); -data, base64
# -data and -file agree; the page is chosen by -index; writing in every
# codec and reading back gives the same pixels, and the JDK reads the
# written files too.  Damaged files give a Tcl error with the library's
# text, and the interpreter goes on.
package require tcltest
namespace import ::tcltest::*
lassign $argv dump fixtures scratch java classpath
set argv {}

package require Tk
wm withdraw .
package require kadrintk

proc slurp {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    return $data
}

# What the RGBA layer makes of a page: the pixel text of rgba_dump, or
# "skip" when it does not convert the page.
proc expected {file page} {
    if {[catch {exec $::dump photo $file $page} out opts]} {
        if {[lindex [dict get $opts -errorcode] 0] eq "CHILDSTATUS" &&
            [lindex [dict get $opts -errorcode] 2] == 2} {
            return skip
        }
        return -code error $out
    }
    return $out
}

# The pixels a photo holds, as rgba_dump prints them: the photo written
# uncompressed by the format itself and its stored samples read back.
proc photoPixels {img} {
    set path [file join $::scratch photo-out.tif]
    $img write $path -format tiff
    return [exec $::dump samples $path]
}

# Pages of each fixture, from the manifest the JDK program wrote.
set pages [dict create]
set sizes [dict create]
set m [open [file join $fixtures manifest.txt]]
while {[gets $m line] >= 0} {
    if {![regexp {file=(\S+) page=(\d+) .*width=(\d+) length=(\d+)} $line -> file page w h]} continue
    dict lappend pages $file $page
    if {$page == 0} {
        dict set sizes $file [list $w $h]
    }
}
close $m

set converted 0
dict for {file pagelist} $pages {
    set path [file join $fixtures $file]
    foreach page $pagelist {
        set want [expected $path $page]
        if {$want eq "skip"} continue
        incr converted
        test photo-file-$file-$page "-file gives the RGBA layer's pixels" -body {
            set img [image create photo -file $path -format [list tiff -index $page]]
            set got [photoPixels $img]
            image delete $img
            expr {$got eq $want}
        } -result 1
        test photo-data-$file-$page "-data as bytes and as base64 equals -file" -body {
            set bytes [slurp $path]
            set a [image create photo -data $bytes -format [list tiff -index $page]]
            set b [image create photo -data [binary encode base64 -maxlen 76 $bytes] \
                -format [list tiff -index $page]]
            set got [list [photoPixels $a] [photoPixels $b]]
            image delete $a $b
            expr {$got eq [list $want $want]}
        } -result 1
        if {$page == 0} {
            test photo-plain-$file "without -format the file is recognised" -body {
                set img [image create photo -file $path]
                set got [list [image width $img] [image height $img]]
                image delete $img
                set got
            } -result [lrange [split [lindex [split $want \n] 0]] 0 1]
        }
    }
}
test photo-fixtures "the fixtures hold pages the RGBA layer converts" -body {
    expr {$converted > 20}
} -result 1

# Writing: every codec, both byte orders, read back by the format and,
# when a JDK is given, by its reader.
# The source of the writing tests: an 8-bit RGB page of some size.
set source ""
dict for {file size} $sizes {
    lassign $size w h
    if {[string match rgb*8_* $file] && $w >= 7 && $h >= 3} {
        set source $file
        break
    }
}
set img [image create photo -file [file join $fixtures $source]]
set want [photoPixels $img]
set n 0
foreach options {
    {-compression none} {-compression packbits} {-compression lzw}
    {-compression lzw -predictor 2} {-compression lzw -byteorder big}
    {-compression none -rowsperstrip 1} {-compression packbits -byteorder big -rowsperstrip 5}
} {
    set out [file join $scratch written-[incr n].tif]
    test photo-write-$n "writing with $options reads back the same pixels" -body {
        $img write $out -format [concat tiff $options]
        set back [image create photo -file $out]
        set got [photoPixels $back]
        image delete $back
        expr {$got eq $want}
    } -result 1
    if {$java ne ""} {
        test photo-write-jdk-$n "the JDK reads the file written with $options" -body {
            exec $java -Djava.awt.headless=true -cp $classpath ReadDump $out
            return ok
        } -result ok
    }
}

test photo-data-write "data -format tiff gives a file that reads back" -body {
    set bytes [$img data -format {tiff -compression lzw}]
    set back [image create photo -data $bytes]
    set got [photoPixels $back]
    image delete $back
    expr {$got eq $want}
} -result 1

test photo-from-to "-from and -to choose a region as with Tk's own formats" -body {
    set part [image create photo]
    $part read [file join $fixtures $source] -from 1 1 3 2 -to 2 0
    set got [list [image width $part] [image height $part] [$part get 2 0]]
    image delete $part
    set got
} -result [list 4 1 [$img get 1 1]]

test photo-shrink "-shrink cuts the photo to the image" -body {
    set big [image create photo]
    $big put red -to 0 0 500 500
    $big read [file join $fixtures $source] -shrink
    set got [list [image width $big] [image height $big]]
    image delete $big
    set got
} -result [list [image width $img] [image height $img]]

# Bilevel schemes write black and white; an image that is black and white
# already reads back the same.
set bw [image create photo -width 37 -height 9]
$bw put white -to 0 0 37 9
$bw put black -to 3 2 20 7
set bwWant [photoPixels $bw]
foreach scheme {g3 g4} {
    test photo-write-$scheme "writing $scheme keeps a black and white image" -body {
        set out [file join $scratch bilevel-$scheme.tif]
        $bw write $out -format [list tiff -compression $scheme]
        set back [image create photo -file $out]
        set got [photoPixels $back]
        image delete $back
        expr {$got eq $bwWant}
    } -result 1
}

# Damaged and hostile files: a Tcl error with the library's text.
set good [slurp [file join $fixtures $source]]
set damaged [dict create \
    truncated [string range $good 0 40] \
    header-only [string range $good 0 7] \
    bad-directory-offset "[string range $good 0 3]\xff\xff\xff\x7f[string range $good 8 end]" \
    garbage-directory "[string range $good 0 7][string repeat \xa5 200]" \
]
dict for {name bytes} $damaged {
    test photo-damaged-$name "a damaged file ($name) is a Tcl error" -body {
        set path [file join $scratch damaged-$name.tif]
        set f [open $path wb]
        puts -nonewline $f $bytes
        close $f
        list [catch {image create photo -file $path -format tiff} msg] [string length $msg]
    } -match glob -result {1 [1-9]*}
}
test photo-damaged-text "the error names the library's reason" -body {
    set path [file join $scratch damaged-bad-directory-offset.tif]
    catch {image create photo -file $path -format tiff} msg
    set msg
} -match glob -result {couldn't read TIFF image: *}
test photo-not-tiff "a file of another kind is not taken for TIFF" -body {
    set path [file join $scratch not-tiff.txt]
    set f [open $path w]
    puts $f "plain text"
    close $f
    list [catch {image create photo -file $path -format tiff} msg] $msg
} -match glob -result {1 *}
test photo-bad-index "a page that is not there is an error" -body {
    list [catch {image create photo -file [file join $fixtures $source] -format {tiff -index 99}} msg]
} -result 1
test photo-bad-option "an unknown write option is an error" -body {
    list [catch {$img write [file join $scratch x.tif] -format {tiff -colours 9}} msg] $msg
} -match glob -result {1 {bad option "-colours"*}}

image delete $img $bw
set failed $::tcltest::numTests(Failed)
testConstraint interactive 1 ;# with Tk loaded, cleanupTests would exit with 0 itself
cleanupTests
exit [expr {$failed > 0}]
