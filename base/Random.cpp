#include "base/Random.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

#include "base/Base64.h"

namespace base {

std::string Random::getRandomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    // The generator failing means the process cannot make safe keys or tags.
    std::abort();
  }
  return out;
}

std::string Random::getRandomHex(std::size_t count) { return toHex(getRandomBytes(count)); }

uint32_t Random::getRandom32() {
  const std::string bytes = getRandomBytes(sizeof(uint32_t));
  uint32_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

}  // namespace base
