/*
 * Checks an installer's signature and hands the installation to a batch script that outlives this
 * process. The check runs PowerShell and judges the lines it prints. The hand-off writes the
 * script to the temporary folder and passes it paths and process id through environment variables.
 * The script waits for this process to end, runs the installer, starts the program again and
 * deletes the installer and itself. Both halves turn standard exceptions into a failed result with
 * a text.
 */
#include <algorithm>
#include <system_error>

#include "platform/platform.h"
#include "platform/process.h"
#include "base/text.h"
#include "base/utf8.h"
#include "update/handoff.h"

namespace dabori {

namespace {

constexpr double SIGNATURE_TIMEOUT = 60;
constexpr std::size_t MAX_ERROR_SHOWN = 120;

// Prints the status first and the signer's subject after it, the order judge_signature relies on.
// The path comes from the environment, so quotes or blanks in it cannot alter the command, and
// -LiteralPath keeps brackets from acting as wildcards.
const char* const VERIFY_COMMAND =
    "$ErrorActionPreference='Stop';"
    "Import-Module Microsoft.PowerShell.Security -ErrorAction SilentlyContinue;"
    "$s = Get-AuthenticodeSignature -LiteralPath $env:DABOR_VERIFY;"
    "Write-Output $s.Status;"
    "Write-Output $s.SignerCertificate.Subject";

std::string process_id() { return std::to_string(current_pid()); }

fs::path powershell_dir(const fs::path& root) { return root / "System32" / "WindowsPowerShell" / "v1.0"; }

// Used for both the program path and its environment, so the two agree even when SystemRoot is
// unset.
fs::path windows_root(const std::string& system_root) { return from_utf8(system_root.empty() ? "C:\\Windows" : system_root); }

// Splitting at either CR or LF leaves an empty piece inside each CR LF, dropped along with blank
// lines: "Valid\r\n\r\nCN=X" gives two lines.
std::vector<std::string> output_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  const std::string text = utf8_lossy(bytes);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (const std::string_view line = trim_blanks(std::string_view(text).substr(start, end - start)); !line.empty()) {
      lines.emplace_back(line);
    }
    start = end + 1;
  }
  return lines;
}

// Runs of white space as single blanks, cut to the first MAX_ERROR_SHOWN characters.
std::string short_error(const std::string& bytes) {
  const std::string text = utf8_lossy(bytes);
  std::string out;
  for (char c : trim_blanks(text)) {
    if (!is_ascii_blank(c)) {
      out += c;
    } else if (out.empty() || out.back() != ' ') {
      out += ' ';
    }
  }
  std::size_t cut = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The loop stops at
  // the first byte of character 121, so none is split: 200 Hangul syllables are cut to 120, which
  // is 360 bytes.
  for (std::size_t kept = 0; cut < out.size(); ++cut) {
    if ((static_cast<unsigned char>(out[cut]) & 0xC0) != 0x80 && kept++ == MAX_ERROR_SHOWN) break;
  }
  return out.substr(0, cut);
}

// No output at all is a failure, explained by the error stream when that has text. The status must
// be exactly "Valid".
std::pair<bool, std::string> judge_signature(const Captured& run, const std::string& publisher) {
  const std::vector<std::string> lines = output_lines(run.out);
  if (lines.empty()) {
    const std::string err = short_error(run.err);
    return {false, "서명 정보를 읽지 못함(" + (err.empty() ? "출력 없음" : err) + ")"};
  }
  if (lines[0] != "Valid") return {false, "서명 상태 " + lines[0]};
  std::string signer;
  // The subject may arrive on several lines; joining them with blanks lets a publisher name broken
  // between words still be found.
  for (std::size_t i = 1; i < lines.size(); ++i) signer += (i > 1 ? " " : "") + lines[i];
  if (ascii_lower(signer).find(ascii_lower(publisher)) == std::string::npos) return {false, "발행자 불일치"};
  return {true, "서명 확인됨"};
}

}  // namespace

// The system's own tools by full path: a find.exe of Git or MSYS earlier on PATH would read
// the list otherwise and end the wait at once.
const char* const _HELPER_CMD =
    "@echo off\r\n"
    "setlocal\r\n"
    "set N=0\r\n"
    ":wait\r\n"
    "\"%SystemRoot%\\System32\\tasklist.exe\" /FI \"PID eq %DABOR_PID%\" /NH 2>nul | "
    "\"%SystemRoot%\\System32\\find.exe\" \"%DABOR_PID%\" >nul\r\n"
    "if errorlevel 1 goto go\r\n"
    "set /a N+=1\r\n"
    "if %N% GEQ 60 goto go\r\n"
    "\"%SystemRoot%\\System32\\ping.exe\" -n 2 127.0.0.1 >nul\r\n"
    "goto wait\r\n"
    ":go\r\n"
    "start \"\" /wait \"%DABOR_SETUP%\" /SILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL /DIR=\"%DABOR_DIR%\" "
    "/LOG=\"%DABOR_LOG%\"\r\n"
    "start \"\" \"%DABOR_APP%\"\r\n"
    "del \"%DABOR_SETUP%\" >nul 2>&1\r\n"
    "del \"%~f0\" >nul 2>&1\r\n";

fs::path _tmpdir() { return fs::temp_directory_path(); }

// 1.4.2 becomes 1_4_2, and an empty target becomes x, so the file names keep their shape.
std::string target_tag(const std::string& target) {
  if (target.empty()) return "x";
  std::string tag = target;
  std::replace(tag.begin(), tag.end(), '.', '_');
  return tag;
}

// The process id keeps two running copies from writing to the same file.
fs::path setup_dest(const std::string& target) {
  return _tmpdir() / from_utf8("dabori_update_" + target_tag(target) + "_" + process_id() + ".exe");
}

fs::path helper_path(const std::string& target) {
  return _tmpdir() / from_utf8("dabori_helper_" + target_tag(target) + "_" + process_id() + ".cmd");
}

// Extends the full environment, because the script needs SystemRoot and the program it starts
// again inherits what it is given.
Env helper_env(const fs::path& setup_path) {
  Env env = process_env();
  // The script looks for this id in the task list up to 60 times, about a second apart, and then
  // installs anyway.
  env["DABOR_PID"] = process_id();
  env["DABOR_SETUP"] = to_utf8(setup_path);
  env["DABOR_APP"] = to_utf8(executable_path());
  env["DABOR_DIR"] = to_utf8(app_dir());
  env["DABOR_LOG"] = to_utf8(SETUP_LOG());
  return env;
}

// Built from nothing instead of inherited, so tools and modules are looked up in the system
// folders and not along the user's own paths. For C:\Windows, PATH is
// C:\Windows\System32;C:\Windows\System32\WindowsPowerShell\v1.0.
Env verify_env(const fs::path& path, const std::string& system_root) {
  const fs::path root = windows_root(system_root);
  const fs::path psdir = powershell_dir(root);
  return {{"SystemRoot", to_utf8(root)},
          {"windir", to_utf8(root)},
          {"PATH", to_utf8(root / "System32") + ";" + to_utf8(psdir)},
          {"PSModulePath", to_utf8(psdir / "Modules")},
          {"DABOR_VERIFY", to_utf8(path)}};
}

std::pair<bool, std::string> verify_signature(const fs::path& path, const std::string& expected) {
  const std::string publisher(trim_blanks(expected));
  // Without a publisher there is nothing to compare, so the check reports success and download
  // rests on the hash alone.
  if (publisher.empty()) return {true, "서명 검증 안 함(인증서 미도입)"};
  try {
    const std::string system_root = env_text("SystemRoot");
    const fs::path program = powershell_dir(windows_root(system_root)) / "powershell.exe";
    std::error_code ec;
    const std::string exe = fs::is_regular_file(program, ec) ? to_utf8(program) : "powershell";
    const Captured run = capture({exe, "-NoProfile", "-NonInteractive", "-Command", VERIFY_COMMAND},
                                 SIGNATURE_TIMEOUT, verify_env(path, system_root));
    return judge_signature(run, publisher);
  } catch (const std::exception& e) {
    return {false, "서명 확인 중 오류(" + repr(e) + ")"};
  }
}

// Success means only that the script was started; how the installation ends is not known here. The
// caller must then end the process, since the script waits for that.
HandOffResult run_installer_detached(const fs::path& setup_path, const std::string& target) {
  try {
    const fs::path script = helper_path(target);
    if (!write_file_whole(script, _HELPER_CMD)) {
      throw fs::filesystem_error("cannot write", script, std::make_error_code(std::errc::io_error));
    }
    const Env env = helper_env(setup_path);
    try {
      start_helper(script, env);
    } catch (...) {
      std::error_code ec;
      fs::remove(script, ec);  // nothing will run it
      throw;
    }
    log("헬퍼 실행 — target=" + target + " dir=" + env.at("DABOR_DIR"));
    return {true, ""};
  } catch (const std::exception& e) {
    return {false, repr(e)};
  }
}

}  // namespace dabori
