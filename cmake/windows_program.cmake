# dabori.exe is a windowed program with its icon, version information and manifest.
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
enable_language(RC)
string(REPLACE "." "," DABORI_VERSION_COMMAS "${PROJECT_VERSION},0")
set(DABORI_VERSION_QUAD "${PROJECT_VERSION}.0")
set(DABORI_ICON ${CMAKE_BINARY_DIR}/_internal/icon.ico)
set(DABORI_MANIFEST ${CMAKE_BINARY_DIR}/generated/dabori.exe.manifest)
set(DABORI_EXE_NAME dabori.exe)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/dabori.exe.manifest ${DABORI_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/dabori.rc.in ${CMAKE_BINARY_DIR}/generated/dabori.rc @ONLY)
if(NOT TARGET icon)
  message(FATAL_ERROR "the Windows program needs its icon: install imagemagick and librsvg2-bin")
endif()
target_sources(dabori PRIVATE ${CMAKE_BINARY_DIR}/generated/dabori.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/dabori.rc PROPERTIES
  OBJECT_DEPENDS "${DABORI_ICON};${DABORI_MANIFEST}")
set_target_properties(dabori PROPERTIES WIN32_EXECUTABLE ON)
add_dependencies(dabori icon)

# The console twin dabori.com: the same program in the console subsystem, for --headless
# from a console. Windows starts a windowed program detached from the console it was typed
# in (the prompt returns at once and Ctrl+C never reaches it); the twin gets the console's
# output, Ctrl+C and close events, and the shell waits for it. "dabori" typed in the
# program's folder finds it first, as .com comes before .exe in PATHEXT.
set(DABORI_EXE_NAME dabori.com)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/dabori.rc.in ${CMAKE_BINARY_DIR}/generated/dabori_console.rc @ONLY)
add_executable(dabori_console main.cpp ${CMAKE_BINARY_DIR}/generated/dabori_console.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/dabori_console.rc PROPERTIES
  OBJECT_DEPENDS "${DABORI_ICON};${DABORI_MANIFEST}")
target_compile_options(dabori_console PRIVATE ${DABORI_WARNINGS})
get_target_property(DABORI_LINKED dabori LINK_LIBRARIES)
target_link_libraries(dabori_console PRIVATE ${DABORI_LINKED})
set_target_properties(dabori_console PROPERTIES OUTPUT_NAME dabori SUFFIX .com
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(dabori_console icon resources)

# A release ships its programs stripped (half the size); their symbols stay in the build
# tree's symbols/ folder, each file named after its program, which a debugger finds through
# the link left in the program.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  foreach(program dabori dabori_console)
    set(symbols ${CMAKE_BINARY_DIR}/symbols/$<TARGET_FILE_NAME:${program}>.debug)
    add_custom_command(TARGET ${program} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/symbols
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}> ${symbols}
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${symbols} $<TARGET_FILE:${program}>
      VERBATIM)
  endforeach()
endif()
