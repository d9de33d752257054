// A certificate authority of the test's own, and a server certificate it signed for
// localhost and 127.0.0.1. The code under test trusts it through SSL_CERT_FILE (curl) or the
// system's store (Windows).
#pragma once

#include <filesystem>

namespace dabori::test {

struct TestCa {
  std::filesystem::path ca_cert;    // PEM; the bundle to name in SSL_CERT_FILE
  std::filesystem::path leaf_cert;  // PEM, signed by ca_cert
  std::filesystem::path leaf_key;
};

// Made with the openssl command in folder; throws std::runtime_error when it fails.
TestCa make_test_ca(const std::filesystem::path& folder);

}  // namespace dabori::test
