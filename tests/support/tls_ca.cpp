/*
 * Runs the openssl command three times to build a short-lived chain: a self-signed CA, a key and
 * signing request for the server, then the server certificate signed with the CA's key. The steps
 * hand files to each other in one folder, so their order is fixed, and a failed step throws before
 * the next one starts.
 */
#include "support/tls_ca.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"

namespace dabori::test {

namespace {

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> cmd = {"openssl"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  const auto [code, output] = run_quiet(cmd, 120);
  // args must not be empty: its first entry, the openssl subcommand, names the step that failed.
  if (code != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + output);
}

}  // namespace

TestCa make_test_ca(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const auto at = [&](const char* name) { return (folder / name).string(); };
  // With -nodes the private keys are written unencrypted, so no step stops to ask for a
  // passphrase.
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), ec_key.begin(), ec_key.end());
  ca.insert(ca.end(), {"-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "3", "-subj", "/CN=Dabori Test CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"});
  openssl(ca);

  std::vector<std::string> request = {"req"};
  request.insert(request.end(), ec_key.begin(), ec_key.end());
  request.insert(request.end(), {"-keyout", at("leaf.key"), "-out", at("leaf.csr"), "-subj", "/CN=127.0.0.1"});
  openssl(request);

  // The unnamed stream closes at the end of this statement, so the file is complete before openssl
  // reads it.
  std::ofstream(folder / "leaf.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                        "basicConstraints=CA:FALSE\n"
                                        "keyUsage=critical,digitalSignature\n"
                                        "extendedKeyUsage=serverAuth\n";
  openssl({"x509", "-req", "-in", at("leaf.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial",
           "-out", at("leaf.pem"), "-days", "3", "-extfile", at("leaf.ext")});
  return {folder / "ca.pem", folder / "leaf.pem", folder / "leaf.key"};
}

}  // namespace dabori::test
