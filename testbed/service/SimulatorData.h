#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testbed/service/HttpsServer.h"
#include "testbed/service/SimulatorSeed.h"

namespace testbed {

struct LoggedRequest;

// How one operation can be made to fail.
enum class SimFault { kMalformed, kMissingData, kServiceError, kEmpty, kHttpError, kStall };
std::optional<SimFault> simFaultNamed(const std::string& name);

// The web service's account data: what each account's operations read and
// change, seeded from the config's data lines. One family per source file
// (SimCalls.cpp, ...). Thread-safe: one mutex guards all of it; a stalled
// operation waits on it until the fault is cleared or release() is called.
class SimulatorData {
 public:
  struct Call {
    std::string dialogId, type, state;  // type and state as wire texts
    uint32_t time = 0;
    std::string number, fullName, durationSecs, charge;
  };
  struct Sms {
    std::string id;
    uint32_t time = 0;
    std::string toNumber, toJid;
    int length = 0;
    std::string price, state, text;
  };
  struct Alert {
    std::string md5, priority, status, subject, message;
  };
  struct Event {
    std::string year, month, id, date, time, duration, description, dest, orig, amount;
  };
  struct Blocked {
    std::string user, formatted, name;
  };
  struct PresenceBlock {
    std::string user, type;
  };
  struct VoicemailFile {
    std::string audio, title, description, sipUri, recordSip;
  };
  struct Voicemail {
    bool on = false, smsOn = false, attachVcard = false;
    std::string email, smsAddress, audio, attachmentFormat = "wav", emailFormat = "txt";
  };
  struct Routing {
    bool on = false;
    std::string number;
  };
  struct CallIn {
    std::string formatted, countryCode, location, expires, renew;
  };
  struct MetaAccount {
    std::string network, username, password;
  };
  struct Friend {
    std::string network, jid, networkUsername, nickname, member;
  };
  struct Participant {
    std::string name, rtpStream, permissions, email, privilege, autoCall;
  };
  struct Room {
    std::string id, owner, description, type, visibility, isDefault, start, stop;
    std::vector<Participant> participants;
  };
  struct Account {
    std::vector<Call> calls;
    std::vector<Sms> sms;
    std::vector<Alert> alerts;
    std::vector<Event> activity;
    bool blockingOn = false;
    std::vector<Blocked> blocked;
    std::vector<PresenceBlock> presenceBlocked;
    std::vector<VoicemailFile> voicemailFiles;
    Voicemail voicemail;
    Routing forwarding, hunting;
    std::vector<CallIn> callIns;
    std::vector<MetaAccount> metaAccounts;
    std::vector<Friend> friends;
    std::vector<std::string> invited;  // addresses invited through find-a-friend, tell-a-friend, nudges
    std::string veltoName;
  };
  struct Member {
    std::string user, first, last, email, city, state, country, mobile, landline, jid, sipNumber, domain;
  };

  explicit SimulatorData(const std::vector<DataLine>& lines);

  // The answer of one web-service operation for `user`; nothing when the
  // operation belongs to none of these families.
  std::optional<HttpReply> answer(const std::string& user, const LoggedRequest& r);

  void setFault(const std::string& operation, SimFault fault);
  void clearFault(const std::string& operation);
  // The reply of a fault, when the operation has one; a stall waits here
  // (at most a minute) until the fault is cleared or release() is called.
  std::optional<HttpReply> faultReply(const std::string& operation);
  void release();

  // Copies for tests.
  Account account(const std::string& user) const;
  std::vector<Room> rooms() const;

 private:
  Account& accountLocked(const std::string& user);
  std::optional<HttpReply> calls(Account& a, const LoggedRequest& r);
  std::optional<HttpReply> sms(const std::string& user, Account& a, const LoggedRequest& r);
  std::optional<HttpReply> settings(Account& a, const LoggedRequest& r);
  std::optional<HttpReply> notices(Account& a, const LoggedRequest& r);
  std::optional<HttpReply> accountOps(const std::string& user, Account& a, const LoggedRequest& r);
  std::optional<HttpReply> networks(const std::string& user, Account& a, const LoggedRequest& r);
  std::optional<HttpReply> conference(const std::string& user, const LoggedRequest& r);
  std::optional<HttpReply> friends(const std::string& user, Account& a, const LoggedRequest& r);

  mutable std::mutex mMutex;
  std::condition_variable mStallCv;
  bool mReleased = false;
  std::map<std::string, SimFault> mFaults;
  std::map<std::string, Account> mAccounts;
  std::vector<std::vector<std::string>> mSmsPrices;  // prefix, iso, price
  std::vector<std::vector<std::string>> mRates;      // prefix, country, cost
  std::vector<Member> mMembers;
  std::string mCaptchaSkip;  // empty: registrations need no token
  std::map<std::string, std::vector<std::string>> mOffline;  // jid -> email, sms
  std::vector<std::string> mTakenNames;
  std::vector<Room> mRooms;
  uint32_t mNextId = 1000;
  uint32_t mClock = 1800000000;  // the service's time (after every seeded record): one second per new record
};

}  // namespace testbed
