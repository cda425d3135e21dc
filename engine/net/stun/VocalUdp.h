#pragma once

#include <cstdint>

namespace korvane::VocalUdp {

// The STUN client's UDP helpers. Addresses and ports are in host byte order.
// Thread-safe (no state); the socket stays the caller's.

// A UDP socket bound to port (0: the system picks) on localIp (0 or the
// 0x0100007F marker: any interface); -1 on failure.
int openPort(unsigned short port, unsigned int localIp, bool verbose);
// True when the whole datagram went to (toIp, toPort), or to the connected
// peer when toPort is 0.
bool sendMessage(int sock, const char* data, int size, unsigned int toIp, unsigned short toPort, bool verbose);
// One datagram within waitMs. *size: buffer size in, datagram size out (0 on
// failure). The byte behind the datagram is set to 0, so a datagram that
// fills the buffer is refused.
bool getMessage(int sock, char* data, int* size, unsigned int* fromIp, unsigned short* fromPort, bool verbose,
                int waitMs = 500);

}  // namespace korvane::VocalUdp
