#pragma once

// A peer that speaks only the facade: one Korvane object driven by command
// lines, printing every notification of its facade as a line. Tests run two
// of them as separate processes; the demo feeds them scripts.
//
// Output lines: "NOTE <notification> <user info>" as notifications arrive
// (printed by a thread of its own: the observer only hands them over), and
// "OK <command> [result]" or "ERR <command> <reason>" once per command.
// Commands run one after another on the caller's thread; see kHelp.

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/Korvane.h"
#include "engine/facade/NotificationCenter.h"
#include "testbed/facadepeer/ReceivedAudioTap.h"

namespace testbed {

class FacadePeer {
 public:
  static const char* const kHelp;

  // Makes the facade with the application's names; `out` receives every line
  // and must outlive the peer.
  explicit FacadePeer(std::ostream& out);
  // Destroys the facade (its last notifications are still printed), then
  // stops the printer.
  ~FacadePeer();
  FacadePeer(const FacadePeer&) = delete;
  FacadePeer& operator=(const FacadePeer&) = delete;

  // Runs one command line; false once the peer was told to quit. Empty lines
  // and lines starting with '#' are skipped.
  bool runLine(const std::string& line);

 private:
  using Words = std::vector<std::string>;
  using Command = std::function<bool(const Words& args, std::string& result)>;

  // Not changed once stored, but for `matched`, which only the command thread
  // touches; so both readers look at an entry without holding mMutex.
  struct Seen {
    std::string name;
    korvane::Value userInfo;
    bool matched = false;  // taken by a wait
  };

  void addCommands();
  void addEngineCommands();  // FacadePeerEngine.cpp
  void addCallCommands();    // FacadePeerCall.cpp
  void say(const std::string& line);
  void printLoop();
  bool waitFor(const Words& args, std::string& result);
  // The error text of a failed facade call, "failed" when it gave none.
  static std::string reason(const korvane::Korvane::ErrorOut& error);

  std::ostream& mOut;
  std::mutex mOutMutex;  // one line at a time on mOut

  std::unique_ptr<korvane::Korvane> mFacade;
  korvane::NotificationCenter::ObserverId mObserver = 0;

  std::mutex mMutex;
  std::condition_variable mArrived;
  // The vector is guarded by mMutex; the entries it points to are not (see Seen).
  std::vector<std::unique_ptr<Seen>> mSeen;
  size_t mPrinted = 0;      // guarded by mMutex
  bool mStopping = false;   // guarded by mMutex
  std::vector<std::string> mQuiet;  // names not printed (still waited for); guarded by mMutex
  std::thread mPrinter;

  std::map<std::string, Command> mCommands;
  std::array<uint16_t, 3> mSipPorts{};  // SIP, audio and video ports of the last start
  korvane::NotificationCenter::ObserverId mProbe = 0;
  std::string mProbeResult;  // guarded by mMutex
  std::map<std::string, std::string> mVars;  // command thread only
  std::unique_ptr<ReceivedAudioTap> mTap;     // from the start; detached before the facade goes
};

}  // namespace testbed
