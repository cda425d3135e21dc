/*
 * Logs in with two iq exchanges: a query for the accepted fields, then the credentials. The reader
 * passes stanzas to handle(), which recognises a reply by the id stored when the request was sent
 * and moves the login on. A stored id is empty while no such request is open, and success or
 * failure is reported to the client.
 */
#include "engine/xmpp/NonSaslAuth.h"

#define VELTO_SUBSYSTEM "XMPP"
#include <cstring>

#include "base/Digest.h"
#include "base/Log.h"
#include "engine/xmpp/JClient.h"
#include "engine/xmpp/JabberUtils.h"

namespace korvane {

namespace {

constexpr const char* kAuthNs = "jabber:iq:auth";

// A missing attribute matches nothing, not even an empty value.
bool attrIs(iks* node, const char* name, const std::string& value) {
  const char* v = iks_find_attrib(node, name);
  return v && value == v;
}

void addText(iks* parent, const char* name, const std::string& text) {
  iks_insert_cdata(iks_insert(parent, name), text.c_str(), text.size());
}

}  // namespace

NonSaslAuth::NonSaslAuth(JClient* client, const std::string& streamId) : mClient(client), mStreamId(streamId) {}

void NonSaslAuth::doAuth() {
  mQueryId = mClient->getID();
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", "get");
  iks_insert_attrib(iq, "id", mQueryId.c_str());
  iks* query = iks_insert(iq, "query");
  iks_insert_attrib(query, "xmlns", kAuthNs);
  addText(query, "username", mClient->username());
  mClient->send(iq, true);
}

bool NonSaslAuth::handle(iks* node) {
  const char* name = iks_name(node);
  if (!name || std::strcmp(name, "iq") != 0) return false;
  // Without the check for an empty id, a reply carrying id="" would match a request that was never
  // sent.
  bool isQuery = !mQueryId.empty() && attrIs(node, "id", mQueryId);
  bool isAnswer = !mAnswerId.empty() && attrIs(node, "id", mAnswerId);
  if (!isQuery && !isAnswer) return false;
  if (attrIs(node, "type", "error")) {
    ErrLog(<< "NonSaslAuth: " << (isQuery ? "field query" : "login") << " refused");
    mClient->loginFailed(STATE_AUTH_FAILED);
    return true;
  }
  // A reply with our id but another type is swallowed, and the login keeps waiting.
  if (!attrIs(node, "type", "result")) return true;
  if (isAnswer) {
    // Cleared so that a repeated result is no longer taken for ours and cannot report the login
    // twice.
    mAnswerId.clear();
    mClient->loggedIn();
    return true;
  }
  mQueryId.clear();
  answer(iks_find(node, "query"));
  return true;
}

void NonSaslAuth::answer(iks* query) {
  // The digest wins when both fields are offered. It needs the stream id, so without one only the
  // password on a secure stream remains. A null query offers neither and fails the login.
  bool digest = query && iks_find(query, "digest") && !mStreamId.empty();
  bool password = !digest && query && iks_find(query, "password") && mClient->is_secure();
  if (!digest && !password) {
    ErrLog(<< "NonSaslAuth: no field this client may use (the password goes only over TLS)");
    mClient->loginFailed(STATE_NO_SUPPORTED_AUTH);
    return;
  }
  auto self = JabberUtils::parseJid(mClient->jid());
  mAnswerId = mClient->getID();
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", "set");
  iks_insert_attrib(iq, "id", mAnswerId.c_str());
  iks* q = iks_insert(iq, "query");
  iks_insert_attrib(q, "xmlns", kAuthNs);
  addText(q, "username", self->user);
  addText(q, "resource", self->resource);
  if (digest) {
    // The stream id goes in front of the password; the server hashes the same order, so swapping
    // them would fail the login.
    addText(q, "digest", base::sha1Hex(mStreamId + mClient->password()));
  } else {
    addText(q, "password", mClient->password());
  }
  mClient->send(iq, true);
}

}  // namespace korvane
