// The stream client's file-transfer operations: forwarded to its signalling,
// made with the client on the process's transfer manager with the roster as
// the contact directory.
#include "engine/xmpp/FileTransferSignalling.h"
#include "engine/xmpp/JClient.h"
#include "engine/xmpp/RosterManager.h"

namespace korvane {

bool RosterContactDirectory::isContact(const std::string& bareJid) const { return mRoster.isJidInRoster(bareJid); }

std::vector<std::string> RosterContactDirectory::onlineResources(const std::string& bareJid) const {
  std::vector<std::string> resources;
  for (const PresenceItem& p : mRoster.knownResources(bareJid))
    if (!p.jid.resource.empty()) resources.push_back(p.jid.resource);
  return resources;
}

// At construction: the handlers are registered from then on. The process's
// manager reports to the primary agent's listeners at once, to another
// agent's once that agent uses file transfer.
void JClient::makeFileTransfer() {
  std::lock_guard<std::mutex> lock(mFileTransferMutex);
  if (mUserAgentId == 0 && mListeners) FileTransferManager::setEventListeners(mListeners, mUserAgentId);
  mContacts = std::make_unique<RosterContactDirectory>(*mRosterManager);
  mFileTransfer = std::make_unique<FileTransferSignalling>(*this, FileTransferManager::getInstance(), mContacts.get(),
                                                           mFileTransferProxy);
}

FileTransferSignalling& JClient::fileTransfer() {
  std::lock_guard<std::mutex> lock(mFileTransferMutex);
  if (!mFileTransferUsed) {
    mFileTransferUsed = true;
    FileTransferManager::setEventListeners(mListeners, mUserAgentId);
  }
  return *mFileTransfer;
}

bool JClient::initFileTransfer(const std::string& hostPort, const std::string& proxyIp,
                               const std::string& proxyPort, char* error) {
  return fileTransfer().initFileTransfer(hostPort, proxyIp, proxyPort, error);
}

bool JClient::startFileTransfer(char* error) { return fileTransfer().startFileTransfer(error); }

bool JClient::stopFileTransfer(char* error) { return fileTransfer().stopFileTransfer(error); }

bool JClient::initiateFileTransfer(char* idOut, int idOutLength, const std::string& userId,
                                   const std::string& filePath, const std::string& description, char* error,
                                   const std::string& toRealm) {
  return fileTransfer().initiateFileTransfer(idOut, idOutLength > 0 ? static_cast<unsigned>(idOutLength) : 0u, userId,
                                             filePath, description, error, toRealm);
}

bool JClient::acceptFileTransfer(const std::string& id, const std::string& fileName, char* error) {
  return fileTransfer().acceptFileTransfer(id, fileName, error);
}

bool JClient::rejectFileTransfer(const std::string& id, char* error) {
  return fileTransfer().rejectFileTransfer(id, error);
}

bool JClient::cancelFileTransfer(const std::string& id, char* error) {
  return fileTransfer().cancelFileTransfer(id, error);
}

}  // namespace korvane
