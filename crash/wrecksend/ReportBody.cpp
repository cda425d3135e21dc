/*
 * Builds the multipart/form-data upload as one byte string plus its matching Content-Type value.
 * buildReport first settles on a boundary that occurs in none of the report's values, then appends
 * the parts in a fixed order. Each part except the last ends by writing the delimiter that opens
 * the next, so an optional stretch may add no parts and the body stays well formed. No state is
 * shared between calls.
 */
#include "crash/wrecksend/ReportBody.h"

#include <random>

namespace wrecksend {

namespace {

// A boundary inside a value would be read as the end of its part, so user-info keys are searched
// as well as values. Absent user info or an absent log counts as holding nothing.
bool anyHolds(const ReportContent& c, std::string_view boundary) {
  auto holds = [&](std::string_view text) { return text.find(boundary) != std::string_view::npos; };
  if (c.userInfo) {
    for (const auto& [key, value] : *c.userInfo) {
      if (holds(key) || holds(value)) return true;
    }
  }
  return holds(c.timestamp) || (c.crashLog && holds(*c.crashLog)) || holds(c.description);
}

}  // namespace

std::string makeRandomBoundary() {
  std::random_device device;
  std::string out = "VeltoBoundary";
  // The digits are drawn one by one; with the 13-character prefix the boundary is 45 characters,
  // within multipart's limit of 70.
  for (int i = 0; i < 32; ++i) out += "0123456789abcdef"[device() % 16];
  return out;
}

ReportRequest buildReport(const ReportContent& c, const std::function<std::string()>& randomBoundary) {
  ReportRequest request;
  request.boundary = kDefaultBoundary;
  // Each new candidate is checked again, so a supplied randomBoundary has to vary its results for
  // the loop to end.
  while (anyHolds(c, request.boundary)) {
    request.boundary = randomBoundary ? randomBoundary() : makeRandomBoundary();
  }
  const std::string& b = request.boundary;
  request.contentType = "multipart/form-data; boundary=" + b;
  // The leading CRLF belongs to the delimiter, not to the value before it. With boundary "B", the
  // first part runs "--B", its header, a blank line, "Wrecklog", then CRLF and "--B" for the next
  // part.
  const std::string separator = "\r\n--" + b + "\r\n";
  auto disposition = [](std::string_view name) {
    return "Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n";
  };

  std::string& body = request.body;
  body += "--" + b + "\r\n";
  body += disposition("class") + "\r\n" + "Wrecklog";
  body += separator;
  body += disposition("proc") + "\r\n" + "submitCrash";
  body += separator;
  if (c.userInfo) {
    wrecklog::UserInfo fields = *c.userInfo;
    // Works on a copy because the content is const; a time stamp already stored under this key is
    // overwritten, so the field appears once.
    fields[std::string(wrecklog::kTimestampKey)] = c.timestamp;
    for (const auto& [key, value] : fields) {
      // The field is still sent when hidden, only with an empty value, so the set of fields does
      // not depend on the check box.
      const bool hidden = key == wrecklog::kUserNameKey && !c.includeAccountInfo;
      body += disposition(key) + "\r\n" + (hidden ? std::string() : value) + separator;
    }
  }
  body += disposition("kv_crash_id") + "\r\n" + separator;
  body += disposition("kv_crash_report_data") + "Content-Type: application/octet-stream\r\n\r\n";
  if (c.userInfo) {
    // The extra text also went out as a field of its own in the loop above; here it comes before
    // the log, with nothing added between the two.
    auto extra = c.userInfo->find(std::string(wrecklog::kExtraDataKey));
    if (extra != c.userInfo->end()) body += extra->second;
  }
  if (c.crashLog) body += *c.crashLog;
  body += separator;
  body += disposition("kv_user_description_data") + "Content-Type: application/octet-stream\r\n\r\n";
  body += c.description;
  body += "\r\n--" + b + "--\r\n";
  return request;
}

}  // namespace wrecksend
