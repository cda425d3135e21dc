/*
 * Checks the digests, the HMAC and the random source in base. Known answers come from published
 * vectors; the file digest is instead compared with the digest of the same bytes in memory.
 * base::Digest and hmacSha1 return raw bytes, so their results go through toHex, while md5Hex and
 * sha1Hex return text.
 */
#include "base/Digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/Base64.h"
#include "base/Random.h"
#include "tests/platform/TempFolder.h"

namespace {

struct Case {
  const char* input;
  const char* md5;
};

// The test suite of RFC 1321, appendix A.5.
const Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, MatchesRfc1321Suite) {
  for (const Case& c : kRfc1321) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(base::md5Hex(c.input), c.md5);
  }
}

TEST(Md5, FileDigestEqualsBytesDigestAcrossReadBoundaries) {
  // Larger than the file reader's buffer so the digest spans several reads.
  const std::string content = base::Random::getRandomBytes(40000);
  TempFolder folder;
  const std::string path = folder / "md5-file.bin";
  {
    // Random content can hold any byte, so the file is opened in binary mode; the string is
    // written with its full length, zero bytes included.
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  EXPECT_EQ(base::md5HexOfFile(path).value(), base::md5Hex(content));
  std::remove(path.c_str());
  // A file that is gone gives an empty optional, not the digest of empty input.
  EXPECT_FALSE(base::md5HexOfFile(path).has_value());
}

TEST(Sha1, MatchesFips180Vectors) {
  EXPECT_EQ(base::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(base::sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(Digest, IncrementalEqualsOneShotAndRestarts) {
  base::Digest d(base::Digest::Kind::Md5);
  d.update("message ");
  d.update("digest");
  EXPECT_EQ(base::toHex(d.finish()), "f96b697d7cb7938d525a2f31aaf161d0");
  // finish() has left the object ready for new input: were the old state kept, this would hash
  // more than "abc" and miss its known digest.
  d.update("abc");
  EXPECT_EQ(base::toHex(d.finish()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HmacSha1, MatchesRfc2202) {
  EXPECT_EQ(base::toHex(base::hmacSha1("Jefe", "what do ya want for nothing?")),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(Random, GivesRequestedSizesAndVaries) {
  EXPECT_EQ(base::Random::getRandomBytes(16).size(), 16u);
  const std::string hex = base::Random::getRandomHex(8);
  // Two digits per byte: 8 bytes give 16 characters.
  EXPECT_EQ(hex.size(), 16u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(base::Random::getRandomHex(16), base::Random::getRandomHex(16));
}

}  // namespace
