# What the window module takes from the program, as linker options: each symbol of ours that
# it leaves undefined, which the program must hold (--require-defined pulls it out of the
# static libraries and fails the link where it is missing) and export; and the shared data
# of ours it defines too (typeinfo, vtables, inline and template statics), which the program
# exports where it has them, so that both use the program's one copy.
execute_process(COMMAND ${NM} -D --format=posix ${MODULE} OUTPUT_VARIABLE table COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${table}")
set(options "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]*6dabori[^ ]*) ([UVu]) ?")
    if(CMAKE_MATCH_2 STREQUAL "U")
      string(APPEND options "--require-defined=${CMAKE_MATCH_1}\n")
    endif()
    string(APPEND options "--export-dynamic-symbol=${CMAKE_MATCH_1}\n")
  endif()
endforeach()
# Rewritten only when it changed: the programs relink when it does.
file(WRITE ${OUT}.new "${options}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
