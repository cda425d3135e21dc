#include "sip/stack/Parameters.h"

#include <algorithm>

#include "sip/stack/ParseBuffer.h"

namespace sip {

template <size_t N>
const Parameter* BasicParameters<N>::find(std::string_view name) const {
  for (const auto& p : mList) {
    if (caseInsensitiveEqual(p.name, name)) return &p;
  }
  return nullptr;
}

template <size_t N>
Parameter* BasicParameters<N>::find(std::string_view name) {
  for (auto& p : mList) {
    if (caseInsensitiveEqual(p.name, name)) return &p;
  }
  return nullptr;
}

template <size_t N>
const Data& BasicParameters<N>::get(std::string_view name) const {
  const Parameter* p = find(name);
  return p ? p->value : Data::Empty;
}

template <size_t N>
Data& BasicParameters<N>::param(std::string_view name) {
  Parameter* p = find(name);
  if (!p) {
    mList.push_back(Parameter{Data(name), Data(), true, false});
    return mList.back().value;
  }
  p->hasValue = true;
  return p->value;
}

template <size_t N>
void BasicParameters<N>::set(std::string_view name, std::string_view value, bool quoted) {
  Parameter* p = find(name);
  if (!p) {
    mList.emplace_back(name, value, true, quoted);
    return;
  }
  p->value = value;
  p->hasValue = true;
  p->quoted = quoted;
}

template <size_t N>
void BasicParameters<N>::setFlag(std::string_view name) {
  Parameter* p = find(name);
  if (!p) {
    mList.push_back(Parameter{Data(name), Data(), false, false});
    return;
  }
  p->value.clear();
  p->hasValue = false;
}

template <size_t N>
void BasicParameters<N>::remove(std::string_view name) {
  for (auto it = mList.begin(); it != mList.end();) {
    if (caseInsensitiveEqual(it->name, name)) {
      it = mList.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {
struct CharSet {
  bool set[256] = {};
  constexpr explicit CharSet(std::string_view chars) {
    for (char c : chars) set[static_cast<unsigned char>(c)] = true;
  }
  bool operator()(char c) const { return set[static_cast<unsigned char>(c)]; }
};
constexpr CharSet kSpace(" \t\r\n");
}  // namespace

template <size_t N>
void BasicParameters<N>::parseSemicolonList(ParseBuffer& pb, std::string_view stop) {
  const std::string_view text = pb.text();
  const size_t n = text.size();
  size_t pos = pb.position();
  if (pos >= n || (text[pos] != ';' && !kSpace(text[pos]))) return;  // no parameters: the usual case
  // The end of a name or a value: vector scans for the usual stop sets, a
  // plain loop for others (none in the stack itself). A table for those, even
  // in an unset optional, cost the usual lists 512 bytes of zeroing.
  const bool comma = stop == ",";
  const bool uri = !comma && stop == "?>";
  auto scanTo = [&](size_t from, bool name) -> size_t {
    if (comma) return name ? findAny<'=', ';', ' ', '\t', '\r', '\n', ','>(text, from)
                           : findAny<';', ' ', '\t', '\r', '\n', ','>(text, from);
    if (uri) return name ? findAny<'=', ';', ' ', '\t', '\r', '\n', '?', '>'>(text, from)
                         : findAny<';', ' ', '\t', '\r', '\n', '?', '>'>(text, from);
    size_t at = from;
    while (at < n && !kSpace(text[at]) && text[at] != ';' && !(name && text[at] == '=') &&
           stop.find(text[at]) == std::string_view::npos)
      ++at;
    return at;
  };
  auto skipSpace = [&] {
    while (pos < n && kSpace(text[pos])) ++pos;
  };
  for (;;) {
    skipSpace();
    if (pos >= n || text[pos] != ';') {
      pb.reset(pos);
      return;
    }
    ++pos;
    skipSpace();
    const size_t start = pos;
    pos = scanTo(pos, true);
    const std::string_view name = text.substr(start, pos - start);
    if (name.empty()) {
      pb.reset(pos);
      pb.fail("empty parameter name");
    }
    skipSpace();
    bool hasValue = false;
    bool quoted = false;
    bool escaped = false;
    std::string_view value;
    if (pos < n && text[pos] == '=') {
      ++pos;
      skipSpace();
      hasValue = true;
      if (pos < n && text[pos] == '"') {
        pb.reset(pos);
        escaped = pb.skipQuoted();
        value = text.substr(pos + 1, pb.position() - pos - 2);
        pos = pb.position();
        quoted = true;
      } else {
        const size_t vstart = pos;
        if (pos < n && text[pos] == '[') {  // IPv6 reference, e.g. received=[::1]
          const size_t close = text.find(']', pos);
          if (close == std::string_view::npos) {
            pb.reset(n);
            pb.failExpected(']');
          }
          pos = close + 1;
        } else {
          pos = scanTo(pos, false);
        }
        value = text.substr(vstart, pos - vstart);
        if (value.empty()) {
          pb.reset(pos);
          pb.fail("empty parameter value");
        }
      }
    }
    // A repeated name would make lookups and comparisons depend on order.
    if (find(name)) {
      pb.reset(pos);
      pb.fail("repeated parameter");
    }
    if (mList.size() == mList.capacity()) {
      // Past the room in place (a Contact's transport and expires, say): room
      // for the rest of this entry at once rather than one block per doubling.
      // The entry ends at the first stop character, or at the latest the end.
      size_t end = pos;
      if (comma) {
        end = findAny<','>(text, pos);
      } else if (uri) {
        end = findAny<'?', '>'>(text, pos);
      } else {
        while (end < n && stop.find(text[end]) == std::string_view::npos) ++end;
      }
      // Never less than doubling: a quoted stop character may end the count early.
      mList.reserve(std::max(mList.size() * 2, mList.size() + 1 + countChar(text.substr(pos, end - pos), ';')));
    }
    if (!escaped) {
      mList.emplace_back(name, value, hasValue, quoted);
    } else {
      Parameter& p = mList.emplace_back(name, std::string_view(), hasValue, quoted);
      assignUnquoted(p.value, value, true);
    }
  }
}

template <size_t N>
void BasicParameters<N>::encodeSemicolonList(std::string& out) const {
  for (const auto& p : mList) {
    out += ';';
    out += p.name;
    if (p.hasValue) {
      out += '=';
      if (p.quoted) {
        appendQuoted(out, p.value);
      } else {
        out += p.value;
      }
    }
  }
}

template class BasicParameters<1>;
template class BasicParameters<3>;

}  // namespace sip
