/*
 * Converts addresses between header text and NameAddr. parse() first settles which form it has
 * ("*", quoted name, plain name or bare URI), then reads the URI and last the header parameters,
 * moving one ParseBuffer forward throughout.
 */
#include "sip/stack/NameAddr.h"

#include "sip/stack/ParseBuffer.h"

namespace sip {

using namespace std::string_view_literals;

NameAddr::NameAddr(std::string_view text) {
  ParseBuffer pb(text, "name-addr");
  parse(pb);
  pb.skipLWS();
  // parse() may stop early, at a comma for instance; a single address must use up the whole text.
  if (!pb.eof()) pb.fail("unexpected text after address");
}

void NameAddr::parse(ParseBuffer& pb) {
  pb.skipLWS();
  if (pb.eof()) pb.fail("empty address");
  if (pb.peek() == '*') {
    pb.skipChar();
    mAllContacts = true;
    mParams.parseSemicolonList(pb, ",");
    return;
  }
  bool bracketed = false;
  if (pb.peek() == '"') {
    size_t start = pb.position();
    const bool escaped = pb.skipQuoted();
    std::string_view raw = pb.data(start);
    // raw includes both quotes, so "Bob" with its 5 characters yields the 3 from index 1.
    assignUnquoted(mDisplayName, raw.substr(1, raw.size() - 2), escaped);
    pb.skipLWS();
    if (pb.eof() || pb.peek() != '<') pb.fail("expected '<' after display name");
    bracketed = true;
  } else if (pb.peek() == '<') {
    bracketed = true;
  } else {
    // Either "Display Name <uri>" or a bare addr-spec: a display name is made
    // of tokens and spaces only, so a ':' before any '<' means addr-spec.
    std::string_view rest = pb.rest();
    size_t lt = findChar(rest, 0, '<');
    size_t colon = findChar(rest, 0, ':');
    // In Bob <sip:b@x> the '<' is at 4 and the colon at 8, so a name comes first; sip:b@x has no
    // '<' and is a bare URI.
    if (lt != std::string_view::npos && (colon == std::string_view::npos || lt < colon)) {
      std::string_view name = rest.substr(0, lt);
      for (char c : name) {
        // UTF-8 display names are common: bytes above 0x7f pass.
        if (!isTokenChar(c) && c != ' ' && c != '\t' && static_cast<unsigned char>(c) < 0x80) pb.fail("invalid character in display name");
      }
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      mDisplayName = name;
      // lt counts from the current position, so this lands on the '<' expected below.
      pb.reset(pb.position() + lt);
      bracketed = true;
    }
  }
  if (bracketed) {
    pb.skipChar('<');
    pb.skipWhitespace();
    mUri.parse(pb, true);
    pb.skipWhitespace();
    pb.skipChar('>');
  } else {
    mUri.parse(pb, false);
  }
  mParams.parseSemicolonList(pb, ",");
}

void NameAddr::encode(std::string& out) const {
  if (mAllContacts) {
    out += '*';
  } else {
    if (!mDisplayName.empty()) {
      appendQuoted(out, mDisplayName);
      out += ' ';
    }
    // Brackets are written even if the text had none; they keep the URI's own parameters apart
    // from the header's.
    out += '<';
    mUri.encode(out);
    out += '>';
  }
  mParams.encodeSemicolonList(out);
}

Data NameAddr::toString() const {
  Data out;
  encode(out);
  return out;
}

std::ostream& operator<<(std::ostream& os, const NameAddr& na) { return os << na.toString(); }

}  // namespace sip
