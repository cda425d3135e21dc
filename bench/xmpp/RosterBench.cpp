// Time from login to a roster of 5,000 contacts with a presence for each
// processed: a recorded stream (the presences first, as a server sends them
// while the roster is on its way, then the roster result) parsed and
// dispatched through the stream client to the roster manager.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/xmpp/JClient.h"

namespace {

using namespace korvane;

constexpr int kContacts = 5000;

class Count : public RosterListener {
 public:
  size_t changed = 0;
  size_t rosterSize = 0;
  void roster(const std::map<std::string, RosterItem>& items) override { rosterSize = items.size(); }
  void itemChanged(const RosterItem&, const PresenceItem&, const PresenceItem&) override { ++changed; }
};

std::vector<std::string> recordedStream(const std::string& rosterId) {
  std::vector<std::string> stanzas;
  for (int i = 0; i < kContacts; ++i) {
    stanzas.push_back("<presence from='user" + std::to_string(i) + "@velto.test/pc' to='alice@velto.test/desk'>"
                      "<show>away</show><status>out</status><c xmlns='http://jabber.org/protocol/caps' "
                      "node='http://x.example/caps' ver='X 1.0' ext='voice-sip'/>"
                      "<x xmlns='vcard-temp:x:update'><photo>0123456789abcdef0123456789abcdef01234567</photo></x>"
                      "</presence>");
  }
  std::string roster = "<iq type='result' id='" + rosterId + "' to='alice@velto.test/desk'>"
                       "<query xmlns='jabber:iq:roster'>";
  for (int i = 0; i < kContacts; ++i) {
    roster += "<item jid='user" + std::to_string(i) + "@velto.test' name='User " + std::to_string(i) +
              "' subscription='both'><group>Friends</group></item>";
  }
  roster += "</query></iq>";
  stanzas.push_back(roster);
  return stanzas;
}

void BM_RosterAndPresenceOf5000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    JClient client("alice", "secret", {}, "", "desk", "velto.test", nullptr, KORVPS_ONLINE, nullptr, nullptr, "B",
                   "1", "1", true, 0);
    Count count;
    client.rosterManager().registerRosterListener(&count);
    const std::string id = "uid" + std::to_string(1);
    client.rosterManager().fill();  // takes "uid1"; nothing is connected, so nothing goes out
    const auto stream = recordedStream(id);
    state.ResumeTiming();
    for (const auto& text : stream) {
      int err = 0;
      iks* node = iks_tree(text.c_str(), text.size(), &err);
      client.dispatchStanza(node);
      iks_delete(node);
    }
    state.PauseTiming();
    if (count.rosterSize != kContacts || count.changed != kContacts) state.SkipWithError("not all processed");
    client.rosterManager().registerRosterListener(nullptr);
    state.ResumeTiming();
  }
  state.SetLabel(std::to_string(kContacts) + " contacts");
}
BENCHMARK(BM_RosterAndPresenceOf5000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
