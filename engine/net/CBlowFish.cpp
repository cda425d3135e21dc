/*
 * Enciphers and deciphers whole 8-byte blocks through OpenSSL's EVP interface. library() sets up
 * the ciphers once for the process, and create() keys two ECB contexts that the object reuses
 * until it is destroyed. CBC and CFB calls go through chained() instead, which keys a new context
 * from the stored key and chain block each time. run(), chained() and the buffer forms of
 * Encrypt() and Decrypt() return true for failure, so callers must test them that way round. The
 * hex helpers use no cipher state.
 */
#include "engine/net/CBlowFish.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <mutex>

namespace korvane {

namespace {

// The library context that holds the legacy provider, and the ciphers fetched
// from it. Made once and kept for the life of the process (reachable, so never
// freed after OpenSSL's own clean-up at exit).
struct Library {
  // A member left null marks a step that failed; create() checks the three ciphers and refuses to
  // build an object if one is missing.
  OSSL_LIB_CTX* context = nullptr;
  EVP_CIPHER* ecb = nullptr;
  EVP_CIPHER* cbc = nullptr;
  EVP_CIPHER* cfb = nullptr;
};

const Library* library() {
  // A local static is initialised once even when threads race to it. A failed load is kept as
  // well, so later calls do not try again.
  static const Library* lib = [] {
    auto* l = new Library;
    l->context = OSSL_LIB_CTX_new();
    if (!l->context || !OSSL_PROVIDER_load(l->context, "legacy")) {
      ErrLog(<< "CBlowFish: OpenSSL's legacy provider could not be loaded");
      return static_cast<const Library*>(l);
    }
    l->ecb = EVP_CIPHER_fetch(l->context, "BF-ECB", nullptr);
    l->cbc = EVP_CIPHER_fetch(l->context, "BF-CBC", nullptr);
    l->cfb = EVP_CIPHER_fetch(l->context, "BF-CFB", nullptr);
    if (!l->ecb || !l->cbc || !l->cfb) ErrLog(<< "CBlowFish: Blowfish not found in the legacy provider");
    return static_cast<const Library*>(l);
  }();
  return lib;
}

// A context keyed with key for cipher, padding off; null on failure.
EVP_CIPHER_CTX* makeContext(const EVP_CIPHER* cipher, std::string_view key, const unsigned char* iv, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return nullptr;
  const int enc = encrypt ? 1 : 0;
  // The order matters: the cipher is set first, then the key length, and only then the key, since
  // OpenSSL would otherwise read Blowfish's default of 16 bytes whatever the key's size. With
  // padding on, decryption would hold back the last block and fail the length check in run().
  bool ok = EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, enc, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
            EVP_CipherInit_ex2(ctx, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv, enc, nullptr) ==
                1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  if (!ok) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// True means failure. Whole blocks without padding come out in full from the update, so no final
// call is made, and an output length other than n counts as an error.
bool run(EVP_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out, size_t n) {
  int outLength = 0;
  return EVP_CipherUpdate(ctx, out, &outLength, in, static_cast<int>(n)) != 1 ||
         outLength != static_cast<int>(n);
}

constexpr size_t kBlock = 8;

}  // namespace

// Bytes 01 02 03 04 give left = 0x01020304. Each byte is widened to uint32_t before its shift, as
// a byte of 0x80 or more shifted by 24 would overflow a signed int.
void BytesToBlock(const unsigned char* b, SBlock& block) {
  block.left = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  block.right = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
}

void BlockToBytes(const SBlock& block, unsigned char* b) {
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<unsigned char>(block.left >> (24 - 8 * i));
    b[4 + i] = static_cast<unsigned char>(block.right >> (24 - 8 * i));
  }
}

std::unique_ptr<CBlowFish> CBlowFish::create(std::string_view key, const SBlock& chain, std::string* error) {
  auto fail = [error](const char* text) {
    if (error) *error = text;
    ErrLog(<< "CBlowFish: " << text);
    return nullptr;
  };
  if (key.empty()) return fail("empty key");
  const Library* lib = library();
  if (!lib->ecb || !lib->cbc || !lib->cfb) return fail("Blowfish is not available from the crypto library");
  // Owned before the contexts are made, so if one of them fails the return runs the destructor,
  // which frees the other.
  std::unique_ptr<CBlowFish> cipher(new CBlowFish(chain));
  // A 60-byte key is cut to its first 56 bytes, so keys that differ only after that give the same
  // cipher.
  cipher->mKey.assign(key.substr(0, kMaxKeyBytes));
  cipher->mEncrypt = makeContext(lib->ecb, cipher->mKey, nullptr, true);
  cipher->mDecrypt = makeContext(lib->ecb, cipher->mKey, nullptr, false);
  if (!cipher->mEncrypt || !cipher->mDecrypt) return fail("the cipher could not be keyed");
  return cipher;
}

CBlowFish::~CBlowFish() {
  EVP_CIPHER_CTX_free(mEncrypt);
  EVP_CIPHER_CTX_free(mDecrypt);
  // OPENSSL_cleanse is used because a plain memset before destruction may be optimised away.
  if (!mKey.empty()) OPENSSL_cleanse(mKey.data(), mKey.size());
}

// Works on copies and writes back only on success; after a failure the block keeps its old value
// and the caller is not told.
void CBlowFish::Encrypt(SBlock& block) {
  unsigned char in[kBlock], out[kBlock];
  BlockToBytes(block, in);
  if (!run(mEncrypt, in, out, kBlock)) BytesToBlock(out, block);
}

void CBlowFish::Decrypt(SBlock& block) {
  unsigned char in[kBlock], out[kBlock];
  BlockToBytes(block, in);
  if (!run(mDecrypt, in, out, kBlock)) BytesToBlock(out, block);
}

bool CBlowFish::Encrypt(const unsigned char* in, unsigned char* out, size_t n, int mode) {
  // Partial blocks are refused in each mode, CFB included: 12 bytes leave a remainder of 4 and
  // return true before the cipher is touched.
  if (n == 0 || n % kBlock != 0) return true;
  if (mode == ECB) return run(mEncrypt, in, out, n);
  return chained(in, out, n, mode, true);
}

bool CBlowFish::Decrypt(const unsigned char* in, unsigned char* out, size_t n, int mode) {
  if (n == 0 || n % kBlock != 0) return true;
  if (mode == ECB) return run(mDecrypt, in, out, n);
  return chained(in, out, n, mode, false);
}

// Each call starts again from mChain, so two calls of 8 bytes do not give the same result as one
// call of 16 unless the caller moves the chain on with setChain() in between.
bool CBlowFish::chained(const unsigned char* in, unsigned char* out, size_t n, int mode, bool encrypt) {
  if (mode != CBC && mode != CFB) return true;
  const Library* lib = library();
  unsigned char iv[kBlock];
  BlockToBytes(mChain, iv);
  EVP_CIPHER_CTX* ctx = makeContext(mode == CBC ? lib->cbc : lib->cfb, mKey, iv, encrypt);
  if (!ctx) return true;
  bool failed = run(ctx, in, out, n);
  EVP_CIPHER_CTX_free(ctx);
  return failed;
}

// The high half of each byte comes first: 0x3C becomes "3C".
void CBlowFish::CharStr2HexStr(const unsigned char* in, char* out, size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[in[i] >> 4];
    out[2 * i + 1] = kDigits[in[i] & 0x0F];
  }
  out[2 * n] = '\0';
}

// "4G" gives 0x04, "G4" gives 0 and lower-case "3f" gives 0x03; a bad character is not reported.
// The caller must supply 2n readable characters, as no length is checked.
void CBlowFish::HexStr2CharStr(const char* in, unsigned char* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned value = 0;
    for (size_t j = 0; j < 2; ++j) {
      char c = in[2 * i + j];
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        break;
      }
      value = (value << 4) | digit;
    }
    out[i] = static_cast<unsigned char>(value);
  }
}

}  // namespace korvane
