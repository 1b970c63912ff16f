# The Tcl package: the loadable module, its pkgIndex.tcl and the client
# stub library.
if(WIN32)
  # A Tcl for Windows is given by hand: its headers and its stub library.
  set(KADRIN_WIN_TCL_STUB_LIBRARY "" CACHE FILEPATH "Tcl stub library (tclstub86.lib or libtclstub86.a) of a Tcl for Windows")
  set(TCL_INCLUDE_PATH ${KADRIN_WIN_TCL_INCLUDE})
  set(TCL_STUB_LIBRARY ${KADRIN_WIN_TCL_STUB_LIBRARY})
else()
  find_package(TCL REQUIRED)
  find_package(TclStub REQUIRED)
endif()
if(NOT TCL_STUB_LIBRARY OR NOT EXISTS "${TCL_STUB_LIBRARY}")
  message(FATAL_ERROR "Tcl stub library not found (TCL_STUB_LIBRARY=${TCL_STUB_LIBRARY})")
endif()

set(KADRIN_PACKAGE_DIR kadrin${KADRIN_PACKAGE_VERSION})

# The module (kadrin38203 for version 3.8.2.0.3): the library behind the two
# entry points.  It binds
# to Tcl through the stub library only (never libtcl), so it loads into any
# stubs-enabled interpreter.
add_library(kadrin_module MODULE package/init.cpp package/stub_table.cpp)
set_target_properties(kadrin_module PROPERTIES
  PREFIX ""
  OUTPUT_NAME ${KADRIN_MODULE_NAME}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(kadrin_module PRIVATE USE_TCL_STUBS)
target_include_directories(kadrin_module PRIVATE ${TCL_INCLUDE_PATH}
  ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(kadrin_module PRIVATE kadrin_core ${TCL_STUB_LIBRARY})
if(NOT WIN32)
  # -fvisibility=hidden still leaves weak template instances exported; the
  # version script leaves exactly the two entry points.
  target_link_options(kadrin_module PRIVATE -Wl,--no-undefined
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/package/exports.map)
  set_property(TARGET kadrin_module APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/package/exports.map)
endif()

# pkgIndex.tcl next to the module: with the build folder on TCLLIBPATH (or
# the install folder on auto_path) "package require kadrin" loads it.
set(KADRIN_PKGINDEX ${CMAKE_BINARY_DIR}/pkgIndex.tcl)
file(WRITE ${KADRIN_PKGINDEX}
  "package ifneeded kadrin ${KADRIN_PACKAGE_VERSION} [list load [file join $dir ${KADRIN_MODULE_NAME}[info sharedlibextension]] Kadrin]\n")

# The client stub library: client extensions link it with Tcl's stub
# library and reach every kadrin function through the package's table.
# The stub library calls Tcl through Tcl's own stub library, so a client
# links both; in the build tree the target carries Tcl's headers and stub
# library, and the installed package finds them again on the client's
# machine (cmake/kadrinConfig.cmake.in).
add_library(kadrinstub STATIC package/stub_lib.c)
add_library(kadrin::kadrinstub ALIAS kadrinstub)
target_compile_definitions(kadrinstub PRIVATE USE_TCL_STUBS)
target_include_directories(kadrinstub PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>
  $<BUILD_INTERFACE:${TCL_INCLUDE_PATH}>)
target_link_libraries(kadrinstub PUBLIC $<BUILD_INTERFACE:${TCL_STUB_LIBRARY}>)
set_target_properties(kadrinstub PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)

# Installed where a Tcl extension author looks: the package folder under
# lib/, the whole public header folder under include/kadrin/, the stub
# library in lib/, and what finds it: a CMake package (lib/cmake/kadrin/,
# find_package(kadrin) gives kadrin::kadrinstub) and a pkg-config file
# (lib/pkgconfig/kadrin.pc).
install(TARGETS kadrin_module LIBRARY DESTINATION lib/${KADRIN_PACKAGE_DIR})
install(FILES ${KADRIN_PKGINDEX} DESTINATION lib/${KADRIN_PACKAGE_DIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/kadrin DESTINATION include FILES_MATCHING PATTERN "*.h")
install(TARGETS kadrinstub EXPORT kadrinTargets ARCHIVE DESTINATION lib)
install(EXPORT kadrinTargets NAMESPACE kadrin:: DESTINATION lib/cmake/kadrin)
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kadrinConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kadrinConfig.cmake INSTALL_DESTINATION lib/cmake/kadrin)
# CMake versions have at most four parts: the library's own three.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kadrinConfigVersion.cmake
  VERSION ${KADRIN_LIBRARY_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kadrinConfig.cmake ${CMAKE_BINARY_DIR}/kadrinConfigVersion.cmake
  DESTINATION lib/cmake/kadrin)
# Tcl's own pkg-config file would add libtcl, which a stubs client must not
# link: kadrin.pc names Tcl's header folder and stub library itself.  Its
# prefix is where the file lies, so it holds in any install prefix.
configure_file(${CMAKE_CURRENT_LIST_DIR}/kadrin.pc.in ${CMAKE_BINARY_DIR}/kadrin.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kadrin.pc DESTINATION lib/pkgconfig)

# The demonstration client extension.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/examples/CMakeLists.txt)
  add_subdirectory(examples)
endif()
