// Reading web-service replies, from text to records: the operation directory
// (the largest document a login brings), a balance reply, and 1,000-entry call
// and SMS histories.
#include <benchmark/benchmark.h>

#include "engine/service/KorvaneXML.h"
#include "engine/service/KorvaneXMLAccount.h"
#include "engine/service/KorvaneXMLCalls.h"
#include "engine/service/KorvaneXMLSms.h"

namespace {

using korvane::KorvaneXML;

// Builds the document from the same directory() table that BM_ParseDirectory looks up afterwards,
// so the two stay in step when operations are added. Group elements are opened and closed on the
// fly, which relies on the entries of a group being adjacent in the table: a group that came back
// later would get a second element of the same name.
std::string directoryDocument() {
  std::string doc = "<?xml version=\"1.0\"?>\n<xml><data><xmlfeeds>\n";
  std::string group;
  for (const auto& e : KorvaneXML::directory()) {
    // group is still empty at the first entry, so that one only opens its element; each later
    // change of group closes the previous element first.
    if (group != e.group) {
      if (!group.empty()) doc += "</" + group + ">\n";
      group = e.group;
      doc += "<" + group + ">\n";
    }
    doc += std::string("  <") + e.operation + ">https://service.example:8443/xmlfeed/app?class=" + e.group +
           ";proc=" + e.operation + "</" + e.operation + ">\n";
  }
  // The loop closes a group only when the next one begins, so the last group is closed here.
  return doc + "</" + group + ">\n</xmlfeeds></data></xml>\n";
}

// One iteration covers the parse and a lookup of every operation in the directory, not the parse
// alone. The document is built before the loop and stays out of the timing. root is held for the
// whole iteration because feeds is found inside its tree.
void BM_ParseDirectory(benchmark::State& state) {
  const std::string doc = directoryDocument();
  for (auto _ : state) {
    auto root = KorvaneXML::ParseGeneric(doc);
    auto* feeds = KorvaneXML::FindXMLChild(KorvaneXML::FindXMLChild(root.get(), "data"), "xmlfeeds");
    for (const auto& e : KorvaneXML::directory()) {
      benchmark::DoNotOptimize(KorvaneXML::FindXMLChildValue(KorvaneXML::FindXMLChild(feeds, e.group), e.operation));
    }
  }
  // Gives a bytes-per-second figure: iterations times the document's length, so a longer directory
  // doesn't by itself look like a slower parser.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseDirectory);

// The opposite case to the directory: a reply of a few elements, where fixed costs per parse weigh
// most. The amount sits in a balance element nested in another of the same name.
void BM_ParseBalance(benchmark::State& state) {
  const std::string doc =
      "<xml><data><balance><balance>12.50</balance><result_code>1</result_code><pin>1234</pin></balance>"
      "<response><err>0</err><msg></msg></response></data></xml>";
  for (auto _ : state) benchmark::DoNotOptimize(KorvaneXML::ParseBalance(doc));
}
BENCHMARK(BM_ParseBalance);

// 1,000 calls as the call record sends them (every element of a call filled).
std::string phoneCallsDocument() {
  std::string doc = "<?xml version=\"1.0\"?>\n<xml><data><call_list><err>0</err><msg></msg>\n";
  for (int i = 0; i < 1000; ++i) {
    // The literal doesn't fit in 32 bits, so the sum is made in a 64-bit type; the numbers run
    // from 15551230000 to 15551230999, one for each call.
    const std::string n = std::to_string(15551230000 + i);
    // Odd i gives a received call (callin 1, callout 0), even i a dialed one (callin 0, callout
    // 1), 500 of each. The unix timestamp grows by a second per call while the textual times stay
    // the same.
    doc += "<call><dialog_id>dlg-" + std::to_string(i) + "</dialog_id><type>" + (i % 2 ? "RECEIVED" : "DIALED") +
           "</type><callin>" + (i % 2 ? "1" : "0") + "</callin><callout>" + (i % 2 ? "0" : "1") +
           "</callout><read_state>READ</read_state><subject></subject><start_time>2023-11-14 22:13:20</start_time>"
           "<start_time_unix_timestamp>" + std::to_string(1700000000 + i) + "</start_time_unix_timestamp>"
           "<start_time_local>2023-11-14 22:13:20</start_time_local><duration_secs>65</duration_secs>"
           "<duration_string>1:05</duration_string><needs_refreshing>0</needs_refreshing>"
           "<sipmin_duration_secs>65</sipmin_duration_secs><sipmin_duration_string>1:05</sipmin_duration_string>"
           "<sipmin_charge>0.02</sipmin_charge><remote_call_address>" + n + "@velto.test</remote_call_address>"
           "<remote_number>" + n + "</remote_number><remote_domain>velto.test</remote_domain>"
           "<remote_number_formatted>+" + n + "</remote_number_formatted><remote_velto></remote_velto>"
           "<remote_full_name>Caller Number " + std::to_string(i) + "</remote_full_name>"
           "<remote_country_code>US</remote_country_code><remote_country_name>United States</remote_country_name>"
           "</call>\n";
  }
  return doc + "</call_list></data></xml>\n";
}

// 1,000 calls of the history by type, spread over its four sections.
std::string callHistoryDocument() {
  const char* sections[] = {"receivedCalls", "missedCalls", "dialedCalls", "tollCalls"};
  std::string doc = "<?xml version=\"1.0\"?>\n<xml><data><cdr><err>0</err><msg></msg>"
                    "<md5checksum>0123456789abcdef0123456789abcdef</md5checksum>\n";
  for (int s = 0; s < 4; ++s) {
    doc += std::string("<") + sections[s] + ">\n";
    // Four sections of 250 make the 1,000 records that BM_ParseCallHistory1000 checks for. i
    // restarts in each section, so indexes, numbers and timestamps occur four times over, and the
    // expected count holds only if such repeats are kept as separate records.
    for (int i = 0; i < 250; ++i) {
      const std::string n = std::to_string(15551230000 + i);
      doc += "<call><index>" + std::to_string(i) + "</index><dest_domain>velto.test</dest_domain><name>Caller " + n +
             "</name><from_uri>sip:" + n + "@velto.test</from_uri><number_formatted>+" + n +
             "</number_formatted><time_of_call>2023-11-14 22:13:20</time_of_call><timestamp>" +
             std::to_string(1700000000 + i) + "</timestamp><length_of_call>65</length_of_call><subject></subject></call>\n";
    }
    doc += std::string("</") + sections[s] + ">\n";
  }
  return doc + "</cdr></data></xml>\n";
}

// Unlike in the two call documents, err and msg stand directly under data, beside the list rather
// than inside it.
std::string smsHistoryDocument() {
  std::string doc = "<?xml version=\"1.0\"?>\n<xml><data><err>0</err><msg></msg><smsHistory>\n";
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(15551230000 + i);
    // length cycles through 0 to 160 (i = 160 gives 160, i = 161 gives 0). Every third message,
    // starting with i = 0, is UNREAD: 334 of the 1,000.
    doc += "<sms><message_id>" + std::to_string(100000 + i) + "</message_id><timestamp_utc>2023-11-14 22:13:20"
           "</timestamp_utc><timestamp>" + std::to_string(1700000000 + i) + "</timestamp><to_number>" + n +
           "</to_number><to_jid>user" + std::to_string(i) + "@velto.test</to_jid><username>alice</username>"
           "<domain>velto.test</domain><length>" + std::to_string(i % 161) + "</length>"
           "<balance_deducted>0.05</balance_deducted><read_state>" + (i % 3 ? "READ" : "UNREAD") +
           "</read_state></sms>\n";
  }
  return doc + "</smsHistory></data></xml>\n";
}

void BM_ParsePhoneCalls1000(benchmark::State& state) {
  const std::string doc = phoneCallsDocument();
  for (auto _ : state) {
    auto list = KorvaneXML::ParsePhoneCalls(doc);
    // The null test comes first so that count() isn't called on a missing list. An error set here
    // is noted by the reporter in BenchRun.cpp and makes the program exit with 1, so a parser that
    // drops records can't pass as a fast one.
    if (!list || list->count() != 1000) state.SkipWithError("wrong record count");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParsePhoneCalls1000)->Unit(benchmark::kMillisecond);

void BM_ParseCallHistory1000(benchmark::State& state) {
  const std::string doc = callHistoryDocument();
  for (auto _ : state) {
    auto list = KorvaneXML::ParseCallHistory(doc);
    // The count is taken over all four sections together, so losing one of them would give 750 and
    // fail the run.
    if (!list || list->count() != 1000) state.SkipWithError("wrong record count");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseCallHistory1000)->Unit(benchmark::kMillisecond);

void BM_ParseSmsHistory1000(benchmark::State& state) {
  const std::string doc = smsHistoryDocument();
  for (auto _ : state) {
    auto list = KorvaneXML::ParseSmsHistory(doc);
    if (!list || list->count() != 1000) state.SkipWithError("wrong record count");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
  // Items and bytes are both reported: records per second depends on how many elements a record
  // has, bytes per second allows comparison with the other documents.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseSmsHistory1000)->Unit(benchmark::kMillisecond);

}  // namespace
