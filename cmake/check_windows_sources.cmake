# Compiles each Windows-only source for 64-bit Windows with the MinGW cross compiler, syntax
# and types only, so that code which cannot run here still builds. Called by CTest with
# CXX, SOURCE_DIR, GENERATED_DIR (the generated headers) and SHIM_DIR (an include folder
# holding only the header-only libraries).
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*_win.cpp)
set(failed "")
foreach(source ${sources})
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Werror
            -I${SOURCE_DIR}/src -I${GENERATED_DIR} -isystem ${SHIM_DIR} ${source}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message("${err}")
    list(APPEND failed ${source})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "Windows sources that do not compile: ${failed}")
endif()
list(LENGTH sources count)
message("${count} Windows sources compile")
