# tclsh package.tcl <client-extension>
# The package as a script sees it, found through TCLLIBPATH.
set client [lindex $argv 0]
set argv {} ;# tcltest would read the path as one of its options
package require tcltest 2
namespace import ::tcltest::test ::tcltest::cleanupTests

set ::tcltest::verbose {pass error}

test package-1.1 {package require finds and loads the module} -body {
    package require kadrin 3.8.2.0.3
} -result 3.8.2.0.3

test package-1.2 {exact and later-version requests} -body {
    list [package require -exact kadrin 3.8.2.0.3] [package require kadrin 3.8] \
        [catch {package require kadrin 3.9} msg] [catch {package require kadrin 4} msg]
} -result {3.8.2.0.3 3.8.2.0.3 1 1}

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
    load [file join [lindex $env(TCLLIBPATH) 0] kadrin38203[info sharedlibextension]] Kadrin child
    child eval {package present kadrin}
} -cleanup {
    interp delete child
} -result 3.8.2.0.3

test client-1.1 {a client extension calls the library through the table} -setup {
    interp create c
} -body {
    load $client Kadrinclient c
    list [lindex [split [c eval {kadrinclient version}] \n] 0] \
        [c eval {kadrinclient swap32 0x11223344}] [c eval {kadrinclient bitreverse 0x80}] \
        [c eval {kadrinclient memory}] [c eval {kadrinclient report {} 3}]
} -cleanup {
    interp delete c
} -result [list {VORLITH, Version 3.8.2} [expr {0x44332211}] 1 {aaaabc 0 -1} {|value 3 of test}]

test client-1.2 {a script-level provide carries no table} -setup {
    interp create c
} -body {
    c eval {package provide kadrin 3.8.2.0.3}
    list [catch {load $client Kadrinclient c} msg] $msg
} -cleanup {
    interp delete c
} -result {1 {package "kadrin" 3.8.2.0.3 provides no kadrin function table}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed != 0}]
