# Runs kadrin-info for one CTest case:
#   cmake -DTOOL=<kadrin-info> -DCASE=<case> -DSAMPLE=<sample.tif> -DPAGES=<four-page.tif> -DWORK=<dir>
#         -P check_kadrin_info.cmake
# Sample:         the sample file with -s prints its directory and strip list, exit 0.
# EveryDirectory: a four-page file prints four directories, exit 0.
# NotTiff:        a text file fails with exit 1 and the library's report on stderr.
function(expect what got want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${what}: got\n[${got}]\nexpected\n[${want}]")
  endif()
endfunction()

if(CASE STREQUAL "Sample")
  execute_process(COMMAND ${TOOL} -s ${SAMPLE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect("exit status" "${rc}" "0")
  expect("standard error" "${err}" "")
  expect("standard output" "${out}" [=[TIFF Directory at offset 0x8 (8)
  Image Width: 33 Image Length: 13
  Resolution: 1, 1 (unitless)
  Bits/Sample: 8
  Compression Scheme: LZW
  Photometric Interpretation: RGB color
  Extra Samples: 1<unassoc-alpha>
  Samples/Pixel: 4
  Rows/Strip: 13
  Planar Configuration: single image plane
  1 Strips:
      0: [     196,     1289]
]=])
elseif(CASE STREQUAL "EveryDirectory")
  execute_process(COMMAND ${TOOL} -scr ${PAGES} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect("exit status" "${rc}" "0")
  expect("standard error" "${err}" "")
  string(REGEX MATCHALL "TIFF Directory at offset" headers "${out}")
  list(LENGTH headers n)
  expect("directories printed" "${n}" "4")
elseif(CASE STREQUAL "NotTiff")
  set(text ${WORK}/kadrin-info-not-a-tiff.txt)
  file(WRITE ${text} "hello, world\n")
  execute_process(COMMAND ${TOOL} ${text} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect("exit status" "${rc}" "1")
  expect("standard output" "${out}" "")
  expect("standard error" "${err}" "${text}: Not a TIFF or MDI file, bad magic number 25960 (0x6568)\n")
else()
  message(FATAL_ERROR "unknown case '${CASE}'")
endif()
