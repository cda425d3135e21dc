/*
 * Turns command lines into calls on one Korvane object and reports the outcome as text lines.
 * runLine splits a line, fills in variables and runs the matching entry of mCommands on the
 * caller's thread. Notifications take another path: the observer appends them to mSeen, from which
 * the printer thread prints them and waitFor picks matches, each reader keeping its own position.
 * mMutex guards that list, while mOutMutex keeps the lines of the two threads apart.
 */
#include "testbed/facadepeer/FacadePeer.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "testbed/facadepeer/PeerScript.h"
#include "engine/media/MediaKitVoice.h"

namespace testbed {

using korvane::Korvane;
using korvane::Value;

const char* const FacadePeer::kHelp =
    "commands (words may be \"quoted\"; $name takes a variable):\n"
    "  wait <notification> [key=value|key=*|key=! ...] [--timeout=ms] [--save=key:variable]\n"
    "      the first notification of that name not yet waited for whose keys match\n"
    "  set <variable> <text>      pause <ms>      version      balance\n"
    "  quiet <notification>...    stop printing those (waits still see them)\n"
    "  make-tone <path.wav> <hz> <seconds> [amplitude]   make-file <path> <bytes>\n"
    "  same-file <path> <path>\n"
    "  get-property <key>         set-property <key> <value>\n"
    "  login <user> <password>    start-sip <sip port> <audio port> <video port>   shutdown\n"
    "  start-xmpp <state> [note]  stop-xmpp   presence <state> [note]\n"
    "  add-contact <user id> [--in-response]   message <user id> <text>\n"
    "  call <user> [subject]      (the new call's id goes into $call)\n"
    "  answer <call id>   reject <call id>   hangup <call id>   hold on|off\n"
    "  play <path.wav> [volume scale]   record <path.wav>   stop-recording   (the call in focus)\n"
    "  record-received   stop-received <path.wav>   (the audio packets received, decoded in sequence order)\n"
    "  init-files   start-files   stop-files   (the file-transfer service)\n"
    "  send-file <user id> <path> [description]   (the transfer's id goes into $file)\n"
    "  accept-file <transfer id> <path>   reject-file <transfer id>   cancel-file <transfer id>\n"
    "  auto-answer on|off         probe-inside <notification>   probe-result\n"
    "  display-name <name>   caller-id <call id>   chat-state <state> <user id>\n"
    "  voicemail <user> [subject]   (the new call's id goes into $call)\n"
    "  mute on|off   dtmf <keys> [method 0|1|2]   stop-play <path.wav>   peer-quality   network-quality\n"
    "  echo-cancel 0|1|2   (the acoustic echo cancellation's mode, 0 off)\n"
    "  volume-scale <call id> [scale]   stats <call id>\n"
    "  wait-received <call id> <packets> [--timeout=ms]   (packets more from the far end)\n"
    "  video-device <name>   video-size <width> <height>   local-video on|off\n"
    "  call-video <call id> on|off   video-rates <call id>\n"
    "  conference mute|unmute|ban|kick <participant>   (the conference call in focus)\n"
    "  join-room <room> [nickname]   create-room <room>   leave-room <room>\n"
    "  room-message <room> <text>   invite <room> <user id> [reason]\n"
    "  quit\n";

namespace {

constexpr int kDefaultWaitMs = 20000;

// Writes the low byte first whatever the host's byte order: 8000 (0x1F40) in 4 bytes gives 40 1F
// 00 00.
void putLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A mono 16-bit 8 kHz WAV of a sine tone (at half scale unless told).
bool writeTone(const std::string& path, double hz, double seconds, double amplitude = 0.5) {
  constexpr uint32_t kRate = 8000;
  // A fraction of a sample is dropped. Half a second gives 4000 samples, so 8000 data bytes.
  const auto samples = static_cast<uint32_t>(seconds * kRate);
  std::string data;
  for (uint32_t i = 0; i < samples; ++i) {
    const double v = amplitude * std::sin(2 * M_PI * hz * i / kRate);
    // An amplitude of at most 1 keeps the product within 16 bits. The step through int16_t gives
    // negative samples their two's complement bits.
    putLe(data, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)), 2);
  }
  std::string wav = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's header make 36. For 8000 data bytes it is 8036.
  putLe(wav, 36 + static_cast<uint32_t>(data.size()), 4);
  wav += "WAVEfmt ";
  putLe(wav, 16, 4);
  putLe(wav, 1, 2);  // PCM
  putLe(wav, 1, 2);  // mono
  putLe(wav, kRate, 4);
  // Bytes per second, then bytes per sample frame: one channel of 2 bytes.
  putLe(wav, kRate * 2, 4);
  putLe(wav, 2, 2);
  putLe(wav, 16, 2);
  wav += "data";
  putLe(wav, static_cast<uint32_t>(data.size()), 4);
  wav += data;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << wav;
  return static_cast<bool>(out);
}

std::string readFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  // Tells an unreadable file from an empty one, since both return an empty string.
  ok = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

FacadePeer::FacadePeer(std::ostream& out) : mOut(out) {
  mFacade = std::make_unique<Korvane>("Velto5", "5.0.0", 1, "facade-peer");
  mTap = std::make_unique<ReceivedAudioTap>(korvane::MediaKitVoice::processKit().engine());
  mObserver = Korvane::notificationCenter().addObserver("", mFacade.get(), [this](const korvane::Notification& n) {
    // On an engine thread: hand the notification over and return.
    {
      std::lock_guard lock(mMutex);
      // Each entry has its own heap block, so pointers to it stay good when the vector grows. The
      // printer and waitFor rely on this when they read entries without the lock.
      mSeen.push_back(std::make_unique<Seen>(Seen{n.name, n.userInfo}));
    }
    mArrived.notify_all();
  });
  // Notifications that came before this thread started are not lost: it begins at the first entry
  // of mSeen.
  mPrinter = std::thread([this] { printLoop(); });
  addCommands();
  addEngineCommands();
  addCallCommands();
}

// The order matters. The tap is detached while the facade still exists, and the facade goes while
// the observer and printer still work, so its last notifications are recorded. Only then is the
// printer told to stop, and it empties the list before it returns.
FacadePeer::~FacadePeer() {
  mTap.reset();
  Korvane::notificationCenter().removeObserver(mProbe);
  mFacade.reset();
  Korvane::notificationCenter().removeObserver(mObserver);
  {
    std::lock_guard lock(mMutex);
    // Set under mMutex so that the printer cannot test the flag, miss the notify and then sleep,
    // which would leave join waiting forever.
    mStopping = true;
  }
  mArrived.notify_all();
  mPrinter.join();
}

void FacadePeer::say(const std::string& line) {
  std::lock_guard lock(mOutMutex);
  mOut << line << '\n';
  // Flushed line by line, so a process reading the output through a pipe sees each line at once.
  mOut.flush();
}

void FacadePeer::printLoop() {
  std::unique_lock lock(mMutex);
  for (;;) {
    mArrived.wait(lock, [&] { return mStopping || mPrinted < mSeen.size(); });
    while (mPrinted < mSeen.size()) {
      const Seen& seen = *mSeen[mPrinted++];
      if (std::find(mQuiet.begin(), mQuiet.end(), seen.name) != mQuiet.end()) continue;
      // Printing may be slow, and the observer needs mMutex to store the next notification, so the
      // lock is dropped meanwhile. The entry itself stays in place.
      lock.unlock();
      say("NOTE " + seen.name + " " + seen.userInfo.describe());
      lock.lock();
    }
    // Checked only once everything stored has been printed.
    if (mStopping) return;
  }
}

std::string FacadePeer::reason(const Korvane::ErrorOut& error) {
  return error && !error->empty() ? *error : std::string("failed");
}

bool FacadePeer::runLine(const std::string& line) {
  auto words = splitWords(line);
  if (!words) {
    say("ERR ? unterminated quote");
    return true;
  }
  if (words->empty() || words->front().front() == '#') return true;
  const std::string name = words->front();
  Words args;
  for (size_t i = 1; i < words->size(); ++i) {
    std::string missing;
    // Variables are filled in after splitting, so a value with spaces stays one argument: with
    // note set to "two words", $note is still a single word. The command's own name is not
    // expanded.
    auto expanded = expandVariables((*words)[i], mVars, &missing);
    if (!expanded) {
      say("ERR " + name + " no variable $" + missing);
      return true;
    }
    args.push_back(std::move(*expanded));
  }
  if (name == "quit") {
    say("OK quit");
    return false;
  }
  auto it = mCommands.find(name);
  if (it == mCommands.end()) {
    say("ERR " + name + " unknown command");
    return true;
  }
  std::string result;
  const bool ok = it->second(args, result);
  say((ok ? "OK " : "ERR ") + name + (result.empty() ? "" : " " + result));
  return true;
}

// Looks through all stored notifications from the oldest, including those that came before the
// command, then through new ones until the deadline. An entry that a former wait took is passed
// over, and entries that do not match stay available for later waits.
bool FacadePeer::waitFor(const Words& args, std::string& result) {
  if (args.empty()) {
    result = "which notification?";
    return false;
  }
  std::vector<Condition> conditions;
  int timeoutMs = kDefaultWaitMs;
  std::string saveKey, saveVariable;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The two options are tested before parseCondition because they contain a '=' as conditions
    // do.
    if (a.rfind("--timeout=", 0) == 0) {
      timeoutMs = std::atoi(a.c_str() + 10);
    } else if (a.rfind("--save=", 0) == 0) {
      const std::string spec = a.substr(7);
      const size_t colon = spec.find(':');
      saveKey = spec.substr(0, colon);
      // --save=id:call puts the value of id into $call; --save=id puts it into $id.
      saveVariable = colon == std::string::npos ? saveKey : spec.substr(colon + 1);
    } else if (auto c = parseCondition(a)) {
      conditions.push_back(*c);
    } else {
      result = "not a condition: " + a;
      return false;
    }
  }
  // Fixed once, so a stream of other notifications cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Each notification is looked at once, outside mMutex: the observer must not
  // wait on a scan (a long transfer stores thousands of progress notes).
  Seen* found = nullptr;
  size_t scanned = 0;
  std::vector<Seen*> fresh;
  while (!found) {
    {
      std::unique_lock lock(mMutex);
      // The condition is tested before the clock, so even a timeout of 0 looks at what is already
      // stored.
      if (!mArrived.wait_until(lock, deadline, [&] { return mSeen.size() > scanned; })) break;
      fresh.clear();
      // Only the pointers are copied under the lock; scanned moves on, so the next round gets just
      // the newer entries.
      for (; scanned < mSeen.size(); ++scanned) fresh.push_back(mSeen[scanned].get());
    }
    for (Seen* s : fresh) {
      if (!s->matched && s->name == args[0] && matches(s->userInfo, conditions)) {
        found = s;
        break;
      }
    }
  }
  if (!found) {
    result = args[0] + " not seen in " + std::to_string(timeoutMs) + " ms";
    return false;
  }
  // Two waits for the same name thus take two different notifications, in order of arrival.
  found->matched = true;
  if (!saveKey.empty()) {
    const korvane::Value* saved = findPath(found->userInfo, saveKey);
    // A key that is not there still sets the variable, to empty text, replacing any older value.
    mVars[saveVariable] = saved ? plainText(*saved) : std::string();
  }
  result = args[0] + " " + found->userInfo.describe();
  return true;
}

// Each entry returns success and may fill result, which runLine prints after OK or ERR. The
// lambdas that capture k refer to the Korvane object itself, not to this local name, so they may
// run only while mFacade lives.
void FacadePeer::addCommands() {
  Korvane& k = *mFacade;
  mCommands["help"] = [](const Words&, std::string& result) {
    result = kHelp;
    return true;
  };
  mCommands["wait"] = [this](const Words& a, std::string& result) { return waitFor(a, result); };
  mCommands["quiet"] = [this](const Words& a, std::string&) {
    // The printer thread reads mQuiet under the same lock.
    std::lock_guard lock(mMutex);
    mQuiet.insert(mQuiet.end(), a.begin(), a.end());
    return true;
  };
  mCommands["set"] = [this](const Words& a, std::string& result) {
    if (a.size() != 2) {
      result = "set <variable> <text>";
      return false;
    }
    mVars[a[0]] = a[1];
    return true;
  };
  mCommands["pause"] = [](const Words& a, std::string& result) {
    // A wrong number of arguments becomes -1, so one range test covers both mistakes.
    const int ms = a.size() == 1 ? std::atoi(a[0].c_str()) : -1;
    if (ms < 0 || ms > 60000) {
      result = "pause <ms>";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  };
  mCommands["make-tone"] = [](const Words& a, std::string& result) {
    const double amplitude = a.size() == 4 ? std::atof(a[3].c_str()) : 0.5;
    // The count is tested first, so writeTone is reached only when all three arguments exist. A
    // non-numeric amplitude reads as 0 and is refused.
    if (a.size() < 3 || a.size() > 4 || amplitude <= 0 || amplitude > 1 ||
        !writeTone(a[0], std::atof(a[1].c_str()), std::atof(a[2].c_str()), amplitude)) {
      result = "make-tone <path.wav> <hz> <seconds> [amplitude]";
      return false;
    }
    return true;
  };
  mCommands["make-file"] = [](const Words& a, std::string& result) {
    if (a.size() != 2) {
      result = "make-file <path> <bytes>";
      return false;
    }
    const long count = std::atol(a[1].c_str());
    std::ofstream out(a[0], std::ios::binary | std::ios::trunc);
    // Written a block at a time: a large file never sits in memory whole.
    std::string block;
    // Stops at the first failed write. A count of 2500000 goes out as two blocks of 1048576 bytes
    // and one of 402848; a count of 0 leaves an empty file.
    for (long i = 0; i < count && out; i += static_cast<long>(block.size())) {
      block.clear();
      // The letter depends only on the offset in the file, so equal sizes give equal files and the
      // pattern runs on across blocks. Offsets 0, 1 and 2 give a, h and o; offset 26 gives b,
      // since each run of 26 is shifted by one, which makes misplaced data show up in same-file.
      for (long j = i; j < count && j < i + (1L << 20); ++j) block += static_cast<char>('a' + (j * 7 + j / 26) % 26);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return static_cast<bool>(out);
  };
  mCommands["same-file"] = [](const Words& a, std::string& result) {
    bool okA = false, okB = false;
    if (a.size() != 2) {
      result = "same-file <path> <path>";
      return false;
    }
    const std::string first = readFile(a[0], okA), second = readFile(a[1], okB);
    // A file that cannot be read counts as different, so two missing files do not pass as equal.
    if (!okA || !okB || first != second) {
      result = "differ (" + std::to_string(first.size()) + " and " + std::to_string(second.size()) + " bytes)";
      return false;
    }
    result = std::to_string(first.size()) + " bytes";
    return true;
  };
  mCommands["version"] = [&k](const Words&, std::string& result) {
    result = plainText(k.version());
    // The version text is reported either way, but the command succeeds only with an engine.
    return k.hasEngine();
  };
  mCommands["get-property"] = [&k](const Words& a, std::string& result) {
    Korvane::ErrorOut value, error;
    // With a wrong number of arguments the facade is not called, error stays unset and reason
    // gives "failed".
    const bool ok = a.size() == 1 && k.getPropertyValue(a[0], &value, &error);
    result = ok ? value.value_or("") : reason(error);
    return ok;
  };
  mCommands["set-property"] = [&k](const Words& a, std::string& result) {
    Korvane::ErrorOut error;
    const bool ok = a.size() == 2 && k.setPropertyValue(a[0], a[1], &error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["balance"] = [&k](const Words&, std::string& result) {
    const Value balance = k.downloadBalance();
    result = balance.describe();
    // The type is tested first, so only a dictionary is indexed; the full answer is in result even
    // on failure.
    return balance.isDict() && balance["response_err"].toInt() == 0;
  };
}

}  // namespace testbed
