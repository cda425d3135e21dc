// The crash server: its form parser, and what it records and answers.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "testbed/crash/CrashServer.h"

namespace {

using testbed::FormPart;
using testbed::parseMultipartForm;

// One row of the parser table; names is compared only when valid is true, so refused forms leave
// it empty.
struct FormCase {
  const char* label;
  std::string body;
  bool valid;
  std::vector<std::string> names;
};

// The rows below the two valid forms each break one thing: the opening delimiter, the closing one,
// the blank line that ends the part's headers, or the name parameter. An empty value is still a
// part.
TEST(MultipartForm, SplitsPartsAndRefusesIncompleteForms) {
  const std::string b = "XyZ";
  const FormCase cases[] = {
      {"two parts", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ\r\n"
                    "Content-Disposition: form-data; name=\"f\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                    "bytes\r\n--XyZ--\r\n",
       true, {"a", "f"}},
      {"empty value", "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n--XyZ--\r\n", true, {"e"}},
      {"no opening", "Content-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\n", false, {}},
      {"no closing", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1", false, {}},
      {"no blank line", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n1\r\n--XyZ--\r\n", false, {}},
      {"no name", "--XyZ\r\nContent-Disposition: form-data\r\n\r\n1\r\n--XyZ--\r\n", false, {}},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto parts = parseMultipartForm(c.body, b);
    ASSERT_EQ(parts.has_value(), c.valid);
    // The assertion above has already matched the result with c.valid, so this skips only refusals
    // that were expected.
    if (!parts) continue;
    std::vector<std::string> names;
    for (const FormPart& p : *parts) names.push_back(p.name);
    EXPECT_EQ(names, c.names);
  }
  // Reads the first row again by index, so the two-part form has to stay first in the table.
  const auto parts = parseMultipartForm(cases[0].body, b);
  EXPECT_EQ((*parts)[0].value, "1");
  EXPECT_FALSE((*parts)[0].isFile());
  EXPECT_EQ((*parts)[1].value, "bytes");
  EXPECT_EQ((*parts)[1].contentType, "application/octet-stream");
  // Part f has no filename parameter, only a Content-Type, and still counts as a file.
  EXPECT_TRUE((*parts)[1].isFile());
}

// A quoted value is one parameter: what it holds is never read as another.
TEST(MultipartForm, QuotedParameterValuesAreTakenWhole) {
  struct Case {
    const char* disposition;
    const char* name;
    // std::nullopt means the parameter is absent, which the comparison keeps apart from an empty
    // file name.
    std::optional<std::string> fileName;
  };
  const Case cases[] = {
      {"form-data; filename=\"x; name=evil\"; name=\"log\"", "log", "x; name=evil"},
      {"form-data; name=\"f&; filename=\"; filename=\"log.txt\"", "f&; filename=", "log.txt"},
      {"form-data; name=plain; filename=\"a;b\"", "plain", "a;b"},
      {"form-data; name=\"only\"", "only", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    // Wraps each disposition in a form of one part, so a value wrongly cut at a semicolon or quote
    // shows up as a wrong name or file name.
    const std::string body = std::string("--B\r\nContent-Disposition: ") + c.disposition + "\r\n\r\nv\r\n--B--\r\n";
    const auto parts = parseMultipartForm(body, "B");
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].name, c.name);
    EXPECT_EQ((*parts)[0].fileName, c.fileName);
  }
}

// The media type matches in any case and quotes around the boundary are dropped. Another media
// type, or a missing boundary, gives no value.
TEST(MultipartForm, BoundaryComesFromTheContentType) {
  EXPECT_EQ(testbed::multipartBoundary("multipart/form-data; boundary=0xKhTmLbOuNdArY"), "0xKhTmLbOuNdArY");
  EXPECT_EQ(testbed::multipartBoundary("Multipart/Form-Data; boundary=\"a b\""), "a b");
  EXPECT_FALSE(testbed::multipartBoundary("text/plain; boundary=x"));
  EXPECT_FALSE(testbed::multipartBoundary("multipart/form-data"));
}

// Write callback for libcurl, which may deliver a reply in several pieces, hence the append.
// Returning anything but the full byte count would make the transfer fail.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One POST; the curl result and the reply body (and its status when asked).
std::pair<CURLcode, std::string> post(const testbed::CrashServer& server, const std::string& body,
                                      long* status = nullptr) {
  CURL* c = curl_easy_init();
  std::string reply;
  const std::string url = server.baseUrl() + testbed::CrashServer::kPath;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: multipart/form-data; boundary=B");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Verifies the server's certificate against the CA file the server itself supplies, so the
  // server must have been started first.
  curl_easy_setopt(c, CURLOPT_CAINFO, server.caFile().c_str());
  // Keeps proxy settings in the environment from diverting the request away from the local server.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps the pointer and does not copy, so body must live until the transfer ends. No
  // size is set, so the length is taken up to the first zero byte: forms sent here must be text.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  // Bounds the stalled case, which would otherwise wait without end.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 1500L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  const CURLcode rc = curl_easy_perform(c);
  // Must be read before the handle is cleaned up.
  if (status) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return {rc, reply};
}

// Walks one server through its answer modes in turn; the reports accumulate across them, so the
// count at the end depends on the whole sequence.
TEST(CrashServer, RecordsReportsAndAnswersAsSet) {
  testbed::CrashServer server;
  std::string error;
  ASSERT_TRUE(server.start(0, error)) << error;
  const std::string form = "--B\r\nContent-Disposition: form-data; name=\"class\"\r\n\r\nWrecklog\r\n--B--\r\n";

  auto [rc, reply] = post(server, form);
  EXPECT_EQ(rc, CURLE_OK);
  EXPECT_EQ(reply, "OK");
  // Waits for the report before at(0) reads it, as at() throws on an empty list.
  ASSERT_TRUE(server.waitForReports(1, std::chrono::seconds(5)));
  const auto report = server.reports().at(0);
  EXPECT_EQ(report.contentType, "multipart/form-data; boundary=B");
  EXPECT_EQ(report.body, form);
  EXPECT_EQ(report.fieldNames(), std::vector<std::string>{"class"});

  ASSERT_TRUE(server.setAnswer(testbed::CrashServer::Answer::kEmpty));
  std::tie(rc, reply) = post(server, form);
  EXPECT_EQ(rc, CURLE_OK);
  EXPECT_EQ(reply, "");

  ASSERT_TRUE(server.setAnswer(testbed::CrashServer::Answer::kStall));
  EXPECT_EQ(post(server, form).first, CURLE_OPERATION_TIMEDOUT);

  // Remembered before the server starts refusing, to show below that it comes back on the same
  // port and that its base URL stays valid.
  const uint16_t port = server.port();
  ASSERT_TRUE(server.setAnswer(testbed::CrashServer::Answer::kRefuse));
  EXPECT_EQ(post(server, form).first, CURLE_COULDNT_CONNECT);

  ASSERT_TRUE(server.setAnswer(testbed::CrashServer::Answer::kNormal));
  EXPECT_EQ(server.port(), port);
  std::tie(rc, reply) = post(server, form);
  EXPECT_EQ(reply, "OK");
  // Five posts were made in all; the refused one never connected.
  EXPECT_EQ(server.reports().size(), 3u);
}

TEST(CrashServer, RefusesReportsAboveItsSizeLimitWith413) {
  testbed::CrashServer server;
  std::string error;
  ASSERT_TRUE(server.start(0, error)) << error;
  const std::string form = "--B\r\nContent-Disposition: form-data; name=\"class\"\r\n\r\nWrecklog\r\n--B--\r\n";

  // One byte less than the form, so the first post is just over the limit. Setting the limit to
  // form.size() below shows that a report of exactly that size is accepted.
  server.setSizeLimit(form.size() - 1);
  long status = 0;
  auto [rc, reply] = post(server, form, &status);
  // An HTTP error status is not a curl failure here, so the refusal shows only in the status and
  // the reply.
  EXPECT_EQ(rc, CURLE_OK);
  EXPECT_EQ(status, 413);
  EXPECT_EQ(reply, "Payload Too Large");
  EXPECT_TRUE(server.reports().empty());

  server.setSizeLimit(form.size());
  std::tie(rc, reply) = post(server, form, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply, "OK");
  EXPECT_EQ(server.reports().size(), 1u);
}

}  // namespace
