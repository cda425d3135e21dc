#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace velto {

// A version text as its numbers: "4.0.0.266" is {4, 0, 0, 266}. Nothing for
// an empty text or a part that is not a plain decimal number.
std::optional<std::vector<unsigned long long>> parseVersion(const QString& text);

// The server's version is newer than ours: the parts compare as numbers, left
// to right, a missing part counting as 0 ("4.1" equals "4.1.0.0"). A version
// that does not parse is never newer.
bool isNewerVersion(const QString& ours, const QString& servers);

// The update advisory as the engine answered it: 0 none, 1 upgrade required,
// 2 upgrade recommended.
struct VersionAdvisory {
  int advisory = 0;
  QString version;
  QString url;
  QString releaseNotesURL;
};

// The advisory to act on: 0 unless the server names a version newer than ours.
int effectiveAdvisory(const QString& ours, const VersionAdvisory& advisory);

}  // namespace velto
