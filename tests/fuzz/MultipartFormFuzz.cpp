// The crash server's multipart/form-data reader from outside bytes. Odd first
// byte: a Content-Type line, then a body; a form it reads has values taken from
// the body and reads the same when written out again. Even first byte: a form
// written here from the input's fields (name, file name, value, in either
// order of the two parameters) reads back as those fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "testbed/crash/MultipartForm.h"

using testbed::FormPart;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool quotable(std::string_view s) { return s.find_first_of("\"\r\n") == std::string_view::npos; }

std::string write(const std::vector<FormPart>& parts, const std::string& boundary, bool fileNameFirst) {
  std::string body;
  for (const FormPart& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data";
    const std::string name = "; name=\"" + p.name + "\"";
    const std::string file = p.fileName ? "; filename=\"" + *p.fileName + "\"" : "";
    body += fileNameFirst ? file + name : name + file;
    body += "\r\n";
    if (!p.contentType.empty()) body += "Content-Type: " + p.contentType + "\r\n";
    body += "\r\n" + p.value + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

void same(const std::vector<FormPart>& a, const std::vector<FormPart>& b) {
  check(a.size() == b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    check(a[i].name == b[i].name && a[i].fileName == b[i].fileName && a[i].value == b[i].value);
    check(a[i].contentType == b[i].contentType);
  }
}

void readForm(std::string_view input, bool fileNameFirst) {
  const size_t eol = input.find('\n');
  const std::string_view contentType = input.substr(0, eol);
  const std::string_view body = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
  const std::string boundary = testbed::multipartBoundary(contentType).value_or("XyZ");
  const auto parts = testbed::parseMultipartForm(body, boundary);
  if (!parts) return;
  for (const FormPart& p : *parts) {
    check(body.find(p.value) != std::string_view::npos);
    if (!quotable(p.name) || (p.fileName && !quotable(*p.fileName))) return;
    // A written Content-Type line must end where the read one did.
    if (p.contentType != std::string_view(p.contentType).substr(0, p.contentType.find_first_of("\r\n"))) return;
  }
  const auto again = testbed::parseMultipartForm(write(*parts, boundary, fileNameFirst), boundary);
  check(again.has_value());
  same(*parts, *again);
}

void writeForm(std::string_view input, uint8_t flags) {
  std::vector<std::string_view> fields;
  while (fields.size() < 3) {
    const size_t zero = input.find('\0');
    fields.push_back(input.substr(0, zero));
    input = zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);
  }
  FormPart p;
  p.name = fields[0];
  if (flags & 2) p.fileName = std::string(fields[1]);
  p.value = fields[2];
  if (flags & 4) p.contentType = "application/octet-stream";
  const std::string boundary = "XyZ";
  if (!quotable(p.name) || (p.fileName && !quotable(*p.fileName))) return;
  // A value may not hold the delimiter, nor begin with its part after the line break.
  if (("\r\n" + p.value).find("\r\n--" + boundary) != std::string::npos) return;
  std::vector<FormPart> parts{p, p};
  const auto back = testbed::parseMultipartForm(write(parts, boundary, flags & 8), boundary);
  check(back.has_value());
  same(parts, *back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) readForm(input, data[0] & 8);
  else writeForm(input, data[0]);
  return 0;
}
