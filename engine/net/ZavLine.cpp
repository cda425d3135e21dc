/*
 * Turns one control message into one line of hexadecimal digits and back again. encode pads,
 * enciphers and then writes the digits; decode undoes those steps in reverse order and cuts the
 * padding off. Both clear their output first, so a failed call leaves it empty.
 */
#include "engine/net/ZavLine.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"
#include "engine/net/CBlowFish.h"

#include <cstring>
#include <vector>

namespace korvane::zavline {

namespace {

bool fail(char* err, const char* text) {
  if (err) {
    std::strncpy(err, text, 255);
    err[255] = '\0';
  }
  ErrLog(<< "zav line: " << text);
  return true;
}

}  // namespace

bool encode(CBlowFish& cipher, std::string_view message, std::string& line, char* err) {
  if (err) err[0] = '\0';
  line.clear();
  if (message.empty()) return fail(err, "error while encrypting data");
  if (message.size() > kMaxMessageBytes) return fail(err, "request too long");
  // Rounds up to whole 8-byte blocks: 13 bytes become 16, while 16 stay 16.
  const size_t padded = (message.size() + 7) / 8 * 8;
  std::vector<unsigned char> plain(padded, 0), enciphered(padded);
  std::memcpy(plain.data(), message.data(), message.size());
  cipher.ResetChain();
  if (cipher.Encrypt(plain.data(), enciphered.data(), padded, CBlowFish::ECB))
    return fail(err, "error while encrypting data");
  // Two digits for each byte and one place for the terminator that the hex helper writes: 16 bytes
  // need 33 characters.
  line.resize(2 * padded + 1);
  CBlowFish::CharStr2HexStr(enciphered.data(), line.data(), padded);
  line.back() = '\n';  // over the hex helper's terminator
  return false;
}

bool decode(CBlowFish& cipher, std::string_view line, std::string& message, char* err) {
  if (err) err[0] = '\0';
  message.clear();
  if (line.size() > kMaxLineChars) return fail(err, "reply too long");
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const size_t count = line.size() / 2;
  if (count == 0 || count % 8 != 0) return fail(err, "error while deccrypting data");
  std::vector<unsigned char> enciphered(count), plain(count);
  CBlowFish::HexStr2CharStr(line.data(), enciphered.data(), count);
  if (cipher.Decrypt(enciphered.data(), plain.data(), count, CBlowFish::ECB))
    return fail(err, "error while deccrypting data");
  // The first zero byte is where the padding starts; a message that filled its last block has none
  // and is taken whole.
  const auto* end = static_cast<const unsigned char*>(std::memchr(plain.data(), 0, count));
  message.assign(reinterpret_cast<const char*>(plain.data()), end ? static_cast<size_t>(end - plain.data()) : count);
  return false;
}

}  // namespace korvane::zavline
