/*
 * Computes MD5, SHA-1 and HMAC-SHA1 through OpenSSL. The one-shot functions and the file digest
 * all run a Digest through update and finish, and the hex forms pass the raw result to toHex; only
 * hmacSha1 calls OpenSSL directly.
 */
#include "base/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <fstream>

#include "base/Base64.h"

namespace base {

namespace {
const EVP_MD* algorithm(Digest::Kind kind) { return kind == Digest::Kind::Md5 ? EVP_md5() : EVP_sha1(); }

std::string oneShot(Digest::Kind kind, std::string_view bytes) {
  Digest d(kind);
  d.update(bytes);
  return d.finish();
}
}  // namespace

// Owns the OpenSSL context and keeps its type out of the header.
struct Digest::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Kind kind) : mContext(std::make_unique<Context>()), mKind(kind) {
  if (!mContext->ctx || EVP_DigestInit_ex(mContext->ctx, algorithm(mKind), nullptr) != 1) std::abort();
}

// Defined here because unique_ptr can delete Context only where the type is complete.
Digest::~Digest() = default;

void Digest::update(std::string_view bytes) { EVP_DigestUpdate(mContext->ctx, bytes.data(), bytes.size()); }

std::string Digest::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(mContext->ctx, out, &size);
  // A finalised context takes no more data until it is initialised again, so this makes the object
  // ready for the next message.
  EVP_DigestInit_ex(mContext->ctx, algorithm(mKind), nullptr);
  return std::string(reinterpret_cast<char*>(out), size);
}

std::string md5(std::string_view bytes) { return oneShot(Digest::Kind::Md5, bytes); }
std::string md5Hex(std::string_view bytes) { return toHex(md5(bytes)); }
std::string sha1(std::string_view bytes) { return oneShot(Digest::Kind::Sha1, bytes); }
std::string sha1Hex(std::string_view bytes) { return toHex(sha1(bytes)); }

std::optional<std::string> md5HexOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Digest d(Digest::Kind::Md5);
  char buffer[16384];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last read usually comes up short, so gcount() gives the true length: 20000 bytes arrive
    // as 16384 and 3616.
    d.update(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
  }
  // Reaching the end sets eof and fail as well, so only bad() tells a read error from a normal
  // finish.
  if (in.bad()) return std::nullopt;
  return toHex(d.finish());
}

std::string hmacSha1(std::string_view key, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
       bytes.size(), out, &size);
  return std::string(reinterpret_cast<char*>(out), size);
}

}  // namespace base
