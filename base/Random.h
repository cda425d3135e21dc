#pragma once

#include <cstdint>
#include <string>

namespace base {

// Cryptographically strong random values from OpenSSL. Thread-safe.
class Random {
 public:
  static std::string getRandomBytes(std::size_t count);
  // 2 * count lower-case hex digits.
  static std::string getRandomHex(std::size_t count);
  static uint32_t getRandom32();
};

}  // namespace base
