# cmake -DPROGRAM=<executable> -DREFUSED=<regex> -P needed_check.cmake
# Fails when the dynamic loader maps, for the program, a shared library whose name matches
# REFUSED: whether the program links it or a library it links pulls it in, such a library is
# loaded before the program's first line runs.
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE mapped RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "[^ \t\n]+ => " libraries "${mapped}")
if(NOT libraries)
  message(FATAL_ERROR "${PROGRAM} loads no shared library at all: not the program expected")
endif()
foreach(entry IN LISTS libraries)
  string(REPLACE " => " "" name "${entry}")
  if(name MATCHES "${REFUSED}")
    message(SEND_ERROR "${PROGRAM} loads ${name} at start: it must be opened when first used instead")
  endif()
endforeach()
