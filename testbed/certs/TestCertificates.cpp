/*
 * Builds P-256 keys and X.509 certificates with OpenSSL and hands them out as PEM text.
 * Constructing an authority makes a self-signed root and keeps only its two PEM strings; issuing
 * parses them back, creates a fresh key and leaf, and signs the leaf with the root key. Both paths
 * share the same helpers and order: fill in key and subject, set the issuer, add extensions, sign,
 * then export.
 */
#include "testbed/certs/TestCertificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testbed {
namespace {

// These deleters let unique_ptr release OpenSSL objects on every exit, including when check()
// throws halfway through building a certificate.
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct ExtFree { void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); } };
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

PkeyPtr newKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation failed");
  return key;
}

// The null cipher and password arguments leave the PEM unencrypted, so keyFromPem can read it back
// without a passphrase.
std::string keyToPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key export failed");
  char* data = nullptr;
  // BIO_get_mem_data yields a pointer into the BIO's own buffer, so the bytes are copied into the
  // string before the BIO is freed.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string certToPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate export failed");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

PkeyPtr keyFromPem(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "key import failed");
  return key;
}

X509Ptr certFromPem(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "certificate import failed");
  return cert;
}

// Turns OpenSSL's configuration-style text into an extension. The context supplies the
// certificates that some values are computed from: "hash" reads the subject's public key, "keyid"
// the issuer's key identifier.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // X509_add_ext stores a copy, so ext still owns and frees the original; -1 appends at the end.
  check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension failed");
}

// Returns an unsigned certificate with no issuer or extensions; the caller must add those and sign
// last.
X509Ptr newCertificate(EVP_PKEY* key, const std::string& commonName) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "out of memory");
  // Versions are encoded from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "random failed");
  // Clearing the top bit keeps the serial within 16 bytes: a first byte of 0xff becomes 0x7f,
  // needing no extra leading zero in DER.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past tolerates clock differences between peers; the whole window is 25
  // hours.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Velto5 testbed"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

// Brackets or ports make the text fail to parse: "::1" is an address, "[::1]" is not. The 16-byte
// buffer fits the larger IPv6 form.
bool isIpLiteral(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName) {
  PkeyPtr key = newKey();
  X509Ptr cert = newCertificate(key.get(), commonName);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Issued certificates copy this identifier into their authority key identifier, so it must be
  // present here.
  addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing failed");
  mCertificatePem = certToPem(cert.get());
  mPrivateKeyPem = keyToPem(key.get());
}

KeyAndCertificate TestCertificateAuthority::issueServerCertificate(const std::vector<std::string>& names) const {
  check(!names.empty(), "no names given");
  PkeyPtr caKey = keyFromPem(mPrivateKeyPem);
  X509Ptr caCert = certFromPem(mCertificatePem);
  PkeyPtr key = newKey();
  X509Ptr cert = newCertificate(key.get(), names.front());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ",";
    san += (isIpLiteral(n) ? "IP:" : "DNS:") + n;
  }
  addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth,clientAuth");
  addExtension(cert.get(), caCert.get(), NID_subject_alt_name, san);
  addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
  // The signature covers everything set above, so any later change to the certificate would
  // invalidate it.
  check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "signing failed");
  return KeyAndCertificate{certToPem(cert.get()), keyToPem(key.get())};
}

bool TestCertificateAuthority::writeFile(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  // write() may accept only part of the data, so the loop resumes at the first unwritten byte.
  // Empty content skips it and leaves an empty file.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some write errors surface only at close, so its result counts too.
  return ::close(fd) == 0;
}

}  // namespace testbed
