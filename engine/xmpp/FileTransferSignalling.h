#pragma once

#include <iksemel.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/xmpp/FileTransferManager.h"
#include "engine/xmpp/StanzaHandlers.h"

namespace korvane {

class JClient;

// Who the user knows: the roster answers it.
class ContactDirectory {
 public:
  virtual ~ContactDirectory() = default;
  virtual bool isContact(const std::string& bareJid) const = 0;
  // Online resources of a contact, in the order to offer them a file.
  virtual std::vector<std::string> onlineResources(const std::string& bareJid) const = 0;
};

class RosterManager;

// The directory a stream client's roster gives: its items are the contacts,
// its tracked presences the online resources (most recent first).
class RosterContactDirectory : public ContactDirectory {
 public:
  explicit RosterContactDirectory(const RosterManager& roster) : mRoster(roster) {}
  bool isContact(const std::string& bareJid) const override;
  std::vector<std::string> onlineResources(const std::string& bareJid) const override;

 private:
  const RosterManager& mRoster;
};

// The XMPP side of file transfer for one stream client: offers (XEP-0096),
// answers, refusals, cancels, and the SOCKS5 bytestream negotiation
// (XEP-0065) with the stream hosts, the proxy and its discovery. It registers
// the stream-initiation, bytestream and no-namespace iq handlers with the
// client and feeds the manager.
//
// Checks made here: an offer's name becomes a safe base name; an offer needs a
// full sender and the bytestream method; offers from outside the roster are
// marked; answers count only from the peer the iq went to and with its id;
// stream hosts only from the transfer's initiator, for a transfer the user
// accepted; the proxy's answers only from the proxy asked, with the id we sent.
// Connecting to stream hosts and the proxy runs on a thread of its own with a
// deadline, never on the reader.
//
// Public operations: any thread; true on failure with "code:text" in the
// 256-byte error buffer. Handlers: the client's reader thread. Destroy before
// the client.
class FileTransferSignalling {
 public:
  FileTransferSignalling(JClient& client, FileTransferManager& manager, const ContactDirectory* contacts = nullptr,
                         std::string fileTransferProxy = {}, int connectTimeoutMs = 10000);
  ~FileTransferSignalling();
  FileTransferSignalling(const FileTransferSignalling&) = delete;
  FileTransferSignalling& operator=(const FileTransferSignalling&) = delete;

  bool initFileTransfer(const std::string& hostPort, const std::string& proxyIp, const std::string& proxyPort,
                        char* error);
  // The own stream host (all addresses unless bindAddress).
  bool startFileTransfer(char* error, const std::string& bindAddress = {});
  bool stopFileTransfer(char* error);
  bool initiateFileTransfer(char* idOut, unsigned idOutLength, const std::string& userId,
                            const std::string& filePath, const std::string& description, char* error,
                            const std::string& toRealm);
  // Accepts into the path `fileName`, which must not exist yet.
  bool acceptFileTransfer(const std::string& id, const std::string& fileName, char* error);
  bool rejectFileTransfer(const std::string& id, char* error);
  bool cancelFileTransfer(const std::string& id, char* error);
  bool discoProxyIP(char* error);

  bool sendStreamHost(const std::shared_ptr<FileTransfer>& transfer);
  bool sendStreamHostUsed(const std::shared_ptr<FileTransfer>& transfer);
  bool activateBytestream(const std::shared_ptr<FileTransfer>& transfer);
  // Answers the peer's pending iq of this transfer with an error, if any.
  bool sendCancel(const std::shared_ptr<FileTransfer>& transfer);
  bool sendError(const std::string& to, const std::string& id, const char* type, const char* condition,
                 const char* code, const char* text = nullptr);

  // Stanzas (reader thread).
  void handleSi(ikspak* packet);
  void handleBytestream(ikspak* packet);
  void handleNoNamespace(ikspak* packet);

  // Waits for the connecting threads started so far; for orderly ends.
  void joinConnectors();

 private:
  class Handler;
  void handleError(ikspak* packet);
  void handleOffer(ikspak* packet, iks* si);
  void handleAccept(ikspak* packet, iks* si);
  void handleStreamHosts(ikspak* packet, iks* query);
  void handleStreamHostUsed(ikspak* packet, iks* used);
  void connectAsTarget(std::shared_ptr<FileTransfer> transfer);
  void connectToProxyAsInitiator(std::shared_ptr<FileTransfer> transfer);
  void startConnector(std::function<void()> work);
  bool connected(char* error) const;

  JClient& mClient;
  FileTransferManager& mManager;
  const ContactDirectory* mContacts;
  std::string mFileTransferProxy;
  int mConnectTimeoutMs;
  std::unique_ptr<Handler> mSi, mBytestreams, mNoNamespace;

  std::mutex mDiscoMutex;
  std::string mDiscoId, mDiscoJid;  // guarded by mDiscoMutex

  std::mutex mConnectorsMutex;
  std::list<std::thread> mConnectors;  // guarded by mConnectorsMutex
};

}  // namespace korvane
