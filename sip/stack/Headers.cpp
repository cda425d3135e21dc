#include "sip/stack/Headers.h"

#include <array>
#include <cstdint>

namespace sip {

namespace {
constexpr size_t kCount = static_cast<size_t>(HeaderType::Count);

constexpr std::array<HeaderInfo, kCount> kInfos = {{
#define SIP_HEADER_INFO(e, tag, name, compact, type, kind) HeaderInfo{name, compact, HeaderKind::kind},
    SIP_KNOWN_HEADERS(SIP_HEADER_INFO)
#undef SIP_HEADER_INFO
}};

constexpr char lowerOf(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Candidates by lower-case first letter and length, built at compile time: a
// lookup compares at most a name or two, and only names of the right length.
struct Index {
  static constexpr size_t kLengths = 32;
  std::array<std::array<int8_t, kLengths>, 26> byLetterAndLength{};
  std::array<int8_t, 26> byCompact{};
  std::array<int8_t, kCount> next{};  // another candidate in the same slot, -1 for none
  constexpr Index() {
    for (auto& row : byLetterAndLength) {
      for (auto& slot : row) slot = -1;
    }
    for (auto& c : byCompact) c = -1;
    for (size_t i = kCount; i-- > 0;) {
      const size_t letter = static_cast<size_t>(lowerOf(kInfos[i].name[0]) - 'a');
      int8_t& slot = byLetterAndLength[letter][kInfos[i].name.size() % kLengths];
      next[i] = slot;
      slot = static_cast<int8_t>(i);
      if (kInfos[i].compact) byCompact[static_cast<size_t>(kInfos[i].compact - 'a')] = static_cast<int8_t>(i);
    }
  }
};
constexpr Index kIndex;
}  // namespace

const HeaderInfo& headerInfo(HeaderType type) { return kInfos[static_cast<size_t>(type)]; }

std::optional<HeaderType> headerTypeByName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const char first = asciiLower(name[0]);
  if (first < 'a' || first > 'z') return std::nullopt;
  const size_t slot = static_cast<size_t>(first - 'a');
  if (name.size() == 1) {
    const int8_t i = kIndex.byCompact[slot];
    if (i < 0) return std::nullopt;
    return static_cast<HeaderType>(i);
  }
  for (int8_t i = kIndex.byLetterAndLength[slot][name.size() % Index::kLengths]; i >= 0;
       i = kIndex.next[static_cast<size_t>(i)]) {
    if (caseInsensitiveEqual(kInfos[static_cast<size_t>(i)].name, name)) return static_cast<HeaderType>(i);
  }
  return std::nullopt;
}

}  // namespace sip
