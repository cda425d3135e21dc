// Two media engines carry a 1 kHz tone over direct UDP transports on loopback;
// datagrams injected from another address or port while the call runs are not
// played.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>

#include "engine/net/UdpTransport.h"
#include "tests/engine/relaymedia/TonePeer.h"

namespace korvane::relaytest {
namespace {

using mediatest::Fd;
using mediatest::localPort;
using mediatest::waitFor;

// Takes the port in host byte order and converts it, so callers can pass what localPort returns.
sockaddr_in loopback(const char* address, unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// Port 0 lets the kernel choose. A failed bind returns an empty Fd, so callers must check fd
// before use.
Fd udpOn(const char* address, unsigned short port) {
  Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in a = loopback(address, port);
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) return Fd();
  return s;
}

// The direct UDP transport of one end, given its sockets and pointed at the far end's.
std::unique_ptr<UdpTransport> directTransport(TonePeer& peer, int rtp, int rtcp, int farRtp, int farRtcp) {
  auto t = std::make_unique<UdpTransport>("alice", "velto.com", "pw", "", peer.engine.get());
  char err[256];
  char address[16] = "127.0.0.1";
  // The sockets were bound to port 0, so the real numbers are read back from them.
  unsigned short localRtp = localPort(rtp), localRtcp = localPort(rtcp);
  // EXPECT is used because googletest's ASSERT macros return without a value and don't compile in
  // a function that returns one. The engine calls return true on error.
  EXPECT_FALSE(t->requestRelay(ZavTransport::ZavTransport_UDP_NotRelayed, address, ZavTransport::ZavRelayType_RTP,
                               &localRtp, &localRtcp, rtp, rtcp, err))
      << err;
  EXPECT_FALSE(t->setDestination("127.0.0.1", localPort(farRtp), localPort(farRtcp), "0.0.0.0", err)) << err;
  EXPECT_FALSE(t->setMediaEngineVoiceChannel(peer.channel, err)) << err;
  return t;
}

// RTP packets of full-scale PCMU noise from a stream of its own.
void inject(int socket, const sockaddr_in& to, int count) {
  // A 12-byte RTP header and 160 bytes of PCMU, one byte per sample: 20 ms at 8000 Hz.
  unsigned char packet[12 + 160];
  for (int i = 0; i < count; ++i) {
    packet[0] = 0x80;
    packet[1] = 0;  // PCMU
    packet[2] = static_cast<unsigned char>(i >> 8);
    packet[3] = static_cast<unsigned char>(i);
    // The timestamp counts samples, so packet 3 carries 480. It is written with the high byte
    // first, as are the sequence number and the stream's id.
    const uint32_t ts = static_cast<uint32_t>(i) * 160;
    for (int b = 0; b < 4; ++b) packet[4 + b] = static_cast<unsigned char>(ts >> (24 - 8 * b));
    for (int b = 0; b < 4; ++b) packet[8 + b] = static_cast<unsigned char>(0x5eed1234u >> (24 - 8 * b));
    // 0x00 and 0x80 are the negative and positive extremes of mu-law. Alternating them gives the
    // loudest signal possible, which would swamp the tone if it were played.
    for (int s = 0; s < 160; ++s) packet[12 + s] = (s & 1) ? 0x80 : 0x00;
    ::sendto(socket, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    std::this_thread::sleep_for(10ms);  // paced like media, so the injection overlaps the call
  }
}

// Says which part of the injected datagrams' source differs from the real sender: the port, the
// address or both. A receiver that compared only one of them would let one of these cases through.
enum class Injector { kNone, kPeerHostOtherPort, kOtherHostPeerPort, kOtherHostOtherPort };

struct ToneCase {
  const char* name;
  bool srtp;
  Injector injector;
};

class DatagramTone : public ::testing::TestWithParam<ToneCase> {};

// One engine reads the tone from a file and sends it, the other plays what it receives into
// heard.wav. Meanwhile a thread may inject noise at the receiver's RTP port. The test then checks
// the recording and the packet counts, since either alone could miss a few foreign packets.
TEST_P(DatagramTone, ToneIsHeardAndOnlyThePeersDatagramsArePlayed) {
  const ToneCase& c = GetParam();
  ToneFolder folder;
  const std::string heard = folder.path("heard.wav");
  // The sockets outlive the engines, whose kit threads send on them until they go.
  Fd txRtp = udpOn("127.0.0.1", 0), txRtcp = udpOn("127.0.0.1", 0);
  Fd rxRtp = udpOn("127.0.0.1", 0), rxRtcp = udpOn("127.0.0.1", 0);
  auto tx = std::make_unique<TonePeer>();
  auto rx = std::make_unique<TonePeer>();
  // An ASSERT that fails inside setUp leaves only setUp, so the wrapper is needed to stop the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(tx->setUp("file:" + folder.tone_path(), "null:", c.srtp));
  ASSERT_NO_FATAL_FAILURE(rx->setUp("null:", "file:" + heard, c.srtp));

  ASSERT_TRUE(txRtp.fd >= 0 && txRtcp.fd >= 0 && rxRtp.fd >= 0 && rxRtcp.fd >= 0);
  char err[MediaEngine::kErrSize];
  // The ends are cross-wired: each sends from its own sockets to the other's ports. The same
  // sockets go to the receiving transports below, so packets arrive from exactly the address and
  // port the far end expects.
  ASSERT_FALSE(tx->engine->setExtVoiceTransport(kMeExtTransportDatagram, tx->channel, "127.0.0.1", localPort(rxRtp.fd),
                                                localPort(rxRtcp.fd), txRtp.fd, txRtcp.fd, err, 0))
      << err;
  ASSERT_FALSE(rx->engine->setExtVoiceTransport(kMeExtTransportDatagram, rx->channel, "127.0.0.1", localPort(txRtp.fd),
                                                localPort(txRtcp.fd), rxRtp.fd, rxRtcp.fd, err, 0))
      << err;
  auto txReceive = directTransport(*tx, txRtp.fd, txRtcp.fd, rxRtp.fd, rxRtcp.fd);
  auto rxReceive = directTransport(*rx, rxRtp.fd, rxRtcp.fd, txRtp.fd, txRtcp.fd);

  // The injector sends from the sender's address or its RTP port number, not both.
  Fd injector;
  switch (c.injector) {
    case Injector::kNone:
      break;
    case Injector::kPeerHostOtherPort:
      injector = udpOn("127.0.0.1", 0);
      break;
    case Injector::kOtherHostPeerPort:
      // The same port number can be bound twice here because the two sockets have different
      // specific addresses.
      injector = udpOn("127.0.0.2", localPort(txRtp.fd));
      break;
    case Injector::kOtherHostOtherPort:
      injector = udpOn("127.0.0.2", 0);
      break;
  }
  if (c.injector != Injector::kNone) {
    ASSERT_GE(injector.fd, 0);
  }

  // Playout starts on both ends before anything is sent, so the receiver is ready for the first
  // packet.
  ASSERT_FALSE(rx->engine->startPlayoutVoice(rx->channel, err)) << err;
  ASSERT_FALSE(tx->engine->startPlayoutVoice(tx->channel, err)) << err;  // takes the far end's RTCP
  txReceive->run();
  rxReceive->run();
  auto codec = codecNamed(*tx->engine, "PCMU");
  ASSERT_FALSE(tx->engine->startSendVoice(tx->channel, "127.0.0.1", 0, &codec, err)) << err;
  constexpr int kInjected = 100;
  std::thread injecting;
  if (injector.fd >= 0) {
    // 100 packets at 10 ms each take about one second, next to the 75 or more that the real sender
    // has to get out.
    injecting = std::thread([&] { inject(injector.fd, loopback("127.0.0.1", localPort(rxRtp.fd)), kInjected); });
  }

  ASSERT_TRUE(waitFor([&] { return tx->stats().packetsSent >= 75; }, 10s));
  if (injecting.joinable()) injecting.join();
  ASSERT_FALSE(tx->engine->stopSendVoice(tx->channel, err)) << err;
  // After sending stops, five more concealed frames show that the receiver has run out of real
  // audio and played what it had buffered. The result of the wait isn't checked, as it only gives
  // the audio time to drain.
  const auto atStop = rx->stats();
  waitFor([&] { return rx->stats().concealedFrames >= atStop.concealedFrames + 5; }, 5s);
  txReceive->shutdown();
  rxReceive->shutdown();
  // The stray counters are read only after these joins, when the receiving threads have ended and
  // the numbers are final.
  txReceive->join();
  rxReceive->join();
  ASSERT_FALSE(rx->engine->stopPlayoutVoice(rx->channel, err)) << err;  // finishes the speaker file

  const Heard h = analyse(heard);
  // Requires more than 100 device frames, so the tone figures don't rest on a nearly empty
  // recording.
  ASSERT_GT(h.samples, mediakit::kDeviceFrameSamples * 100u);
  EXPECT_GT(h.toneShare, 0.5) << "tone share " << h.toneShare;
  EXPECT_NEAR(h.frequency, 1000.0, 8.0);
  const auto sent = tx->stats().packetsSent;
  const auto received = rx->stats().packetsReceived;
  EXPECT_GE(received, 70u);
  // Accepted noise would push this over the limit: with 80 packets sent, 100 injected ones would
  // make up to 180 received.
  EXPECT_LE(received, sent) << "only the sender's packets reach the kit";
  // An exact count: each injected datagram must have reached the transport and been turned away
  // there, so the test can't pass because the noise got lost.
  EXPECT_EQ(rxReceive->strayDatagrams(), c.injector == Injector::kNone ? 0 : kInjected);
  EXPECT_EQ(txReceive->strayDatagrams(), 0);
  EXPECT_TRUE(rx->events.media().empty());
}

// The SRTP injection case uses the sender's port number from another address, so only the address
// gives the noise away by its source.
INSTANTIATE_TEST_SUITE_P(
    Sources, DatagramTone,
    ::testing::Values(ToneCase{"direct", false, Injector::kNone}, ToneCase{"direct_srtp", true, Injector::kNone},
                      ToneCase{"injected_from_peer_host_other_port", false, Injector::kPeerHostOtherPort},
                      ToneCase{"injected_from_other_host_peer_port", false, Injector::kOtherHostPeerPort},
                      ToneCase{"injected_from_other_host_other_port", false, Injector::kOtherHostOtherPort},
                      ToneCase{"injected_from_other_host_peer_port_srtp", true, Injector::kOtherHostPeerPort}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane::relaytest
