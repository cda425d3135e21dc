/*
 * Scripts the media connections, their pool and the codec tables that SDP building needs, so that
 * offers and answers can be built and checked in memory. A pool owns the connections a test adds,
 * lends them in the order they were added, and counts loans and returns. A connection answers an
 * address request from fields the test has set beforehand and records how it was asked. The
 * overrides that return bool use true for failure and write the reason through setCallErr, and a
 * pool that has run out returns null instead.
 */
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/calls/CodecSelection.h"
#include "engine/calls/CodecTables.h"
#include "engine/calls/MediaConnection.h"

namespace korvane::testing {

// A media connection whose public address is scripted: `failuresLeft` asks
// fail first (reporting TCP needed when `tcpNeeded`), then it answers.
class FakeMediaConnection : public MediaConnection {
 public:
  FakeMediaConnection(std::string id, Protocol protocol, std::string address, unsigned port)
      : mId(std::move(id)), mProtocol(protocol), mAddress(std::move(address)), mPort(port) {}
  std::string id() const override { return mId; }
  Protocol protocol() const override { return mProtocol; }
  // With failuresLeft at 2, the first two asks return true, the third fills in the address, and
  // asks ends at 3. A failed ask writes nothing to out except tcpNeeded.
  bool getPubliclyAddressableIpAddressPortPair(PublicAddress& out, char* err, bool forceRelay) override {
    ++asks;
    lastForceRelay = forceRelay;
    if (failuresLeft > 0) {
      --failuresLeft;
      out.tcpNeeded = tcpNeeded;
      setCallErr(err, "stun over udp failed to resolve a mapped address");
      return true;
    }
    out.address = forceRelay ? relayAddress : mAddress;
    out.rtpPort = mPort;
    // RTCP takes the port after RTP: 40000 gives 40001.
    out.rtcpPort = mPort + 1;
    out.overRelay = forceRelay || mProtocol == kZavTcp;
    // A relayed address is by nature not the connection's own, so it counts as natted even when
    // the test left natted false.
    out.natted = natted || out.overRelay;
    return false;
  }
  bool setSendCodec(const CodecSelection& selection, char*) override {
    sendCodec = std::make_unique<CodecSelection>(selection);
    return false;
  }

  int asks = 0;
  int failuresLeft = 0;
  bool tcpNeeded = false;
  bool natted = false;  // behind NAT: its public address is not its own
  bool lastForceRelay = false;
  std::string relayAddress = "127.0.0.9";
  std::unique_ptr<CodecSelection> sendCodec;

 private:
  std::string mId;
  Protocol mProtocol;
  std::string mAddress;
  unsigned mPort;
};

// Lends its connections in order; counts what is out.
class FakeConnectionPool : public MediaConnectionPool {
 public:
  // The reference stays good when more connections are added, because the vector moves the
  // unique_ptrs and not the connections. Ids count up from "udp0".
  FakeMediaConnection& addUdp(std::string address = "127.0.0.1", unsigned port = 40000) {
    udp.push_back(std::make_unique<FakeMediaConnection>("udp" + std::to_string(udp.size()), MediaConnection::kUdp,
                                                        std::move(address), port));
    return *udp.back();
  }
  FakeMediaConnection& addTcp(std::string address = "127.0.0.2", unsigned port = 41000) {
    tcp.push_back(std::make_unique<FakeMediaConnection>("tcp" + std::to_string(tcp.size()), MediaConnection::kZavTcp,
                                                        std::move(address), port));
    return *tcp.back();
  }
  MediaConnection* fetchUdpConnection(int, int, char* err) override { return lend(udp, nextUdp, err); }
  MediaConnection* fetchTcpConnection(int, int, char* err) override { return lend(tcp, nextTcp, err); }
  // A returned connection is counted but not lent again, since the next index does not move back.
  // A test that expects a second attempt must add a second connection.
  bool releaseConnection(MediaConnection* c, char* err) override {
    if (!c) {
      setCallErr(err, "no connection");
      return true;
    }
    ++released;
    --out;
    return false;
  }

  std::vector<std::unique_ptr<FakeMediaConnection>> udp;
  std::vector<std::unique_ptr<FakeMediaConnection>> tcp;
  size_t nextUdp = 0;
  size_t nextTcp = 0;
  int out = 0;
  int released = 0;

 private:
  MediaConnection* lend(std::vector<std::unique_ptr<FakeMediaConnection>>& list, size_t& next, char* err) {
    if (next >= list.size()) {
      setCallErr(err, "no connection available");
      return nullptr;
    }
    ++out;
    // The index advances after a successful loan; the pool keeps ownership and the caller gets a
    // plain pointer.
    return list[next++].get();
  }
};

inline MediaEngine::VoiceCodecInst voiceCodec(const char* name, int payloadType, int freq, bool disabled = false) {
  MediaEngine::VoiceCodecInst c;
  std::strncpy(c.plName, name, sizeof(c.plName) - 1);
  c.plType = payloadType;
  c.freq = freq;
  c.disabled = disabled;
  return c;
}

inline CKVVideoCodec videoCodec(const char* name, int payloadType) {
  CKVVideoCodec c;
  c.plName = name;
  c.plType = payloadType;
  return c;
}

// A table shaped like the media engine's: iSAC first, speex at two rates,
// the G.711 pair, GSM, telephone-event, CN; two video codecs.
inline StaticCodecTables defaultTables() {
  // The order matters: tests compare the offered payload numbers as 103 97 98 0 8 3 106 13.
  return StaticCodecTables({voiceCodec("ISAC", 103, 16000), voiceCodec("speex", 97, 16000), voiceCodec("speex", 98, 8000),
                            voiceCodec("PCMU", 0, 8000), voiceCodec("PCMA", 8, 8000), voiceCodec("GSM", 3, 8000),
                            voiceCodec("telephone-event", 106, 8000), voiceCodec("CN", 13, 8000)},
                           {videoCodec("H264", 100), videoCodec("H263", 34)});
}

}  // namespace korvane::testing
