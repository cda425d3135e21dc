// The MD5 digest object: RFC 1321's test suite by bytes, in pieces and by
// stream, the refusals of misuse, and a file that cannot be opened.
#include "engine/net/MD5.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/Log.h"
#include "tests/platform/TempFolder.h"

namespace korvane {
namespace {

// hex_digest() gives null before finalize(); the text "(null)" then shows up as a plain mismatch
// instead of a string being built from null.
std::string hexOf(const MD5& md5) {
  auto text = md5.hex_digest();
  return text ? std::string(text.get()) : "(null)";
}

// 251 is a prime below 256, so the bytes do not repeat in step with 1024-byte pieces: byte 0 is 0
// and byte 1024 is 1024 % 251 = 20. A piece digested twice in place of the next one therefore
// changes the result.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

struct Vector {
  const char* name;
  std::string content;
  const char* hex;
};

const Vector kVectors[] = {
    {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"alphanumerics", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"eight times digits",
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    // Around the stream form's 1024-byte pieces.
    {"1023 bytes", pattern(1023), "7437d7a881387db7c41cf6930ab5e35d"},
    {"1024 bytes", pattern(1024), "9ee0a0e0c0bc0f1ff29d663d1fdf0743"},
    {"1500 bytes", pattern(1500), "a5fcf6debbdcc01aaa4dc9dfb5c8ae5a"},
    {"2048 bytes", pattern(2048), "1544ef7a46131a30cf328f55979db73d"},
};

TEST(MD5Test, DigestsOfBytesPiecesAndStreams) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    MD5 whole;
    whole.update(reinterpret_cast<const unsigned char*>(v.content.data()), static_cast<unsigned>(v.content.size()));
    whole.finalize();
    EXPECT_EQ(hexOf(whole), v.hex);

    MD5 pieces;
    // Seven does not divide MD5's 64-byte block, so pieces straddle block edges; the alphabet goes
    // in as 7, 7, 7 and 5 bytes. For the empty row the loop makes no call, and finalize() alone
    // has to give the digest of no input.
    for (size_t at = 0; at < v.content.size(); at += 7) pieces.update(std::string_view(v.content).substr(at, 7));
    pieces.finalize();
    EXPECT_EQ(hexOf(pieces), v.hex);

    std::istringstream memory(v.content);
    EXPECT_EQ(hexOf(MD5(memory)), v.hex);

    const std::string path = folder / "content";
    // The temporary stream closes at the end of the statement, so the content is written out
    // before the file is opened for reading; opening it also truncates what the previous row left
    // there.
    std::ofstream(path, std::ios::binary) << v.content;
    std::ifstream file(path, std::ios::binary);
    MD5 fromFile(file);
    EXPECT_TRUE(fromFile.finalized());
    EXPECT_EQ(hexOf(fromFile), v.hex);
  }
}

TEST(MD5Test, StreamThatCannotBeOpenedDigestsEmptyInput) {
  TempFolder folder;
  std::ifstream missing(folder / "no-such-clip.wav", std::ios::binary);
  ASSERT_FALSE(missing.is_open());
  EXPECT_EQ(hexOf(MD5(missing)), "d41d8cd98f00b204e9800998ecf8427e");
}

// Misuse is refused, logged, and leaves the digest as it was.
TEST(MD5Test, RefusalsChangeNothingAndAreLogged) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string logPath = folder / "md5.log";
  base::Log::initialize(base::Log::Type::File, base::kLogErr, "test", logPath);

  MD5 open;
  // This one early request accounts for the single raw_digest() line expected in the log below.
  EXPECT_EQ(open.hex_digest(), nullptr);
  EXPECT_FALSE(open.finalized());
  open.update("abc");
  open.finalize();
  EXPECT_EQ(hexOf(open), "900150983cd24fb0d6963f7d28e17f72");
  // Text, bytes and a stream are refused in turn, which makes the three update() lines, and the
  // second finalize() adds the one of its own.
  open.update("more");
  const unsigned char extra[] = {1, 2, 3};
  open.update(extra, sizeof extra);
  std::istringstream stream("and more");
  open.update(stream);
  open.finalize();
  EXPECT_EQ(hexOf(open), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(stream.tellg(), 0) << "a refused stream update reads nothing";

  // Logging leaves the file before it is read back, so later tests in the same process do not
  // write into it.
  base::Log::initialize(base::Log::Type::None, base::kLogNone, "test");
  std::ifstream in(logPath);
  std::stringstream log;
  log << in.rdbuf();
  const struct {
    const char* line;
    int times;
  } expected[] = {
      {"MD5::raw_digest(): MD5::hex_digest:  Can't get digest if you haven't finalized the digest!", 1},
      {"MD5::update(): MD5::update:  Can't update a finalized digest!", 3},
      {"MD5::finalize(): MD5::finalize:  Already finalized this digest!", 1},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.line);
    int seen = 0;
    for (size_t at = log.str().find(e.line); at != std::string::npos; at = log.str().find(e.line, at + 1)) ++seen;
    EXPECT_EQ(seen, e.times);
  }
}

}  // namespace
}  // namespace korvane
