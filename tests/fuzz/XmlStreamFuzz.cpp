// Feeds arbitrary bytes, as a server would send them, to the XMPP client's XML
// stream in pieces whose sizes the input chooses, and routes every complete
// stanza through the client base's filter to handlers that read everything
// they are given, with the discovery responder answering and a DIGEST-MD5
// exchange under way. Checks that nothing reads or writes out of bounds,
// leaks, or hands a handler a text that is not a string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/xmpp/ClientBase.h"
#include "engine/xmpp/Disco.h"

namespace {

size_t touch(const char* text) { return text ? std::strlen(text) : 0; }
size_t touch(const iksid* id) {
  return id ? touch(id->user) + touch(id->server) + touch(id->resource) + touch(id->partial) + touch(id->full) : 0;
}

class FuzzClient : public korvane::ClientBase,
                   public korvane::IqHandler,
                   public korvane::MessageHandler,
                   public korvane::PresenceHandler,
                   public korvane::MucHandler,
                   public korvane::SubscriptionHandler {
 public:
  FuzzClient() : ClientBase("jabber:client", "alice", "pw", "127.0.0.1", 5222, "example.net") {
    registerIqHandler(this, "jabber:iq:roster");
    registerIqHandler(this, "velto_default_iq_no_xmlns");
    registerMessageHandler(this);
    registerPresenceHandler(this);
    registerMucHandler(this);
    registerSubscriptionHandler(this);
    trackID(this, "uid1", 1);
  }
  std::string username() override { return "alice"; }
  std::string jid() override { return "alice@example.net/desk"; }
  std::vector<korvane::KorvaneDNS::ipv4_addr> serverIpList() const override { return {}; }
  bool connectToServer(char*) override { return true; }
  bool getConnectionFd(int*, char*) override { return true; }

  void on_stream(int type, iks* node) override {
    if (type == korvane::KVX_NODE_NORMAL) dispatchStanza(node);
    if (node) {
      total += touch(iks_name(node));
      iks_delete(node);
    }
  }

  void handleIq(const char* tag, const char* xmlns, ikspak* p) override {
    total += touch(tag) + touch(xmlns) + touch(p->id) + touch(p->from);
  }
  void handleIqID(const char* id, ikspak* p, int) override { total += touch(id) + touch(p->from); }
  void handleMessage(iksid* from, korvane::kvx_subtype, const char* body, const char* stamp) override {
    total += touch(from) + touch(body) + touch(stamp);
  }
  void handleChatState(iksid* from, korvane::kvx_subtype, const char* state) override {
    total += touch(from) + touch(state);
  }
  void handlePresence(iksid* from, korvane::kvx_subtype, korvane::kvx_showtype show, const char* status,
                      const char* avatar, const char* node, const char* ver, const char* ext) override {
    if (show < korvane::KVX_SHOW_UNAVAILABLE || show > korvane::KVX_SHOW_DND) std::abort();
    total += touch(from) + touch(status) + touch(avatar) + touch(node) + touch(ver) + touch(ext);
  }
  void handleMuc(iksid* from, korvane::kvx_subtype, korvane::kvx_showtype, const char* jid, const char* nick,
                 const char* affiliation, const char* role, const char* code, const char* stamp) override {
    total += touch(from) + touch(jid) + touch(nick) + touch(affiliation) + touch(role) + touch(code) + touch(stamp);
  }
  void handleSubscription(iksid* from, korvane::kvx_subtype, const char* status) override {
    total += touch(from) + touch(status);
  }

  size_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 64;  // the server's bytes arrive in pieces of this size
  ++data;
  --size;
  FuzzClient client;
  korvane::Disco disco(&client);
  disco.setVersion("Velto", "1.0");
  korvane::kvx_set_server(client.parser(), "example.net");
  korvane::kvx_start_sasl(client.parser(), korvane::KVX_SASL_DIGEST_MD5, "alice", "pw");
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    if (korvane::kvx_feed(client.parser(), reinterpret_cast<const char*>(data) + at, n) != 0) break;
  }
  return 0;
}
