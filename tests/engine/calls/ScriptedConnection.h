/*
 * Lets a media stream run against a connection that opens no transport and logs, as text, what it
 * is asked to do. The pool holds one such connection by value and hands out that same one for each
 * UDP fetch, so a test can read its `calls` after starting, redirecting or stopping a stream.
 * Entries stand in call order, which lets tests check sequence as well as content.
 */
#pragma once

#include <string>
#include <vector>

#include "engine/calls/CodecSelection.h"
#include "engine/calls/MediaConnection.h"
#include "engine/net/Connection.h"

namespace korvane::testing {

// Records what the stream asks of it; `failMutate` refuses the LAN redirection.
class ScriptedConnection : public Connection {
 public:
  ScriptedConnection() : Connection(kTransient, kUdp) {}
  // Succeeds at the first ask and leaves no entry, so `calls` begins with the stream's own
  // requests and not with the building of the SDP.
  bool getPubliclyAddressableIpAddressPortPair(bool& natted, bool& overRelay, std::string& address, unsigned& rtp,
                                               unsigned& rtcp, bool& tcp, char*, bool) override {
    natted = overRelay = tcp = false;
    address = "127.0.0.1";
    rtp = 40000;
    rtcp = 40001;
    return false;
  }
  bool setSendCodec(const CodecSelection& selection, char*) override {
    std::string what = "setSendCodec " + std::string(selection.mVoiceCodec.plName);
    // Video is added only if one was selected, as in "setSendCodec PCMU video H263 34".
    if (selection.mHasVideoCodec) what += " video " + selection.mVideoCodec.plName + " " + std::to_string(selection.mVideoCodec.plType);
    calls.push_back(what);
    return false;
  }
  bool prepare(MediaEngine*, int, int, char*, unsigned) override { return note("prepare"); }
  bool mutateIf(const std::string& address, unsigned short port, unsigned short, char* err) override {
    // Logged before the refusal, so a test can check the address that was tried even when
    // failMutate is set.
    calls.push_back("mutateIf " + address + ":" + std::to_string(port));
    if (failMutate) setCallErr(err, "mutateIf on transport failed!");
    return failMutate;
  }
  bool startStream(char*) override { return note("startStream"); }
  bool startVideoStream(char*) override { return note("startVideoStream"); }
  bool stopStream(char*) override { return note("stopStream"); }
  bool redirectStream(const CodecSelection& selection, char*) override {
    calls.push_back("redirectStream " + std::to_string(selection.mRtpPort));
    return false;
  }
  bool reset(char*) override { return note("reset"); }
  unsigned short getLocalBindingPort1() const override { return 40000; }
  unsigned short getLocalBindingPort2() const override { return 40001; }
  std::string getLocalBindingAddress() const override { return "127.0.0.1"; }

  std::vector<std::string> calls;
  bool failMutate = false;

 private:
  bool note(const char* what) {
    calls.emplace_back(what);
    return false;
  }
};

class ScriptedPool : public MediaConnectionPool {
 public:
  // The pointer goes to a member, so the pool must outlive the SDP and stream that use it.
  MediaConnection* fetchUdpConnection(int, int, char*) override { return &connection; }
  MediaConnection* fetchTcpConnection(int, int, char*) override { return nullptr; }
  bool releaseConnection(MediaConnection*, char*) override { return false; }
  ScriptedConnection connection;
};

}  // namespace korvane::testing
