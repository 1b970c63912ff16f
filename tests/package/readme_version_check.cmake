# cmake -DREADME=<README.md> -DVERSION=<package version> -DMODULE=<module name> -P readme_version_check.cmake
# Every package version and module name the README mentions is the one the
# public header defines.
file(READ ${README} text)
string(REGEX MATCHALL "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+" versions "${text}")
string(REGEX MATCHALL "kadrin[0-9][0-9][0-9]+" modules "${text}")
if(NOT versions OR NOT modules)
  message(FATAL_ERROR "the README names no package version or module")
endif()
foreach(v ${versions})
  if(NOT v STREQUAL VERSION)
    message(FATAL_ERROR "the README names version ${v}; the header defines ${VERSION}")
  endif()
endforeach()
foreach(m ${modules})
  if(NOT m STREQUAL MODULE)
    message(FATAL_ERROR "the README names module ${m}; the build makes ${MODULE}")
  endif()
endforeach()
