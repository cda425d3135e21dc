// The report upload's body, byte for byte.
#include <gtest/gtest.h>

#include "crash/wrecksend/ReportBody.h"

namespace {

using wrecksend::buildReport;
using wrecksend::ReportContent;

// Checks the upload body against text assembled by hand from three pieces: head, any number of
// fields, then tail. Each of head and field ends with a boundary line, so the pieces join without
// separators, and tail writes the closing boundary. The first test compares whole bodies under the
// default boundary. The second hands buildReport its own source of boundaries, to show that one
// found inside a value is passed over.
const std::string kB = "0xKhTmLbOuNdArY";

// The boundary line that opens this part comes from the piece before it; the one written here
// opens the next part.
std::string field(const std::string& name, const std::string& value, const std::string& b = kB) {
  return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--" + b + "\r\n";
}

std::string head(const std::string& b = kB) {
  return "--" + b + "\r\nContent-Disposition: form-data; name=\"class\"\r\n\r\nWrecklog\r\n--" + b +
         "\r\nContent-Disposition: form-data; name=\"proc\"\r\n\r\nsubmitCrash\r\n--" + b + "\r\n";
}

// The crash id part is present but empty. The two data parts carry a content type of their own,
// and the last boundary takes a trailing "--", which ends a multipart body.
std::string tail(const std::string& report, const std::string& description, const std::string& b = kB) {
  return "Content-Disposition: form-data; name=\"kv_crash_id\"\r\n\r\n\r\n--" + b + "\r\n" +
         "Content-Disposition: form-data; name=\"kv_crash_report_data\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         report + "\r\n--" + b + "\r\n" +
         "Content-Disposition: form-data; name=\"kv_user_description_data\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         description + "\r\n--" + b + "--\r\n";
}

// Listed out of order on purpose of nothing but content: the expected bodies hold the fields
// sorted by name, with kv_timestamp between kv_product and kv_user_name.
const wrecklog::UserInfo kInfo{{"kv_product", "velto5 (Linux)"},
                               {"kv_version", "5.0.0"},
                               {"kv_user_name", "alice"},
                               {"extra_data", "\n**************\nmachine\n"}};

struct BodyCase {
  const char* label;
  ReportContent content;
  std::string expected;
};

TEST(ReportBody, FollowsThePartTableByteForByte) {
  // The extra_data text is expected twice: as a field, and in front of the log in the report part.
  // The time stamp is added even to a record holding just a user name, but not when there is no
  // record at all. Quotes and line breaks inside values are not escaped.
  const BodyCase cases[] = {
      {"everything",
       {kInfo, "2026-12-17 13:40:00", true, std::string("LOG\n"), "it broke"},
       head() + field("extra_data", "\n**************\nmachine\n") + field("kv_product", "velto5 (Linux)") +
           field("kv_timestamp", "2026-12-17 13:40:00") + field("kv_user_name", "alice") +
           field("kv_version", "5.0.0") + tail("\n**************\nmachine\nLOG\n", "it broke")},
      {"account information off: the user name goes empty",
       {kInfo, "T", false, std::string("LOG"), ""},
       head() + field("extra_data", "\n**************\nmachine\n") + field("kv_product", "velto5 (Linux)") +
           field("kv_timestamp", "T") + field("kv_user_name", "") + field("kv_version", "5.0.0") +
           tail("\n**************\nmachine\nLOG", "")},
      {"no user info: no fields at all, not even the time stamp",
       {std::nullopt, "T", true, std::string("LOG"), "d"},
       head() + tail("LOG", "d")},
      {"no log and no extra text",
       {wrecklog::UserInfo{{"kv_user_name", "bob"}}, "T", true, std::nullopt, "d"},
       head() + field("kv_timestamp", "T") + field("kv_user_name", "bob") + tail("", "d")},
      {"values go as they are",
       {wrecklog::UserInfo{{"kv_user_name", "a\"b\r\nc"}}, "T", true, std::nullopt, "line\r\n--x"},
       head() + field("kv_timestamp", "T") + field("kv_user_name", "a\"b\r\nc") + tail("", "line\r\n--x")},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto request = buildReport(c.content);
    EXPECT_EQ(request.boundary, kB);
    EXPECT_EQ(request.contentType, "multipart/form-data; boundary=" + kB);
    EXPECT_EQ(request.body, c.expected);
  }
}

TEST(ReportBody, AValueHoldingTheBoundaryGetsARandomOne) {
  // Each content holds the default boundary in another place, and the first
  // random candidate in its description.
  const std::string first = "VeltoBoundary0001";
  const std::string second = "VeltoBoundary0002";
  int calls = 0;
  auto random = [&] { return ++calls == 1 ? first : second; };
  // The default boundary sits in the description, then the log, then a user info value, so each
  // place has to be searched.
  for (auto content : {ReportContent{std::nullopt, "T", true, std::nullopt, "x--" + kB + "-- " + first},
                       ReportContent{std::nullopt, "T", true, std::string("log " + kB), first},
                       ReportContent{wrecklog::UserInfo{{"k", kB}}, "T", true, std::nullopt, first}}) {
    // The lambda counts through a reference; without the reset the next round would start with the
    // second candidate.
    calls = 0;
    const auto request = buildReport(content, random);
    EXPECT_EQ(calls, 2) << "a candidate that a value holds is not taken either";
    EXPECT_EQ(request.contentType, "multipart/form-data; boundary=" + second);
    EXPECT_EQ(request.body.rfind("--" + second + "\r\n", 0), 0u);
    // Eight is the four bytes of "\r\n--" plus the four of "--\r\n". With the 17 characters of the
    // boundary, the last 25 bytes are compared.
    EXPECT_EQ(request.body.substr(request.body.size() - second.size() - 8), "\r\n--" + second + "--\r\n");
  }
  EXPECT_NE(wrecksend::makeRandomBoundary(), wrecksend::makeRandomBoundary());
}

}  // namespace
