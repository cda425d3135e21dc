/*
 * Negotiates SOCKS5 file transfers over XMPP in both roles and leaves moving the bytes to the
 * FileTransferManager. As initiator, our offer leads to the peer's accept, our stream host, the
 * peer naming the host it used, and then sending, with a proxy activation in between when a proxy
 * is in use. As target, the peer's offer waits for the local accept, then its stream hosts are
 * tried and the one reached is reported before receiving. Iq ids stored on the transfer tie the
 * steps together: one for the offer, an alternate one for the bytestream. Blocking connects run on
 * connector threads, joined on destruction.
 */
#include "engine/xmpp/FileTransferSignalling.h"

#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <limits>

#include "base/Random.h"
#include "engine/xmpp/JClient.h"
#include "engine/xmpp/StanzaTypes.h"

#define VELTO_SUBSYSTEM "XMPP"
#include "base/Log.h"

namespace korvane {
namespace {

constexpr const char* kSi = "http://jabber.org/protocol/si";
constexpr const char* kFileProfile = "http://jabber.org/protocol/si/profile/file-transfer";
constexpr const char* kFeatureNeg = "http://jabber.org/protocol/feature-neg";
constexpr const char* kData = "jabber:x:data";
constexpr const char* kBytestreams = "http://jabber.org/protocol/bytestreams";
constexpr const char* kStanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";
// A registration key, not a namespace written into a stanza here; handleNoNamespace is reached
// through it.
constexpr const char* kNoNamespaceKey = "velto_default_iq_no_xmlns";

std::string attr(iks* node, const char* name) {
  const char* v = node ? iks_find_attrib(node, name) : nullptr;
  return v ? v : "";
}

bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

std::string bareOf(const std::string& jid) { return jid.substr(0, jid.find('/')); }
// Splits at the first slash, so "a@b/c/d" gives "c/d", and a bare chat id gives an empty string,
// which callers use to tell that no resource is present.
std::string resourceOf(const std::string& jid) {
  auto slash = jid.find('/');
  return slash == std::string::npos ? std::string() : jid.substr(slash + 1);
}

// A non-null buffer must hold at least 256 bytes; longer text is cut and still terminated. The
// result has the form "30000:xmpp subsystem not connected".
void writeError(char* error, const char* code, const std::string& text) {
  if (!error) return;
  std::snprintf(error, 256, "%s:%s", code, text.c_str());
}

// The first child element with this name and namespace.
iks* child(iks* parent, const char* name, const char* ns = nullptr) {
  // A null parent yields null, so lookups can be nested without checking each level. Only direct
  // children are looked at.
  for (iks* c = parent ? iks_first_tag(parent) : nullptr; c; c = iks_next_tag(c))
    if (same(iks_name(c), name) && (!ns || same(iks_find_attrib(c, "xmlns"), ns))) return c;
  return nullptr;
}

// Whether a feature-negotiation element names the bytestream method: as an
// option of a form, or as the value of a submitted answer.
bool offersBytestreams(iks* si) {
  // Serves both directions: an offer lists its methods as option/value pairs, while an accept
  // carries the chosen method as a value directly under the field.
  iks* x = child(child(si, "feature", kFeatureNeg), "x", kData);
  for (iks* field = x ? iks_first_tag(x) : nullptr; field; field = iks_next_tag(field)) {
    if (!same(iks_name(field), "field") || attr(field, "var") != "stream-method") continue;
    for (iks* c = iks_first_tag(field); c; c = iks_next_tag(c)) {
      iks* value = same(iks_name(c), "option") ? child(c, "value") : same(iks_name(c), "value") ? c : nullptr;
      const char* text = value ? iks_cdata(iks_child(value)) : nullptr;
      if (same(text, kBytestreams)) return true;
    }
  }
  return false;
}

iks* newIq(const char* type, const std::string& to, const std::string& id) {
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", type);
  if (!to.empty()) iks_insert_attrib(iq, "to", to.c_str());
  iks_insert_attrib(iq, "id", id.c_str());
  return iq;
}

// The whole string must be a decimal number from 1 to 65535. "7777" passes; "", "0", "-1", "80x"
// and "65536" fail, the "80x" case because parsing stops before the end of the string.
bool validPort(const std::string& port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value > 0 && value < 65536;
}

}  // namespace

// Adapter between the client's iq callbacks and the owner's methods. One object exists per
// registered key, and its kind selects the method, so the owner need not look at the namespace
// string again. It keeps a plain reference and must not outlive the owner.
class FileTransferSignalling::Handler : public IqHandler {
 public:
  enum Kind { kSiKind, kBytestreamKind, kNoNamespaceKind };
  Handler(FileTransferSignalling& owner, Kind kind) : mOwner(owner), mKind(kind) {}
  void handleIq(const char* tag, const char* xmlns, ikspak* packet) override {
    DebugLog(<< "[called] (stream initiation) tag: " << (tag ? tag : "null") << " xmlns: "
             << (xmlns ? xmlns : "null") << " id: " << (packet && packet->id ? packet->id : "null"));
    if (!packet || !packet->x) return;
    switch (mKind) {
      case kSiKind: mOwner.handleSi(packet); break;
      case kBytestreamKind: mOwner.handleBytestream(packet); break;
      case kNoNamespaceKind: mOwner.handleNoNamespace(packet); break;
    }
  }
  // Answers are matched to transfers by the ids stored on them, so nothing is done here beyond
  // logging.
  void handleIqID(const char* id, ikspak*, int context) override {
    DebugLog(<< "[called] (stream initiation) id: " << (id ? id : "null") << " context: " << context);
  }

 private:
  FileTransferSignalling& mOwner;
  Kind mKind;
};

FileTransferSignalling::FileTransferSignalling(JClient& client, FileTransferManager& manager,
                                               const ContactDirectory* contacts, std::string fileTransferProxy,
                                               int connectTimeoutMs)
    : mClient(client),
      mManager(manager),
      mContacts(contacts),
      mFileTransferProxy(std::move(fileTransferProxy)),
      mConnectTimeoutMs(connectTimeoutMs),
      mSi(std::make_unique<Handler>(*this, Handler::kSiKind)),
      mBytestreams(std::make_unique<Handler>(*this, Handler::kBytestreamKind)),
      mNoNamespace(std::make_unique<Handler>(*this, Handler::kNoNamespaceKind)) {
  // The exact namespace: the client hands on every iq whose namespace begins with it.
  mClient.registerIqHandler(mSi.get(), kSi);
  mClient.registerIqHandler(mBytestreams.get(), kBytestreams);
  mClient.registerIqHandler(mNoNamespace.get(), kNoNamespaceKey);
}

// The handlers are unregistered before the threads are joined, so that later packets are not
// routed here to start another connector. The join is needed because connector threads use this
// object and the manager; it can last as long as the connect attempts still under way.
FileTransferSignalling::~FileTransferSignalling() {
  mClient.removeIqHandler(kSi);
  mClient.removeIqHandler(kBytestreams);
  mClient.removeIqHandler(kNoNamespaceKey);
  joinConnectors();
}

// The list is swapped out under the lock and joined outside it, so a slow connect does not hold
// the mutex that startConnector needs. It must not be called from a connector thread, which would
// then be joining itself.
void FileTransferSignalling::joinConnectors() {
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mConnectorsMutex);
    threads.swap(mConnectors);
  }
  for (auto& t : threads) t.join();
}

// Keeps the thread in the list until joinConnectors takes it, since destroying a std::thread that
// is still joinable ends the process.
void FileTransferSignalling::startConnector(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mConnectorsMutex);
  mConnectors.emplace_back(std::move(work));
}

// True means connected, the reverse of the calls built on it, which return true for failure.
bool FileTransferSignalling::connected(char* error) const {
  if (mClient.isConnected()) return true;
  writeError(error, "30000", "xmpp subsystem not connected");
  return false;
}

bool FileTransferSignalling::initFileTransfer(const std::string& hostPort, const std::string& proxyIp,
                                              const std::string& proxyPort, char* error) {
  // An explicit proxy address wins together with its port. Otherwise both come from the configured
  // "host:port" string: "relay:7777" gives "relay" and "7777", and a string without a colon gives
  // no proxy, which also switches proxy use off in the manager.
  std::string address = proxyIp, port = proxyPort;
  if (address.empty()) {
    auto colon = mFileTransferProxy.find(':');
    address = colon == std::string::npos ? "" : mFileTransferProxy.substr(0, colon);
    port = colon == std::string::npos ? "" : mFileTransferProxy.substr(colon + 1);
  }
  mManager.setHostPort(hostPort);
  mManager.setProxyIP(address);
  mManager.setProxyPort(port);
  mManager.setHostJID(mClient.jid());
  // Comes after setProxyIP because the query goes to the proxy's chat id, and that is the plain
  // address until the proxy has told us its own.
  return address.empty() ? false : discoProxyIP(error);
}

bool FileTransferSignalling::startFileTransfer(char* error, const std::string& bindAddress) {
  if (!mManager.startService(bindAddress)) {
    writeError(error, "33000", "could not listen on port " + mManager.getHostPort());
    return true;
  }
  return false;
}

bool FileTransferSignalling::stopFileTransfer(char*) {
  mManager.stopService();
  return false;
}

// Asks the proxy for its real address, port and chat id. The answer comes back through
// handleBytestream, so a false result means only that the query was handed to the client.
bool FileTransferSignalling::discoProxyIP(char* error) {
  if (!connected(error)) return true;
  const std::string id = "proxy" + base::Random::getRandomHex(8);
  const std::string jid = mManager.getProxyJID();
  {
    // Id and addressee are stored as a pair, and before the send, so that a quick answer already
    // finds what it is compared with.
    std::lock_guard<std::mutex> lock(mDiscoMutex);
    mDiscoId = id;
    mDiscoJid = jid;
  }
  iks* iq = newIq("get", jid, id);
  iks_insert_attrib(iks_insert(iq, "query"), "xmlns", kBytestreams);
  mClient.send(iq, true);
  return false;
}

// Offers a local file to a user. A chat id with a resource gets one offer; a bare one must be a
// contact with resources online, and each of them gets the offer. The stream id is the handle
// given back through idOut. Returns true on failure, in which case no offer has been sent.
bool FileTransferSignalling::initiateFileTransfer(char* idOut, unsigned idOutLength, const std::string& userId,
                                                  const std::string& filePath, const std::string& description,
                                                  char* error, const std::string& toRealm) {
  if (!connected(error)) return true;
  std::string user = userId, jid = userId;
  if (userId.find('@') == std::string::npos) jid = userId + "@" + mClient.realm();
  else user = userId.substr(0, userId.find('@'));
  std::vector<std::string> resources;
  // With a resource in the chat id the roster is not consulted, so such an offer can also go to
  // someone who is not a contact.
  const bool full = jid.find('/') != std::string::npos;
  if (!full) {
    if (!mContacts) {
      writeError(error, "33000", "invalid roster manager!");
      return true;
    }
    if (mContacts->isContact(jid)) resources = mContacts->onlineResources(jid);
    if (resources.empty()) {
      writeError(error, "30001", "No resource bound to jid");
      return true;
    }
  }
  struct stat st {};
  // Only a regular file has a size that can be announced in the offer; directories and pipes are
  // refused.
  if (stat(filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    writeError(error, "33000", "cannot read file: " + filePath);
    return true;
  }
  auto t = FileTransferManager::newFileTransfer();
  t->setFilePath(filePath);
  t->setFileSize(static_cast<uint64_t>(st.st_size));
  t->setUsername(user);
  t->setTargetJID(jid);
  t->setDescription(description);
  t->setInitiatorJID(mClient.jid());
  t->setSender(true);
  InfoLog(<< "[called] for user: " << user << " to_realm: " << toRealm << " file: " << t->getFileName());
  const std::string sid = base::Random::getRandomHex(8);
  t->setStreamID(sid);
  const std::string iqId = mClient.getID();
  t->setIqID(iqId);
  for (auto& r : resources) t->addTargetResource(r);
  if (full) t->addTargetResource(resourceOf(jid));
  // This entry is for our own use: once the peer reports that it used the proxy,
  // connectToProxyAsInitiator connects through the transfer's stream hosts. The peer is told of
  // the proxy separately, by sendStreamHost.
  if (mManager.useProxy()) {
    auto host = std::make_unique<StreamHost>();
    host->jid = mManager.getProxyJID();
    host->host = mManager.getProxyIP();
    host->port = mManager.getProxyPort();
    host->streamId = sid;
    host->isProxy = true;
    t->addStreamHost(std::move(host));
  }
  // The transfer is registered, and its stream id handed out, before anything is sent, so that a
  // quick answer finds it. A refusal leaves nothing to undo at the peer.
  if (mManager.initiatedFileTransfer(t)) {
    writeError(error, "33001", "could not initiate, max number of transfers reached");
    return true;
  }
  if (idOut && idOutLength > 0) {
    std::snprintf(idOut, idOutLength, "%s", sid.c_str());
  }
  // Builds a fresh stanza per addressee, since only the "to" differs. All copies share one iq id
  // and stream id, so an answer from any resource leads back to the same transfer.
  auto build = [&](const std::string& to) {
    iks* iq = newIq("set", to, iqId);
    iks* si = iks_insert(iq, "si");
    iks_insert_attrib(si, "xmlns", kSi);
    iks_insert_attrib(si, "profile", kFileProfile);
    iks_insert_attrib(si, "id", sid.c_str());
    iks* file = iks_insert(si, "file");
    iks_insert_attrib(file, "xmlns", kFileProfile);
    iks_insert_attrib(file, "size", std::to_string(st.st_size).c_str());
    iks_insert_attrib(file, "name", t->getFileName().c_str());
    iks_insert_cdata(iks_insert(file, "desc"), description.c_str(), description.size());
    iks* feature = iks_insert(si, "feature");
    iks_insert_attrib(feature, "xmlns", kFeatureNeg);
    iks* x = iks_insert(feature, "x");
    iks_insert_attrib(x, "xmlns", kData);
    iks_insert_attrib(x, "type", "form");
    iks* field = iks_insert(x, "field");
    iks_insert_attrib(field, "type", "list-single");
    iks_insert_attrib(field, "var", "stream-method");
    // A length of 0 makes iksemel measure the string itself.
    iks_insert_cdata(iks_insert(iks_insert(field, "option"), "value"), kBytestreams, 0);
    return iq;
  };
  if (full) {
    mClient.send(build(jid), true);
  } else {
    for (auto& r : resources) {
      DebugLog(<< "sending to: " << jid << "/" << r);
      mClient.send(build(jid + "/" + r), true);
    }
  }
  return false;
}

bool FileTransferSignalling::acceptFileTransfer(const std::string& id, const std::string& fileName, char* error) {
  InfoLog(<< "[called] for callid: " << id << " filename: " << fileName);
  if (!connected(error)) return true;
  auto t = mManager.getRequestFileTransfer(id, true);
  // The active lookup covers states 0 to 3, so the state is tested as well: an offer can be
  // answered only once, and a second accept ends here.
  if (!t || t->getState() != FT_OFFERED) {
    writeError(error, "33000", "could not find fileTransfer object sid: " + id);
    return true;
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // missing, and the transfer is not written through it.
  if (lstat(fileName.c_str(), &st) == 0) {
    writeError(error, "33000", "file exists: " + fileName);
    return true;
  }
  // The manager records the accept before the answer goes out. The initiator may send its stream
  // hosts at once, and handleStreamHosts turns them away unless the transfer is already in
  // FT_WAITING.
  if (mManager.acceptFileTransfer(t->getStreamID(), fileName)) {
    writeError(error, "33000", "could not find fileTransfer object sid: " + id);
    return true;
  }
  iks* iq = newIq("result", t->getInitiatorJID(), t->getIqID());
  // The offer's iq is answered by this result. Clearing it keeps a later cancel from answering the
  // same iq a second time with an error.
  t->setPendingPeerIq({});
  iks* si = iks_insert(iq, "si");
  iks_insert_attrib(si, "xmlns", kSi);
  iks* feature = iks_insert(si, "feature");
  iks_insert_attrib(feature, "xmlns", kFeatureNeg);
  iks* x = iks_insert(feature, "x");
  iks_insert_attrib(x, "xmlns", kData);
  iks_insert_attrib(x, "type", "submit");
  iks* field = iks_insert(x, "field");
  iks_insert_attrib(field, "var", "stream-method");
  iks_insert_cdata(iks_insert(field, "value"), kBytestreams, 0);
  mClient.send(iq, true);
  return false;
}

bool FileTransferSignalling::rejectFileTransfer(const std::string& id, char* error) {
  InfoLog(<< "[called] for id: " << id);
  if (!connected(error)) return true;
  auto t = mManager.getRequestFileTransfer(id, true);
  if (!t || t->getState() != FT_OFFERED) {
    writeError(error, "33000", "could not location cached fileTransfer object sid: " + id);
    return true;
  }
  // The peer is told first, then the pending id is cleared so that the iq gets a single answer,
  // and last the local state is ended.
  sendError(t->getInitiatorJID(), t->getIqID(), "cancel", "forbidden", "403", "Declined");
  t->setPendingPeerIq({});
  mManager.rejectFileTransfer(t->getStreamID());
  return false;
}

bool FileTransferSignalling::cancelFileTransfer(const std::string& id, char* error) {
  InfoLog(<< "[called] for id: " << id);
  if (!connected(error)) return true;
  // Active transfers are tried before ended ones, and incoming before outgoing. The key may be a
  // chat id that matches several transfers, and one still open should be found first. An id that
  // matches nothing is not reported as an error.
  auto t = mManager.getRequestFileTransfer(id, true);
  if (!t) t = mManager.getInitiatedFileTransfer(id, true);
  if (!t) t = mManager.getRequestFileTransfer(id, false);
  if (!t) t = mManager.getInitiatedFileTransfer(id, false);
  if (t) {
    sendCancel(t);
    mManager.cancelTransfer(t);
  }
  return false;
}

bool FileTransferSignalling::sendCancel(const std::shared_ptr<FileTransfer>& t) {
  // The peer learns of a cancel by the answer to its open iq, or by the
  // bytestream closing once bytes flow.
  const std::string pending = t->getPendingPeerIq();
  if (pending.empty()) return false;
  // Cleared before the error is sent, so that a repeated cancel has no open iq left to answer.
  t->setPendingPeerIq({});
  const std::string peer = t->isReceiver() ? t->getInitiatorJID() : t->getTargetJID();
  return sendError(peer, pending, "cancel", "not-acceptable", "406", "Cancelled");
}

// Answers the iq with the given id; an empty id is replaced by a fresh one. Returns true when
// there is no connection and false once the error is handed to the client. The code and text are
// left out when null.
bool FileTransferSignalling::sendError(const std::string& to, const std::string& id, const char* type,
                                       const char* condition, const char* code, const char* text) {
  if (!mClient.isConnected()) return true;
  iks* iq = newIq("error", to, id.empty() ? mClient.getID() : id);
  iks* err = iks_insert(iq, "error");
  iks_insert_attrib(err, "type", type);
  if (code) iks_insert_attrib(err, "code", code);
  iks_insert_attrib(iks_insert(err, condition), "xmlns", kStanzas);
  if (text) {
    iks* t = iks_insert(err, "text");
    iks_insert_attrib(t, "xmlns", kStanzas);
    iks_insert_cdata(t, text, 0);
  }
  mClient.send(iq, true);
  return false;
}

// Tells the target where to connect: the proxy alone when one is in use, otherwise our own host
// alone. The new iq id is stored as the alternate id before the send, because handleStreamHostUsed
// accepts only an answer carrying it.
bool FileTransferSignalling::sendStreamHost(const std::shared_ptr<FileTransfer>& t) {
  if (!mClient.isConnected()) return false;
  const std::string id = mClient.getID();
  DebugLog(<< "[called] for id: " << id);
  t->setAlternateIqID(id);
  iks* iq = newIq("set", t->getTargetJID(), id);
  iks* query = iks_insert(iq, "query");
  iks_insert_attrib(query, "xmlns", kBytestreams);
  iks_insert_attrib(query, "mode", "tcp");
  iks_insert_attrib(query, "sid", t->getStreamID().c_str());
  iks* host = iks_insert(query, "streamhost");
  if (mManager.useProxy()) {
    iks_insert_attrib(host, "port", mManager.getProxyPort().c_str());
    iks_insert_attrib(host, "host", mManager.getProxyIP().c_str());
    iks_insert_attrib(host, "jid", mManager.getProxyJID().c_str());
  } else {
    iks_insert_attrib(host, "port", mManager.getHostPort().c_str());
    iks_insert_attrib(host, "host", mManager.getHostIP().c_str());
    iks_insert_attrib(host, "jid", mClient.jid().c_str());
  }
  t->moveState(FT_OFFERED, FT_WAITING);
  mClient.send(iq, true);
  return false;
}

// Answers the initiator's bytestream iq, whose id handleStreamHosts stored as the alternate id.
// That iq is then no longer pending, so a later cancel shows only by the connection closing.
bool FileTransferSignalling::sendStreamHostUsed(const std::shared_ptr<FileTransfer>& t) {
  StreamHost* used = t->getStreamHostUsed();
  if (!mClient.isConnected() || !used) return false;
  iks* iq = newIq("result", t->getInitiatorJID(), t->getAlternateIqID());
  iks* query = iks_insert(iq, "query");
  iks_insert_attrib(query, "xmlns", kBytestreams);
  iks_insert_attrib(iks_insert(query, "streamhost-used"), "jid", used->jid.c_str());
  t->setPendingPeerIq({});
  mClient.send(iq, true);
  return false;
}

// Asks the proxy to join the two connections made for this stream id. The alternate id is
// overwritten, which is fine because the target has already answered the stream host iq; from here
// on it identifies the proxy's answer in handleNoNamespace or handleError.
bool FileTransferSignalling::activateBytestream(const std::shared_ptr<FileTransfer>& t) {
  if (!mClient.isConnected()) return true;
  if (!mManager.useProxy()) return false;
  const std::string id = mClient.getID();
  t->setAlternateIqID(id);
  iks* iq = newIq("set", mManager.getProxyJID(), id);
  iks* query = iks_insert(iq, "query");
  iks_insert_attrib(query, "xmlns", kBytestreams);
  iks_insert_attrib(query, "sid", t->getStreamID().c_str());
  const std::string target = t->getTargetJID();
  iks_insert_cdata(iks_insert(query, "activate"), target.c_str(), target.size());
  mClient.send(iq, true);
  return false;
}

void FileTransferSignalling::handleError(ikspak* packet) {
  const std::string id = packet->id ? packet->id : "";
  const std::string from = packet->from && packet->from->full ? packet->from->full : "";
  // An empty sender must stop here, as it would otherwise equal the proxy's chat id when none is
  // set.
  if (id.empty() || from.empty()) return;
  // The proxy refusing to activate.
  if (from == mManager.getProxyJID()) {
    auto t = mManager.getInitiatedFileTransfer(id, true);
    // The lookup also matches stream ids, offer iq ids and chat ids, so the alternate id is
    // compared again to be sure the error belongs to the activation.
    if (t && t->getAlternateIqID() == id) mManager.cancelTransfer(t, "proxy refused");
    return;
  }
  auto t = mManager.findByIqAndPeer(id, from);
  if (!t) {
    DebugLog(<< "error for no transfer of ours: " << id << " from " << from);
    return;
  }
  // An error to the offer itself while it is still open is a rejection; an error to any later step
  // ends the transfer as cancelled.
  if (!t->isReceiver() && t->getState() == FT_OFFERED && t->getIqID() == id) {
    mManager.rejectedFileTransfer(t->getStreamID());
    return;
  }
  mManager.cancelTransfer(t);
}

void FileTransferSignalling::handleSi(ikspak* packet) {
  const kvx_subtype type = kvx_subtype_of(packet);
  if (type == KVX_TYPE_ERROR) return handleError(packet);
  iks* si = child(packet->x, "si", kSi);
  if (!si) return;
  if (type == KVX_TYPE_SET) return handleOffer(packet, si);
  if (type == KVX_TYPE_RESULT) return handleAccept(packet, si);
}

// Turns a peer's offer into a registered incoming transfer. Nothing is answered on success: the iq
// stays open as the pending one until the local user accepts, rejects or cancels.
void FileTransferSignalling::handleOffer(ikspak* packet, iks* si) {
  const std::string from = packet->from && packet->from->full ? packet->from->full : "";
  const std::string id = packet->id ? packet->id : "";
  const std::string sid = attr(si, "id");
  iks* file = child(si, "file", kFileProfile);
  // Without a full sender address and an id no answer could be matched to the request, so it is
  // dropped silently. The later checks do answer with an error.
  if (from.empty() || resourceOf(from).empty() || id.empty()) {
    ErrLog(<< "invalid from jid");
    return;
  }
  if (attr(si, "profile") != kFileProfile || !file || sid.empty()) {
    sendError(from, id, "cancel", "bad-request", "400");
    return;
  }
  if (!offersBytestreams(si)) {
    DebugLog(<< "stream-method not handled");
    sendError(from, id, "cancel", "bad-request", "400", "no valid streams");
    return;
  }
  auto t = FileTransferManager::newFileTransfer();
  t->setIqID(id);
  t->setInitiatorJID(from);
  t->setTargetJID(mClient.jid());
  t->setFileName(FileTransfer::safeFileName(attr(file, "name")));
  const std::string size = attr(file, "size");
  uint64_t bytes = 0;
  // "1024" gives 1024. "-5" fails because an unsigned parse takes no sign, "12kb" because the end
  // is not reached, and 9223372036854775808 because it is one above the limit.
  auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), bytes);
  // Not a number, negative, or beyond what a file can hold: unknown, and the
  // stream is then read to its end.
  constexpr uint64_t kLargestFile = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!size.empty() && ec == std::errc() && end == size.data() + size.size() && bytes <= kLargestFile)
    t->setFileSize(bytes);
  iks* desc = child(file, "desc");
  if (desc && iks_cdata(iks_child(desc))) t->setDescription(iks_cdata(iks_child(desc)));
  t->setRangeSupported(child(file, "range") != nullptr);
  t->setReceiver(true);
  t->setStreamID(sid);
  t->setPendingPeerIq(id);
  t->setFromContact(mContacts && mContacts->isContact(bareOf(from)));
  // Registration fires the offer event, which carries the roster flag and the size, so the fields
  // above have to be set first. A taken key is refused in the same way as a full table.
  if (mManager.requestFileTransfer(t)) {
    ErrLog(<< "cannot accept file transfer, max number reached");
    sendError(from, id, "wait", "resource-constraint", "500");
  }
}

void FileTransferSignalling::handleAccept(ikspak* packet, iks* si) {
  const std::string from = packet->from && packet->from->full ? packet->from->full : "";
  const std::string id = packet->id ? packet->id : "";
  if (resourceOf(from).empty()) {
    ErrLog(<< "invalid from jid");
    return;
  }
  auto t = mManager.findByIqAndPeer(id, from);
  // Only the sender of an offer still open, matched on the offer's own iq id, may go on. When
  // several resources got the offer, a later accept fails the state test once the first has moved
  // it on.
  if (!t || t->isReceiver() || t->getIqID() != id || t->getState() != FT_OFFERED) {
    ErrLog(<< "could not accept file transfer, no open offer for iq " << id << " from " << from);
    return;
  }
  DebugLog(<< id << " other client has accepted!");
  if (!offersBytestreams(si)) {
    mManager.cancelTransfer(t, "no usable stream method");
    return;
  }
  // An offer to a bare chat id went to several resources; the one that answered is recorded before
  // sendStreamHost reads the target's address.
  if (t->getTargetJID().find('/') == std::string::npos) t->acceptedTargetResource(resourceOf(from));
  if (mManager.acceptedFileTransfer(t->getStreamID())) return;
  sendStreamHost(t);
}

void FileTransferSignalling::handleBytestream(ikspak* packet) {
  const kvx_subtype type = kvx_subtype_of(packet);
  if (type == KVX_TYPE_ERROR) return handleError(packet);
  iks* query = child(packet->x, "query", kBytestreams);
  if (!query) return;
  if (type == KVX_TYPE_SET) return handleStreamHosts(packet, query);
  if (type != KVX_TYPE_RESULT) return;
  if (iks* used = child(query, "streamhost-used")) return handleStreamHostUsed(packet, used);
  // The proxy's address: only the answer to our query, from the proxy asked.
  iks* host = child(query, "streamhost");
  const std::string from = packet->from && packet->from->full ? packet->from->full : "";
  std::string expectId, expectJid;
  {
    std::lock_guard<std::mutex> lock(mDiscoMutex);
    expectId = mDiscoId;
    expectJid = mDiscoJid;
  }
  // After a valid answer the stored id is empty, so a repeated result is ignored. An answer with a
  // missing field or a bad port leaves the id in place, and a later good one still counts.
  if (!host || expectId.empty() || !same(packet->id, expectId.c_str()) || from != expectJid) {
    DebugLog(<< "unexpected bytestream result from " << from);
    return;
  }
  const std::string h = attr(host, "host"), p = attr(host, "port"), j = attr(host, "jid");
  if (h.empty() || !validPort(p) || j.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mDiscoMutex);
    mDiscoId.clear();
  }
  mManager.setProxyIP(h);
  mManager.setProxyPort(p);
  mManager.setProxyJID(j);
}

// Takes the initiator's stream host list. The lookup uses the sender's full chat id with the
// stream id, so another party cannot supply hosts for it. The transfer must be accepted locally
// and still have no alternate id, which limits it to one list.
void FileTransferSignalling::handleStreamHosts(ikspak* packet, iks* query) {
  const std::string from = packet->from && packet->from->full ? packet->from->full : "";
  const std::string id = packet->id ? packet->id : "";
  const std::string sid = attr(query, "sid");
  auto t = mManager.findRequest(from, sid);
  if (!t || t->getState() != FT_WAITING || !t->getAlternateIqID().empty()) {
    sendError(from, id, "cancel", "item-not-found", "404");
    return;
  }
  const std::string mode = attr(query, "mode") == "udp" ? "udp" : "tcp";
  int added = 0;
  for (iks* c = iks_first_tag(query); c; c = iks_next_tag(c)) {
    if (!same(iks_name(c), "streamhost")) continue;
    auto host = std::make_unique<StreamHost>();
    host->jid = attr(c, "jid");
    host->host = attr(c, "host");
    host->port = attr(c, "port");
    host->mode = mode;
    host->streamId = sid;
    // The initiator itself, or a service (a proxy has no user part).
    if (host->host.empty() || !validPort(host->port) || host->jid.empty()) continue;
    if (host->jid != from && host->jid.find('@') != std::string::npos) continue;
    host->isProxy = host->jid == mManager.getProxyJID();
    if (t->addStreamHost(std::move(host)) == 0) ++added;
  }
  // The alternate id is what sendStreamHostUsed answers; the pending id is what an error answers.
  // Both are set before the empty-list case below, where sendCancel needs the pending one.
  t->setAlternateIqID(id);
  t->setPendingPeerIq(id);
  if (added == 0) {
    sendCancel(t);
    mManager.cancelTransfer(t, "no usable stream host");
    return;
  }
  // Connecting can block for the timeout of each host in turn, so it leaves the packet handler.
  // The lambda's copy of the pointer keeps the transfer alive meanwhile.
  startConnector([this, t] { connectAsTarget(t); });
}

void FileTransferSignalling::connectAsTarget(std::shared_ptr<FileTransfer> t) {
  // A return of 0 can also mean there were no hosts to try, hence the second test.
  if (mManager.connectToStreamHost(t, mConnectTimeoutMs) != 0 || !t->getStreamHostUsed()) {
    // The transfer was ended during the connect, so no second answer or event is produced.
    if (t->isFinal()) return;
    sendError(t->getInitiatorJID(), t->getPendingPeerIq(), "cancel", "item-not-found", "404");
    t->setPendingPeerIq({});
    mManager.cancelTransfer(t, "no stream host reached");
    return;
  }
  // The initiator starts its side only after this report, so it goes out before receiving begins.
  sendStreamHostUsed(t);
  mManager.recvFromStreamHost(t, t->getStreamHostUsed());
}

void FileTransferSignalling::handleStreamHostUsed(ikspak* packet, iks* used) {
  const std::string from = packet->from && packet->from->full ? packet->from->full : "";
  const std::string id = packet->id ? packet->id : "";
  auto t = mManager.findByIqAndPeer(id, from);
  if (!t || t->isReceiver() || t->getAlternateIqID() != id) return;
  const std::string jid = attr(used, "jid");
  // Via the proxy we still have to connect ourselves. Via our own host the target has already
  // connected to our server, so sending can start at once; startDirectSend runs only when the chat
  // id named is ours, and a nonzero result cancels like an unknown host.
  if (mManager.useProxy() && jid == mManager.getProxyJID()) {
    startConnector([this, t] { connectToProxyAsInitiator(t); });
  } else if (jid != mClient.jid() || mManager.startDirectSend(t)) {
    mManager.cancelTransfer(t, "unknown stream host used");
  }
}

void FileTransferSignalling::connectToProxyAsInitiator(std::shared_ptr<FileTransfer> t) {
  if (mManager.connectToStreamHost(t, mConnectTimeoutMs) != 0 || !t->getStreamHostUsed()) {
    mManager.cancelTransfer(t, "proxy not reached");
    return;
  }
  // Sending does not start here: it waits for the proxy's confirmation, which handleNoNamespace
  // receives.
  activateBytestream(t);
}

void FileTransferSignalling::handleNoNamespace(ikspak* packet) {
  const kvx_subtype type = kvx_subtype_of(packet);
  if (type == KVX_TYPE_ERROR) return handleError(packet);
  if (type != KVX_TYPE_RESULT || !packet->id) return;
  // The proxy confirming the activation we asked for.
  const std::string from = packet->from && packet->from->full ? packet->from->full : "";
  if (from.empty() || from != mManager.getProxyJID()) return;
  auto t = mManager.getInitiatedFileTransfer(packet->id, true);
  if (!t || t->getAlternateIqID() != packet->id) return;
  StreamHost* host = t->getStreamHostUsed();
  if (!host || !host->isProxy || host->socket < 0) return;
  int fd = host->socket;
  // The sending thread takes over the socket and closes it, so the host entry gives it up first. A
  // repeated confirmation then finds -1 and cannot start a second send.
  host->socket = -1;
  mManager.sendFromStreamHost(fd, t);
}

}  // namespace korvane
