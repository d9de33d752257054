// The few facts the settings need from the operating system.
#pragma once

#include <filesystem>
#include <string>

namespace dabori {

#ifdef _WIN32
inline constexpr const char* HOME_VARIABLE = "USERPROFILE";
inline constexpr const char* LINE_END = "\r\n";
inline constexpr char PATH_LIST_SEP = ';';  // between the folders of PATH
#else
inline constexpr const char* HOME_VARIABLE = "HOME";
inline constexpr const char* LINE_END = "\n";
inline constexpr char PATH_LIST_SEP = ':';
#endif

std::filesystem::path executable_path();
// The environment variable's value as UTF-8, empty when unset.
std::string env_text(const char* name);
// Strict conversion to UTF-8 from the code page that programs print in when they do not
// print UTF-8: on Windows the system's ANSI code page (its OEM page differs only where the
// ANSI page is single-byte, which reads every byte), elsewhere cp949, which Korean programs
// still use. False when the bytes are not valid in it.
bool legacy_to_utf8(std::string_view bytes, std::string& out);

// Lets the allocator keep freed memory for the next request instead of handing it back
// after every large free: the server builds a reply of some 100 KB per poll, and giving
// the pages back costs page faults and TLB flushes each time. Call before other threads.
void tune_allocator();
// Gives the free memory inside the heaps back to the system: after large blocks ended,
// which the allocator would otherwise keep.
void return_free_memory();

// Ends the process at once with code: no clean-up handler, no library's unload code (on
// Windows that also spares the seconds an unload can take on a loaded machine).
[[noreturn]] void end_process(int code);

}  // namespace dabori
