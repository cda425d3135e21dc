#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crash/wrecklog/UserInfo.h"

namespace wrecksend {

// What goes into one crash report.
struct ReportContent {
  std::optional<wrecklog::UserInfo> userInfo;  // nothing: the host stored none
  std::string timestamp;                       // Wrecksend's start, GMT, "%Y-%m-%d %H:%M:%S"
  bool includeAccountInfo = true;              // off: "kv_user_name" goes empty
  std::optional<std::string> crashLog;         // the log file's bytes, when there are any to send
  std::string description;                     // what the user typed
};

// The upload: its Content-Type header value and its body.
struct ReportRequest {
  std::string boundary;
  std::string contentType;
  std::string body;
};

inline constexpr std::string_view kDefaultBoundary = "0xKhTmLbOuNdArY";

// The multipart body, part by part: "class" and "proc", the user info with the
// time stamp added (no fields at all without user info), "kv_crash_id" empty,
// the crash-report part (extra text, then the log) and the description part.
// Values go as they are; when any of them holds the default boundary text, a
// boundary from `randomBoundary` is used instead (one no value holds).
// Pure; any thread.
ReportRequest buildReport(const ReportContent& content,
                          const std::function<std::string()>& randomBoundary = {});

// A boundary of 32 random hexadecimal digits after a fixed prefix.
std::string makeRandomBoundary();

}  // namespace wrecksend
