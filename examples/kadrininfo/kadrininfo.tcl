# tclsh kadrininfo.tcl ?file.tif ...?
#
# Prints the kadrin version text, obtained through the package's function
# table by the kadrininfo extension, then one line for each file given.
# Needs the kadrin build (or install) folder on TCLLIBPATH.
package require kadrin
package require kadrininfo
# The codecs of the codec package (Deflate), when it is there.
catch {package require kadrincodecs}

puts [kadrininfo version]
set status 0
foreach path $argv {
    if {[catch {kadrininfo file $path} info]} {
        puts stderr "$path: $info"
        set status 1
        continue
    }
    dict with info {
        puts "$path: width $width, length $length, $tags tags, $strips strips,\
              first strip decodes to $strip0 bytes"
        puts "$path: RGBA: $rgba"
    }
}
exit $status
