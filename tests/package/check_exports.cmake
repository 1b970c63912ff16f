# cmake -DNM=<nm> -DMODULE=<module> -P check_exports.cmake
# Fails unless the module's dynamic symbol table defines exactly the two
# package entry points.
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL "Kadrin_Init;Kadrin_SafeInit")
  message(FATAL_ERROR "module exports [${names}], expected [Kadrin_Init;Kadrin_SafeInit]")
endif()
message(STATUS "exports: ${names}")
