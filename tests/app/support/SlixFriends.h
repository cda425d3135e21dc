#pragma once

// Slixmpp peers on a test's prosody as the application's tests use them: a
// user's resource, and a user made alice's friend from another of her
// resources. Test thread only.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"

namespace velto::slixfriends {

// `user`'s resource on `prosody`, available when `available` (prosody hands
// presence and subscriptions only to available resources). A failed start
// fails the test.
inline std::unique_ptr<testbed::SlixPeer> peer(const testbed::ProsodyServer& prosody, const std::string& user,
                                               const std::string& resource, const std::string& secret,
                                               bool available = true) {
  auto p = std::make_unique<testbed::SlixPeer>();
  EXPECT_TRUE(p->start(user + "@" + prosody.realm() + "/" + resource, secret, prosody.port(), prosody.caFile()))
      << p->error();
  if (available) p->send("<presence/>");
  return p;
}

// alice's roster, set from `aliceOther` (another resource of hers), holds
// `user` as <item jid='…' `attributes`>`children`</item>; each is then
// subscribed to the other.
inline void befriend(testbed::SlixPeer& aliceOther, testbed::SlixPeer& friendPeer, const std::string& realm,
                     const std::string& user, const std::string& attributes = {}, const std::string& children = {}) {
  const std::string jid = user + "@" + realm;
  const std::string alice = "alice@" + realm;
  aliceOther.send("<iq type='set' id='r-" + user + "'><query xmlns='jabber:iq:roster'><item jid='" + jid + "'" +
                  (attributes.empty() ? std::string() : " " + attributes) + ">" + children + "</item></query></iq>");
  aliceOther.send("<presence to='" + jid + "' type='subscribe'/>");
  ASSERT_NE(friendPeer.waitFor({"type=\"subscribe\"", alice}), "");
  friendPeer.send("<presence to='" + alice + "' type='subscribed'/>");
  friendPeer.send("<presence to='" + alice + "' type='subscribe'/>");
  ASSERT_NE(aliceOther.waitFor({"type=\"subscribe\"", jid}), "");
  aliceOther.send("<presence to='" + jid + "' type='subscribed'/>");
  ASSERT_NE(aliceOther.waitFor({"subscription=\"both\"", jid}), "");
}

}  // namespace velto::slixfriends
