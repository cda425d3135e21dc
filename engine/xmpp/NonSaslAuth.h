#pragma once

#include <iksemel.h>

#include <string>

namespace korvane {

class JClient;

// The older iq login (jabber:iq:auth): asks the server which fields it takes,
// answers with the SHA-1 digest of stream id and password, or with the
// password itself on a secure stream only, and ends the login either way.
// Replies are matched by the exact ids of the two requests it sent.
// Owned by the client; reader thread only.
class NonSaslAuth {
 public:
  // client must outlive this object.
  NonSaslAuth(JClient* client, const std::string& streamId);

  // Sends the fields query.
  void doAuth();
  // True when node is the reply to one of our requests; it is then handled.
  bool handle(iks* node);

 private:
  void answer(iks* query);

  JClient* mClient;
  std::string mStreamId;
  std::string mQueryId;
  std::string mAnswerId;
};

}  // namespace korvane
