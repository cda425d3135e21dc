#pragma once

#include <string>
#include <vector>

namespace testbed {

// One data line of the simulator's config: the account data the web service
// answers from, and scripted faults. The fields are the rest of the line split
// at "|" (so texts may hold blanks). The directives and their fields:
//
//   call USER dialog_id|TYPE|STATE|unix_time|remote_number|remote_full_name|duration_secs|charge
//   sms USER message_id|unix_time|to_number|to_jid|length|price|STATE
//   alert USER md5|PRIORITY|status|subject|message
//   activity USER year|month|activity_id|date|time|duration|description|dest_number|orig_number|amount
//   block USER blocked_username|formatted|velto_name
//   presence-block USER blocked_username|type
//   voicemail-file USER audio_file|title|description|sip_uri|record_sip
//   callin USER formatted_number|country_code|location|expires|renew_link
//   meta-account USER network|username
//   friend USER network|jid|network_username|network_nickname|member (empty: not a member)
//   room USER conference_id|description|room_type|visibility
//   sms-price number_prefix|iso_code|price
//   rate number_prefix|country|cost_per_minute
//   member user|first_name|last_name|email|city|state|country|mobile|landline|jabber_id|sip_number|domain
//   captcha-skip TOKEN                            (registering another network needs this token)
//   offline jid|email|sms                         (offline availability of a chat id, "1" or "0")
//   velto-name USER                                (a taken name: renaming to it gets suggestions)
//   fault OPERATION KIND                           (group/operation; KIND: malformed, missing-data,
//                                                   service-error, empty, http-error, stall)
struct DataLine {
  std::string directive;
  std::string user;  // the account, or the operation of a fault; empty for global lines
  std::vector<std::string> fields;
};

enum class DataParse { kNotData, kOk, kBad };

// Reads one data directive into `out`; kNotData for a directive that is none
// of these, kBad with `why` for a malformed one.
DataParse parseDataLine(const std::string& directive, const std::string& rest, std::vector<DataLine>& out,
                        std::string& why);

}  // namespace testbed
