#pragma once

#include <iksemel.h>

#include <string>

#include "engine/xmpp/XmlStream.h"

// Object wrapper of the XML stream that the stream client base derives from.
namespace Iksemel {

// Holds a stream parser handle; deletes it (resetting the stream) when owned.
class Parser {
 public:
  Parser() = default;
  virtual ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  void init(iksparser* handle);
  iksparser* handle() const { return mHandle; }

 private:
  iksparser* mHandle = nullptr;
  bool mOwned = false;
};

// An empty element whose pool holds data that lives as long as the stream
// (parsed chat ids of the client).
class Tree {
 public:
  Tree();
  virtual ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  ikstack* get_stack() const;

 private:
  iks* mNode;
};

// The XML stream as an object: on_stream gets every node the parser completes
// and on_log every text read or written (after set_log_hook), both on the
// reader thread except on_log of sends, which runs on the sending thread.
// Threads as in XmlStream.h: recv on one reader thread; send/send_raw from any
// thread; connect/disconnect/setTlsSettings by the owner while no reader runs.
class Stream : public Parser, public Tree {
 public:
  explicit Stream(const std::string& nameSpace);
  ~Stream() override;

  // The node is the callee's: the base deletes it.
  virtual void on_stream(int type, iks* node);
  virtual void on_log(const char* data, unsigned long size, int incoming);

  void set_log_hook();
  void setTlsSettings(const korvane::StreamTlsSettings& settings);

  int connect(int fd);
  int send(iks* node);
  int send_raw(const char* text);
  // Sends the stream header to `realm`; the first realm given becomes the
  // stream's server name (TLS host name, DIGEST-MD5 realm and digest-uri).
  int header(const std::string& server, const std::string& realm);
  int start_tls();
  // `realm` has no effect: DIGEST-MD5 takes the challenge's realm or the server name.
  int start_sasl(korvane::kvx_sasltype type, const std::string& username, const std::string& password,
                 const std::string& realm);
  bool is_secure() const;
  int recv(int timeoutSeconds, int wakeFd = 0);
  void disconnect();
};

}  // namespace Iksemel
