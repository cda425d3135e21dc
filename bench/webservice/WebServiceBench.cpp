// Reading web-service replies: the operation directory (the largest document a
// login brings) and a balance reply, from text to records.
#include <benchmark/benchmark.h>

#include "engine/service/KorvaneXML.h"
#include "engine/service/KorvaneXMLAccount.h"

namespace {

using korvane::KorvaneXML;

std::string directoryDocument() {
  std::string doc = "<?xml version=\"1.0\"?>\n<xml><data><xmlfeeds>\n";
  std::string group;
  for (const auto& e : KorvaneXML::directory()) {
    if (group != e.group) {
      if (!group.empty()) doc += "</" + group + ">\n";
      group = e.group;
      doc += "<" + group + ">\n";
    }
    doc += std::string("  <") + e.operation + ">https://service.example:8443/xmlfeed/app?class=" + e.group +
           ";proc=" + e.operation + "</" + e.operation + ">\n";
  }
  return doc + "</" + group + ">\n</xmlfeeds></data></xml>\n";
}

void BM_ParseDirectory(benchmark::State& state) {
  const std::string doc = directoryDocument();
  for (auto _ : state) {
    auto root = KorvaneXML::ParseGeneric(doc);
    auto* feeds = KorvaneXML::FindXMLChild(KorvaneXML::FindXMLChild(root.get(), "data"), "xmlfeeds");
    for (const auto& e : KorvaneXML::directory()) {
      benchmark::DoNotOptimize(KorvaneXML::FindXMLChildValue(KorvaneXML::FindXMLChild(feeds, e.group), e.operation));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseDirectory);

void BM_ParseBalance(benchmark::State& state) {
  const std::string doc =
      "<xml><data><balance><balance>12.50</balance><result_code>1</result_code><pin>1234</pin></balance>"
      "<response><err>0</err><msg></msg></response></data></xml>";
  for (auto _ : state) benchmark::DoNotOptimize(KorvaneXML::ParseBalance(doc));
}
BENCHMARK(BM_ParseBalance);

}  // namespace
