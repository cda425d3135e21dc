#pragma once

#include <string>
#include <vector>

namespace testbed {

// A private key and its certificate, both PEM.
struct KeyAndCertificate {
  std::string certificatePem;
  std::string privateKeyPem;
};

// A throwaway certificate authority for loopback tests: made in memory at
// test time (P-256 keys, one day of validity), never written anywhere unless
// a caller asks. Servers under test present a certificate it issued; clients
// trust its certificate alone. Plain value; no shared state; any thread.
// Failures of the crypto library throw std::runtime_error (test-only code).
class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const std::string& commonName = "Velto Test CA");

  const std::string& certificatePem() const { return mCertificatePem; }

  // A server certificate whose subject alternative names are `names`: entries
  // that read as IPv4/IPv6 literals become IP names, the others DNS names.
  // The first entry is also the common name.
  KeyAndCertificate issueServerCertificate(const std::vector<std::string>& names) const;

  // Writes `content` to `path` (mode 0600); false on failure.
  static bool writeFile(const std::string& path, const std::string& content);

 private:
  std::string mCertificatePem;
  std::string mPrivateKeyPem;
};

}  // namespace testbed
