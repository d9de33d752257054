// Release files checked against the SHA-256 that their release publishes.

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>

#include "platform/https.h"
#include "app/maint/maint_internal.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/sha256.h"

namespace dabori {

namespace {

constexpr std::size_t SHA256_HEX = 64;
constexpr long RELEASE_TEXT_TIMEOUT = 30;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The words of a line, split at blanks and tabs.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  // The carriage return counts as a blank, so a list with Windows line ends does not leave one
  // stuck to the file name.
  while ((at = line.find_first_not_of(" \t\r", at)) != std::string_view::npos) {
    // The last word has no blank after it: the search gives npos, which becomes the line's size.
    const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

bool is_sha256(std::string_view word) {
  return word.size() == SHA256_HEX && std::all_of(word.begin(), word.end(), is_hex);
}


}  // namespace

std::string _published_sha256(std::string_view text, std::string_view name) {
  for (std::size_t start = 0; start < text.size();) {
    // A last line without a line end runs to the end of the text; start then passes the size and
    // the loop stops.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::vector<std::string_view> words = words_of(text.substr(start, end - start));
    start = end + 1;
    // The hash may stand anywhere in the line; a word counts only if it is exactly 64 hex digits.
    const auto hash = std::find_if(words.begin(), words.end(), is_sha256);
    if (hash == words.end()) continue;
    // "<hash>  <name>", or "<hash> *<name>" for a file read in binary mode.
    std::string_view named = words.back();
    if (named.starts_with('*')) named.remove_prefix(1);
    // With a name given, a line that holds a hash alone never matches, since its one word would
    // serve as both hash and name.
    if (name.empty() || (words.size() >= 2 && named == name)) return ascii_lower(*hash);
  }
  return "";
}

std::string _sha256_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
  Sha256 digest;
  std::vector<char> piece(HTTPS_PIECE);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short and fails the stream, yet its bytes count, so gcount
    // decides how many are hashed.
    digest.update(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Reaching the end sets the fail and eof bits but not bad, so this tells a read error from a
  // normal end.
  if (in.bad()) throw fs::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
  return digest.hex_digest();
}

std::string _fetch_release_text(const std::string& address) {
  HttpsGet request;
  request.url = address;
  request.timeout_seconds = RELEASE_TEXT_TIMEOUT;
  request.follow_redirects = true;  // release downloads answer with a redirect to their storage
  return utf8_lossy(https_get_text(request));
}

void Maintenance::_download_checked(const std::string& address, const std::string& sha256,
                                    const fs::path& destination, const std::string& what, long long max_bytes) {
  _download_zip(address, destination, what, max_bytes);
  // Compared as exact text, so the case of the hex digits matters.
  if (_sha256_of(destination) != sha256) {
    std::error_code ignored;
    // A rejected file is removed before the throw, and an error in removing it does not hide the
    // mismatch.
    fs::remove(destination, ignored);
    throw ChecksumMismatch("SHA-256 of " + address + " is not " + sha256);
  }
}

}  // namespace dabori
