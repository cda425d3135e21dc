// The XMPP user agent's file-transfer operations: each checks that the agent
// has a client and hands the call to it (the client's signalling keeps its
// own state under its own locks).
#include "engine/xmpp/JClient.h"
#include "engine/xmpp/XMPPUserAgent.h"


namespace korvane {

bool XMPPUserAgent::initFileTransfer(const std::string& hostPort, const std::string& proxyIp,
                                     const std::string& proxyPort, char* err) {
  return withClient("initFileTransfer(): ", err, false,
                    [&](JClient& c) { return c.initFileTransfer(hostPort, proxyIp, proxyPort, err); });
}

bool XMPPUserAgent::startFileTransfer(char* err) {
  return withClient("startFileTransfer(): ", err, false, [&](JClient& c) { return c.startFileTransfer(err); });
}

bool XMPPUserAgent::stopFileTransfer(char* err) {
  return withClient("stopFileTransfer(): ", err, false, [&](JClient& c) { return c.stopFileTransfer(err); });
}

bool XMPPUserAgent::initiateFileTransfer(char* idOut, int idOutLength, const std::string& user,
                                         const std::string& filePath, const std::string& description, char* err,
                                         const std::string& domain) {
  // A user named without a domain is one of the given domain, else of the realm.
  const std::string target = user.find('@') == std::string::npos && !domain.empty() ? user + "@" + domain : user;
  return withClient("initiateFileTransfer(): ", err, false, [&](JClient& c) {
    return c.initiateFileTransfer(idOut, idOutLength, target, filePath, description, err, domain);
  });
}

bool XMPPUserAgent::acceptFileTransfer(const std::string& id, const std::string& savePath, char* err) {
  return withClient("acceptFileTransfer(): ", err, false,
                    [&](JClient& c) { return c.acceptFileTransfer(id, savePath, err); });
}

bool XMPPUserAgent::rejectFileTransfer(const std::string& id, char* err) {
  return withClient("rejectFileTransfer(): ", err, false, [&](JClient& c) { return c.rejectFileTransfer(id, err); });
}

bool XMPPUserAgent::cancelFileTransfer(const std::string& id, char* err) {
  return withClient("cancelFileTransfer(): ", err, false, [&](JClient& c) { return c.cancelFileTransfer(id, err); });
}

}  // namespace korvane
