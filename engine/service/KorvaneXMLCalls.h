#pragma once

// The account's call record (group cdrs): per-call records with read states,
// and the call histories by type. Plain values; each belongs to its caller.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "engine/service/KorvaneXML.h"

namespace korvane {

enum KV_CallType : int32_t { KV_CALL_DIALED = 0, KV_CALL_MISSED = 1, KV_CALL_RECEIVED = 2, KV_CALL_TOLL = 3 };
// MarkAllPhoneCall: every type.
constexpr KV_CallType KV_CALL_ANY = static_cast<KV_CallType>(-1);

enum KV_ReadState : int32_t { KV_UNREAD = 0, KV_READ = 1, KV_DELETED = 2 };

// Wire texts; empty for a value without one.
std::string callTypeText(KV_CallType type);
std::string readStateText(KV_ReadState state);

// Country names of one call by language code.
class KorvaneXML::PrivatePhoneCallData {
 public:
  std::map<std::string, std::string> countryNames;
};

class KorvaneXML::PhoneCall {
 public:
  // The language's country name from the table; a miss leaves the name as the
  // reply gave it. Always true.
  bool SetLanguage(std::string language);

  std::string dialog_id;
  KV_ReadState read_state = KV_UNREAD;
  std::string read_state_string;
  KV_CallType type = KV_CALL_DIALED;
  std::string type_string;
  bool callin = false;
  bool callout = false;
  std::string subject;
  std::string start_time;
  uint32_t start_time_unix_timestamp = 0;
  std::string start_time_local;
  std::string duration_secs;
  std::string duration_string;
  bool needs_refreshing = false;
  std::string sipmin_duration_secs;
  std::string sipmin_duration_string;
  std::string sipmin_charge;
  std::string remote_call_address;
  std::string remote_number;
  std::string remote_domain;
  std::string remote_number_formatted;
  std::string remote_velto;
  std::string remote_full_name;
  std::string remote_country_code;
  std::string remote_country_name;
  PrivatePhoneCallData countryNames;  // not filled from replies
};

class KorvaneXML::PhoneCallList : public ListOf<KorvaneXML::PhoneCall, KorvaneXML::Response> {
 public:
  std::string freeze() const override;
  bool SetLanguage(const std::string& language);
  void print_err() const;
};

// Extra selection of a call download. Made only from quoted parts, so no
// caller text can add parameters of its own.
class KorvaneXML::PhoneCallCriteria {
 public:
  PhoneCallCriteria() = default;
  static PhoneCallCriteria ForDialogId(const std::string& dialogId);
  // limit <= 0: no limit sent.
  static PhoneCallCriteria AfterDate(const std::string& date, int limit);
  const std::string& text() const { return mText; }

 private:
  std::string mText;
};

// One entry of a call history by type.
class KorvaneXML::Call {
 public:
  KV_CallType type = KV_CALL_DIALED;
  std::string type_string;
  std::string index;
  std::string domain;
  std::string name;
  std::string uri;
  std::string number_formatted;
  std::string time_of_call;
  std::string timestamp;
  std::string length_of_call;
  std::string subject;
};

class KorvaneXML::CallList : public ListOf<KorvaneXML::Call, KorvaneXML::Response> {
 public:
  std::string freeze() const override;
  void GetCalls(const Tree* section, KV_CallType type, const std::string& type_string);
  void AddCall(const Tree* call, KV_CallType type, const std::string& type_string);
  void print_err() const;

  std::string md5checksum;
};

std::ostream& operator<<(std::ostream& out, const KorvaneXML::PhoneCall& c);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::PhoneCall* c);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::PhoneCallList* l);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::Call& c);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::Call* c);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::CallList* l);

}  // namespace korvane
