#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/RWMutex.h"
#include "engine/calls/CallStateSdp.h"
#include "engine/media/MediaEngine.h"

namespace korvane {

class Connection;

// The peer's LAN address and RTP port (its RTCP port is the next one).
struct PeerRendezvousParams {
  int port = 0;
  std::string address;
};

// Turns an agreed pair of SDPs into running media: SRTP (voice and video), comfort noise,
// automatic codec switching, the receive number of a renumbered voice codec
// and the telephone-event number in the media engine; then the local SDP's one
// connection gets the peer's selection, is prepared and started. A re-INVITE
// redirects it (a stream on the peer's LAN address stays there); the call's
// end stops it. The SDPs belong to the call, which keeps them while the
// stream lives and serialises start, redirect and stop.
// Booleans are true on failure with the reason in `err` (256 characters).
class MediaStream {
 public:
  MediaStream(MediaEngine& engine, CallStateSdp& local, CallStateSdp& remote, bool secure, int voiceSlot,
              int videoChannel, unsigned uaSlot, bool rendezvous, std::optional<PeerRendezvousParams> peer);
  MediaStream(const MediaStream&) = delete;
  MediaStream& operator=(const MediaStream&) = delete;

  bool start(bool& rendezvousAllowed, char* err);
  bool redirect(CallStateSdp& newRemote, char* err);
  bool stop(char* err);  // always false
  // Sends the agreed video (and shows the peer's); without agreed video nothing.
  bool startVideo(char* err);
  // Stops sending and showing the call's video; startVideo starts it again.
  bool stopVideo(char* err);
  bool started();
  Connection* connection() const { return mConnection; }
  // The remote SDP the stream follows now (a redirect moves it).
  CallStateSdp* remoteSdp() const { return mRemoteSdp; }

 private:
  // The video engine when the call has a video channel.
  MediaVideoHalf* video() const;
  // Both sides agreed on a video codec and the call has a video channel.
  bool videoAgreed() const;
  bool toggleSrtp(const char* caller, char* err);
  bool handleDtmfSupport(int channel, int payloadType, char* err);
  bool mapReceivePayload(CodecSelection& selection, char* err);
  // always: set the video receive number even when it is the table's own.
  bool mapVideoPayloads(CodecSelection& selection, bool always, char* err);

  bool mStarted = false;
  base::RWMutex mLock;
  const bool mSecure;
  const unsigned mUserAgentId;
  Connection* mConnection = nullptr;  // the local SDP's
  CallStateSdp& mLocalSdp;
  CallStateSdp* mRemoteSdp;
  MediaEngine& mMediaEngine;
  const int mVoiceChannelId;
  const int mVideoChannelId;
  const bool mRendezvous;
  const std::optional<PeerRendezvousParams> mPeerRendezvousParams;
  bool mOnLan = false;  // started on the peer's LAN address; redirects keep it
  bool mRecPayloadChanged = false;
  MediaEngine::VoiceCodecInst mSavedRecCodec;
};

}  // namespace korvane
