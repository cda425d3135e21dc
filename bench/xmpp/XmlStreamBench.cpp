// Stanzas per second through the XMPP client's stream: parsed into elements,
// classified and dispatched to handlers, beside iksemel's own parse of the
// same bytes in the same run (its stream parser building the same element
// trees, and its bare SAX pass as the floor). Compare by ratio.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/xmpp/ClientBase.h"

namespace {

// A multiple of four, so each of the four stanza shapes in streamBytes occurs 250 times. The
// benchmarks also multiply it by the iteration count to get items per second, so it must stay the
// number of stanzas really generated.
constexpr int kStanzas = 1000;

// Builds the text on the first call and returns the same string afterwards, so the benchmarks
// parse identical bytes. The stream element is opened but not closed, which leaves a parser inside
// a live stream when the bytes run out.
const std::string& streamBytes() {
  static const std::string bytes = [] {
    std::string s =
        "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
        "id='s1' from='example.net' version='1.0'>";
    for (int i = 0; i < kStanzas; ++i) {
      const std::string n = std::to_string(i);
      // Cycles through chat message, presence, roster result and group message: i = 6 gives 6 % 4
      // = 2, a roster result with id uid6.
      switch (i % 4) {
        case 0:
          s += "<message from='bob" + n + "@example.net/home' to='alice@example.net/desk' type='chat' id='m" + n +
               "'><body>Hello there, how are you &amp; yours? Message number " + n +
               "</body><active xmlns='http://jabber.org/protocol/chatstates'/></message>";
          break;
        case 1:
          s += "<presence from='carol" + n +
               "@example.net/laptop'><show>away</show><status>Out for lunch</status><priority>5</priority>"
               "<c xmlns='http://jabber.org/protocol/caps' node='http://velto.example/caps' ver='1.0' ext='voice'/>"
               "<x xmlns='vcard-temp:x:update'><photo>0123456789abcdef0123456789abcdef01234567</photo></x>"
               "</presence>";
          break;
        case 2:
          s += "<iq type='result' id='uid" + n +
               "' from='example.net'><query xmlns='jabber:iq:roster'><item jid='dave@example.net' "
               "subscription='both' name='Dave'><group>Friends</group></item></query></iq>";
          break;
        default:
          s += "<message from='room@conference.example.net/nick" + n +
               "' type='groupchat'><body>Group line " + n +
               "</body><delay xmlns='urn:xmpp:delay' stamp='2026-01-01T10:00:00Z'/></message>";
          break;
      }
    }
    return s;
  }();
  return bytes;
}

class BenchClient : public korvane::ClientBase,
                    public korvane::IqHandler,
                    public korvane::MessageHandler,
                    public korvane::PresenceHandler {
 public:
  // The address and account only satisfy the base constructor, since the benchmark feeds the
  // parser directly and the connection overrides open nothing. Registering the client as its own
  // handler is what lets dispatched stanzas reach the counters below.
  BenchClient() : ClientBase("jabber:client", "alice", "pw", "127.0.0.1", 5222, "example.net") {
    registerIqHandler(this, "jabber:iq:roster");
    registerMessageHandler(this);
    registerPresenceHandler(this);
  }
  std::string username() override { return "alice"; }
  std::vector<korvane::KorvaneDNS::ipv4_addr> serverIpList() const override { return {}; }
  bool connectToServer(char*) override { return true; }
  bool getConnectionFd(int*, char*) override { return true; }
  // Owns the node it is given: dispatch comes first and the delete follows for every node type, so
  // a handler must not keep a pointer into the stanza. Types other than a normal stanza, such as
  // the stream header, are freed without dispatch.
  void on_stream(int type, iks* node) override {
    if (type == korvane::KVX_NODE_NORMAL) dispatchStanza(node);
    if (node) iks_delete(node);
  }
  void handleIq(const char*, const char*, ikspak*) override { ++calls; }
  void handleIqID(const char*, ikspak*, int) override {}
  void handleMessage(iksid*, korvane::kvx_subtype, const char*, const char*) override { ++calls; }
  void handleChatState(iksid*, korvane::kvx_subtype, const char*) override { ++calls; }
  void handlePresence(iksid*, korvane::kvx_subtype, korvane::kvx_showtype, const char*, const char*, const char*,
                      const char*, const char*) override {
    ++calls;
  }
  // Counts handler calls rather than stanzas, as the body and chat state callbacks each add one.
  long calls = 0;
};

// Feeds the bytes in 4095-byte reads, as the receive loop does.
template <typename Feed>
void feedInReads(const std::string& bytes, Feed feed) {
  // The last read is shorter: 10000 bytes go out as 4095, 4095 and 1810. Cuts can fall inside a
  // tag or an entity, so the parser has to carry its state from one read to the next.
  for (size_t at = 0; at < bytes.size(); at += 4095) feed(bytes.data() + at, std::min<size_t>(4095, bytes.size() - at));
}

void BM_StreamDispatch(benchmark::State& state) {
  const std::string& bytes = streamBytes();
  for (auto _ : state) {
    // Each pass needs a new client because the bytes begin with an XML declaration and a stream
    // header, which cannot follow an already open stream. Its construction and destruction are
    // therefore part of the measured time.
    BenchClient client;
    feedInReads(bytes, [&](const char* d, size_t n) {
      if (korvane::kvx_feed(client.parser(), d, n) != 0) state.SkipWithError("parse failed");
    });
    benchmark::DoNotOptimize(client.calls);
  }
  // Items are stanzas only, while the byte count below includes the stream header.
  state.SetItemsProcessed(state.iterations() * kStanzas);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_StreamDispatch);

// iksemel hands over ownership of the node, so it is freed here to match what on_stream does.
// Returning IKS_OK keeps the parse going.
int libraryStreamHook(void* user, int, iks* node) {
  ++*static_cast<long*>(user);
  if (node) iks_delete(node);
  return IKS_OK;
}

// iksemel's own stream parser: the same element trees, handed to a hook that drops them.
void BM_IksemelStreamParse(benchmark::State& state) {
  const std::string& bytes = streamBytes();
  for (auto _ : state) {
    long nodes = 0;
    // The parser keeps the address of nodes for its hook, so it is deleted before nodes goes out
    // of scope.
    iksparser* prs = iks_stream_new(const_cast<char*>("jabber:client"), &nodes, libraryStreamHook);
    feedInReads(bytes, [&](const char* d, size_t n) {
      if (iks_parse(prs, d, n, 0) != IKS_OK) state.SkipWithError("parse failed");
    });
    iks_parser_delete(prs);
    benchmark::DoNotOptimize(nodes);
  }
  state.SetItemsProcessed(state.iterations() * kStanzas);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_IksemelStreamParse);

// Runs for opening, closing and self-closing tags alike, so the total is higher than the number of
// elements: a show element with text counts twice, an empty active element once.
int saxTag(void* user, char*, char**, int) {
  ++*static_cast<long*>(user);
  return IKS_OK;
}
// Ignores the text but keeps the cost of the text callbacks in the measurement.
int saxText(void*, char*, size_t) { return IKS_OK; }

// iksemel's SAX pass alone: no elements built.
void BM_IksemelSaxOnly(benchmark::State& state) {
  const std::string& bytes = streamBytes();
  for (auto _ : state) {
    long tags = 0;
    iksparser* prs = iks_sax_new(&tags, saxTag, saxText);
    feedInReads(bytes, [&](const char* d, size_t n) {
      if (iks_parse(prs, d, n, 0) != IKS_OK) state.SkipWithError("parse failed");
    });
    iks_parser_delete(prs);
    benchmark::DoNotOptimize(tags);
  }
  state.SetItemsProcessed(state.iterations() * kStanzas);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_IksemelSaxOnly);

}  // namespace
