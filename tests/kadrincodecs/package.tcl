# tclsh package.tcl <sample.tif> <sample_deflate.tif>
# The codec package as a script sees it, found through TCLLIBPATH, with
# the kadrininfo extension reading files through the kadrin table.
lassign $argv plain deflate
set argv {} ;# tcltest would read the paths as its options
package require tcltest 2
namespace import ::tcltest::test ::tcltest::cleanupTests

set ::tcltest::verbose {pass error}

# The same image, uncompressed and with Deflate and the predictor.
set picture {width 33 length 13 tags 14 strips 1 strip0 1716 rgba {33x13, top-left #bf6764e4}}

test kadrincodecs-1.1 {kadrin alone knows Deflate only by name} -setup {
    interp create alone
} -body {
    alone eval {package require kadrininfo}
    list [alone eval [list catch [list kadrininfo file $deflate] msg]] [alone eval {set msg}]
} -cleanup {
    interp delete alone
} -result [list 1 "kadrininfo: cannot decode the first strip: $deflate: Deflate compression support is not configured"]

test kadrincodecs-1.2 {package require loads kadrin and registers the codecs} -body {
    list [package require kadrincodecs] [catch {package present kadrin}] [package require kadrininfo]
} -result {1.0 0 1.0}

test kadrincodecs-1.3 {a Deflate file decodes to the pixels of the uncompressed one} -body {
    list [kadrininfo file $deflate] [dict get [kadrininfo file $plain] rgba]
} -result [list $picture [dict get $picture rgba]]

test kadrincodecs-1.4 {a second interpreter loads the package again} -setup {
    interp create second
} -body {
    second eval {package require kadrininfo}
    second eval [list list [package require kadrincodecs] [kadrininfo file $deflate]]
} -cleanup {
    interp delete second
} -result [list 1.0 $picture]

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed != 0}]
