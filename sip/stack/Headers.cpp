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

// A name of n bytes (2 to 24) as at most three words, the same way for the
// table's lower-case names at compile time and for a name being looked up:
//   n 2-3    bytes 0, n/2 and n-1 in one word
//   n 4-8    bytes 0-3 and n-4..n-1
//   n 9-16   bytes 0-7 and n-8..n-1
//   n 17-24  bytes 0-7, 8-15 and n-8..n-1
// The names are letters and '-' only, so a byte of a name matches when it
// equals the lower-case letter once bit 0x20 is set, except CR, which would
// pass as '-'.
constexpr size_t kNameRoom = 24;
struct Words {
  uint64_t w[3] = {0, 0, 0};
};

template <class Byte>
constexpr Words wordsOf(Byte byte, size_t n) {
  auto pack = [&](size_t from, size_t count) {
    uint64_t v = 0;
    for (size_t k = 0; k < count; ++k) v |= uint64_t{static_cast<unsigned char>(byte(from + k))} << (8 * k);
    return v;
  };
  Words out;
  if (n < 4) {
    out.w[0] = pack(0, 1) | (pack(n / 2, 1) << 8) | (pack(n - 1, 1) << 16);
  } else if (n <= 8) {
    out.w[0] = pack(0, 4) | (pack(n - 4, 4) << 32);
  } else if (n <= 16) {
    out.w[0] = pack(0, 8);
    out.w[1] = pack(n - 8, 8);
  } else {
    out.w[0] = pack(0, 8);
    out.w[1] = pack(8, 8);
    out.w[2] = pack(n - 8, 8);
  }
  return out;
}

struct LowerNames {
  std::array<Words, kCount> words{};
  std::array<Words, kCount> dashes{};  // 0xff where the name has '-
  constexpr LowerNames() {
    for (size_t i = 0; i < kCount; ++i) {
      const std::string_view n = kInfos[i].name;
      if (n.size() < 2 || n.size() > kNameRoom) throw "header name length out of the lookup's range";
      for (char c : n) {
        const char l = lowerOf(c);
        if (!((l >= 'a' && l <= 'z') || l == '-')) throw "header names are letters and '-'";
      }
      words[i] = wordsOf([n](size_t k) { return lowerOf(n[k]); }, n.size());
      dashes[i] = wordsOf([n](size_t k) { return n[k] == '-' ? '\xff' : '\0'; }, n.size());
    }
  }
};
constexpr LowerNames kLower;

inline uint64_t load(const char* p, size_t bytes) {
  uint64_t w = 0;
  std::memcpy(&w, p, bytes);
  return w;
}

// The words of a name being looked up (2 to 24 bytes), loaded directly.
inline Words wordsOfName(std::string_view name) {
  const char* p = name.data();
  const size_t n = name.size();
  Words out;
  if (n < 4) {
    out.w[0] = uint64_t{static_cast<unsigned char>(p[0])} | (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
               (uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
  } else if (n <= 8) {
    out.w[0] = load(p, 4) | (load(p + n - 4, 4) << 32);
  } else if (n <= 16) {
    out.w[0] = load(p, 8);
    out.w[1] = load(p + n - 8, 8);
  } else {
    out.w[0] = load(p, 8);
    out.w[1] = load(p + 8, 8);
    out.w[2] = load(p + n - 8, 8);
  }
  return out;
}

// `name` has the length of table entry `i`. Where the name has '-', the byte
// must be '-' itself: CR would pass the folded comparison.
inline bool sameName(size_t i, const Words& a, size_t n) {
  const Words& e = kLower.words[i];
  const Words& d = kLower.dashes[i];
  const uint64_t fold = n < 4 ? 0x202020ull : 0x2020202020202020ull;
  const uint64_t fold1 = n > 8 ? fold : 0;
  const uint64_t fold2 = n > 16 ? fold : 0;
  const uint64_t diff = ((a.w[0] | fold) ^ e.w[0]) | ((a.w[0] ^ e.w[0]) & d.w[0]) |
                        ((a.w[1] | fold1) ^ e.w[1]) | ((a.w[1] ^ e.w[1]) & d.w[1]) |
                        ((a.w[2] | fold2) ^ e.w[2]) | ((a.w[2] ^ e.w[2]) & d.w[2]);
  return diff == 0;
}
}  // namespace

const HeaderInfo& headerInfo(HeaderType type) { return kInfos[static_cast<size_t>(type)]; }

HeaderType findHeaderType(std::string_view name) {
  if (name.empty()) return HeaderType::Count;
  const char first = asciiLower(name[0]);
  if (first < 'a' || first > 'z') return HeaderType::Count;
  const size_t slot = static_cast<size_t>(first - 'a');
  if (name.size() == 1) {
    const int8_t i = kIndex.byCompact[slot];
    if (i < 0) return HeaderType::Count;
    return static_cast<HeaderType>(i);
  }
  if (name.size() > kNameRoom) return HeaderType::Count;
  const Words words = wordsOfName(name);
  for (int8_t i = kIndex.byLetterAndLength[slot][name.size() % Index::kLengths]; i >= 0;
       i = kIndex.next[static_cast<size_t>(i)]) {
    const size_t index = static_cast<size_t>(i);
    if (kInfos[index].name.size() == name.size() && sameName(index, words, name.size()))
      return static_cast<HeaderType>(i);
  }
  return HeaderType::Count;
}

}  // namespace sip
