#include "sip/stack/Headers.h"

#include <array>
#include <cstdint>
#include <cstring>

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

// The names in lower case, padded for word-wise comparison. They are letters
// and '-' only, so a byte of a name matches when it equals the lower-case
// letter once bit 0x20 is set, except CR, which would pass as '-'.
constexpr size_t kNameRoom = 24;
struct LowerNames {
  std::array<std::array<char, kNameRoom>, kCount> names{};
  constexpr LowerNames() {
    for (size_t i = 0; i < kCount; ++i) {
      const std::string_view n = kInfos[i].name;
      if (n.size() > kNameRoom) throw "header name too long for the lookup table";
      for (size_t j = 0; j < n.size(); ++j) {
        const char c = lowerOf(n[j]);
        if (!((c >= 'a' && c <= 'z') || c == '-')) throw "header names are letters and '-'";
        names[i][j] = c;
      }
    }
  }
};
constexpr LowerNames kLower;

bool hasCr(uint64_t w) {
  const uint64_t v = w ^ 0x0d0d0d0d0d0d0d0dull;
  return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// Up to eight bytes of p[0..n) in one word, n >= 1; a longer text gives its
// first eight. Two overlapping loads instead of a loop over the bytes.
inline uint64_t word(const char* p, size_t n) {
  if (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  if (n >= 4) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return uint64_t{lo} | (uint64_t{hi} << 32);
  }
  return uint64_t{static_cast<unsigned char>(p[0])} | (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
         (uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
}

// `name` has the length of table entry `i`.
bool sameName(size_t i, std::string_view name) {
  const char* lower = kLower.names[i].data();
  const size_t n = name.size();
  const uint64_t fold = n >= 4 ? 0x2020202020202020ull : 0x202020ull;
  size_t j = 0;
  for (; j + 8 < n; j += 8) {
    const uint64_t a = word(name.data() + j, 8);
    if ((a | fold) != word(lower + j, 8) || hasCr(a)) return false;
  }
  // The last (or only) word, overlapping the one before when the length is
  // not a multiple of eight.
  const size_t from = n > 8 ? n - 8 : 0;
  const uint64_t a = word(name.data() + from, n - from);
  return (a | fold) == word(lower + from, n - from) && !hasCr(a);
}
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
    const size_t index = static_cast<size_t>(i);
    if (kInfos[index].name.size() == name.size() && sameName(index, name)) return static_cast<HeaderType>(i);
  }
  return std::nullopt;
}

}  // namespace sip
