/*
 * Builds the parameter text of the SMS requests and turns the XML replies into result objects. A
 * download, mark, price or send call hands runOperation two callbacks: the first makes the
 * parameters, the second parses the reply text. The Tree overloads of the parsers do the actual
 * reading; they catch Exception and record it on the result, so the caller still gets an object to
 * inspect. SmsMsgList::freeze goes the other way and writes a list back as XML.
 */
#include "engine/service/KorvaneXMLSms.h"

#include <cstdio>
#include <cstdlib>

#include "engine/service/SslOpsHelper.h"

namespace korvane {
namespace {

// atoi's reading: leading blanks, sign, digits; `ok` false when no digit came.
int32_t leadingInt(const std::string& text, bool& ok) {
  // "12abc" gives 12 and "abc" gives 0 with ok false. strtol saturates on overflow, so after the
  // clamp "99999999999" becomes INT32_MAX instead of wrapping.
  const char* p = text.c_str();
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  ok = end != p;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

float leadingFloat(const std::string& text) {
  // Text without a leading number gives 0, and the caller gets no sign of it.
  return static_cast<float>(std::atof(text.c_str()));
}

}  // namespace

std::string smsStateText(KV_SmsState state) {
  switch (state) {
    case KV_SMS_UNREAD: return "UNREAD";
    case KV_SMS_READ: return "READ";
    case KV_SMS_DELETED: return "DELETED";
    case KV_SMS_UNDELETED: return "UNDELETED";
  }
  // Reached for a value without a case, such as 3; MarkSmsMsg takes the empty text as its sign to
  // refuse.
  return "";
}

// --- history ---

KorvaneXML::SmsMsgCriteria KorvaneXML::SmsMsgCriteria::ForMessageId(const std::string& messageId) {
  SmsMsgCriteria c;
  // The leading ";" lets this text be appended directly to other parameters. escape() turns ";"
  // and "=" into %3B and %3D, so "a;b=c" arrives as one value, "a%3Bb%3Dc".
  c.mText = ";message_id=" + SslOpsHelper::escape(messageId);
  return c;
}

KorvaneXML::SmsMsgCriteria KorvaneXML::SmsMsgCriteria::AfterDate(const std::string& date, int limit) {
  SmsMsgCriteria c;
  c.mText = ";afterDate=" + SslOpsHelper::escape(date);
  if (limit > 0) c.mText += ";limit=" + std::to_string(limit);
  return c;
}

// A null element adds nothing. Otherwise one message is added whatever it contains: children with
// other names are skipped, missing ones leave the member's default, and of repeated ones the last
// counts.
void KorvaneXML::SmsMsgList::AddMsg(const Tree* sms) {
  if (!sms) return;
  SmsMsg m;
  for (const auto& child : sms->children) {
    const std::string& n = child->name;
    if (n == "message_id") m.message_id = child->text;
    else if (n == "timestamp_utc") m.timestamp_utc = child->text;
    else if (n == "timestamp") m.timestamp = child->text;
    else if (n == "to_number") m.to_number = child->text;
    else if (n == "to_jid") m.to_jid = child->text;
    else if (n == "username") m.username = child->text;
    else if (n == "domain") m.domain = child->text;
    else if (n == "length") {
      bool ok = false;
      m.length = leadingInt(child->text, ok);
    } else if (n == "balance_deducted") {
      m.balance_deducted = leadingFloat(child->text);
    } else if (n == "read_state") {
      // The raw text is kept beside the enum because a text outside the three known ones leaves
      // read_state at UNREAD.
      m.read_state_string = child->text;
      if (child->text == "UNREAD") m.read_state = KV_SMS_UNREAD;
      else if (child->text == "READ") m.read_state = KV_SMS_READ;
      else if (child->text == "DELETED") m.read_state = KV_SMS_DELETED;
    }
  }
  push_back(m);
}

void KorvaneXML::SmsMsgList::GetMsgs(const Tree* history) {
  for (Tree* sms : FindXMLChildren(history, "sms")) AddMsg(sms);
}

std::unique_ptr<KorvaneXML::SmsMsgList> KorvaneXML::ParseSmsHistory(const char* data, size_t length) {
  return readReply<SmsMsgList>(data, length, &ParseSmsHistory);
}

std::unique_ptr<KorvaneXML::SmsMsgList> KorvaneXML::ParseSmsHistory(const Tree& root) {
  auto result = std::make_unique<SmsMsgList>();
  // Declared outside the try so that the handler can still pass it on; it is null there when the
  // look-up of "data" itself threw.
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    // The status is taken over before the history is looked up, so it is already on the result if
    // that look-up throws.
    result->SetResponse(dataElement);
    Tree* history = FindXMLChild(dataElement, "smsHistory");
    result->GetMsgs(history);
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::SmsMsgList> KorvaneXML::ParseSmsHistory(const std::string& text) {
  return ParseSmsHistory(text.data(), text.size());
}

// The criteria follow the fixed parameters: ForMessageId("7") gives
// ";readState=UNDELETED;getCallerId=1;message_id=7". Default-constructed criteria add nothing.
std::unique_ptr<KorvaneXML::SmsMsgList> KorvaneXML::DownloadSmsHistory(const SmsMsgCriteria& criteria) {
  return runOperation<SmsMsgList>(
      Api::SmsGetSmsHistory, false,
      [&](const std::string&, const std::string&) { return ";readState=UNDELETED;getCallerId=1" + criteria.text(); },
      [](const std::string& reply) { return ParseSmsHistory(reply); });
}

std::unique_ptr<KorvaneXML::SmsMsgList> KorvaneXML::DownloadSmsHistory(const std::string& message_id) {
  return DownloadSmsHistory(SmsMsgCriteria::ForMessageId(message_id));
}

std::unique_ptr<KorvaneXML::SmsMsgList> KorvaneXML::DownloadSmsHistory(const SmsMsg& message) {
  return DownloadSmsHistory(message.message_id);
}

std::unique_ptr<KorvaneXML::SmsMsgList> KorvaneXML::DownloadSmsHistoryAfterDate(const std::string& date, int limit) {
  return DownloadSmsHistory(SmsMsgCriteria::AfterDate(date, limit));
}

std::unique_ptr<KorvaneXML::SmsMsgList> KorvaneXML::DownloadAllSmsList(std::string md5only) {
  return runOperation<SmsMsgList>(
      Api::SmsGetSmsHistory, false, [&](const std::string&, const std::string&) { return ";md5only=" + quote(md5only); },
      [](const std::string& reply) { return ParseSmsHistory(reply); });
}

// Of these two overloads a bare string literal picks this one, since pointer to bool is a built-in
// conversion; pass a std::string to reach the text version.
std::unique_ptr<KorvaneXML::SmsMsgList> KorvaneXML::DownloadAllSmsList(bool md5only) {
  return DownloadAllSmsList(bool2str(md5only));
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::MarkSmsMsg(const std::string& message_id, KV_SmsState state) {
  return runOperation<Response>(
      Api::SmsMarkSms, false,
      [&](const std::string&, const std::string&) {
        // Checked while the parameters are built, so a state without wire text ends in an
        // exception before there is a parameter text to send.
        const std::string stateText = smsStateText(state);
        if (stateText.empty()) throw Exception(kInvalidArgument, "unknown SMS state " + std::to_string(state));
        return ";message_id=" + quote(message_id) + ";newState=" + stateText;
      },
      [](const std::string& reply) { return ParseResponse(reply, ""); });
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::MarkSmsMsg(const SmsMsg& message, KV_SmsState state) {
  return MarkSmsMsg(message.message_id, state);
}

// The permitted states are listed one by one because UNDELETED does have a wire text, so the test
// for an empty text in MarkSmsMsg would let it through here.
std::unique_ptr<KorvaneXML::Response> KorvaneXML::MarkAllSmsMsg(KV_SmsState state, std::string date) {
  return runOperation<Response>(
      Api::SmsMarkSms, false,
      [&](const std::string&, const std::string&) {
        // Marking everything knows no UNDELETED.
        if (state != KV_SMS_UNREAD && state != KV_SMS_READ && state != KV_SMS_DELETED) {
          throw Exception(kInvalidArgument, "unknown SMS state " + std::to_string(state));
        }
        return ";beforeEqualDate=" + quote(date) + ";newState=" + smsStateText(state);
      },
      [](const std::string& reply) { return ParseResponse(reply, ""); });
}

std::string KorvaneXML::SmsMsgList::freeze() const {
  std::string messages;
  for (const auto& m : mItems) {
    char price[32];
    // Padded to at least six characters with three decimals, so 0.05 becomes " 0.050"; snprintf
    // cuts an extreme value to fit the buffer.
    std::snprintf(price, sizeof price, "%6.3f", static_cast<double>(m.balance_deducted));
    std::string length = std::to_string(m.length);
    if (length.size() > 9) length.resize(9);
    messages += xmltag("sms", xmltagq("message_id", m.message_id) + xmltagq("timestamp_utc", m.timestamp_utc) +
                                  xmltagq("timestamp", m.timestamp) + xmltagq("to_number", m.to_number) +
                                  xmltagq("username", m.username) + xmltagq("domain", m.domain) +
                                  xmltagq("length", length) + xmltagq("balance_deducted", price) +
                                  xmltagq("read_state", smsStateText(m.read_state)));
  }
  return xmltag("xml", xmltag("data", xmltagq("msg", message) + xmltagq("err", error_text) +
                                          xmltag("smsHistory", messages)));
}

// --- price and sending ---

std::unique_ptr<KorvaneXML::SendSmsData> KorvaneXML::ParseSendSms(const char* data, size_t length) {
  return readReply<SendSmsData>(data, length, &ParseSendSms);
}

std::unique_ptr<KorvaneXML::SendSmsData> KorvaneXML::ParseSendSms(const Tree& root) {
  auto result = std::make_unique<SendSmsData>();
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    result->SetResponse(dataElement);
    // With a failed status the fields keep their defaults. error is then 0, but Sent() also tests
    // error_code, so the result does not count as sent.
    if (result->error_code == 0) {
      for (const auto& child : dataElement->children) {
        const std::string& n = child->name;
        if (n == "smsPrice") {
          result->smsPrice = leadingFloat(child->text);
        } else if (n == "promotionalSMS") {
          result->promotionalSMS = leadingFloat(child->text);
        } else if (n == "error") {
          // "0" gives 0, while an empty or wordy text gives -1 and makes Sent() false. A plain 0
          // from leadingInt would otherwise pass for success.
          bool ok = false;
          result->error = leadingInt(child->text, ok);
          if (!ok) result->error = -1;  // a code that is no number confirms nothing
        } else if (n == "iso_code") {
          result->iso_code = child->text;
        } else if (n == "msg") {
          result->reply_msg = child->text;
        }
      }
    }
    // Read after the price fields and whatever the status was; if a look-up here throws, the
    // values stored so far stay and SetFailure records the failure.
    Tree* session = FindXMLChild(&root, "sessionData");
    result->mobile = FindXMLChildValue(session, "mobile");
    result->first_name = FindXMLChildValue(session, "first_name");
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::SendSmsData> KorvaneXML::ParseSendSms(const std::string& text) {
  return ParseSendSms(text.data(), text.size());
}

// Uses the same API entry as SendSms; ";priceOnly=1" is what sets the question apart from a real
// sending, so it must stay. Sent() can be true for a price answer too, and tells of a sending only
// after SendSms.
std::unique_ptr<KorvaneXML::SendSmsData> KorvaneXML::GetSmsPrice(std::string toNumber) {
  return runOperation<SendSmsData>(
      Api::TellafriendSendSms, false,
      [&](const std::string&, const std::string&) { return ";toNumber=" + quote(toNumber) + ";priceOnly=1"; },
      [](const std::string& reply) { return ParseSendSms(reply); });
}

std::unique_ptr<KorvaneXML::SendSmsData> KorvaneXML::SendSms(std::string fromName, std::string toNumber,
                                                             std::string message, std::string toJid) {
  return runOperation<SendSmsData>(
      Api::TellafriendSendSms, false,
      [&](const std::string&, const std::string&) {
        // The message and the names are free text, so all four values pass through quote() before
        // they are joined with ";" and "=".
        return ";fromName=" + quote(fromName) + ";toNumber=" + quote(toNumber) + ";message=" + quote(message) +
               ";toJid=" + quote(toJid);
      },
      [](const std::string& reply) { return ParseSendSms(reply); });
}

}  // namespace korvane
