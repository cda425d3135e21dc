#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <string_view>

#include "base/Digest.h"

namespace korvane {

// The MD5 digest (RFC 1321) of bytes or of a whole stream, finished once and read
// as 32 lowercase hex digits. The engine checks its shipped sound clips with the
// stream form and builds dialog identifiers with the byte form.
//
// Misuse (adding after finalize, a second finalize, reading before finalize) is
// refused with an error log line and changes nothing. One thread at a time.
class MD5 {
 public:
  MD5();
  // Adds the rest of the stream and finalises. A stream that could not be opened
  // adds nothing: the digest of empty input.
  explicit MD5(std::istream& stream);
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  void update(const unsigned char* data, unsigned int length);
  void update(std::string_view bytes);
  // Reads until the stream is no longer good, in pieces of 1024 bytes.
  void update(std::istream& stream);
  void finalize();
  bool finalized() const { return mFinalized; }

  // 32 lowercase hex digits and a NUL, in a new array the caller owns; null
  // before finalize.
  std::unique_ptr<char[]> hex_digest() const;

 private:
  bool refuseUpdate() const;

  base::Digest mDigest;
  std::array<uint8_t, 16> mBytes{};  // valid once mFinalized
  bool mFinalized = false;
};

}  // namespace korvane
