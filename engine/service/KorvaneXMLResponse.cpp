/*
 * Parses the service's XML text into a Tree with expat, reads status and values out of it, and
 * writes them back as XML or log text. ParseGeneric drives the handlers, which share one
 * ParserStack: an opening tag pushes an element, text goes to the innermost one, and a closing tag
 * moves it into its parent, so the root is left at the end. A missing element travels as an
 * Exception until SetFailure turns it into a status. The URL functions fetch the text to parse,
 * and the number conversions clamp or fall back to 0 instead of throwing.
 */
#include "engine/service/KorvaneXMLResponse.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <new>
#include <sstream>
#include <type_traits>
#include <utility>
#include <vector>

#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"
#include "engine/service/KorvaneSslOpsAPI.h"

namespace korvane {
namespace {

// Goes over the input once, so an ampersand it has just written is not escaped again. Quotes stay
// as they are, since xmltagq puts the result between tags, not inside an attribute.
std::string escapeXml(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Leading white space, optional sign, digits; stops at anything else; 0 when no digits.
int32_t readInt32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    // The bound is one above INT_MAX because that is the magnitude of INT_MIN: "-2147483648"
    // passes and is negated to INT_MIN. "99999999999" leaves the loop at 9999999999, long before v
    // could overflow, and becomes INT_MAX.
    if (v > static_cast<long long>(INT_MAX) + 1) break;  // saturates below
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// --- parser callbacks ---

// The handlers get the parser (XML_UseParserAsHandlerArg) so that an element
// nested too deep can stop it; the stack is the parser's user data.
void tag_start_handler(void* userData, const XML_Char* name, const XML_Char** attributes) {
  auto parser = static_cast<XML_Parser>(userData);
  auto* stack = static_cast<KorvaneXML::ParserStack*>(XML_GetUserData(parser));
  if (stack->open.size() >= KorvaneXML::ParserStack::kMaxDepth) {
    stack->tooDeep = true;
    XML_StopParser(parser, XML_FALSE);
    return;
  }
  auto tree = std::make_unique<KorvaneXML::Tree>(name);
  for (int i = 0; attributes && attributes[i]; i += 2) tree->attributes[attributes[i]] = attributes[i + 1];
  stack->open.push_back(std::move(tree));
}

void tag_end_handler(void* userData, const XML_Char*) {
  auto* stack = static_cast<KorvaneXML::ParserStack*>(XML_GetUserData(static_cast<XML_Parser>(userData)));
  if (stack->open.size() < 2) return;  // the root stays for the caller
  std::unique_ptr<KorvaneXML::Tree> done = stack->TopTagRelease();
  stack->open.back()->children.push_back(std::move(done));
}

// expat may deliver one run of text in several pieces and without a terminating zero, so each is
// appended by its length. Text "x", a child, then "z" leaves "xz" in the parent.
void tag_text_handler(void* userData, const XML_Char* text, int length) {
  auto* stack = static_cast<KorvaneXML::ParserStack*>(XML_GetUserData(static_cast<XML_Parser>(userData)));
  if (!stack->open.empty()) stack->open.back()->text.append(text, static_cast<size_t>(length));
}

KorvaneXML::Tree::~Tree() {
  // Children are taken over into one work list instead of each freeing its own,
  // which would recurse once per level.
  std::vector<std::unique_ptr<Tree>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<Tree> last = std::move(pending.back());
    pending.pop_back();
    for (auto& child : last->children) pending.push_back(std::move(child));
    // Moving the pointers out leaves null entries behind. Without the clear, the destructor of
    // last would take those nulls into its own list and dereference them.
    last->children.clear();
  }
}

// Replies have no use for entities of their own; refusing their declarations
// keeps a small reply from expanding into a huge text.
void entity_declaration_handler(void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                const XML_Char*, const XML_Char*, const XML_Char*) {
  auto parser = static_cast<XML_Parser>(userData);
  // A stopped parser reports the same aborted error whatever the cause, so a flag on the stack
  // tells ParseGeneric which message to build.
  static_cast<KorvaneXML::ParserStack*>(XML_GetUserData(parser))->declaresEntity = true;
  XML_StopParser(parser, XML_FALSE);
}

std::unique_ptr<KorvaneXML::Tree> KorvaneXML::ParserStack::TopTagRelease() {
  if (open.empty()) return nullptr;
  std::unique_ptr<Tree> top = std::move(open.back());
  open.pop_back();
  return top;
}

// --- parsing and finding ---

std::unique_ptr<KorvaneXML::Tree> KorvaneXML::ParseGeneric(const char* data, size_t length) {
  // Null comes back only for a null pointer; otherwise the caller gets a root or an exception. An
  // empty text is invalid XML, because the one XML_Parse call is marked final.
  if (!data) return nullptr;
  struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
  };
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) throw std::bad_alloc();
  ParserStack stack;
  XML_SetUserData(parser.get(), &stack);
  XML_UseParserAsHandlerArg(parser.get());
  XML_SetElementHandler(parser.get(), tag_start_handler, tag_end_handler);
  XML_SetCharacterDataHandler(parser.get(), tag_text_handler);
  XML_SetEntityDeclHandler(parser.get(), entity_declaration_handler);
  if (length > static_cast<size_t>(INT_MAX)) length = static_cast<size_t>(INT_MAX);
  if (XML_Parse(parser.get(), data, static_cast<int>(length), 1) == XML_STATUS_ERROR) {
    // Running out of memory says nothing about the document, so it goes on as bad_alloc and is not
    // reported as invalid XML.
    if (XML_GetErrorCode(parser.get()) == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
    std::string message = "Invalid XML at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": ";
    if (stack.tooDeep) {
      message += "elements nested deeper than " + std::to_string(ParserStack::kMaxDepth);
    } else if (stack.declaresEntity) {
      message += "entity declarations are not accepted";
    } else {
      message += XML_ErrorString(XML_GetErrorCode(parser.get()));
    }
    // The document itself stays out of the log: replies carry login tokens and
    // personal data.
    ErrLog(<< message << " parsing a document of " << length << " bytes");
    throw Exception(kInvalidXml, message);
  }
  std::unique_ptr<Tree> root = stack.TopTagRelease();
  if (!root) throw Exception(kInvalidXml, "Invalid XML at line 1: no element found");
  return root;
}

std::unique_ptr<KorvaneXML::Tree> KorvaneXML::ParseGeneric(const std::string& text) {
  return ParseGeneric(text.data(), text.size());
}

std::vector<KorvaneXML::Tree*> KorvaneXML::FindXMLChildren(const Tree* tree, const std::string& name) {
  std::vector<Tree*> found;
  if (!tree) return found;
  for (const auto& child : tree->children) {
    if (child->name == name) found.push_back(child.get());
  }
  return found;
}

// For elements a reader can't do without: the first match wins, and a missing child or a null tree
// throws kMissingData, the code SetFailure looks for.
KorvaneXML::Tree* KorvaneXML::FindXMLChild(const Tree* tree, const std::string& name) {
  if (tree) {
    for (const auto& child : tree->children) {
      if (child->name == name) return child.get();
    }
  }
  throw Exception(kMissingData, "Missing tag <" + name + ">");
}

// For optional values: a missing child, an empty one and a null tree all give an empty string, so
// callers can't tell them apart.
std::string KorvaneXML::FindXMLChildValue(const Tree* tree, const std::string& name) {
  if (!tree) return {};
  for (const auto& child : tree->children) {
    if (child->name == name) return child->text;
  }
  return {};
}

// --- status ---

void KorvaneXML::Response::SetResponse(const Tree* element) {
  if (!element) return;
  error_text = FindXMLChildValue(element, "err");
  // With err missing or empty and error holding "17", the status becomes text "17" and code 17. A
  // text in which readInt32 finds no number gives code 0.
  if (error_text.empty()) error_text = FindXMLChildValue(element, "error");
  error_code = readInt32(error_text);
  message = FindXMLChildValue(element, "msg");
}

void KorvaneXML::Response::SetException(const Exception& e) {
  error_code = e.code();
  error_text = std::to_string(static_cast<int32_t>(e.code()));
  message = "Invalid/Nonexistant XML: " + e.text();
}

void KorvaneXML::Response::SetFailure(const Exception& e, const Tree* data) {
  if (e.code() == kMissingData && data) {
    // A scratch record is read first, so the service's status is taken over only when its code is
    // not 0. If data holds err "12" but lacks the wanted element, FindXMLChild throws kMissingData
    // and the status becomes 12 with the service's message, not the exception's text.
    Response service;
    service.SetResponse(data);
    if (service.error_code != 0) {
      error_text = service.error_text;
      error_code = service.error_code;
      message = service.message;
      return;
    }
  }
  SetException(e);
}

std::string KorvaneXML::Response::freeze() const {
  return xmltag("xml", xmltag("data", xmltagq("err", error_text) + xmltagq("msg", message)));
}

void KorvaneXML::Response::print_err() const {
  std::ostringstream out;
  out << this;
  ErrLog(<< out.str());
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::ParseResponse(const char* data, size_t length,
                                                                const std::string& sub) {
  if (!data || length == 0) return nullptr;
  std::unique_ptr<Tree> root;
  try {
    root = ParseGeneric(data, length);
  } catch (const Exception& e) {
    // Text that is no XML still gives a Response with the failure as its status; null is kept for
    // null or zero-length input.
    auto response = std::make_unique<Response>();
    response->SetException(e);
    return response;
  }
  return ParseResponse(*root, sub);
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::ParseResponse(const Tree& root, const std::string& sub) {
  auto response = std::make_unique<Response>();
  // Declared outside the try so the handler can see how far the search got: null means data itself
  // is missing and the exception becomes the status, otherwise err inside data is tried first.
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    response->SetResponse(sub.empty() ? dataElement : FindXMLChild(dataElement, sub));
  } catch (const Exception& e) {
    response->SetFailure(e, dataElement);
  }
  return response;
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::ParseResponse(const std::string& text, const std::string& sub) {
  return ParseResponse(text.data(), text.size(), sub);
}

// --- document form ---

std::string KorvaneXML::xmltag(const std::string& tag, const std::string& content) {
  return "<" + tag + ">" + content + "</" + tag + ">";
}

std::string KorvaneXML::xmltagq(const std::string& tag, const std::string& value) {
  return xmltag(tag, escapeXml(value));
}

// --- requests ---

std::string KorvaneXML::quote(const std::string& value) const {
  char* quoted = KorvaneSslOpsAPI::quoteCGIParameter(value);
  // The characters are copied before the buffer goes back to the API's own release function; a
  // null result gives an empty string.
  std::string out = quoted ? quoted : "";
  KorvaneSslOpsAPI::KorvaneSslOpsAPI_delete_array(quoted);
  return out;
}

std::string KorvaneXML::DownloadURL(const std::string& url) const {
  std::string reply = KorvaneSslOpsAPI::getRawURL(url.c_str(), nullptr, nullptr, 0);
  size_t zero = reply.find('\0');
  if (zero != std::string::npos) reply.resize(zero);
  return reply;
}

std::string KorvaneXML::DownloadURLPost(const std::string& url) const {
  // The first question mark splits address from body: "u?a=1?b" posts "a=1?b" to "u". Without one
  // there is nothing to post, and DownloadURL does the work.
  size_t mark = url.find('?');
  if (mark == std::string::npos) return DownloadURL(url);
  std::string target = url.substr(0, mark);
  std::string body = url.substr(mark + 1);
  return KorvaneSslOpsAPI::getRawURL(target.c_str(), nullptr, body.c_str(), static_cast<long>(body.size()));
}

// --- conversions ---

uint32_t str2uint(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  uint64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    // Tested after each digit, so the 64-bit v can't wrap: "4294967296" returns 4294967295. "12ab"
    // stops at the letter and gives 12; no sign is accepted, so "-5" gives 0.
    if (v > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(v);
}

float str2float(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // from_chars takes neither leading white space nor a plus sign, so both are skipped by hand.
  // Text after the number is ignored; no number, or one out of range, gives 0.
  if (i < text.size() && text[i] == '+') ++i;
  float v = 0.0f;
  // from_chars ignores the process locale, so "1.25" reads the same under any desktop setting.
  auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
  (void)ptr;
  return ec == std::errc() ? v : 0.0f;
}

std::string uint2str(uint32_t n) { return std::to_string(n); }

std::string bool2str(bool flag) { return flag ? "1" : "0"; }

// --- printers ---

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Response* r) {
  if (!r) return out << "NULL\n";
  return out << "Err = " << r->error_code << "\n"
             << "Err (text) = " << r->error_text << "\n"
             << "Msg = " << r->message << "\n";
}

// Walks with its own stack of (element, depth) and writes the indentation from
// one buffer, so neither the call stack nor the work per line grows with depth
// beyond the indentation itself.
std::ostream& operator<<(std::ostream& out, const KorvaneXML::Tree* t) {
  if (!t) return out << "NULL\n";
  std::vector<std::pair<const KorvaneXML::Tree*, size_t>> pending{{t, 0}};
  std::string indent;
  while (!pending.empty()) {
    // Copied out of the list, because pop_back and the later emplace_back would invalidate a
    // reference into it.
    const auto [tree, depth] = pending.back();
    pending.pop_back();
    if (indent.size() < 2 * depth) indent.resize(2 * depth, ' ');
    out.write(indent.data(), static_cast<std::streamsize>(2 * depth));
    out << "tag=" << tree->name;
    for (const auto& [k, v] : tree->attributes) out << " " << k << "=" << v << " ";
    if (tree->children.empty()) {
      out << " text=" << tree->text << "\n";
      continue;
    }
    out << "\n";
    // Pushed last to first, so the first child ends on top and is printed next, which keeps
    // document order.
    for (auto c = tree->children.rbegin(); c != tree->children.rend(); ++c) pending.emplace_back(c->get(), depth + 1);
  }
  return out;
}

}  // namespace korvane
