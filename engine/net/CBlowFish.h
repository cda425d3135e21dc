#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace korvane {

// One 64-bit Blowfish block: left and right halves, bytes big-endian.
struct SBlock {
  uint32_t left = 0;
  uint32_t right = 0;
};
void BytesToBlock(const unsigned char* bytes, SBlock& block);
void BlockToBytes(const SBlock& block, unsigned char* bytes);

// Blowfish over OpenSSL's legacy provider, loaded into a library context of the
// engine's own (the default context and its providers are left alone). Used to
// encipher the relay control lines in ECB mode; CBC and CFB (64-bit feedback)
// start from the current chain block, which a call never changes.
//
// Made by create(); the object is not thread-safe (one per relay transport or
// per connection). The key is never logged.
class CBlowFish {
 public:
  enum Mode { ECB = 0, CBC = 1, CFB = 2 };
  // Only the first kMaxKeyBytes of a longer key are used.
  static constexpr size_t kMaxKeyBytes = 56;

  // Null (with a reason in *error) for an empty key or when the cipher is not
  // available from the library.
  static std::unique_ptr<CBlowFish> create(std::string_view key, const SBlock& chain = SBlock{},
                                           std::string* error = nullptr);
  ~CBlowFish();
  CBlowFish(const CBlowFish&) = delete;
  CBlowFish& operator=(const CBlowFish&) = delete;

  void Encrypt(SBlock& block);
  void Decrypt(SBlock& block);
  // n bytes from in to out; true on failure (n is 0 or not a multiple of 8,
  // an unknown mode) with nothing written.
  bool Encrypt(const unsigned char* in, unsigned char* out, size_t n, int mode = ECB);
  bool Decrypt(const unsigned char* in, unsigned char* out, size_t n, int mode = ECB);
  // Copies the initial chain block over the current one.
  void ResetChain() { mChain = mInitialChain; }
  void setChain(const SBlock& chain) { mChain = chain; }

  // 2n uppercase hexadecimal digits and a NUL (out holds 2n + 1).
  static void CharStr2HexStr(const unsigned char* in, char* out, size_t n);
  // n bytes from 2n characters; a character other than "0"-"9", "A"-"F" ends
  // that byte with the value built so far. The next byte starts two characters on.
  static void HexStr2CharStr(const char* in, unsigned char* out, size_t n);

 private:
  CBlowFish(const SBlock& chain) : mInitialChain(chain), mChain(chain) {}
  bool chained(const unsigned char* in, unsigned char* out, size_t n, int mode, bool encrypt);

  SBlock mInitialChain;
  SBlock mChain;
  std::string mKey;                  // for the chained modes' contexts; never logged
  EVP_CIPHER_CTX* mEncrypt = nullptr;  // ECB, owned
  EVP_CIPHER_CTX* mDecrypt = nullptr;  // ECB, owned
};

}  // namespace korvane
