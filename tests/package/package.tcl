# tclsh package.tcl <client-extension>
# The package as a script sees it, found through TCLLIBPATH.
lassign $argv client module version
set library [join [lrange [split $version .] 0 2] .]
set argv {} ;# tcltest would read the paths as its options
package require tcltest 2
namespace import ::tcltest::test ::tcltest::cleanupTests

set ::tcltest::verbose {pass error}

test package-1.1 {package require finds and loads the module} -body {
    package require kadrin $version
} -result $version

test package-1.2 {exact and later-version requests} -body {
    list [package require -exact kadrin $version] [package require kadrin 3.8] \
        [catch {package require kadrin 3.9} msg] [catch {package require kadrin 4} msg]
} -result [list $version $version 1 1]

test package-1.3 {the package registers no commands} -setup {
    interp create fresh
    # Let the package index scan define its own helper procedures first.
    fresh eval {catch {package require kadrin-no-such-package}}
} -body {
    set before [lsort [fresh eval {info commands}]]
    fresh eval {package require kadrin}
    expr {[lsort [fresh eval {info commands}]] eq $before}
} -cleanup {
    interp delete fresh
} -result 1

test package-1.4 {a safe interpreter gets the package too} -setup {
    interp create -safe child
} -body {
    load [file join [lindex $env(TCLLIBPATH) 0] $module] Kadrin child
    child eval {package present kadrin}
} -cleanup {
    interp delete child
} -result $version

test client-1.1 {a client extension calls the library through the table} -setup {
    interp create c
} -body {
    load $client Kadrinclient c
    list [lindex [split [c eval {kadrinclient version}] \n] 0] \
        [c eval {kadrinclient swap32 0x11223344}] [c eval {kadrinclient bitreverse 0x80}] \
        [c eval {kadrinclient memory}] [c eval {kadrinclient report {} 3}]
} -cleanup {
    interp delete c
} -result [list "VORLITH, Version $library" [expr {0x44332211}] 1 {aaaabc 0 -1} {|value 3 of test}]

test client-1.2 {a script-level provide carries no table} -setup {
    interp create c
} -body {
    c eval [list package provide kadrin $version]
    list [catch {load $client Kadrinclient c} msg] $msg
} -cleanup {
    interp delete c
} -result [list 1 "package \"kadrin\" $version provides no kadrin function table"]

# A 4x2 8-bit grey image, one uncompressed strip, in either byte order.
proc tinyTiff {order} {
    lassign [expr {$order eq "II" ? {s i} : {S I}}] s i
    set entries {
        256 3 4   257 3 2   258 3 8   259 3 1
        262 3 1   273 4 110 278 3 2   279 4 8
    }
    set ifd [binary format $s [expr {[llength $entries] / 3}]]
    foreach {tag type value} $entries {
        append ifd [binary format ${s}${s}${i} $tag $type 1]
        append ifd [expr {$type == 3 ? [binary format ${s}${s} $value 0] : [binary format $i $value]}]
    }
    return "$order[binary format ${s}${i} 42 8]$ifd[binary format $i 0][binary format c8 {0 1 2 3 4 5 6 7}]"
}

package require kadrininfo
tcltest::testConstraint readsFiles [expr {
    [catch {kadrininfo file /nonexistent} msg] == 0 || ![string match "*cannot read files" $msg]}]

test kadrininfo-1.1 {the demonstration command reads the version through the table} -body {
    string match "VORLITH, Version $library\n*" [kadrininfo version]
} -result 1

test kadrininfo-1.2 {size, tag count, first strip and RGBA pixels of a file in either byte order} -constraints {
    readsFiles
} -body {
    set result {}
    foreach order {II MM} {
        set path [tcltest::makeFile {} tiny-$order.tif]
        set f [open $path wb]
        puts -nonewline $f [tinyTiff $order]
        close $f
        lappend result [kadrininfo file $path]
    }
    set result
} -result [lrepeat 2 {width 4 length 2 tags 8 strips 1 strip0 8 rgba {4x2, top-left #000000ff}}]

test kadrininfo-1.3 {a file that is not a TIFF file is an error} -constraints {
    readsFiles
} -body {
    set path [tcltest::makeFile "not a tiff file" notatiff.tif]
    list [catch {kadrininfo file $path} msg] [string match "kadrininfo: cannot open file*" $msg]
} -result {1 1}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed != 0}]
