#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/calls/CallStateSdp.h"

namespace korvane {

// Builds a call's local SDP: the offer of an outgoing INVITE, the answer to a
// peer's offer, and the hold offer (no media address). Every result is parsed
// and holds the one media connection it announces (the hold offer none).
// Keeps no state between requests; failures return null with the reason in
// `err` (256 characters), replaced by "offer SDP is null" at this level.
class SdpFactory {
 public:
  SdpFactory(CodecTables& tables, MediaConnectionPool* pool) : mTables(tables), mPool(pool) {}
  virtual ~SdpFactory() = default;

  std::unique_ptr<CallStateSdp> getOfferSdp(bool iceSupport, char* err);
  std::unique_ptr<CallStateSdp> getAnswerSdp(CallStateSdp& remote, bool iceSupport, char* err);
  std::unique_ptr<CallStateSdp> getHoldOfferSdp(char* err);

 private:
  CodecTables& mTables;
  MediaConnectionPool* mPool;
};

// The scheme that is never chosen: builds nothing.
class IceSdpFactory {
 public:
  std::unique_ptr<CallStateSdp> getOfferSdp(char* err);
  std::unique_ptr<CallStateSdp> getAnswerSdp(CallStateSdp& remote, char* err);
};

// The address scheme in use: a media connection's public address and ports
// (learned through STUN or a relay allocation) written with the local codecs.
// One per request: dynamic payload numbers start fresh for every SDP.
class StunSdpFactory {
 public:
  static constexpr const char* kOriginUser = "VeltoProject";
  static constexpr const char* kSessionName = "VeltoAudioSession";
  static constexpr unsigned kHoldPort = 5004;
  static constexpr int kVideoCodecsOffered = 2;

  // The peer's voice codecs by name, ignoring case, and clock rate
  // ("telephone-events" read as "telephone-event"); a later entry replaces an earlier.
  struct RemoteCodec {
    int payloadType;
    std::string name;
    unsigned rate;
  };
  using RemoteVoiceMap = std::map<std::string, RemoteCodec>;

  StunSdpFactory(CodecTables& tables, MediaConnectionPool* pool) : mTables(tables), mPool(pool) {}

  std::unique_ptr<CallStateSdp> getOfferSdp(char* err);
  std::unique_ptr<CallStateSdp> getAnswerSdp(CallStateSdp& remote, char* err);
  std::unique_ptr<CallStateSdp> getHoldOfferSdp(char* err);

  static RemoteVoiceMap getSelectedVoiceCodecsFromMedium(const sip::SdpContents::Medium& medium);
  // The peer's entry of that name (ignoring case) and clock rate.
  static const RemoteCodec* FindVoiceCodecByNameFreq(const RemoteVoiceMap& map, const std::string& name,
                                                      unsigned rate);

  void rebuildDynPayloadValues();
  void markDynPayloadValueAsUsed(int payloadType) { mFreeDynamic.erase(payloadType); }
  bool isPayloadValueUsed(int payloadType) const { return mFreeDynamic.count(payloadType) == 0; }
  int getNextUnusedDynPayloadType();

 private:
  std::unique_ptr<CallStateSdp> getSdp(char* err, CallStateSdp* remote);
  MediaConnection* getConnection(MediaConnection::PublicAddress& address, CallStateSdp* remote, char* err);
  bool askPublicAddress(MediaConnection* c, MediaConnection::PublicAddress& address, bool forceRelay, char* err);
  void release(MediaConnection* c);
  static void fillSession(sip::SdpContents& sdp, const std::string& address);

  CodecTables& mTables;
  MediaConnectionPool* mPool;
  std::set<int> mFreeDynamic;
};

}  // namespace korvane
