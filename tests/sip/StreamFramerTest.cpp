/*
 * Checks how StreamFramer cuts a byte stream into whole SIP messages, and how it refuses streams
 * it cannot cut. Table-driven tests push each sample through feed(), which appends pieces to a new
 * framer and drains it after each one, then compare the collected messages and error with the
 * expected ones. Repeating this for many cut positions shows that the result does not depend on
 * how the bytes arrive. Two further tests drive a framer directly, for its error state and for the
 * memory it holds.
 */
#include "sip/stack/StreamFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sip {
namespace {

const std::string kOptions =
    "OPTIONS sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
    "Call-ID: a1\r\n"
    "CSeq: 1 OPTIONS\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// The body is 5 + 2 + 2 + 2 = 11 bytes, matching the compact l header. A framer that ended the
// message at the last blank line instead of counting would leave "yo" behind.
const std::string kMessageWithBody =
    "MESSAGE sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK2\r\n"
    "l: 11\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "hello\r\n\r\nyo";

// The length sits on a continuation line under a lower-case name, so both unfolding and
// case-insensitive matching are needed to find the 4.
const std::string kResponse =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK2\r\n"
    "content-length:\r\n  4\r\n"
    "\r\n"
    "abcd";

// This and the next two samples are malformed, yet each has a blank line and a usable
// Content-Length, so the message's end can still be found.
const std::string kNoVersion = "OPTIONS sip:a@b\r\nCall-ID: x\r\nContent-Length: 0\r\n\r\n";
const std::string kNoColon = "OPTIONS sip:a@b SIP/2.0\r\nCall-ID x\r\nContent-Length: 2\r\n\r\nab";
const std::string kEmptyName = "OPTIONS sip:a@b SIP/2.0\r\n: x\r\nContent-Length: 0\r\n\r\n";

struct Outcome {
  std::vector<std::string> messages;
  // Stays clear when the stream merely ends inside a message; only a Result::Error sets it.
  std::error_code error;
};

// Feeds `stream` in the given chunk sizes (the last chunk takes the rest).
Outcome feed(const std::string& stream, const std::vector<std::size_t>& cuts, FramerLimits limits = {}) {
  StreamFramer framer(limits);
  Outcome out;
  std::size_t pos = 0;
  // One append can complete several messages, so next() is called until it returns something else.
  // Returns false once the framer has failed.
  auto drain = [&] {
    std::string msg;
    std::error_code ec;
    StreamFramer::Result r;
    while ((r = framer.next(msg, ec)) == StreamFramer::Result::Message) {
      out.messages.push_back(msg);
    }
    if (r == StreamFramer::Result::Error) out.error = ec;
    return r != StreamFramer::Result::Error;
  };
  // Cuts are ascending offsets into the stream, not lengths: {3, 5} appends bytes 0 to 2, then 3
  // and 4, then the rest. A descending offset would make the unsigned cut - pos wrap around.
  for (std::size_t cut : cuts) {
    framer.append(std::string_view(stream).substr(pos, cut - pos));
    pos = cut;
    // Messages framed before the error stay in the outcome.
    if (!drain()) return out;
  }
  framer.append(std::string_view(stream).substr(pos));
  drain();
  return out;
}

struct GoodCase {
  const char* name;
  std::string stream;
  // Exact bytes of each message in order; keep-alive line ends between messages belong to none.
  std::vector<std::string> expected;
};

TEST(StreamFramer, FramesEveryMessageWhateverTheSplit) {
  const std::vector<GoodCase> cases = {
      {"one message", kOptions, {kOptions}},
      {"body counted by compact header, body holds a blank line", kMessageWithBody, {kMessageWithBody}},
      {"folded Content-Length", kResponse, {kResponse}},
      {"three in one stream", kOptions + kMessageWithBody + kResponse, {kOptions, kMessageWithBody, kResponse}},
      {"keep-alives before and between", "\r\n\r\n" + kOptions + "\r\n" + kResponse, {kOptions, kResponse}},
      {"only keep-alives", "\r\n\r\n\r\n", {}},
      {"bare LF line ends", "SIP/2.0 180 Ringing\nContent-Length: 0\n\n", {"SIP/2.0 180 Ringing\nContent-Length: 0\n\n"}},
      // Malformed but framed: the parser answers these with 400, as over UDP.
      {"request line without version", kNoVersion + kOptions, {kNoVersion, kOptions}},
      {"header without colon", kNoColon + kOptions, {kNoColon, kOptions}},
      {"empty header name", kEmptyName + kOptions, {kEmptyName, kOptions}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, then split once at every offset, then one byte at a time.
    Outcome whole = feed(c.stream, {});
    EXPECT_FALSE(whole.error) << whole.error.message();
    EXPECT_EQ(whole.messages, c.expected);
    for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
      Outcome split = feed(c.stream, {cut});
      ASSERT_FALSE(split.error) << "cut at " << cut << ": " << split.error.message();
      ASSERT_EQ(split.messages, c.expected) << "cut at " << cut;
    }
    std::vector<std::size_t> bytes;
    // For n bytes, the cuts 1 to n - 1 give n appends of one byte each.
    for (std::size_t i = 1; i < c.stream.size(); ++i) bytes.push_back(i);
    EXPECT_EQ(feed(c.stream, bytes).messages, c.expected);
  }
}

struct BadCase {
  const char* name;
  std::string stream;
  FramerError error;
  // Messages that must still be delivered ahead of the error.
  std::size_t messagesBefore = 0;
};

TEST(StreamFramer, RefusesBadStreamsWhateverTheSplit) {
  const std::string noLength = "OPTIONS sip:a@b SIP/2.0\r\nCall-ID: x\r\n\r\n";
  // The binary sample passes its length of 10 explicitly because it holds zero bytes, at the first
  // of which a plain C string would end.
  const std::vector<BadCase> cases = {
      {"garbage first line", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", FramerError::BadStartLine},
      {"binary junk", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\n", 10), FramerError::BadStartLine},
      {"status line with letters", "SIP/2.0 2x0 OK\r\nContent-Length: 0\r\n\r\n", FramerError::BadStartLine},
      {"one word and a URI-less second", "junk junk\r\nContent-Length: 0\r\n\r\n", FramerError::BadStartLine},
      {"missing Content-Length", noLength, FramerError::MissingContentLength},
      {"negative Content-Length", "SIP/2.0 200 OK\r\nContent-Length: -5\r\n\r\n", FramerError::BadContentLength},
      {"letters in Content-Length", "SIP/2.0 200 OK\r\nContent-Length: 1a\r\n\r\n", FramerError::BadContentLength},
      {"empty Content-Length", "SIP/2.0 200 OK\r\nContent-Length:\r\n\r\n", FramerError::BadContentLength},
      {"two differing Content-Lengths", "SIP/2.0 200 OK\r\nContent-Length: 1\r\nl: 2\r\n\r\nab",
       FramerError::BadContentLength},
      {"huge Content-Length", "SIP/2.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       FramerError::BadContentLength},
      {"body above limit", "SIP/2.0 200 OK\r\nContent-Length: 2000\r\n\r\n", FramerError::BodyTooLarge},
      {"headers above limit", "SIP/2.0 200 OK\r\nX: " + std::string(1200, 'a') + "\r\n\r\n",
       FramerError::HeadersTooLarge},
      {"endless header block", "SIP/2.0 200 OK\r\nX: " + std::string(1200, 'a'), FramerError::HeadersTooLarge},
      {"garbage after a good message", kOptions + "hello there\r\n", FramerError::BadStartLine, 1},
  };
  // Small limits keep the samples short: 1200 header bytes exceed 1024, and a declared 2000
  // exceeds 1000. That body is never sent, so the refusal must come from the declared length
  // alone. Likewise the endless header block has no blank line and must be refused by size.
  FramerLimits limits;
  limits.maxHeaderBytes = 1024;
  limits.maxBodyBytes = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t cut = 0; cut < c.stream.size(); ++cut) {
      // Cut 0 stands for the unsplit stream.
      Outcome out = cut == 0 ? feed(c.stream, {}, limits) : feed(c.stream, {cut}, limits);
      ASSERT_EQ(out.error, make_error_code(c.error)) << "cut at " << cut << ": " << out.error.message();
      ASSERT_EQ(out.messages.size(), c.messagesBefore) << "cut at " << cut;
    }
  }
}

// An error is sticky because the next message boundary is unknown: a good request appended
// afterwards must not be framed. reset() also has to drop the junk line, which would otherwise
// still precede the new request.
TEST(StreamFramer, StaysInErrorUntilReset) {
  StreamFramer framer;
  framer.append("junk junk\r\n");
  std::string msg;
  std::error_code ec;
  ASSERT_EQ(framer.next(msg, ec), StreamFramer::Result::Error);
  framer.append(kOptions);
  EXPECT_EQ(framer.next(msg, ec), StreamFramer::Result::Error);
  framer.reset();
  framer.append(kOptions);
  ASSERT_EQ(framer.next(msg, ec), StreamFramer::Result::Message);
  EXPECT_EQ(msg, kOptions);
}

TEST(StreamFramer, MemoryStaysBoundedOverALongStream) {
  // Messages and pings in chunks of 7 bytes: what is held never exceeds one message.
  const std::string unit = kOptions + "\r\n\r\n";
  std::string stream;
  for (int i = 0; i < 2000; ++i) stream += unit;
  StreamFramer framer;
  std::string msg;
  std::error_code ec;
  std::size_t count = 0;
  // A unit is 137 bytes of request plus 4 of line ends, 141 in all, one more than a multiple of 7.
  // Chunk edges therefore shift by a byte per unit and fall on every offset in turn.
  for (std::size_t pos = 0; pos < stream.size(); pos += 7) {
    framer.append(std::string_view(stream).substr(pos, 7));
    while (framer.next(msg, ec) == StreamFramer::Result::Message) ++count;
    ASSERT_FALSE(ec);
    // Once drained, only an unfinished piece may remain. A framer that kept consumed bytes would
    // break this bound within the first few units.
    ASSERT_LT(framer.buffered(), unit.size());
  }
  EXPECT_EQ(count, 2000u);
}

}  // namespace
}  // namespace sip
