/*
 * Moves one call's voice and video between the media engine and the network over a socket pair or
 * a relay link. A call normally asks for the address to advertise, stores the negotiated codecs,
 * prepares, starts voice and then video, and finally stops and resets. The stored selection and
 * the transport are the shared state: preparing turns the selection into a transport destination,
 * and the engine is then pointed at what the transport reports, which may be a relay. A redirect
 * repeats that last part in mid-call. The TCP variant differs in its address lookup and its
 * protocol, and inherits the rest.
 */
#include "engine/net/Connection.h"

#define VELTO_SUBSYSTEM "NET"
#include "base/Log.h"
#include "base/Random.h"
#include "engine/media/MediaEngine.h"
#include "engine/net/NatHelper.h"
#include "engine/net/UdpTransport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <tuple>
#include <utility>

namespace korvane {

namespace {

// Has to match the size of the buffers callers pass as err, since setErr() writes up to this many
// bytes without knowing the real size.
constexpr int kErrSize = 256;

void clearErr(char* err) {
  if (err) err[0] = 0;
}
// Longer text is cut to 255 characters plus the terminator. The "%s" format keeps a percent sign
// inside the text from being read as a conversion.
void setErr(char* err, const std::string& text) {
  if (err) std::snprintf(err, kErrSize, "%s", text.c_str());
}

// Drops at most one datagram left over from an earlier call, so the STUN answer
// read next is not mistaken for it.
void drainOne(int rtp, int rtcp) {
  // Waits at most 1 ms, so an idle pair costs next to nothing. A timeout (0) and a poll error (-1)
  // both mean there is nothing to drop.
  pollfd fds[2] = {{rtp, POLLIN, 0}, {rtcp, POLLIN, 0}};
  if (::poll(fds, 2, 1) <= 0) return;
  char buf[2048];
  // When both sockets have data only the RTP one is read. A datagram longer than the buffer is
  // still removed whole, because recv discards the part that does not fit.
  if (fds[0].revents & POLLIN) {
    (void)::recv(rtp, buf, sizeof buf, MSG_DONTWAIT);
  } else if (fds[1].revents & POLLIN) {
    (void)::recv(rtcp, buf, sizeof buf, MSG_DONTWAIT);
  }
}

}  // namespace

// The random id is fixed for the object's life, because ConnectionManager uses it as the key of
// its pools.
Connection::Connection(ConnectionPersistence persistence, ConnectionTransportProtocol protocol)
    : mId(base::Random::getRandomHex(8)), mPersistence(persistence), mProtocol(protocol) {}

// Passes the struct's fields by reference to the virtual overload, so whatever a subclass wrote
// before failing is visible in out as well.
bool Connection::getPubliclyAddressableIpAddressPortPair(PublicAddress& out, char* err, bool forceRelay) {
  return getPubliclyAddressableIpAddressPortPair(out.natted, out.overRelay, out.address, out.rtpPort, out.rtcpPort,
                                                 out.tcpNeeded, err, forceRelay);
}

UdpConnectionPair::UdpConnectionPair(ConnectionType type, ConnectionPersistence persistence,
                                     const std::string& localBindingAddress, unsigned short localPort1,
                                     unsigned short localPort2, int rtpSocket, int rtcpSocket,
                                     std::unique_ptr<ZavTransport> transport)
    : UdpConnectionPair(type, persistence, kUdp, localBindingAddress, localPort1, localPort2, rtpSocket, rtcpSocket,
                        std::move(transport)) {}

// The protocol is const in the base class and has to be known at construction, so
// TcpConnectionPair comes through here with kTcp. The descriptors belong to this object from now
// on, and the destructor closes them.
UdpConnectionPair::UdpConnectionPair(ConnectionType type, ConnectionPersistence persistence,
                                     ConnectionTransportProtocol protocol, const std::string& localBindingAddress,
                                     unsigned short localPort1, unsigned short localPort2, int rtpSocket,
                                     int rtcpSocket, std::unique_ptr<ZavTransport> transport)
    : Connection(persistence, protocol),
      mTransport(std::move(transport)),
      mRtpSocket(rtpSocket),
      mRtcpSocket(rtcpSocket),
      mLocalAddress(localBindingAddress),
      mLocalPort1(localPort1),
      mLocalPort2(localPort2) {
  setType(type);
}

UdpConnectionPair::~UdpConnectionPair() {
  // The transport reads the sockets on its thread: it goes first.
  mTransport.reset();
  // A TCP pair holds -1 for both sockets and has nothing to close. Descriptor 0 is valid, hence
  // the comparison with 0.
  if (mRtpSocket >= 0) ::close(mRtpSocket);
  if (mRtcpSocket >= 0) ::close(mRtcpSocket);
}

// Asks the transport for an RTP relay and hands back the address and ports it answers with. The
// three outputs are written only on success, so a failed request leaves the caller's values as
// they were.
bool UdpConnectionPair::relayAnswer(ZavTransport::ZavTransportProtocol protocol, int rtpSocket, int rtcpSocket,
                                    std::string& ipAddress, unsigned& rtpPort, unsigned& rtcpPort, char* err) {
  char address[64] = {};
  // The local ports go in as starting values and the transport may overwrite them through the
  // pointers. They are 16-bit here and widened only when copied out.
  unsigned short rtp = mLocalPort1;
  unsigned short rtcp = mLocalPort2;
  if (mTransport->requestRelay(protocol, address, ZavTransport::ZavRelayType_RTP, &rtp, &rtcp, rtpSocket, rtcpSocket,
                               err))
    return true;
  ipAddress = address;
  rtpPort = rtp;
  rtcpPort = rtcp;
  return false;
}

// Finds the address and ports to tell the peer: STUN maps both sockets, the NAT type decides
// between direct and relayed media, and the transport is then asked to set up that choice. useTcp
// becomes true only together with a failure return, as the sign that UDP will not do and a TCP
// pair should be tried.
bool UdpConnectionPair::getPubliclyAddressableIpAddressPortPair(bool& isNated, bool& overRelay,
                                                                std::string& ipAddress, unsigned& rtpPort,
                                                                unsigned& rtcpPort, bool& useTcp, char* err,
                                                                bool forceRelay) {
  clearErr(err);
  useTcp = false;
  if (!mTransport) {
    setErr(err, "udp transport not set!");
    return true;
  }
  // Checked before the sockets are touched, so a forced TCP setup sends no STUN request from here.
  if (NatHelper::isForcedUsingZavZur()) {
    useTcp = true;
    setErr(err, "force using tcp for transport");
    return true;
  }
  if (mRtpSocket < 0 || mRtcpSocket < 0) {
    setErr(err, "udp not possible");
    return true;
  }
  drainOne(mRtpSocket, mRtcpSocket);
  NatHelper::Response rtpMap = NatHelper::getMapping(mLocalPort1, mRtpSocket);
  if (rtpMap->err) {
    setErr(err, rtpMap->err_text);
    return true;
  }
  // RTCP needs a lookup of its own because a NAT may map the two ports independently: local 40000
  // and 40001 can come out as 61000 and 52013, so adding one to the mapped RTP port would be
  // wrong.
  NatHelper::Response rtcpMap = NatHelper::getMapping(mLocalPort2, mRtcpSocket);
  if (rtcpMap->err) {
    setErr(err, rtcpMap->err_text);
    return true;
  }
  // A changed port alone is enough to count as NAT: local 40000 seen from outside as 52011 gives
  // true even when both IP addresses are equal.
  isNated = rtpMap->mapped_ip != rtpMap->local_ip || rtpMap->mapped_port != rtpMap->local_port;
  // Only the RTP probe's NAT type is consulted; the RTCP probe contributes nothing but its mapped
  // port.
  switch (rtpMap->nat_type) {
    case NatTypeUnknown:
    case NatTypeBlocked:
    case NatTypeFailure:
      useTcp = true;
      setErr(err, "stun over udp failed to resolve a mapped address");
      return true;
    // These types filter or remap traffic by remote endpoint, so a peer's packets may not get in
    // at the mapped address. The relay is chosen whatever forceRelay says.
    case NatTypeRestricted:
    case NatTypePortRestricted:
    case NatTypeSymmetric:
    case NatTypeSymmetricFirewall:
      overRelay = true;
      break;
    default:
      overRelay = NatHelper::isForcedUsingSymmNatType() || forceRelay;
      break;
  }
  // Runs after the switch so that it overrules every reason for a relay, forceRelay included. The
  // caller learns the outcome from overRelay, which comes back false.
  if (overRelay && !ZavTransport::linkKeyProvisioned()) {
    InfoLog(<< "no relay link key provisioned (" << ZavTransport::kLinkKeyProperty
            << "): relay skipped, media goes to the mapped address");
    overRelay = false;
  }
  bool failed;
  if (overRelay) {
    failed = relayAnswer(ZavTransport::ZavTransport_UDP_Relayed, mRtpSocket, mRtcpSocket, ipAddress, rtpPort,
                         rtcpPort, err);
  } else {
    // The transport is asked even without a relay, and its refusal still fails the lookup, but its
    // address and ports are dropped: the peer has to be told what STUN saw from outside.
    std::string unused;
    unsigned a = 0, b = 0;
    failed = relayAnswer(ZavTransport::ZavTransport_UDP_NotRelayed, mRtpSocket, mRtcpSocket, unused, a, b, err);
    ipAddress = rtpMap->mapped_ip;
    rtpPort = rtpMap->mapped_port;
    rtcpPort = rtcpMap->mapped_port;
  }
  if (!failed) {
    DebugLog(<< "is_nated: " << isNated << " over_relay: " << overRelay << " ip_address: " << ipAddress
             << " rtp: " << rtpPort << " rtcp: " << rtcpPort);
  }
  return failed;
}

// Replaces any earlier selection with a copy, so the caller's object may go away. Has to come
// before prepare(), which fails without a selection.
bool UdpConnectionPair::setSendCodec(const CodecSelection& selection, char* err) {
  clearErr(err);
  mSelection = std::make_unique<CodecSelection>(selection);
  mCodecSet = true;
  DebugLog(<< "send voice pltype: " << mSelection->mVoiceCodec.plType);
  if (mSelection->mHasVideoCodec) {
    DebugLog(<< "send video pltype: " << mSelection->mVideoCodec.plType);
  } else {
    DebugLog(<< "send video pltype: none");
  }
  return false;
}

bool UdpConnectionPair::prepare(MediaEngine* engine, int voiceSlot, int videoChannel, char* err, unsigned uaSlot) {
  clearErr(err);
  // Stored before the checks below, so a failed prepare() still leaves the engine and channels
  // set. stopStream() uses them to detach the media, and reset() clears them.
  mEngine = engine;
  mVoiceSlot = voiceSlot;
  mVideoChannel = videoChannel;
  if (!mTransport || !mSelection || !engine) {
    setErr(err, "connection not ready to prepare");
    ErrLog(<< "prepare(): " << err);
    return true;
  }
  mTransport->setUaSlot(uaSlot);
  // The || keeps the order: links are opened only once a destination has been accepted. The casts
  // keep the low 16 bits, so ports in the selection must lie between 0 and 65535.
  if (mTransport->setDestination(mSelection->mConnectionAddress,
                                 static_cast<unsigned short>(mSelection->mRtpPort),
                                 static_cast<unsigned short>(mSelection->mRtcpPort),
                                 mLocalAddress, err) ||
      mTransport->openLinks(err)) {
    ErrLog(<< "prepare(): " << err);
    return true;
  }
  if (voiceSlot < 0) {
    setErr(err, "invalid media engine channel id!");
    ErrLog(<< "prepare(): " << err);
    return true;
  }
  // A voice slot is an index the engine translates to a channel. The other methods store the slot
  // and translate it again on each use.
  const int voiceChannel = engine->getVoiceChannel(voiceSlot);
  if (mTransport->setMediaEngineVoiceChannel(voiceChannel, err)) {
    ErrLog(<< "prepare(): " << err);
    return true;
  }
  // Video keeps its own channel number: packets for it never land on a voice channel.
  if (videoChannel >= 0 && mTransport->setMediaEngineVideoChannel(videoChannel, err)) {
    ErrLog(<< "prepare(): " << err);
    return true;
  }
  // Must be set before sendToDestination(), which reads the member and not the argument.
  mUaSlot = uaSlot;
  if (sendToDestination(err)) {
    ErrLog(<< "prepare(): " << err);
    return true;
  }
  return false;
}

// Relies on its callers for a non-null engine and transport. Called by prepare() for the first
// destination and by redirectStream() when it changes; both times the addresses come from the
// transport, so relayed media goes to the relay and not to the peer's own address.
bool UdpConnectionPair::sendToDestination(char* err) {
  // Taken from the connection's protocol, so a UDP pair stays a datagram transport even when its
  // media goes through a relay.
  const int variant = protocol() == kTcp ? kMeExtTransportStream : kMeExtTransportDatagram;
  const int voiceChannel = mEngine->getVoiceChannel(mVoiceSlot);
  if (mEngine->setExtVoiceTransport(variant, voiceChannel, mTransport->destIpAddress(), mTransport->destRtpPort(),
                                    mTransport->destRtcpPort(), mTransport->rtpConnSocket(),
                                    mTransport->rtcpConnSocket(), err, mUaSlot)) {
    return true;
  }
  // Video leaves through the same sockets, to the voice's address and ports
  // unless the peer gave its video an address or ports of its own and we
  // reach it straight.
  MediaVideoHalf* video = mEngine->videoHalf();
  // A voice-only call ends here successfully, with its voice transport already set.
  if (mVideoChannel < 0 || !video) return false;
  // Null when the pair runs on a plain ZavTransport, as TCP pairs do. A separate video destination
  // is then impossible and video falls back to the voice ports.
  auto* udp = dynamic_cast<UdpTransport*>(mTransport.get());
  const bool hasVideo = mSelection && mSelection->mHasVideoCodec;
  if (hasVideo && mSelection->mVideoAddress == "0.0.0.0") {
    // The peer holds its video alone: ours waits (sent to 0.0.0.0 it would
    // reach this host), over a relay too, until the peer names an address.
    if (udp) udp->setVideoDestination(0, 0);
    DebugLog(<< "sendToDestination(): the peer holds its video; ours waits");
    return video->ClearExtTransport(mVideoChannel, err);
  }
  std::string videoAddress = mTransport->destIpAddress();
  unsigned short videoRtp = mTransport->destRtpPort();
  unsigned short videoRtcp = mTransport->destRtcpPort();
  // An RTP port of 0 means the peer named none for video, which then shares the voice destination.
  if (hasVideo && mSelection->mVideoRtpPort) {
    const auto rtp = static_cast<unsigned short>(mSelection->mVideoRtpPort);
    const auto rtcp = static_cast<unsigned short>(mSelection->mVideoRtcpPort);
    // False means the transport accepted the destination. With voice at port 4000, a video port of
    // 5000 and an empty video address, video goes to the voice address at port 5000; if the
    // transport refuses, it goes to port 4000.
    if (udp && !udp->setVideoDestination(mSelection->mVideoAddress, rtp, rtcp)) {
      if (!mSelection->mVideoAddress.empty()) videoAddress = mSelection->mVideoAddress;
      videoRtp = rtp;
      videoRtcp = rtcp;
    } else {
      WarningLog(<< "sendToDestination(): the peer's video at " << mSelection->mVideoAddress << ":" << rtp
                 << " is not reachable over this connection; video goes to its voice port");
    }
  } else if (udp) {
    // Withdraws a video destination left by an earlier selection, as happens when a redirect takes
    // the peer's own video ports away.
    udp->setVideoDestination(0, 0);
  }
  return video->SetExtTransport(static_cast<MeExtTransportVariant>(variant), mVideoChannel, videoAddress.c_str(),
                                videoRtp, videoRtcp, mTransport->rtpConnSocket(), mTransport->rtcpConnSocket(), err,
                                mUaSlot);
}

// Switches the pair to unrelayed media at the given address. Only the stored selection is
// rewritten here, and prepare() is what reads it to set the destination. The transport goes first,
// so if it refuses, the selection keeps its old address.
bool UdpConnectionPair::mutateIf(const std::string& address, unsigned short rtpPort, unsigned short rtcpPort,
                                 char* err) {
  clearErr(err);
  if (!mTransport || mTransport->mutateIf(ZavTransport::ZavTransport_UDP_NotRelayed)) {
    ErrLog(<< "mutateIf on transport failed!");
    return true;
  }
  if (mSelection) {
    mSelection->mConnectionAddress = address;
    mSelection->mRtpPort = rtpPort;
    mSelection->mRtcpPort = rtcpPort;
    // The peer's video goes to the LAN address too, not to one its SDP names.
    if (mSelection->mVideoAddress != "0.0.0.0") mSelection->mVideoAddress.clear();
  }
  return false;
}

// Starts the transport's thread, then sending, then playout. Needs a successful prepare(), because
// the destination and the engine's transport are set there.
bool UdpConnectionPair::startStream(char* err) {
  clearErr(err);
  if (!mTransport || !mEngine || !mSelection) {
    setErr(err, "connection not prepared");
    return true;
  }
  mTransport->run();
  // Stays true when voice fails to start below, since the thread is already running. stopStream()
  // is still needed after such a failure to end it.
  mStreaming = true;
  MediaEngine::VoiceCodecInst* codec = mSelection->mediaEngineVoiceCodec();
  DebugLog(<< "starting stream. pltype: " << codec->plType << " plname: " << codec->plName);
  const int channel = mEngine->getVoiceChannel(mVoiceSlot);
  // Cleanup calls write their messages here, so that err keeps the reason for the first failure.
  char ignored[kErrSize];
  if (mEngine->startSendVoice(channel, mTransport->destIpAddress().c_str(), mTransport->destRtpPort(), codec, err)) {
    ErrLog(<< "Error while trying to start sending (voice)! (" << err << ")");
    mEngine->stopSendVoice(channel, ignored);
    return true;
  }
  if (mEngine->startPlayoutVoice(channel, err)) {
    ErrLog(<< "Error while trying to starting playout (voice)! (" << err << ")");
    mEngine->stopPlayoutVoice(channel, ignored);
    mEngine->stopSendVoice(channel, ignored);
    return true;
  }
  return false;
}

// A video that cannot start leaves the call's voice as it was: the peer
// still hears us.
bool UdpConnectionPair::startVideoStream(char* err) {
  clearErr(err);
  // A call without video counts as success, so callers need not check for a video codec first.
  if (!mSelection || !mSelection->mHasVideoCodec) return false;
  MediaVideoHalf* video = mEngine ? mEngine->videoHalf() : nullptr;
  if (!video || mVideoChannel < 0) {
    setErr(err, video ? "no video channel for this connection" : "no video engine for this connection");
    ErrLog(<< "Error while trying to start sending (video)! (" << err << ")");
    return true;
  }
  // A local copy goes to the engine by pointer, so anything changed through it does not reach the
  // stored selection.
  CKVVideoCodec codec = *mSelection->mediaEngineVideoCodec();
  if (video->StartSend(mVideoChannel, &codec, err)) {
    ErrLog(<< "Error while trying to start sending (video)! (" << err << ")");
    char ignored[kErrSize];
    video->StopRemoteSend(mVideoChannel, ignored);
    return true;
  }
  return false;
}

// Undoes the start steps as far as they got: failures are logged and the method still returns
// false. Media is stopped and detached from the sockets before the transport shuts down. The
// selection and engine pointer stay until reset().
bool UdpConnectionPair::stopStream(char* err) {
  clearErr(err);
  if (!mTransport) return false;
  if (mEngine && mVoiceSlot >= 0) {
    char ignored[kErrSize];
    const int channel = mEngine->getVoiceChannel(mVoiceSlot);
    mEngine->stopSendVoice(channel, ignored);
    mEngine->stopPlayoutVoice(channel, ignored);
    // The channel's reports would go on over these sockets, and over whatever
    // reuses their numbers once the pool closes them.
    if (mEngine->clearExtVoiceTransport(channel, ignored)) ErrLog(<< "stopStream(): " << ignored);
  }
  MediaVideoHalf* video = mEngine && mVideoChannel >= 0 ? mEngine->videoHalf() : nullptr;
  char scratch[kErrSize];
  if (video && video->ClearExtTransport(mVideoChannel, scratch)) ErrLog(<< "stopStream(): " << scratch);
  // The order matters: the flag may be cleared only after join(), or the thread could miss the
  // request and join() would wait on. Clearing it lets a pooled pair run again for the next call.
  mTransport->shutdown();
  mTransport->join();
  mTransport->resetShutdownFlag();
  mStreaming = false;
  char teardown[kErrSize];
  if (mTransport->teardownRelay(teardown)) DebugLog(<< "stopStream(): teardown: " << teardown);
  return false;
}

// Moves a call to a new selection. The old video ports and the old destination are read before
// they are overwritten, and the engine is pointed anew only if something it uses has changed.
bool UdpConnectionPair::redirectStream(const CodecSelection& selection, char* err) {
  clearErr(err);
  // No selection and no video both give an empty address with ports 0, so gaining or losing video
  // shows up as a difference.
  const auto videoPorts = [](const CodecSelection* s) {
    return s && s->mHasVideoCodec ? std::tuple{s->mVideoAddress, s->mVideoRtpPort, s->mVideoRtcpPort}
                                  : std::tuple{std::string(), 0u, 0u};
  };
  const auto oldVideo = videoPorts(mSelection.get());
  mSelection = std::make_unique<CodecSelection>(selection);
  mCodecSet = true;
  if (!mTransport) {
    setErr(err, "connection not prepared");
    return true;
  }
  const std::string oldAddress = mTransport->destIpAddress();
  const unsigned short oldRtp = mTransport->destRtpPort();
  const unsigned short oldRtcp = mTransport->destRtcpPort();
  if (mTransport->redirectDestination(selection.mConnectionAddress, static_cast<unsigned short>(selection.mRtpPort),
                                      static_cast<unsigned short>(selection.mRtcpPort), mLocalAddress, err)) {
    return true;
  }
  // The media engine's voice and video keep the address they were given: a
  // peer that moved gets them only when they are pointed at it again. Over a
  // relay the destination stays the relay's, which forwards to the new place.
  // A peer on hold (0.0.0.0) takes nothing, and sending there would reach
  // this host: the media stays where it went.
  if (!mEngine || !mStreaming || selection.mConnectionAddress == "0.0.0.0") return false;
  // A video of its own moved alone counts only where it is reached straight
  // (a relay forwards one pair of ports), or where it is held or taken back.
  const auto newVideo = videoPorts(mSelection.get());
  const bool videoHeld = std::get<0>(newVideo) == "0.0.0.0";
  // If only the video port moves, say from 5002 to 5006, this is true on a direct connection and
  // false over a relay. Going on hold or coming off it counts on both.
  const bool videoMoved = mVideoChannel >= 0 && newVideo != oldVideo &&
                          (videoHeld || std::get<0>(oldVideo) == "0.0.0.0" ||
                           mTransport->transportProtocol() == ZavTransport::ZavTransport_UDP_NotRelayed);
  if (mTransport->destIpAddress() == oldAddress && mTransport->destRtpPort() == oldRtp &&
      mTransport->destRtcpPort() == oldRtcp && !videoMoved) {
    return false;
  }
  DebugLog(<< "redirectStream(): media now to " << mTransport->destIpAddress() << ":" << mTransport->destRtpPort());
  if (sendToDestination(err)) {
    ErrLog(<< "redirectStream(): " << err);
    return true;
  }
  return false;
}

// Forgets the call but keeps the transport and sockets for reuse. It neither ends the transport's
// thread nor detaches media, and it drops the engine pointer stopStream() needs for that, so
// stopStream() has to come first. A second reset only logs a warning.
bool UdpConnectionPair::reset(char* err) {
  clearErr(err);
  if (!mCodecSet) WarningLog(<< "connection already reset?");
  mCodecSet = false;
  mSelection.reset();
  // The next call's peer has ports of its own, or none.
  if (auto* udp = dynamic_cast<UdpTransport*>(mTransport.get())) udp->setVideoDestination(0, 0);
  mEngine = nullptr;
  mVoiceSlot = -1;
  mVideoChannel = -1;
  return false;
}

// Passing kTcp is what makes sendToDestination() choose the stream variant.
TcpConnectionPair::TcpConnectionPair(ConnectionType type, ConnectionPersistence persistence,
                                     const std::string& localBindingAddress, unsigned short localPort1,
                                     unsigned short localPort2, int rtpSocket, int rtcpSocket,
                                     std::unique_ptr<ZavTransport> transport)
    : UdpConnectionPair(type, persistence, kTcp, localBindingAddress, localPort1, localPort2, rtpSocket, rtcpSocket,
                        std::move(transport)) {}

// Needs no STUN, since the peer is given the relay's address. The -1 arguments stand for the
// sockets this pair does not have.
bool TcpConnectionPair::getPubliclyAddressableIpAddressPortPair(bool& isNated, bool& overRelay,
                                                                std::string& ipAddress, unsigned& rtpPort,
                                                                unsigned& rtcpPort, bool& useTcp, char* err,
                                                                bool /*forceRelay*/) {
  clearErr(err);
  if (!mTransport) {
    setErr(err, "udp transport not set!");
    return true;
  }
  // Set before the request, so all three are true even when it fails.
  isNated = overRelay = useTcp = true;
  return relayAnswer(ZavTransport::ZavTransport_TCP, -1, -1, ipAddress, rtpPort, rtcpPort, err);
}

}  // namespace korvane
