#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/xmpp/XmlStream.h"

namespace korvane::testing {

// What a stream hook saw: node type and the element as text ("" for none).
struct Seen {
  int type;
  std::string xml;
  bool operator==(const Seen&) const = default;
  friend void PrintTo(const Seen& s, std::ostream* os) { *os << "{" << s.type << ", " << s.xml << "}"; }
};

// A stream over the C functions that records every node it is given.
struct StreamRecorder {
  std::vector<Seen> seen;
  std::mutex logMutex;  // the log hook runs on sending threads too
  std::vector<std::string> sentLog, readLog;  // guarded by logMutex
  iksparser* prs;

  explicit StreamRecorder(const char* ns = "jabber:client") : prs(kvx_stream_new(ns, this, hook)) {
    kvx_set_log_hook(prs, logHook);
  }
  ~StreamRecorder() { kvx_stream_delete(prs); }
  StreamRecorder(const StreamRecorder&) = delete;
  StreamRecorder& operator=(const StreamRecorder&) = delete;

  static int hook(void* user, int type, iks* node) {
    auto* self = static_cast<StreamRecorder*>(user);
    self->seen.push_back({type, node ? iks_string(iks_stack(node), node) : ""});
    if (node) iks_delete(node);
    return 0;
  }
  static void logHook(void* user, const char* data, size_t size, int incoming) {
    auto* self = static_cast<StreamRecorder*>(user);
    std::lock_guard<std::mutex> lock(self->logMutex);
    (incoming ? self->readLog : self->sentLog).emplace_back(data, size);
  }
};

// A connected socket pair: the stream gets one end, the test plays the peer on the other.
struct SocketPair {
  int stream = -1, peer = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      stream = fds[0];
      peer = fds[1];
    }
  }
  ~SocketPair() {
    if (peer >= 0) ::close(peer);
  }
  // What the stream has written so far (non-blocking read).
  std::string drain() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  bool write(const std::string& text) const {
    return ::send(peer, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
};

}  // namespace korvane::testing
