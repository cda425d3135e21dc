/*
 * Checks the Blowfish cipher against published vectors, then the encrypted text line built on top
 * of it. The cipher tests go through three small helpers that turn hex text into bytes, bytes into
 * hex and a byte key into a cipher, so the expected values can stand in the tables as published.
 * Chained modes start from the chain block kept in the cipher object, while ECB ignores it. The
 * line tests encode a message into hex digits and a line feed and decode it again, with the limits
 * and the errors at each end. Throughout, a true result means failure.
 */
#include "engine/net/CBlowFish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/net/ZavLine.h"

namespace korvane {
namespace {

// Two digits make one byte, and the length handed to the decoder counts output bytes, not digits.
// An odd last digit would be dropped by the division.
std::vector<unsigned char> bytes(const std::string& hex) {
  std::vector<unsigned char> out(hex.size() / 2);
  CBlowFish::HexStr2CharStr(hex.c_str(), out.data(), out.size());
  return out;
}

// The converter also writes a terminating zero, hence the extra byte; pop_back removes it so that
// the result compares equal to a plain literal.
std::string hex(const unsigned char* data, size_t n) {
  std::string out(2 * n + 1, '\0');
  CBlowFish::CharStr2HexStr(data, out.data(), n);
  out.pop_back();
  return out;
}

// The key goes in with its length because it may hold zero bytes: 3000000000000000 has one after
// its first byte and would shrink to a single byte as a C string. The result is null when the key
// is refused.
std::unique_ptr<CBlowFish> cipherFor(const std::vector<unsigned char>& key, const SBlock& chain = SBlock{}) {
  return CBlowFish::create(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), chain);
}

// The published Blowfish test vectors (Schneier's ECB set with 64-bit keys).
TEST(BlowFishTest, PublishedEcbVectors) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Vector vectors[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
      {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
      {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
      {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
      {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
      {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
      {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
      {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
      {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
      {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
      {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
      {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
      {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
      {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
      {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
      {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.key);
    auto bf = cipherFor(bytes(v.key));
    ASSERT_TRUE(bf);
    auto plain = bytes(v.plain);
    unsigned char out[8], back[8];
    ASSERT_FALSE(bf->Encrypt(plain.data(), out, 8, CBlowFish::ECB));
    EXPECT_EQ(hex(out, 8), v.cipher);
    ASSERT_FALSE(bf->Decrypt(out, back, 8, CBlowFish::ECB));
    EXPECT_EQ(hex(back, 8), v.plain);
    // The block form gives the same.
    SBlock block;
    BytesToBlock(plain.data(), block);
    // The block form works in place, so the Decrypt below starts from the ciphertext this call
    // left in the block.
    bf->Encrypt(block);
    BlockToBytes(block, out);
    EXPECT_EQ(hex(out, 8), v.cipher);
    bf->Decrypt(block);
    BlockToBytes(block, back);
    EXPECT_EQ(hex(back, 8), v.plain);
  }
}

// The published variable-key-length set: FEDCBA9876543210 under the first 1 to
// 24 bytes of one key.
TEST(BlowFishTest, PublishedKeyLengthVectors) {
  const auto key = bytes("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const char* expected[] = {"F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
                            "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
                            "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
                            "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
                            "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
                            "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080"};
  const auto plain = bytes("FEDCBA9876543210");
  // The length runs from 1 to 24 and picks expected[length - 1], so the table must stay in order
  // of key length. A new cipher is made each time, as the key is fixed at creation.
  for (size_t length = 1; length <= key.size(); ++length) {
    SCOPED_TRACE(length);
    auto bf = cipherFor({key.begin(), key.begin() + static_cast<long>(length)});
    ASSERT_TRUE(bf);
    unsigned char out[8];
    ASSERT_FALSE(bf->Encrypt(plain.data(), out, 8));
    EXPECT_EQ(hex(out, 8), expected[length - 1]);
  }
}

// The published chained-mode vectors: "7654321 Now is the time for " and its
// terminating zero, zero-padded to 32 bytes.
TEST(BlowFishTest, PublishedChainedVectors) {
  const auto key = bytes("0123456789ABCDEFF0E1D2C3B4A59687");
  SBlock iv;
  // The chain block is loaded through BytesToBlock, the same conversion the data takes, so the
  // byte order of the initial value matches the published one.
  BytesToBlock(bytes("FEDCBA9876543210").data(), iv);
  unsigned char plain[32] = "7654321 Now is the time for ";
  unsigned char out[32], back[32];
  auto bf = cipherFor(key, iv);
  ASSERT_TRUE(bf);
  ASSERT_FALSE(bf->Encrypt(plain, out, 32, CBlowFish::CBC));
  EXPECT_EQ(hex(out, 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
  ASSERT_FALSE(bf->Decrypt(out, back, 32, CBlowFish::CBC));
  EXPECT_EQ(std::memcmp(back, plain, 32), 0);
  // CFB with 64-bit feedback; a call starts from the current chain and leaves it.
  ASSERT_FALSE(bf->Encrypt(plain, out, 32, CBlowFish::CFB));
  // Only 29 bytes are compared: the 28 characters of the text and its terminating zero. The three
  // padding bytes after them are not part of the published CFB result, though the round trip below
  // still covers all 32.
  EXPECT_EQ(hex(out, 29), "E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3");
  ASSERT_FALSE(bf->Decrypt(out, back, 32, CBlowFish::CFB));
  EXPECT_EQ(std::memcmp(back, plain, 32), 0);
}

// The length must be a nonzero multiple of 8, and the mode one of the known ones. The output is
// filled with a marker first, so a refused call that wrote even part of a block would be noticed.
TEST(BlowFishTest, RefusedLengthsAndKeys) {
  EXPECT_FALSE(CBlowFish::create(""));
  auto bf = CBlowFish::create("01234567890123456789");
  ASSERT_TRUE(bf);
  unsigned char in[16] = {}, out[16];
  std::memset(out, 0x5A, sizeof out);
  for (size_t n : {size_t{0}, size_t{7}, size_t{9}, size_t{15}}) {
    EXPECT_TRUE(bf->Encrypt(in, out, n, CBlowFish::ECB)) << n;
    EXPECT_TRUE(bf->Decrypt(in, out, n, CBlowFish::ECB)) << n;
  }
  EXPECT_TRUE(bf->Encrypt(in, out, 8, 3));
  for (unsigned char c : out) EXPECT_EQ(c, 0x5A);  // nothing written
}

// Keys longer than 56 bytes are cut, not refused: the 60-byte key and its first 56 bytes encrypt
// alike. The 55-byte key must differ, which shows that byte 56 still counts and the cut is not
// made too early.
TEST(BlowFishTest, LongKeyUsesItsFirst56Bytes) {
  std::string key60(60, '\0');
  for (size_t i = 0; i < key60.size(); ++i) key60[i] = static_cast<char>('A' + i % 26);
  auto full = CBlowFish::create(key60);
  auto cut = CBlowFish::create(key60.substr(0, 56));
  auto shorter = CBlowFish::create(key60.substr(0, 55));
  unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, a[8], b[8], c[8];
  full->Encrypt(in, a, 8);
  cut->Encrypt(in, b, 8);
  shorter->Encrypt(in, c, 8);
  EXPECT_EQ(hex(a, 8), hex(b, 8));
  EXPECT_NE(hex(a, 8), hex(c, 8));
}

// A CBC call and setChain both change the stored chain between two encryptions of the same block.
// The calls without a mode argument must not pick that up, or equal input would stop giving equal
// output.
TEST(BlowFishTest, EcbIsTheSameEachTime) {
  auto bf = CBlowFish::create("01234567890123456789");
  unsigned char in[8] = {'r', 'e', 'l', 'a', 'y', 0, 0, 0}, first[8], other[32], again[8];
  bf->Encrypt(in, first, 8);
  unsigned char junk[32] = {9};
  bf->Encrypt(junk, other, 32, CBlowFish::CBC);
  bf->setChain(SBlock{1, 2});
  bf->Encrypt(in, again, 8);
  EXPECT_EQ(hex(first, 8), hex(again, 8));
}

TEST(BlowFishTest, HexHelpers) {
  const unsigned char data[] = {0x00, 0x0A, 0xFF, 0x7B};
  char text[9];
  CBlowFish::CharStr2HexStr(data, text, 4);
  EXPECT_STREQ(text, "000AFF7B");
  struct Case {
    const char* in;
    unsigned char out;
  };
  // Decoding adds digits up from the left and stops at the first character that is not 0-9 or A-F.
  // So "7B" gives 7 * 16 + 11 = 123, "Ag" gives 10 and not 160, and lower-case "ff" gives 0.
  const Case cases[] = {{"Ag", 10}, {"gA", 0}, {"ff", 0}, {"Af", 10}, {"7B", 0x7B}, {"00", 0}, {"FF", 0xFF}};
  for (const auto& c : cases) {
    // The marker shows that the output byte is overwritten even when no digit was usable, as with
    // "gA".
    unsigned char b = 0x55;
    CBlowFish::HexStr2CharStr(c.in, &b, 1);
    EXPECT_EQ(b, c.out) << c.in;
  }
  // The next byte starts two characters on whatever the first held.
  unsigned char two[2];
  CBlowFish::HexStr2CharStr("gA1F", two, 2);
  EXPECT_EQ(two[0], 0);
  EXPECT_EQ(two[1], 0x1F);
}

// ---- the control line ----

TEST(ZavLineTest, LineLengthsFollowThePaddedMessage) {
  // 13 bytes are padded to 16, which become 32 hex digits plus the line feed, 33 in all. A message
  // of exactly 16 bytes gives the same length, so no extra block is added when the text already
  // fills its last one.
  auto bf = CBlowFish::create("01234567890123456789");
  char err[256];
  std::string line;
  ASSERT_FALSE(zavline::encode(*bf, std::string(13, 'x'), line, err));
  EXPECT_EQ(line.size(), 33u);
  EXPECT_EQ(line.back(), '\n');
  ASSERT_FALSE(zavline::encode(*bf, std::string(16, 'x'), line, err));
  EXPECT_EQ(line.size(), 33u);
  for (char c : line.substr(0, 32)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
}

TEST(ZavLineTest, RoundTripStopsAtTheFirstZeroByte) {
  auto bf = CBlowFish::create("01234567890123456789");
  char err[256];
  std::string line, back;
  // The sizes cover both endings: 1 and 13 leave zero padding that decoding must strip, while 8
  // and 200 fill whole blocks and leave no zero byte to stop at. The largest size allowed must
  // pass as well.
  for (size_t n : {size_t{1}, size_t{8}, size_t{13}, size_t{200}, zavline::kMaxMessageBytes}) {
    const std::string message(n, 'm');
    ASSERT_FALSE(zavline::encode(*bf, message, line, err)) << n;
    ASSERT_FALSE(zavline::decode(*bf, line, back, err)) << n;
    EXPECT_EQ(back, message);
    line.pop_back();  // without its line feed too
    ASSERT_FALSE(zavline::decode(*bf, line, back, err));
    EXPECT_EQ(back, message);
  }
}

TEST(ZavLineTest, RefusedLines) {
  auto bf = CBlowFish::create("01234567890123456789");
  struct Case {
    const char* name;
    std::string line;
    const char* error;
  };
  // Eight digits are 4 bytes and 24 digits are 12, neither a whole number of 8-byte blocks. The
  // 2048 digits are 1024 bytes, or 128 full blocks, so that line is refused for its length alone.
  const Case cases[] = {
      {"empty", "\n", "error while deccrypting data"},
      {"4 bytes", "0011AABB\n", "error while deccrypting data"},
      {"12 bytes", std::string(24, 'A') + "\n", "error while deccrypting data"},
      {"too long", std::string(2048, 'A') + "\n", "reply too long"},
  };
  for (const auto& c : cases) {
    char err[256];
    // Starting from old text proves that a failed decode clears the output, so a caller cannot
    // mistake an earlier reply for a new one.
    std::string message = "old";
    EXPECT_TRUE(zavline::decode(*bf, c.line, message, err)) << c.name;
    EXPECT_STREQ(err, c.error) << c.name;
    EXPECT_EQ(message, "") << c.name;
  }
  char err[256];
  std::string line = "old";
  EXPECT_TRUE(zavline::encode(*bf, "", line, err));
  EXPECT_STREQ(err, "error while encrypting data");
  EXPECT_EQ(line, "");
  // One byte over the limit fails; the round-trip test above shows that the limit itself is
  // accepted. Here too the output line is left empty.
  EXPECT_TRUE(zavline::encode(*bf, std::string(zavline::kMaxMessageBytes + 1, 'x'), line, err));
  EXPECT_STREQ(err, "request too long");
  EXPECT_EQ(line, "");
}

// Different keys cannot read each other's lines.
TEST(ZavLineTest, WrongKeyGivesOtherText) {
  // The two keys differ only in their last character.
  auto a = CBlowFish::create("01234567890123456789");
  auto b = CBlowFish::create("01234567890123456788");
  char err[256];
  std::string line, back;
  ASSERT_FALSE(zavline::encode(*a, "<command>AL2</command>", line, err));
  // Decoding with the wrong key is not reported as an error here: the line carries whole blocks
  // and still decrypts, only to other text. A caller has to judge the key by the content, not by
  // the result.
  ASSERT_FALSE(zavline::decode(*b, line, back, err));
  EXPECT_NE(back, "<command>AL2</command>");
}

}  // namespace
}  // namespace korvane
