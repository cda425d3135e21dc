#include "sip/stack/Parameters.h"

#include "sip/stack/ParseBuffer.h"

namespace sip {

const Parameter* Parameters::find(std::string_view name) const {
  for (const auto& p : mList) {
    if (caseInsensitiveEqual(p.name, name)) return &p;
  }
  return nullptr;
}

Parameter* Parameters::find(std::string_view name) {
  for (auto& p : mList) {
    if (caseInsensitiveEqual(p.name, name)) return &p;
  }
  return nullptr;
}

const Data& Parameters::get(std::string_view name) const {
  const Parameter* p = find(name);
  return p ? p->value : Data::Empty;
}

Data& Parameters::param(std::string_view name) {
  Parameter* p = find(name);
  if (!p) {
    mList.push_back(Parameter{Data(name), Data(), true, false});
    return mList.back().value;
  }
  p->hasValue = true;
  return p->value;
}

void Parameters::set(std::string_view name, std::string_view value, bool quoted) {
  Parameter* p = find(name);
  if (!p) {
    mList.push_back(Parameter{Data(name), Data(value), true, quoted});
    return;
  }
  p->value = value;
  p->hasValue = true;
  p->quoted = quoted;
}

void Parameters::setFlag(std::string_view name) {
  Parameter* p = find(name);
  if (!p) {
    mList.push_back(Parameter{Data(name), Data(), false, false});
    return;
  }
  p->value.clear();
  p->hasValue = false;
}

void Parameters::remove(std::string_view name) {
  for (auto it = mList.begin(); it != mList.end();) {
    if (caseInsensitiveEqual(it->name, name)) {
      it = mList.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {
// Reads a quoted string at the cursor and returns it unescaped.
Data readQuoted(ParseBuffer& pb) {
  size_t start = pb.position();
  pb.skipQuoted();
  std::string_view raw = pb.data(start);
  raw = raw.substr(1, raw.size() - 2);
  Data out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    out += raw[i];
  }
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The stop sets are one or two characters: a loop beats a memchr call per byte.
bool isStop(std::string_view stop, char c) {
  for (char s : stop) {
    if (s == c) return true;
  }
  return false;
}
}  // namespace

void Parameters::parseSemicolonList(ParseBuffer& pb, std::string_view stop) {
  for (;;) {
    pb.skipLWS();
    if (pb.eof() || pb.peek() != ';') return;
    pb.skipChar();
    pb.skipLWS();
    size_t start = pb.position();
    while (!pb.eof()) {
      char c = pb.peek();
      if (c == '=' || c == ';' || isSpace(c) || isStop(stop, c)) break;
      pb.skipChar();
    }
    std::string_view name = pb.data(start);
    if (name.empty()) pb.fail("empty parameter name");
    Parameter p{Data(name), Data(), false, false};
    pb.skipLWS();
    if (!pb.eof() && pb.peek() == '=') {
      pb.skipChar();
      pb.skipLWS();
      p.hasValue = true;
      if (!pb.eof() && pb.peek() == '"') {
        p.value = readQuoted(pb);
        p.quoted = true;
      } else {
        size_t vstart = pb.position();
        if (!pb.eof() && pb.peek() == '[') {  // IPv6 reference, e.g. received=[::1]
          pb.skipToChar(']');
          pb.skipChar(']');
        } else {
          while (!pb.eof()) {
            char c = pb.peek();
            if (c == ';' || isSpace(c) || isStop(stop, c)) break;
            pb.skipChar();
          }
        }
        p.value = pb.data(vstart);
        if (p.value.empty()) pb.fail("empty parameter value");
      }
    }
    // A repeated name would make lookups and comparisons depend on order.
    if (find(p.name)) pb.fail("repeated parameter");
    mList.push_back(std::move(p));
  }
}

namespace {
void appendQuoted(std::string& out, const Data& value) {
  out += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}
}  // namespace

void Parameters::encodeSemicolonList(std::string& out) const {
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

}  // namespace sip
