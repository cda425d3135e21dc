#include "sip/stack/Headers.h"

#include <array>

namespace sip {

namespace {
constexpr size_t kCount = static_cast<size_t>(HeaderType::Count);

const std::array<HeaderInfo, kCount>& infos() {
  static const std::array<HeaderInfo, kCount> kInfos = {{
#define SIP_HEADER_INFO(e, tag, name, compact, type, kind) HeaderInfo{name, compact, HeaderKind::kind},
      SIP_KNOWN_HEADERS(SIP_HEADER_INFO)
#undef SIP_HEADER_INFO
  }};
  return kInfos;
}

// Candidates by lower-case first letter, so a lookup compares few names.
struct Index {
  std::array<std::vector<HeaderType>, 26> byLetter;
  std::array<std::optional<HeaderType>, 26> byCompact;
  Index() {
    const auto& all = infos();
    for (size_t i = 0; i < kCount; ++i) {
      char first = asciiLower(all[i].name[0]);
      byLetter[static_cast<size_t>(first - 'a')].push_back(static_cast<HeaderType>(i));
      if (all[i].compact) byCompact[static_cast<size_t>(all[i].compact - 'a')] = static_cast<HeaderType>(i);
    }
  }
};
}  // namespace

const HeaderInfo& headerInfo(HeaderType type) { return infos()[static_cast<size_t>(type)]; }

std::optional<HeaderType> headerTypeByName(std::string_view name) {
  static const Index kIndex;
  if (name.empty()) return std::nullopt;
  char first = asciiLower(name[0]);
  if (first < 'a' || first > 'z') return std::nullopt;
  const size_t slot = static_cast<size_t>(first - 'a');
  if (name.size() == 1) return kIndex.byCompact[slot];
  for (HeaderType t : kIndex.byLetter[slot]) {
    if (caseInsensitiveEqual(infos()[static_cast<size_t>(t)].name, name)) return t;
  }
  return std::nullopt;
}

}  // namespace sip
