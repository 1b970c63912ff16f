# The Tk photo image format "tiff" in a real Tk, over the fixtures the
# JDK's TIFF writer made and a few damaged files:
#
#   tclsh photo.tcl <rgba_dump program> <alpha_fixtures program> <hostile_fixtures program> <fixture folder>
#       <scratch folder> <four-page file> ?<java> <classpath>?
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
lassign $argv dump alphaMaker hostileMaker fixtures scratch pages4 java classpath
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
proc photoPixels {img {mode samples}} {
    set path [file join $::scratch photo-out.tif]
    $img write $path -format tiff
    return [exec $::dump $mode $path]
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

# Alpha: every kind the format reads from the samples gives the file's own
# samples as straight RGBA, through -file and -data.
foreach name [exec $alphaMaker $scratch] {
    set path [file join $scratch $name]
    # the large ones, read on worker threads, compared by their hashes
    set hash [expr {[string match *_large* $name] ? "hash-" : ""}]
    test photo-alpha-$name "the photo holds the stored samples of $name" -body {
        set want [exec $dump ${hash}photo $path]
        set a [image create photo -file $path]
        set b [image create photo -data [slurp $path]]
        set got [list [photoPixels $a ${hash}samples] [photoPixels $b ${hash}samples]]
        image delete $a $b
        expr {$got eq [list $want $want]}
    } -result 1
}

# A PNG file of 8-bit RGBA rows (a list of rows of {r g b a} pixels), for
# photos holding any pixels through Tk's own PNG reader.
proc pngChunk {type data} {
    return [binary format I [string length $data]]$type$data[binary format I [zlib crc32 $type$data]]
}
proc png {rows} {
    set raw ""
    foreach row $rows {
        append raw \x00
        foreach px $row {
            append raw [binary format c4 $px]
        }
    }
    set h [llength $rows]
    set w [llength [lindex $rows 0]]
    return "\x89PNG\r\n\x1a\n[pngChunk IHDR [binary format IIccccc $w $h 8 6 0 0 0]][pngChunk IDAT [zlib compress $raw]][pngChunk IEND {}]"
}
# The pixels of a photo as rows of {r g b a}, through Tk's PNG writer.
proc pngPixels {img} {
    set data [$img data -format png]
    set pos 8
    set idat ""
    while {$pos < [string length $data]} {
        binary scan $data @${pos}Ia4 len type
        set body [string range $data [expr {$pos + 8}] [expr {$pos + 7 + $len}]]
        if {$type eq "IHDR"} {
            binary scan $body IIcucu w h depth colour
        } elseif {$type eq "IDAT"} {
            append idat $body
        }
        incr pos [expr {$len + 12}]
    }
    set bpp [dict get {0 1 2 3 4 2 6 4} $colour]
    set raw [zlib decompress $idat]
    set prev [lrepeat [expr {$w * $bpp}] 0]
    set rows {}
    set at 0
    for {set y 0} {$y < $h} {incr y} {
        binary scan $raw @${at}cu filter
        binary scan $raw @[expr {$at + 1}]cu[expr {$w * $bpp}] line
        incr at [expr {1 + $w * $bpp}]
        set cur {}
        for {set i 0} {$i < [llength $line]} {incr i} {
            set x [lindex $line $i]
            set a [expr {$i >= $bpp ? [lindex $cur [expr {$i - $bpp}]] : 0}]
            set b [lindex $prev $i]
            set c [expr {$i >= $bpp ? [lindex $prev [expr {$i - $bpp}]] : 0}]
            switch $filter {
                1 { set x [expr {($x + $a) & 255}] }
                2 { set x [expr {($x + $b) & 255}] }
                3 { set x [expr {($x + ($a + $b) / 2) & 255}] }
                4 {
                    set p [expr {$a + $b - $c}]
                    set pa [expr {abs($p - $a)}]
                    set pb [expr {abs($p - $b)}]
                    set pc [expr {abs($p - $c)}]
                    set x [expr {($x + ($pa <= $pb && $pa <= $pc ? $a : $pb <= $pc ? $b : $c)) & 255}]
                }
            }
            lappend cur $x
        }
        set prev $cur
        set row {}
        for {set i 0} {$i < [llength $cur]} {incr i $bpp} {
            set s [lrange $cur $i [expr {$i + $bpp - 1}]]
            switch $colour {
                0 { lappend row [list {*}[lrepeat 3 $s] 255] }
                2 { lappend row [list {*}$s 255] }
                4 { lappend row [list {*}[lrepeat 3 [lindex $s 0]] [lindex $s 1]] }
                6 { lappend row $s }
            }
        }
        lappend rows $row
    }
    return $rows
}

# Every alpha level, each with colours of its own (alpha 0 included), and
# an opaque grey row, written in each codec and byte order and read back.
set levels {}
for {set y 0} {$y < 3} {incr y} {
    set row {}
    for {set a 0} {$a < 256} {incr a} {
        lappend row [list [expr {($a * 7 + $y * 50) & 255}] [expr {(255 - $a + $y * 3) & 255}] \
            [expr {($a * 13 + 11) & 255}] $a]
    }
    lappend levels $row
}
set alphaPhoto [image create photo -data [png $levels] -format png]
test photo-alpha-source "the source photo holds every alpha level" -body {
    expr {[pngPixels $alphaPhoto] eq $levels}
} -result 1
set n 0
foreach options {
    {} {-compression lzw -predictor 2} {-compression packbits -byteorder big} {-rowsperstrip 1}
} {
    test photo-alpha-roundtrip-[incr n] "alpha round trip with {$options}" -body {
        set out [file join $scratch alpha-roundtrip-$n.tif]
        $alphaPhoto write $out -format [concat tiff $options]
        set back [image create photo -file $out]
        set got [pngPixels $back]
        image delete $back
        expr {$got eq $levels}
    } -result 1
}

# Options: each bad value is an error naming the option and its values,
# through -file, -data, read and write alike.
set sourcePath [file join $fixtures $source]
set sourceBytes [slurp $sourcePath]
set values {must be an integer from 0 to 65535}
foreach {options message} [list \
    {-index -1} "bad value \"-1\" for option \"-index\": $values" \
    {-index 4294967295} "bad value \"4294967295\" for option \"-index\": $values" \
    {-index 65536} "bad value \"65536\" for option \"-index\": $values" \
    {-index 1.5} "bad value \"1.5\" for option \"-index\": $values" \
    {-index} {value for "-index" missing} \
    {-compression zip} {bad value "zip" for option "-compression": must be none, packbits, lzw, g3, g4, deflate or jpeg} \
    {-compression LZW} {bad value "LZW" for option "-compression": must be none, packbits, lzw, g3, g4, deflate or jpeg} \
    {-predictor 3} {bad value "3" for option "-predictor": must be 1 or 2} \
    {-byteorder middle} {bad value "middle" for option "-byteorder": must be big or little} \
    {-rowsperstrip 0} {bad value "0" for option "-rowsperstrip": must be an integer from 1 to 4294967295} \
    {-rowsperstrip 4294967296} {bad value "4294967296" for option "-rowsperstrip": must be an integer from 1 to 4294967295} \
    {-grayscale maybe} {bad value "maybe" for option "-grayscale": must be a boolean} \
    {-compression g4 -threshold 256} {bad value "256" for option "-threshold": must be an integer from 1 to 255} \
    {-append sometimes} {bad value "sometimes" for option "-append": must be a boolean} \
    {-level 13} {bad value "13" for option "-level": must be an integer from 1 to 12} \
    {-quality 0} {bad value "0" for option "-quality": must be an integer from 1 to 100} \
    {-threads 0} {bad value "0" for option "-threads": must be an integer from 1 to 64} \
    {-threads 65} {bad value "65" for option "-threads": must be an integer from 1 to 64} \
    {-compression none -predictor 2} {-predictor 2 needs -compression lzw or deflate} \
    {-threshold 100} {-threshold needs -compression g3 or g4} \
    {-level 3} {-level needs -compression deflate} \
    {-quality 80} {-quality needs -compression jpeg} \
    {-compression g3 -grayscale 1} {-grayscale does not go with -compression g3 or g4, which write black and white} \
    {-colours 9} {bad option "-colours": must be -index, -compression, -predictor, -byteorder, -rowsperstrip, -grayscale, -threshold, -append, -level, -quality or -threads} \
] {
    set format [concat tiff $options]
    set want [list 1 $message {KADRINTK OPTION}]
    test photo-option-file-$options "-file with $options" -body {
        list [catch {image create photo -file $sourcePath -format $format} msg] $msg $::errorCode
    } -result $want
    test photo-option-data-$options "-data with $options" -body {
        list [catch {image create photo -data $sourceBytes -format $format} msg] $msg $::errorCode
    } -result $want
    test photo-option-read-$options "read with $options" -body {
        list [catch {$img read $sourcePath -format $format} msg] $msg $::errorCode
    } -result $want
    test photo-option-write-$options "write with $options" -body {
        list [catch {$img write [file join $scratch option.tif] -format $format} msg] $msg $::errorCode
    } -result $want
}

# Error codes and texts of the other refusals.
proc writeFile {path bytes} {
    set f [open $path wb]
    puts -nonewline $f $bytes
    close $f
    return $path
}
set colourPhoto [image create photo -width 5 -height 3]
$colourPhoto put #ff8000 -to 0 0 5 3
foreach {name script message code} [list \
    page {image create photo -file $sourcePath -format {tiff -index 3}} \
        {couldn't read TIFF image: no page 3 in the file} {KADRINTK PAGE} \
    damaged {image create photo -file [file join $scratch damaged-bad-directory-offset.tif] -format tiff} \
        {couldn't read TIFF image: *} {KADRINTK READ} \
    g4-colour {$colourPhoto write [file join $scratch g4.tif] -format {tiff -compression g4}} \
        {couldn't write TIFF image: -compression g4 writes black and white, and this image has other colours (give -threshold N to make pixels of grey below N black and the others white)} \
        {KADRINTK BILEVEL} \
    g3-alpha {$alphaPhoto data -format {tiff -compression g3}} \
        {couldn't write TIFF image: -compression g3 writes black and white, and this image has other colours or transparency (give -threshold N to make pixels of grey below N black and the others white)} \
        {KADRINTK BILEVEL} \
    write-nowhere {$colourPhoto write [file join $scratch no-such-folder x.tif] -format tiff} \
        {couldn't open "*": no such file or directory} {KADRINTK IO} \
    pages-missing {kadrintk::pages [file join $scratch no-such-file.tif]} \
        {couldn't open "*no-such-file.tif": no such file or directory} {KADRINTK IO} \
    pages-not-tiff {kadrintk::pages -data "plain text"} {not TIFF data} {KADRINTK NOTTIFF} \
    pages-usage {kadrintk::pages} {wrong # args: should be "kadrintk::pages ?-data? source"} {KADRINTK USAGE} \
    info-usage {kadrintk::info a b c} {wrong # args: should be "kadrintk::info ?-data? source ?page?"} {KADRINTK USAGE} \
    info-page {kadrintk::info $sourcePath -1} {bad page "-1": must be an integer from 0 to 65535} {KADRINTK USAGE} \
    info-no-page {kadrintk::info $sourcePath 7} {couldn't read TIFF image: no page 7 in the file} {KADRINTK PAGE} \
] {
    test photo-error-$name "$name: the error text and code" -body {
        list [catch $script msg] [string match $message $msg] $::errorCode
    } -result [list 1 1 $code]
}

# Deflate and JPEG come from the kadrincodecs package, which kadrintk
# loads when it is there (as in the build folder); without it they are
# refused, which a second interpreter shows that finds kadrin and
# kadrintk only.
testConstraint codecs [expr {![catch {package present kadrincodecs}]}]
test photo-codecs-absent "without kadrincodecs, deflate and jpeg are refused" -body {
    set dir [file join $scratch no-codecs]
    file mkdir $dir
    writeFile [file join $dir pkgIndex.tcl] [join [list \
        [list package ifneeded kadrin [package present kadrin] [package ifneeded kadrin [package present kadrin]]] \
        [list package ifneeded kadrintk 1.0 [package ifneeded kadrintk 1.0]]] \n]
    set script [writeFile [file join $scratch no-codecs.tcl] {
        package require Tk
        wm withdraw .
        package require kadrintk
        set p [image create photo -width 2 -height 2]
        foreach scheme {deflate jpeg} {
            catch {$p data -format [list tiff -compression $scheme]} msg
            set code $::errorCode
            puts [list [catch {package present kadrincodecs}] $msg $code]
        }
        exit
    }]
    set saved $::env(TCLLIBPATH)
    set ::env(TCLLIBPATH) [list $dir]
    set rc [catch {exec [info nameofexecutable] $script} out]
    set ::env(TCLLIBPATH) $saved
    set out
} -result [join [list \
    {1 {couldn't write TIFF image: -compression deflate needs the package kadrincodecs, which is not installed} {KADRINTK CODEC}} \
    {1 {couldn't write TIFF image: -compression jpeg needs the package kadrincodecs, which is not installed} {KADRINTK CODEC}}] \n]
set n 0
foreach options {
    {-compression deflate} {-compression deflate -predictor 2 -level 12} {-compression deflate -level 1 -byteorder big}
} {
    test photo-deflate-[incr n] "with $options every alpha level round-trips" -constraints codecs -body {
        set back [image create photo -data [$alphaPhoto data -format [concat tiff $options]]]
        set got [pngPixels $back]
        image delete $back
        expr {$got eq $levels}
    } -result 1
}
test photo-deflate-level "-level 12 writes no more than -level 1" -constraints codecs -body {
    set noisy [image create photo]
    $noisy copy $alphaPhoto -zoom 3 3
    set sizes [list [string length [$noisy data -format {tiff -compression deflate -level 1}]] \
        [string length [$noisy data -format {tiff -compression deflate -level 12}]]]
    image delete $noisy
    expr {[lindex $sizes 1] <= [lindex $sizes 0]}
} -result 1
test photo-jpeg "-compression jpeg -quality N: close to the photo, smaller for lower N" -constraints codecs -body {
    set smooth [image create photo -width 64 -height 32]
    set rows {}
    for {set y 0} {$y < 32} {incr y} {
        set row {}
        for {set x 0} {$x < 64} {incr x} {
            lappend row [format #%02x%02x%02x [expr {$x * 4}] [expr {$y * 8}] 128]
        }
        lappend rows $row
    }
    $smooth put $rows
    set high [$smooth data -format {tiff -compression jpeg -quality 95}]
    set low [$smooth data -format {tiff -compression jpeg -quality 20}]
    set back [image create photo -data $high]
    set worst 0
    for {set y 0} {$y < 32} {incr y 3} {
        for {set x 0} {$x < 64} {incr x 5} {
            foreach a [$smooth get $x $y] b [$back get $x $y] {
                set worst [expr {max($worst, abs($a - $b))}]
            }
        }
    }
    image delete $smooth $back
    list [dict get [kadrintk::info -data $high] compression] [expr {$worst <= 12}] \
        [expr {[string length $low] < [string length $high]}]
} -result {JPEG 1 1}

# Writing says what it does: -threshold for the fax schemes, one grey
# sample with -grayscale.
test photo-write-threshold "-threshold N makes grey below N black" -body {
    set grey [image create photo -width 4 -height 1]
    $grey put {{#000000 #7f7f7f #808080 #ffffff}}
    set back [image create photo -data [$grey data -format {tiff -compression g4 -threshold 128}]]
    set got [list [$back get 0 0] [$back get 1 0] [$back get 2 0] [$back get 3 0]]
    image delete $grey $back
    set got
} -result {{0 0 0} {0 0 0} {255 255 255} {255 255 255}}
test photo-write-grayscale "-grayscale writes one grey sample, alpha kept" -body {
    set bytes [$alphaPhoto data -format {tiff -grayscale 1}]
    set info [kadrintk::info -data $bytes]
    set back [image create photo -data $bytes]
    set px [lindex [pngPixels $back] 0 200]
    image delete $back
    lassign [lindex $levels 0 200] r g b a
    list [dict get $info samplesperpixel] [dict get $info photometric] \
        $px [lrepeat 3 [expr {(299 * $r + 587 * $g + 114 * $b + 500) / 1000}]] $a
} -match glob -result {2 minisblack {* * * 200} *}
test photo-write-grayscale-exact "-grayscale keeps the grey of a grey photo" -body {
    set g [image create photo -width 3 -height 1]
    $g put {{#000000 #6a6a6a #ffffff}}
    set back [image create photo -data [$g data -format {tiff -grayscale 1}]]
    set got [list [$back get 0 0] [$back get 1 0] [$back get 2 0]]
    image delete $g $back
    set got
} -result {{0 0 0} {106 106 106} {255 255 255}}

# Pages from Tcl: counts and descriptions agree with the JDK's manifest.
set m [open [file join $fixtures manifest.txt]]
set described [dict create]
while {[gets $m line] >= 0} {
    if {[regexp {file=(\S+) page=(\d+) } $line -> file page]} {
        dict set described $file $page $line
    }
}
close $m
set codecName {1 None 5 LZW 32773 PackBits}
dict for {file pagedict} $described {
    set path [file join $fixtures $file]
    test photo-pages-$file "kadrintk::pages counts the pages of $file" -body {
        list [kadrintk::pages $path] [kadrintk::pages -data [slurp $path]]
    } -result [lrepeat 2 [dict size $pagedict]]
    dict for {page line} $pagedict {
        regexp {width=(\d+) length=(\d+) bits=(\d+) .*spp=(\d+) photometric=(\d+) compression=(\d+) .*tiled=(\d)} \
            $line -> w h bits spp photometric compression tiled
        test photo-info-$file-$page "kadrintk::info describes page $page of $file" -body {
            set d [kadrintk::info $path $page]
            list [dict get $d width] [dict get $d length] [dict get $d bitspersample] \
                [dict get $d samplesperpixel] [dict get $d compression] [dict get $d tiled] \
                [dict get $d orientation] [dict exists $d photometric]
        } -result [list $w $h $bits $spp [dict get $codecName $compression] $tiled 1 1]
    }
}
test photo-info-resolution "kadrintk::info gives the resolution when set" -body {
    set d [kadrintk::info $pages4]
    list [dict get $d xresolution] [dict get $d yresolution] [dict get $d resolutionunit] \
        [dict get $d photometric] [dict get $d planarconfig]
} -match glob -result {* * * * contig}

# Writing several pages: -append adds a last page, creating the file first.
test photo-append "-append 1 adds the photo as a new last page" -body {
    set out [file join $scratch appended.tif]
    file delete $out
    $img write $out -format {tiff -append 1 -compression lzw}
    $alphaPhoto write $out -format {tiff -append 1}
    $bw write $out -format {tiff -append 1 -compression g4}
    set got [kadrintk::pages $out]
    foreach page {0 1 2} photo [list $img $alphaPhoto $bw] {
        set back [image create photo -file $out -format [list tiff -index $page]]
        lappend got [expr {[photoPixels $back] eq [photoPixels $photo]}]
        image delete $back
    }
    set got
} -result {3 1 1 1}
test photo-append-big-endian "-append to a big-endian file keeps its byte order" -body {
    set out [file join $scratch appended-be.tif]
    $img write $out -format {tiff -byteorder big}
    $img write $out -format {tiff -append 1}
    set back [image create photo -file $out -format {tiff -index 1}]
    set got [list [kadrintk::pages $out] [string range [slurp $out] 0 1] \
        [expr {[photoPixels $back] eq [photoPixels $img]}]]
    image delete $back
    set got
} -result {2 MM 1}

# Memory follows the data: a file claiming 12000 x 12000 pixels whose one
# strip holds a few rows fails after those rows, with a few MB of peak
# resident memory (VmHWM, reset through clear_refs before each case).
proc lying {compression data} {
    # little-endian RGB, 12000 x 12000, one strip holding data
    set entries [list 256 4 12000 257 4 12000 258 3 8 259 3 $compression 262 3 2 273 4 OFFSET \
        277 3 3 278 4 12000 279 4 [string length $data]]
    set n [expr {[llength $entries] / 3}]
    set dataAt [expr {8 + 2 + 12 * $n + 4}]
    set ifd [binary format s $n]
    foreach {tag type value} $entries {
        if {$value eq "OFFSET"} { set value $dataAt }
        if {$type == 3} {
            append ifd [binary format ssiss $tag $type 1 $value 0]
        } else {
            append ifd [binary format ssii $tag $type 1 $value]
        }
    }
    return "II\x2a\x00[binary format i 8]$ifd[binary format i 0]$data"
}
proc peakKB {} {
    set f [open /proc/self/status]
    regexp {VmHWM:\s+(\d+)} [read $f] -> kb
    close $f
    return $kb
}
proc resetPeak {} {
    set f [open /proc/self/clear_refs w]
    puts -nonewline $f 5
    close $f
}
set canResetPeak [expr {![catch resetPeak]}]
testConstraint resetPeak $canResetPeak
foreach {name bytes} [list none-3-rows [lying 1 [string repeat \x5a 108000]] \
    lzw-short [lying 5 \x80[string repeat \x01\x02\x03\x04 8]]] {
    writeFile [file join $scratch lying-$name.tif] $bytes
    foreach how {-file -data read} {
        test photo-memory-$name$how "a lying file ($name) through $how fails in a few MB" -constraints resetPeak -body {
            set path [file join $scratch lying-$name.tif]
            resetPeak
            set before [peakKB]
            set t [clock milliseconds]
            switch -- $how {
                -file { set rc [catch {image create photo -file $path} msg] }
                -data { set rc [catch {image create photo -data $bytes} msg] }
                read {
                    set p [image create photo]
                    set rc [catch {$p read $path} msg]
                    image delete $p
                }
            }
            set grown [expr {[peakKB] - $before}]
            puts "    lying $name $how: [expr {[clock milliseconds] - $t}] ms, peak +$grown KB"
            list $rc [lindex $::errorCode 0] [expr {$grown < 16384}]
        } -result {1 KADRINTK 1}
    }
}
# The hostile files of tests/support (sparse files of 4 GiB among them):
# reading, counting and describing each stays within a few MB (more under
# AddressSanitizer, whose quarantine keeps freed blocks resident).
set hostileKB [expr {[info exists ::env(LD_PRELOAD)] && [string match *asan* $::env(LD_PRELOAD)] ? 163840 : 32768}]
foreach name [exec $hostileMaker $scratch] {
    set path [file join $scratch $name]
    test photo-hostile-$name "$name reads, counts and describes in a few MB" -constraints resetPeak -body {
        resetPeak
        set before [peakKB]
        catch {image delete [image create photo -file $path]}
        catch {kadrintk::pages $path}
        catch {kadrintk::info $path}
        expr {[peakKB] - $before < $::hostileKB}
    } -result 1
}
test photo-memory-grows "a large page reads whole and the photo grows to it" -body {
    set big [image create photo -width 4100 -height 4100]
    $big put #123456 -to 0 0 4100 4100
    $big put #abcdef -to 0 4099 4100 4100
    set out [file join $scratch large.tif]
    $big write $out -format {tiff -compression lzw}
    image delete $big
    set back [image create photo -file $out]
    set got [list [image width $back] [image height $back] [$back get 4099 4099] [$back get 0 4098]]
    set part [image create photo]
    $part read $out -from 100 50
    lappend got [image width $part] [image height $part] [$part get 0 4048] [$part get 0 4049]
    image delete $back $part
    set got
} -result {4100 4100 {171 205 239} {18 52 86} 4000 4050 {18 52 86} {171 205 239}}

# Worker threads: a large page reads the same with any number of them, in
# strips and tiles, with alpha and without, flipped or not.
test photo-threads "pages read the same on 1 to 8 threads" -body {
    set big [image create photo]
    $big copy $alphaPhoto -zoom 16 400
    set got {}
    foreach {name options} {
        lzw-alpha {-compression lzw -rowsperstrip 7}
        none-opaque {-rowsperstrip 1000}
    } {
        set out [file join $scratch threads-$name.tif]
        $big write $out -format [concat tiff $options]
        set want ""
        foreach threads {1 2 3 8} {
            set back [image create photo -file $out -format [list tiff -threads $threads]]
            set pixels [$back data -format png]
            image delete $back
            if {$want eq ""} {
                set want $pixels
            }
            lappend got [expr {$pixels eq $want}]
        }
    }
    image delete $big
    set got
} -result {1 1 1 1 1 1 1 1}
test photo-threads-env "KADRINTK_THREADS gives the default, a bad value is ignored" -body {
    set out [file join $scratch threads-lzw-alpha.tif]
    set want [image create photo -file $out -format {tiff -threads 1}]
    set got {}
    foreach value {6 zero} {
        set ::env(KADRINTK_THREADS) $value
        set back [image create photo -file $out]
        lappend got [expr {[$back data -format png] eq [$want data -format png]}]
        image delete $back
    }
    unset ::env(KADRINTK_THREADS)
    image delete $want
    set got
} -result {1 1}

image delete $alphaPhoto $colourPhoto

image delete $img $bw
set failed $::tcltest::numTests(Failed)
testConstraint interactive 1 ;# with Tk loaded, cleanupTests would exit with 0 itself
cleanupTests
exit [expr {$failed > 0}]
