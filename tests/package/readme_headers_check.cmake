# cmake -DREADME=<README.md> -DHEADERS=<include/kadrin> -P readme_headers_check.cmake
# The README's layout row for include/kadrin/ names every public header.
file(STRINGS ${README} row REGEX "^\\| `include/kadrin/` \\|")
if(NOT row)
  message(FATAL_ERROR "the README has no layout row for include/kadrin/")
endif()
file(GLOB headers RELATIVE ${HEADERS} ${HEADERS}/*.h)
foreach(h IN LISTS headers)
  string(FIND "${row}" "`${h}`" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the README's row for include/kadrin/ does not name ${h}")
  endif()
endforeach()
