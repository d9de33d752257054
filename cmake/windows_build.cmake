# Building for Windows: the system's WinHTTP and BCrypt, and libzip, zlib, SQLite,
# GoogleTest and cpp-httplib's single header as scripts/windows-deps.sh builds them.
# The static archive: MinGW's import library (libz.dll.a) would bring zlib1.dll back.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(libzip CONFIG REQUIRED)
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
add_library(windows_httplib INTERFACE)
target_include_directories(windows_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
# httplib asks for Windows 10's API level; WinHTTP and the Job Object calls need no more.
target_compile_definitions(windows_httplib INTERFACE _WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
target_link_libraries(windows_httplib INTERFACE ws2_32)
set(PLATFORM_SYSTEM_LIBRARIES bcrypt winhttp)
set(ZIP_LIBRARIES libzip::zip ZLIB::ZLIB)
# The server, and the TCP table that names a client's process.
set(HTTP_SERVER_LIBRARIES windows_httplib iphlpapi)
find_path(SQLITE_INCLUDE_DIR sqlite3.h REQUIRED)
find_library(SQLITE_LIBRARY NAMES libsqlite3.a REQUIRED)
add_library(windows_sqlite INTERFACE)
target_include_directories(windows_sqlite SYSTEM INTERFACE ${SQLITE_INCLUDE_DIR})
target_link_libraries(windows_sqlite INTERFACE ${SQLITE_LIBRARY})
set(SQLITE_LIBRARIES windows_sqlite)

# GCC 12 warns of overlapping copies inside std::string's own assignment when it inlines it
# (GCC bug 105329); nothing of ours is involved.
add_compile_options(-Wno-restrict)
