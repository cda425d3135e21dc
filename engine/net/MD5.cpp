/*
 * Feeds bytes to a base::Digest, stores the raw result at finalize() and renders it as hex on
 * request. mFinalized enforces that order.
 */
#include "engine/net/MD5.h"

#include <algorithm>
#include <cstring>

#define VELTO_SUBSYSTEM "NET"
#include "base/Base64.h"
#include "base/Log.h"

namespace korvane {

namespace {
constexpr std::streamsize kReadPiece = 1024;
}  // namespace

MD5::MD5() : mDigest(base::Digest::Kind::Md5) {}

MD5::MD5(std::istream& stream) : MD5() {
  // Leaves the object finalised, so later updates are refused.
  update(stream);
  finalize();
}

bool MD5::refuseUpdate() const {
  if (!mFinalized) return false;
  ErrLog(<< "MD5::update(): MD5::update:  Can't update a finalized digest!");
  return true;
}

void MD5::update(const unsigned char* data, unsigned int length) {
  // The finalised check comes first, so misuse is logged even with a null pointer; otherwise null
  // adds nothing, whatever the length.
  if (refuseUpdate() || !data) return;
  mDigest.update(std::string_view(reinterpret_cast<const char*>(data), length));
}

void MD5::update(std::string_view bytes) {
  if (refuseUpdate()) return;
  mDigest.update(bytes);
}

void MD5::update(std::istream& stream) {
  if (refuseUpdate()) return;
  char piece[kReadPiece];
  while (stream.good()) {
    // A read that hits the end sets eofbit and failbit, which ends the loop: 2500 bytes arrive as
    // 1024, 1024 and 452.
    stream.read(piece, kReadPiece);
    // The last, shorter piece counts too.
    mDigest.update(std::string_view(piece, static_cast<size_t>(stream.gcount())));
  }
}

void MD5::finalize() {
  if (mFinalized) {
    ErrLog(<< "MD5::finalize(): MD5::finalize:  Already finalized this digest!");
    return;
  }
  const std::string raw = mDigest.finish();
  // The smaller size bounds the copy on both sides.
  std::memcpy(mBytes.data(), raw.data(), std::min(raw.size(), mBytes.size()));
  mFinalized = true;
}

std::unique_ptr<char[]> MD5::hex_digest() const {
  if (!mFinalized) {
    ErrLog(<< "MD5::raw_digest(): MD5::hex_digest:  Can't get digest if you haven't finalized the digest!");
    return nullptr;
  }
  const std::string hex = base::toHex({reinterpret_cast<const char*>(mBytes.data()), mBytes.size()});
  // 16 bytes make 32 digits, plus one for the NUL.
  auto text = std::make_unique<char[]>(hex.size() + 1);
  std::copy(hex.begin(), hex.end(), text.get());
  text[hex.size()] = '\0';
  return text;
}

}  // namespace korvane
