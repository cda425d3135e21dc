#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Message digests over OpenSSL. Raw results are binary; *Hex results are lower-case hex.
std::string md5(std::string_view bytes);      // 16 bytes
std::string md5Hex(std::string_view bytes);   // 32 hex digits
// Digest of a file's contents, read in pieces; nullopt when it cannot be read.
std::optional<std::string> md5HexOfFile(const std::string& path);
std::string sha1(std::string_view bytes);     // 20 bytes
std::string sha1Hex(std::string_view bytes);  // 40 hex digits
std::string hmacSha1(std::string_view key, std::string_view bytes);  // 20 bytes

// Incremental digest, for data that arrives in pieces. One thread at a time.
class Digest {
 public:
  enum class Kind { Md5, Sha1 };
  explicit Digest(Kind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(std::string_view bytes);
  std::string finish();  // raw digest; the object then starts over

 private:
  struct Context;
  std::unique_ptr<Context> mContext;
  Kind mKind;
};

}  // namespace base
