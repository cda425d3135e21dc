#include "testbed/crash/MultipartForm.h"

#include <algorithm>
#include <cctype>

namespace testbed {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of parameter `name` in "form-data; name="x"; filename="y"".
std::optional<std::string> parameter(std::string_view header, std::string_view name) {
  size_t pos = 0;
  while ((pos = header.find(';', pos)) != std::string_view::npos) {
    std::string_view rest = trim(header.substr(pos + 1));
    pos += 1;
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos || lower(trim(rest.substr(0, equals))) != name) continue;
    std::string_view value = trim(rest.substr(equals + 1));
    if (!value.empty() && value.front() == '"') {
      const size_t close = value.find('"', 1);
      if (close == std::string_view::npos) return std::nullopt;
      return std::string(value.substr(1, close - 1));
    }
    return std::string(value.substr(0, value.find(';')));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
  if (lower(trim(contentType.substr(0, contentType.find(';')))) != "multipart/form-data") return std::nullopt;
  auto boundary = parameter(contentType, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  return boundary;
}

std::optional<std::vector<FormPart>> parseMultipartForm(std::string_view body, std::string_view boundary) {
  const std::string opening = "--" + std::string(boundary) + "\r\n";
  const std::string delimiter = "\r\n--" + std::string(boundary);
  if (body.substr(0, opening.size()) != opening) return std::nullopt;
  size_t pos = opening.size();
  std::vector<FormPart> parts;
  for (;;) {
    const size_t end = body.find(delimiter, pos);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view part = body.substr(pos, end - pos);
    const size_t blank = part.find("\r\n\r\n");
    if (blank == std::string_view::npos) return std::nullopt;
    FormPart p;
    std::string_view headers = part.substr(0, blank);
    bool named = false;
    while (!headers.empty()) {
      const size_t lineEnd = headers.find("\r\n");
      const std::string_view line = headers.substr(0, lineEnd);
      headers = lineEnd == std::string_view::npos ? std::string_view() : headers.substr(lineEnd + 2);
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      const std::string field = lower(trim(line.substr(0, colon)));
      const std::string_view value = trim(line.substr(colon + 1));
      if (field == "content-disposition") {
        if (lower(trim(value.substr(0, value.find(';')))) != "form-data") return std::nullopt;
        auto name = parameter(value, "name");
        if (!name) return std::nullopt;
        p.name = *name;
        p.fileName = parameter(value, "filename");
        named = true;
      } else if (field == "content-type") {
        p.contentType = value;
      }
    }
    if (!named) return std::nullopt;
    p.value = part.substr(blank + 4);
    parts.push_back(std::move(p));
    pos = end + delimiter.size();
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
  }
}

}  // namespace testbed
