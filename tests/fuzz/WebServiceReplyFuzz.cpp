// The web service's XML replies: the reader, the tree printer and the reply
// parsers. Nothing may crash, trees stay within the nesting limit, and a plain
// reply's document form reads back to the same status.
//
// The reply is parsed once and the reply parsers read the tree; one of them,
// chosen by the input's length, also reads the text, and must give the same
// record (for a text that is no XML, the parser's failure).
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/service/KorvaneXML.h"
#include "engine/service/KorvaneXMLAccount.h"
#include "engine/service/KorvaneXMLMetaIm.h"
#include "tests/fuzz/WebServiceFuzzSupport.h"

namespace {

using korvane::KorvaneXML;
using webservice_fuzz::failWith;
using webservice_fuzz::NullBuffer;

size_t depthOf(const KorvaneXML::Tree* root) {
  size_t deepest = 0;
  std::vector<std::pair<const KorvaneXML::Tree*, size_t>> pending{{root, 1}};
  while (!pending.empty()) {
    auto [tree, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    for (const auto& c : tree->children) pending.emplace_back(c.get(), depth + 1);
  }
  return deepest;
}

void checkReadsBack(const KorvaneXML::Response& r) {
  // A carriage return from a character reference is written raw and read
  // back as a line feed (XML's line-end rule), so such texts cannot round-trip.
  if (r.error_text.find('\r') != std::string::npos || r.message.find('\r') != std::string::npos) return;
  const std::string doc = r.freeze();
  auto again = KorvaneXML::ParseResponse(doc, "");
  if (!again) failWith("document form gives no reply", doc);
  if (again->error_text != r.error_text || again->error_code != r.error_code || again->message != r.message) {
    failWith("document form reads back differently", doc);
  }
}

// The status records of the text and of the tree are the same; a text that is
// no XML gives the parser's failure, an empty one no record.
void sameStatus(const KorvaneXML::Response* text, const KorvaneXML::Response* tree, size_t size) {
  if (tree) {
    if (!text || text->freeze() != tree->freeze()) failWith("text and tree give other records", "");
  } else if (text || size != 0) {
    if (!text || text->error_code != KorvaneXML::kInvalidXml) failWith("no XML gives another status", "");
  }
}

void checkTextForm(const std::string& text, const KorvaneXML::Tree* root) {
  using X = KorvaneXML;
  auto ifTree = [&](auto read) { return root ? read(*root) : nullptr; };
  switch (text.size() % 5) {
    case 0:
      return sameStatus(X::ParseResponse(text, "").get(),
                        ifTree([](const auto& r) { return X::ParseResponse(r, ""); }).get(), text.size());
    case 1:
      return sameStatus(X::ParseResponse(text, "upload").get(),
                        ifTree([](const auto& r) { return X::ParseResponse(r, "upload"); }).get(), text.size());
    case 2:
      return sameStatus(X::ParseBalance(text).get(), ifTree([](const auto& r) { return X::ParseBalance(r); }).get(),
                        text.size());
    case 3:
      return sameStatus(X::ParseUserStatistics(text).get(),
                        ifTree([](const auto& r) { return X::ParseUserStatistics(r); }).get(), text.size());
    default:
      return sameStatus(X::ParseMetaImNetworks(text).get(),
                        ifTree([](const auto& r) { return X::ParseMetaImNetworks(r); }).get(), text.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  NullBuffer nothing;
  std::ostream sink(&nothing);
  std::unique_ptr<KorvaneXML::Tree> root;
  try {
    root = KorvaneXML::ParseGeneric(text);
    if (depthOf(root.get()) > KorvaneXML::ParserStack::kMaxDepth) failWith("tree deeper than the limit", text);
    sink << root.get();
    KorvaneXML::FindXMLChildren(root.get(), "data");
    KorvaneXML::FindXMLChildValue(root.get(), "err");
  } catch (const KorvaneXML::Exception& e) {
    if (e.code() != KorvaneXML::kInvalidXml) failWith("reader threw another code", e.text());
  }
  if (root) {
    for (const char* sub : {"", "upload"}) {
      auto r = KorvaneXML::ParseResponse(*root, sub);
      sink << r.get();
      checkReadsBack(*r);
    }
    auto b = KorvaneXML::ParseBalance(*root);
    sink << b.get();
    b->freeze();
    KorvaneXML::ParseUserStatistics(*root)->freeze();
    KorvaneXML::ParseMetaImNetworks(*root)->freeze();
  }
  checkTextForm(text, root.get());
  return 0;
}
