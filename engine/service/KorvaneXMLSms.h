#pragma once

// SMS: the account's SMS history (group sms), the price of one message and
// sending (tellafriend/sendSms). Plain values; each belongs to its caller.

#include <cstdint>
#include <string>

#include "engine/service/KorvaneXML.h"

namespace korvane {

// 0..2 are the numbers of KV_ReadState; 3 has no text.
enum KV_SmsState : int32_t { KV_SMS_UNREAD = 0, KV_SMS_READ = 1, KV_SMS_DELETED = 2, KV_SMS_UNDELETED = 4 };

// Wire text; empty for a value without one.
std::string smsStateText(KV_SmsState state);

class KorvaneXML::SmsMsg {
 public:
  std::string message_id;
  std::string timestamp_utc;
  std::string timestamp;
  std::string to_number;
  std::string to_jid;
  std::string username;
  std::string domain;
  int32_t length = 0;
  float balance_deducted = 0.0f;
  KV_SmsState read_state = KV_SMS_UNREAD;
  std::string read_state_string;
};

class KorvaneXML::SmsMsgList : public ListOf<KorvaneXML::SmsMsg, KorvaneXML::Response> {
 public:
  std::string freeze() const override;
  void GetMsgs(const Tree* history);
  void AddMsg(const Tree* sms);
};

// Extra selection of a history download, made only from quoted parts.
class KorvaneXML::SmsMsgCriteria {
 public:
  SmsMsgCriteria() = default;
  static SmsMsgCriteria ForMessageId(const std::string& messageId);
  // limit <= 0: no limit sent.
  static SmsMsgCriteria AfterDate(const std::string& date, int limit);
  const std::string& text() const { return mText; }

 private:
  std::string mText;
};

// The reply to a price question or a send.
class KorvaneXML::SendSmsData : public KorvaneXML::Response {
 public:
  // A send went through only when the service's status and its SMS error are
  // both 0.
  bool Sent() const { return error_code == 0 && error == 0; }

  std::string first_name;
  std::string mobile;
  std::string reply_msg;
  std::string iso_code;
  float smsPrice = 0.0f;
  float promotionalSMS = 0.0f;
  int32_t error = 0;
};

}  // namespace korvane
