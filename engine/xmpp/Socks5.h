#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// SOCKS5 (RFC 1928) as SOCKS5 bytestreams use it: no authentication, a
// CONNECT whose domain-name address is the hex SHA-1 of stream id, initiator
// and target, and port 0. Every read and write is bounded by a deadline, so a
// silent peer costs at most that long. Sockets stay the caller's.
// Results: 0 success, 1 failure. Any thread.
class Socks5Utils {
 public:
  static constexpr int kByteWaitMs = 2000;
  static constexpr size_t kRequestCapacity = 1024;

  // 40 lower-case hex characters.
  static std::string digest(std::string_view streamId, std::string_view initiator, std::string_view target);

  // Client side: greeting and method choice. Refused (0xFF): failure.
  static int s5bClientHandshake(int socket, int timeoutMs = kByteWaitMs);
  // Client side: connect request with the digest, then the reply (status 0).
  static int s5bClientHandshakeResponse(const std::string& streamId, const std::string& initiator,
                                        const std::string& target, int socket, int timeoutMs = kByteWaitMs);

  // Host side: reads greeting and connect request (the methods are not
  // examined; a bad greeting gets 0x05 0xFF). On success `address` holds the
  // requested domain-name address (empty for other address types).
  static int s5bServerHandshake(int socket, std::string* address, int timeoutMs = kByteWaitMs);
  // Host side: the reply, status 0 or 1, echoing the digest.
  static int s5bSendCmdReply(int socket, const std::string& address, uint8_t status, int timeoutMs = kByteWaitMs);

  // The wire forms, for tests and peers written here.
  static std::string connectRequest(const std::string& address);
  static std::string commandReply(const std::string& address, uint8_t status);

  // Bounded I/O on a blocking or non-blocking socket; 0 when all bytes moved
  // before the deadline.
  static int readExact(int socket, char* buffer, size_t length, int timeoutMs);
  static int writeAll(int socket, const char* data, size_t length, int timeoutMs);

 private:
  // A request or reply after its first five bytes; the address text or
  // failure. `isRequest` checks the command, else the status.
  static int readMessage(int socket, bool isRequest, std::string* address, int timeoutMs);
};

}  // namespace korvane
