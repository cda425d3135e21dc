#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testbed {

// One part of a multipart/form-data body (RFC 7578): its field name, its own
// Content-Type when it has one (a file part), a file name when it has one, and
// its bytes as they were.
struct FormPart {
  std::string name;
  std::string contentType;
  std::optional<std::string> fileName;
  std::string value;
  bool isFile() const { return !contentType.empty() || fileName.has_value(); }
};

// The boundary of a "multipart/form-data; boundary=..." header value (quoted or
// not); nothing for another type or a missing boundary.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// Splits a body at the boundary. Nothing when the body is not a complete form:
// no opening or closing delimiter, a part without a blank line after its
// headers, or a part without a form-data name.
std::optional<std::vector<FormPart>> parseMultipartForm(std::string_view body, std::string_view boundary);

}  // namespace testbed
