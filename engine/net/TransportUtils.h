#pragma once

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/net/KorvaneDNS.h"

namespace korvane {

class CKorvaneAPI;

// Socket helpers every network part of the engine uses: waits, sends and receives
// with time-outs, byte/line/framed-packet reads from stream sockets, UDP and TCP
// open/listen/accept, TCP connections direct or through an HTTPS proxy tunnel,
// host-and-port texts, the primary interface address and a reachability check.
//
// Static operations only; any thread may call any of them at the same time. The
// proxy and reachability settings are process-wide, each read or written under
// one settings lock; getters return copies. Operations that take a char* error
// buffer write at most 255 characters and a NUL into it (callers give 256 bytes),
// and return true on failure.
class TransportUtils {
 public:
  // Reads one engine property: true on failure, as the engine's property table does.
  using PropertyReader = std::function<bool(const char* key, char* value, unsigned size, char* err)>;

  static bool closeSocket(int socket, char* err);
  // select() retried after EINTR with the original time-out. Descriptors must be
  // below FD_SETSIZE; other waits in this class use poll() and have no such limit.
  static int Select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, timeval* timeout, char* err);

  // True when the system has a route to the reachability host; sends nothing (no
  // DNS either: a name not in the hosts file counts as routed when a default route
  // is up).
  static bool isNetworkAlive();
  static void setReachabilityHost(const std::string& host);
  static std::string reachabilityHost();

  // Waits up to 10 s for writability, then one sendto(); *sent is its result
  // (0 when the wait timed out, -1 when sendto failed).
  static bool sendToBuffer(int socket, sockaddr_in* to, int toLength, const void* data, long length, long* sent,
                           char* err);
  // Waits for writability (timeout, 1 s when null), then one send(); a short send
  // shows in *sent. *sent is left as given when the wait times out.
  static bool sendBuffer(int socket, const char* data, long length, long* sent, char* err, timeval* timeout = nullptr);
  // Sends all of a frame before the deadline or fails: a stream link whose frame
  // went out in part is out of step and must be treated as failed. *written (when
  // given) is what went out; errno is ETIMEDOUT after a time-out, else the failed
  // send's (EPIPE, ECONNRESET: the link is gone). Nothing written and a time-out
  // leave the link in step (stalled, not broken).
  static bool sendFrame(int socket, const char* data, long length, char* err, int timeoutMs = 1000,
                        long* written = nullptr);

  // One recv() of up to size bytes after a wait; the count, or 0/-1 with *failed set.
  static int readChars(int socket, char* buffer, int size, bool* failed, char* err, timeval* timeout);
  static int readChar(int socket, char* byte, bool* failed, char* err, timeval* timeout);
  // Up to and including '\n', 5 s per byte; buffer holds capacity + 1 bytes.
  static bool readLine(int socket, char* buffer, int capacity, int* count, char* err);
  // One framed packet (eight length digits, a separator, the payload); fails when
  // the link stalls for 3 s. raw holds limit + 1 bytes, payload limit - 8.
  static bool readPacket(int socket, char* payload, int* payloadLength, char* raw, int* rawLength, int limit, char* err);
  // Optional 2 s wait (0 when nothing came), then one recvfrom().
  static int recvFrom(int socket, char* buffer, int size, sockaddr* from, socklen_t* fromLength, bool wait);
  static void LogSocketRecvError(int socket);

  // A non-blocking UDP socket, bound to the port when `bind`. Buffer sizes of 0 or
  // less take the burst sizes below (failures to set them are ignored).
  static bool openUdpConn(unsigned short port, bool unused, int sendBufferSize, int receiveBufferSize, int* socket,
                          char* err, bool bind);
  static constexpr int kUdpReceiveBufferBytes = 1 << 20;
  static constexpr int kUdpSendBufferBytes = 256 << 10;
  static bool createListeningSocket(const char* address, unsigned short port, bool noDelay, int sendBufferSize,
                                    int receiveBufferSize, bool nonBlocking, int* socket, char* err);
  // Blocks until a connection arrives; the new socket, or -1.
  static int acceptTcpConn(int listeningSocket, char* err);

  static bool parseIpAddrPortString(const char* text, char* host, unsigned int size, long* port);
  // Dotted IPv4 address the servers are reached from: the local address the
  // kernel picks toward destHost (a dotted IPv4 address; no packet is sent),
  // else that of the interface that carries the default route. True (with a
  // text in err) and address untouched when there is none.
  static bool getPlatformPrimaryInterface(char* address, int addressSize, char* err, int errSize,
                                          const char* destHost = nullptr, long destPort = 0);

  // Connects, through the HTTPS proxy when one is configured (falling back to a
  // direct connection when the tunnel fails). A non-blocking connect is waited
  // for up to connectWaitMs.
  static constexpr int kConnectWaitMs = 30000;
  static bool openTcpConn(sockaddr_in addr, bool noDelay, int sendBufferSize, int receiveBufferSize, bool nonBlocking,
                          int* socket, char* err, int connectWaitMs = kConnectWaitMs);
  static bool openTcpConn(const char* host, unsigned short port, bool noDelay, int sendBufferSize,
                          int receiveBufferSize, bool nonBlocking, int* socket, char* err);
  // Tries the list in order; `chosen` is left on the address that connected.
  static bool openTcpConn(std::vector<KorvaneDNS::ipv4_addr>& list,
                          std::vector<KorvaneDNS::ipv4_addr>::iterator& chosen, bool noDelay, int sendBufferSize,
                          int receiveBufferSize, bool nonBlocking, int* socket, char* err);

  // Proxy settings, kept for the process.
  static void setSipApiCallBack(CKorvaneAPI* api);
  // Where checkProxySettings reads properties; setSipApiCallBack installs the engine's.
  static void setPropertyReader(PropertyReader reader);
  static void setHttpProxyServerInUse(bool inUse);
  static void setHttpsProxyServerInUse(bool inUse);
  static bool isHttpsProxyServerInUse();
  static void setHttpProxyServer(const std::string& server);
  static void setHttpsProxyServer(const std::string& server);
  static void setHttpProxyServerAuth(const std::string& auth);
  static void setHttpsProxyServerAuth(const std::string& auth);
  static std::string getHttpsProxyServer();
  static std::string getHttpsProxyAuthentication();
  static void checkProxySettings();
  // "Proxy-Authorization: Basic <base64 of credentials>" into out (4096 bytes).
  static bool getBasicHttpAuth(char* out, const std::string& credentials);
  // Opens a CONNECT tunnel to destIp:destPort on *socket, answering one Basic or
  // Digest challenge with the configured credentials; closes it on failure
  // unless keepSocket.
  static bool httpsProxyConnOpen(const char* destIp, unsigned short destPort, int* socket, char* err,
                                 bool keepSocket);
};

// Decimal text of value in at most size - 1 characters and a NUL. A value whose
// text does not fit gives the empty text (never a cut-off number). Returns buffer.
char* itoa(int value, char* buffer, int size);
char* ltoa(long value, char* buffer, int size);
// Buffer sizes that hold every value.
inline constexpr int kIntTextSize = 12;
inline constexpr int kLongTextSize = 21;

}  // namespace korvane
