/*
 * Parses multipart/form-data strictly: a body either yields all its parts or nothing.
 * multipartBoundary takes the boundary out of the Content-Type value, and parseMultipartForm uses
 * it to cut the body into parts and read each part's headers. Both read header parameters through
 * the same helper. The results are copies, so they do not depend on the views passed in.
 */
#include "testbed/crash/MultipartForm.h"

#include <algorithm>
#include <cctype>

namespace testbed {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, so bytes above 127 must come in as unsigned char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of parameter `name` in "form-data; name="x"; filename="y"". The
// parameters are read left to right, each once, and a quoted value is taken
// whole: a ';' or "name=" inside a quoted file name is part of that name.
std::optional<std::string> parameter(std::string_view header, std::string_view name) {
  size_t pos = header.find(';');
  while (pos != std::string_view::npos && pos < header.size()) {
    ++pos;  // past the ';'
    const size_t stop = header.find_first_of("=;", pos);
    const std::string_view key = trim(header.substr(pos, stop == std::string_view::npos ? stop : stop - pos));
    if (stop == std::string_view::npos) return std::nullopt;
    if (header[stop] == ';') {
      // Left on the ';' because the loop steps past it at the top.
      pos = stop;  // a parameter without a value
      continue;
    }
    size_t valueStart = stop + 1;
    while (valueStart < header.size() && (header[valueStart] == ' ' || header[valueStart] == '\t')) ++valueStart;
    std::string_view value;
    size_t next;
    if (valueStart < header.size() && header[valueStart] == '"') {
      const size_t close = header.find('"', valueStart + 1);
      if (close == std::string_view::npos) return std::nullopt;
      // In form-data; name="a;b"; filename="c" the value of name is a;b, and the search for the
      // next ';' starts after the closing quote, so filename is found as the next key.
      value = header.substr(valueStart + 1, close - valueStart - 1);
      next = header.find(';', close + 1);
    } else {
      next = header.find(';', valueStart);
      value = trim(header.substr(valueStart, next == std::string_view::npos ? next : next - valueStart));
    }
    // Only the key is lowered, so callers must pass name in lower case.
    if (key.size() == name.size() && lower(key) == name) return std::string(value);
    pos = next;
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
  // The line break before a delimiter belongs to the delimiter, not to the value. With boundary
  // "b", the bytes "x\r\n--b" end a part whose value is "x". The opening one has no line break
  // before it, so it is matched separately.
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
        // A name is required, while a missing filename just leaves fileName unset.
        if (!name) return std::nullopt;
        p.name = *name;
        p.fileName = parameter(value, "filename");
        named = true;
      } else if (field == "content-type") {
        p.contentType = value;
      }
    }
    if (!named) return std::nullopt;
    // Skips the four bytes of the blank line; what follows may be empty or hold any bytes, further
    // blank lines included.
    p.value = part.substr(blank + 4);
    parts.push_back(std::move(p));
    pos = end + delimiter.size();
    // Bytes after the closing delimiter are ignored.
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
    // With boundary "b", a value containing "\r\n--bX" ends up here and fails the whole form.
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
  }
}

}  // namespace testbed
