// The web service's XML replies: the reader, the tree printer and the reply
// parsers. Nothing may crash, trees stay within the nesting limit, and a plain
// reply's document form reads back to the same status.
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  NullBuffer nothing;
  std::ostream sink(&nothing);
  try {
    auto root = KorvaneXML::ParseGeneric(text);
    if (depthOf(root.get()) > KorvaneXML::ParserStack::kMaxDepth) failWith("tree deeper than the limit", text);
    sink << root.get();
    KorvaneXML::FindXMLChildren(root.get(), "data");
    KorvaneXML::FindXMLChildValue(root.get(), "err");
  } catch (const KorvaneXML::Exception& e) {
    if (e.code() != KorvaneXML::kInvalidXml) failWith("reader threw another code", e.text());
  }
  for (const char* sub : {"", "upload"}) {
    if (auto r = KorvaneXML::ParseResponse(text, sub)) {
      sink << r.get();
      checkReadsBack(*r);
    }
  }
  if (auto b = KorvaneXML::ParseBalance(text)) {
    sink << b.get();
    b->freeze();
  }
  if (auto u = KorvaneXML::ParseUserStatistics(text)) u->freeze();
  if (auto m = KorvaneXML::ParseMetaImNetworks(text)) m->freeze();
  return 0;
}
