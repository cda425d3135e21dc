/*
 * Puts a class interface over the kvx_ stream functions. The Stream constructor passes its own
 * address as the user pointer, and the two free callbacks cast it back to reach on_stream and
 * on_log. Calls in the other direction mostly pass the handle and arguments straight on.
 */
#include "engine/xmpp/StreamWrapper.h"

#define VELTO_SUBSYSTEM "XMPP"
#include "base/Log.h"

namespace Iksemel {

namespace {

// The receiver of a node must delete it: on_stream when there is a user, otherwise this function.
int onStream(void* user, int type, iks* node) {
  if (user) {
    static_cast<Stream*>(user)->on_stream(type, node);
  } else if (node) {
    iks_delete(node);
  }
  return 0;  // nothing a handler does makes the parse fail
}

void onLog(void* user, const char* data, size_t size, int incoming) {
  if (user) static_cast<Stream*>(user)->on_log(data, size, incoming);
}

}  // namespace

Parser::~Parser() {
  if (mOwned && mHandle) korvane::kvx_stream_delete(mHandle);
}

// Takes ownership, so ~Parser deletes the handle. An earlier handle is not released here, so call
// it once per object.
void Parser::init(iksparser* handle) {
  mHandle = handle;
  mOwned = true;
}

// The node is there for its pool. Memory taken from get_stack() lives until ~Tree deletes the
// node, and get_stack() is null if the node could not be made.
Tree::Tree() : mNode(iks_new("")) {}

Tree::~Tree() {
  if (mNode) iks_delete(mNode);
}

ikstack* Tree::get_stack() const { return mNode ? iks_stack(mNode) : nullptr; }

Stream::Stream(const std::string& nameSpace) {
  init(korvane::kvx_stream_new(nameSpace.c_str(), this, onStream));
}

Stream::~Stream() {
  DebugLog(<< "closing stream ...");
  disconnect();
}

// Default handler: it owns the node and frees it. A replacement takes on the same duty.
void Stream::on_stream(int, iks* node) {
  if (node) iks_delete(node);
}

void Stream::on_log(const char*, unsigned long, int) {}

void Stream::set_log_hook() { korvane::kvx_set_log_hook(handle(), onLog); }

void Stream::setTlsSettings(const korvane::StreamTlsSettings& settings) {
  korvane::kvx_set_tls_settings(handle(), settings);
}

int Stream::connect(int fd) {
  if (!handle()) {
    ErrLog(<< "prs pointer is NULL!");
    return 1;
  }
  return korvane::kvx_connect_fd(handle(), fd);
}

int Stream::send(iks* node) { return korvane::kvx_send(handle(), node); }

int Stream::send_raw(const char* text) { return korvane::kvx_send_raw(handle(), text); }

// The realm is what goes to the stream and into the header, while server appears only in the log
// line. The name is set before the header is sent.
int Stream::header(const std::string& server, const std::string& realm) {
  DebugLog(<< "[ called ] for server: " << server << " realm: " << realm);
  korvane::kvx_set_server(handle(), realm.c_str());
  return korvane::kvx_send_header(handle(), realm.c_str());
}

int Stream::start_tls() { return korvane::kvx_start_tls(handle()); }

int Stream::start_sasl(korvane::kvx_sasltype type, const std::string& username, const std::string& password,
                       const std::string&) {
  return korvane::kvx_start_sasl(handle(), type, username.c_str(), password.c_str());
}

bool Stream::is_secure() const { return korvane::kvx_is_secure(handle()); }

int Stream::recv(int timeoutSeconds, int wakeFd) { return korvane::kvx_recv(handle(), timeoutSeconds, wakeFd); }

void Stream::disconnect() { korvane::kvx_disconnect(handle()); }

}  // namespace Iksemel
