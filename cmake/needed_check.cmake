# cmake -DPROGRAM=<executable> -DREFUSED=<regex> -P needed_check.cmake
# Fails when the program links a shared library whose name matches REFUSED: such a library is
# loaded, with everything it needs, before the program's first line runs.
execute_process(COMMAND readelf -d "${PROGRAM}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
if(NOT needed)
  message(FATAL_ERROR "${PROGRAM} links no shared library at all: not the program expected")
endif()
foreach(entry IN LISTS needed)
  if(entry MATCHES "${REFUSED}")
    message(SEND_ERROR "${PROGRAM} links ${entry}: it must be opened when first used instead")
  endif()
endforeach()
