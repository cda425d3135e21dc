/*
 * Turns XML replies about an account into typed result objects, and issues the requests that
 * produce such replies. Text entry points lead to tree overloads, which find the data element,
 * take the status through SetResponse and copy the fields out. Methods that talk to the service
 * give runOperation two callbacks: one builds the request parameters, the other parses the reply.
 * ChangePassword also hands a new login token to SetSessionSuffix, while DownloadWebLinks builds
 * its links locally from stored URLs under mXMLLock. The freeze methods write results back as XML,
 * with the status in the element where the matching parser looks for it.
 */
#include "engine/service/KorvaneXMLAccount.h"

#include <mutex>
#include <sstream>

// Keep this above the include of base/Log.h: a preprocessor test in a header sees only macros that
// are already defined.
#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"
#include "engine/service/KorvaneSslOpsAPI.h"

namespace korvane {
namespace {
// Status that ParseBalance rewrites into success: error_code 22 becomes 0 and the balance reads
// "0.00".
constexpr int32_t kNoBalanceRecord = 22;
}

// ParseBalance is overloaded, so the parameter type that readReply declares for its callback
// decides which overload is passed on.
std::unique_ptr<KorvaneXML::Balance> KorvaneXML::ParseBalance(const std::string& text) {
  return readReply<Balance>(text.data(), text.size(), &ParseBalance);
}

std::unique_ptr<KorvaneXML::Balance> KorvaneXML::ParseBalance(const Tree& root) {
  auto result = std::make_unique<Balance>();
  // Declared outside the try so that the handler can pass it to SetFailure. It is still null there
  // if the lookup of data itself threw.
  Tree* data = nullptr;
  try {
    data = FindXMLChild(&root, "data");
    result->SetResponse(FindXMLChild(data, "response"));
    // Only code 22 leaves early; with any other code the balance element is still read below.
    if (result->error_code == kNoBalanceRecord) {
      // No balance record yet: a zero balance, not a failure.
      result->error_code = 0;
      result->error_text = "0";
      result->result_code = "1";
      result->balance_string = "0.00";
      result->balance = 0.0f;
      // Returning here skips the balance lookup, so a reply without that element cannot replace
      // the zero balance with a failure.
      return result;
    }
    // The amount sits in a balance element nested inside the outer balance element. Tags with
    // other names are ignored, a repeated tag overwrites the earlier value, and an absent one
    // leaves the field as constructed.
    for (const auto& child : FindXMLChild(data, "balance")->children) {
      if (child->name == "pin") {
        result->pin = child->text;
      } else if (child->name == "result_code") {
        result->result_code = child->text;
      } else if (child->name == "balance") {
        result->balance_string = child->text;
        // The amount is kept twice: freeze writes the text form, so the digits received are not
        // altered by float rounding.
        result->balance = str2float(child->text);
      }
    }
  } catch (const Exception& e) {
    result->SetFailure(e, data);
  }
  return result;
}

std::unique_ptr<KorvaneXML::UserStatistics> KorvaneXML::ParseUserStatistics(const std::string& text) {
  return readReply<UserStatistics>(text.data(), text.size(), &ParseUserStatistics);
}

std::unique_ptr<KorvaneXML::UserStatistics> KorvaneXML::ParseUserStatistics(const Tree& root) {
  auto result = std::make_unique<UserStatistics>();
  Tree* data = nullptr;
  try {
    data = FindXMLChild(&root, "data");
    Tree* statistics = FindXMLChild(data, "statistics");
    // The status is read from the statistics element here, not from a separate response element as
    // in ParseBalance.
    result->SetResponse(statistics);
    if (result->error_code == 0) {
      // Exactly "1" means active and any other text means inactive. With several isActive elements
      // the last one decides; with none the field keeps its initial value.
      for (Tree* child : FindXMLChildren(statistics, "isActive")) result->active = child->text == "1";
    }
  } catch (const Exception& e) {
    result->SetFailure(e, data);
  }
  return result;
}

// Mirrors the layout ParseBalance walks: balance and response are siblings under data. xmltagq is
// used for plain text values, xmltag for content that is already markup. After a reply with code
// 22 this writes balance 0.00, result_code 1 and err 0.
std::string KorvaneXML::Balance::freeze() const {
  return xmltag("xml", xmltag("data", xmltag("balance", xmltagq("balance", balance_string) +
                                                         xmltagq("result_code", result_code) + xmltagq("pin", pin)) +
                                          xmltag("response", xmltagq("msg", message) + xmltagq("err", error_text))));
}

void KorvaneXML::Balance::print_err() const {
  std::ostringstream out;
  // Passes a pointer, so the operator for const Balance* must be declared before this point.
  // Otherwise overload resolution could settle for a base class or void pointer and lose the
  // balance fields.
  out << this;
  ErrLog(<< out.str());
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Balance* b) {
  if (!b) return out << "NULL\n";
  // The cast selects the Response operator, which prints the status part. Without it this function
  // would call itself without end.
  out << static_cast<const KorvaneXML::Response*>(b);
  return out << "Balance:\n"
             << "  pin=" << b->pin << "\n"
             << "  result_code=" << b->result_code << "\n"
             << "  balance=" << b->balance << "\n"
             << "  balance_string=" << b->balance_string << "\n";
}

}  // namespace korvane

// --- call-in numbers, rates, names, password, availability, links ---

namespace korvane {
namespace {

// ParseOfflineAvailability returns as soon as it sees this status and does not look for
// availability elements.
constexpr int32_t kNoSuchUser = 60100;

// A function-local static is constructed on first use, and C++ makes that construction
// thread-safe, so it also works when called during static initialisation elsewhere.
std::mutex& memberSiteMutex() {
  static std::mutex m;
  return m;
}

// Returns a reference to shared state: hold memberSiteMutex for as long as the reference is used.
// The string is empty until SetMemberSite is called.
std::string& memberSite() {
  static std::string site;
  return site;
}

// Shared by the list parser and the single-rate parser. It sets only the three rate fields, so a
// status already stored in the same object survives. The cost stays text and is not converted.
void fillRate(KorvaneXML::CallOutRate& rate, const KorvaneXML::Tree* node) {
  for (const auto& child : node->children) {
    if (child->name == "cost_per_minute") rate.cost_per_minute = child->text;
    else if (child->name == "country") rate.country = child->text;
    else if (child->name == "to") rate.to = child->text;
  }
}

}  // namespace

std::unique_ptr<KorvaneXML::CallInList> KorvaneXML::ParseCallIn(const char* data, size_t length) {
  return readReply<CallInList>(data, length, &ParseCallIn);
}

std::unique_ptr<KorvaneXML::CallInList> KorvaneXML::ParseCallIn(const Tree& root) {
  auto result = std::make_unique<CallInList>();
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* aliases = FindXMLChild(dataElement, "aliases");
    // Entries are copied before the status is read, so numbers in the reply are kept even when the
    // status is an error. Nothing here removes entries already added if a later step throws.
    for (Tree* alias : FindXMLChildren(aliases, "alias")) {
      CallIn c;
      c.formatted_number = FindXMLChildValue(alias, "formatted_number");
      c.country_code = FindXMLChildValue(alias, "country_code");
      c.location = FindXMLChildValue(alias, "location");
      c.expires = FindXMLChildValue(alias, "expires");
      c.renew_link = FindXMLChildValue(alias, "renew_link");
      result->push_back(c);
    }
    // For this reply the status lives inside aliases, next to the alias entries;
    // CallInList::freeze writes it to the same place.
    result->SetResponse(aliases);
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::CallInList> KorvaneXML::ParseCallIn(const std::string& text) {
  return ParseCallIn(text.data(), text.size());
}

// The request needs no extra parameters, hence the empty string. The reply lambda also settles
// which ParseCallIn overload is called.
std::unique_ptr<KorvaneXML::CallInList> KorvaneXML::DownloadCallIn() {
  return runOperation<CallInList>(
      Api::CallinGetCallIn, false, [](const std::string&, const std::string&) { return std::string(); },
      [](const std::string& reply) { return ParseCallIn(reply); });
}

std::unique_ptr<KorvaneXML::CallOutRateList> KorvaneXML::ParseCallOutRateList(const char* data, size_t length) {
  return readReply<CallOutRateList>(data, length, &ParseCallOutRateList);
}

std::unique_ptr<KorvaneXML::CallOutRateList> KorvaneXML::ParseCallOutRateList(const Tree& root) {
  auto result = std::make_unique<CallOutRateList>();
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* rates = FindXMLChild(dataElement, "callOutRate");
    // The status comes first here, unlike in ParseCallIn: a refused lookup returns an empty list
    // that carries the service's error code.
    result->SetResponse(rates);
    if (result->error_code != 0) {
      ErrLog(<< "error parsing xml response");
      return result;
    }
    for (Tree* node : FindXMLChildren(rates, "rate")) {
      CallOutRate rate;
      fillRate(rate, node);
      result->push_back(rate);
    }
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::CallOutRateList> KorvaneXML::ParseCallOutRateList(const std::string& text) {
  return ParseCallOutRateList(text.data(), text.size());
}

// A refused lookup keeps the service's status: an unknown rate is no free call.
std::unique_ptr<KorvaneXML::CallOutRate> KorvaneXML::ParseCallOutRate(const char* data, size_t length) {
  return readReply<CallOutRate>(data, length, &ParseCallOutRate);
}

std::unique_ptr<KorvaneXML::CallOutRate> KorvaneXML::ParseCallOutRate(const Tree& root) {
  auto result = std::make_unique<CallOutRate>();
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* rates = FindXMLChild(dataElement, "callOutRate");
    result->SetResponse(rates);
    if (result->error_code != 0) return result;
    // The result is both the status holder and the rate, so the fields are filled in place. This
    // is reached only with error code 0.
    fillRate(*result, FindXMLChild(rates, "rate"));
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::CallOutRate> KorvaneXML::ParseCallOutRate(const std::string& text) {
  return ParseCallOutRate(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::CallOutRateList> KorvaneXML::GetCallOutRate(const StringList& numbers) {
  // One request covers all the numbers. The lambda captures the list by reference, so it must not
  // be kept beyond this call.
  return runOperation<CallOutRateList>(
      Api::BalanceGetRate, false,
      [&](const std::string&, const std::string&) {
        std::string p;
        // Each number adds its own parameter: two numbers A and B give ;to= with A quoted, then
        // ;to= with B quoted. An empty list adds nothing, and the operation is still run.
        for (const auto& n : numbers) p += ";to=" + quote(n);
        return p;
      },
      [](const std::string& reply) { return ParseCallOutRateList(reply); });
}

// Uses the same operation as the list version with a single to parameter, but reads one rate
// element from the reply instead of collecting them all.
std::unique_ptr<KorvaneXML::CallOutRate> KorvaneXML::GetCallOutRate(std::string number) {
  return runOperation<CallOutRate>(
      Api::BalanceGetRate, false, [&](const std::string&, const std::string&) { return ";to=" + quote(number); },
      [](const std::string& reply) { return ParseCallOutRate(reply); });
}

std::unique_ptr<KorvaneXML::VeltoNameList> KorvaneXML::ParseVeltoNameList(const char* data, size_t length) {
  return readReply<VeltoNameList>(data, length, &ParseVeltoNameList);
}

std::unique_ptr<KorvaneXML::VeltoNameList> KorvaneXML::ParseVeltoNameList(const Tree& root) {
  auto result = std::make_unique<VeltoNameList>();
  try {
    Tree* dataElement = FindXMLChild(&root, "data");
    // Suggestions and status both sit directly under data. The names are collected first, so they
    // remain available when the status says the requested name was not accepted.
    for (Tree* name : FindXMLChildren(dataElement, "suggested")) result->push_back(name->text);
    result->SetResponse(dataElement);
  } catch (const Exception& e) {
    result->SetException(e);
  }
  return result;
}

std::unique_ptr<KorvaneXML::VeltoNameList> KorvaneXML::ParseVeltoNameList(const std::string& text) {
  return ParseVeltoNameList(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::VeltoNameList> KorvaneXML::SetVeltoName(const std::string& name) {
  return runOperation<VeltoNameList>(
      Api::SettingsSetVeltoName, false,
      [&](const std::string&, const std::string&) {
        char* id = KorvaneSslOpsAPI::cstrUniqueDeviceIdentifier();
        // Copy the identifier before the array is released on the next line. A null pointer
        // becomes an empty string, because building a std::string from null is undefined.
        std::string device = id ? id : "";
        KorvaneSslOpsAPI::KorvaneSslOpsAPI_delete_array(id);
        return ";newName=" + quote(name) + ";uniqueId=" + device;
      },
      [](const std::string& reply) { return ParseVeltoNameList(reply); });
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::ChangePassword(const std::string& newPassword) {
  // Filled by the reply callback and read after runOperation returns, so it has to live outside
  // the lambda.
  std::string token;
  auto result = runOperation<Response>(
      Api::SettingsChangePassword, false,
      [&](const std::string&, const std::string&) { return ";newPassword=" + quote(newPassword); },
      [&](const std::string& reply) {
        auto response = std::make_unique<Response>();
        // Owns the parsed tree. dataElement is a raw pointer into it, so the tree must stay alive
        // until the token has been copied.
        std::unique_ptr<Tree> root;
        try {
          root = ParseGeneric(reply);
          Tree* dataElement = FindXMLChild(root.get(), "data");
          response->SetResponse(dataElement);
          if (response->error_code == 0) {
            // Without a new token the old one stays: every later request still
            // needs one.
            token = FindXMLChild(dataElement, "newXMLLoginToken")->text;
            // An empty token is treated like a failed reply: the handler just below catches this
            // exception and records it in the response.
            if (token.empty()) throw Exception(kMissingData, "Missing tag <newXMLLoginToken>");
          }
        } catch (const Exception& e) {
          response->SetException(e);
        }
        return response;
      });
  // The session changes only after a reply with code 0 and a non-empty token; in every other case
  // the current suffix is left alone.
  if (result && result->error_code == 0 && !token.empty()) SetSessionSuffix(token);
  return result;
}

std::unique_ptr<KorvaneXML::OfflineAvailability> KorvaneXML::ParseOfflineAvailability(const char* data,
                                                                                      size_t length) {
  if (!data) return nullptr;
  // The temporary tree lives until the end of this full expression, which covers the parse. The
  // result holds copies, not pointers into the tree. Exceptions from ParseGeneric pass to the
  // caller, since there is no handler here.
  return ParseOfflineAvailability(*ParseGeneric(data, length));
}

std::unique_ptr<KorvaneXML::OfflineAvailability> KorvaneXML::ParseOfflineAvailability(const Tree& root) {
  auto result = std::make_unique<OfflineAvailability>();
  // Steps that fail before data is read leave no record: the frame reports them.
  Tree* dataElement = FindXMLChild(&root, "data");
  result->SetResponse(dataElement);
  // Leaves with code 60100 in place, before the lookups below can fail on a reply that has no
  // availability data.
  if (result->error_code == kNoSuchUser) return result;
  try {
    Tree* availability = FindXMLChild(dataElement, "offlineAvailability");
    if (result->error_code == 0) {
      // Only the exact text "1" switches a channel on. Other tags are skipped, and an absent one
      // leaves its flag as constructed.
      for (const auto& child : availability->children) {
        if (child->name == "email") result->email = child->text == "1";
        else if (child->name == "sms") result->sms = child->text == "1";
      }
    }
    Tree* texts = FindXMLChild(dataElement, "offLineAvailabilityStatusText");
    if (result->error_code == 0) {
      // Keyed by tag name, so a repeated tag keeps the last text.
      for (const auto& child : texts->children) result->status_texts[child->name] = child->text;
    }
  } catch (const Exception& e) {
    result->SetException(e);
    // Runs after SetException on purpose of order: fields that both calls write end up with the
    // status from the reply. An error reply without the availability elements thus still shows the
    // service's own code.
    result->SetResponse(dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::OfflineAvailability> KorvaneXML::ParseOfflineAvailability(const std::string& text) {
  return ParseOfflineAvailability(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::OfflineAvailability> KorvaneXML::GetOfflineAvailability(std::string jid) {
  auto result = runOperation<OfflineAvailability>(
      Api::UserInfoOfflineAvailability, false,
      [&](const std::string&, const std::string&) { return ";queryJid=" + quote(jid); },
      [](const std::string& reply) { return ParseOfflineAvailability(reply); });
  // The identifier comes from the request, not from the reply. The check is needed because the
  // parser can return null.
  if (result) result->queried_id = jid;
  return result;
}

std::unique_ptr<KorvaneXML::WebLinks> KorvaneXML::DownloadWebLinks() {
  try {
    CheckInitialization();
    auto links = std::make_unique<WebLinks>();
    // Held while all the links are built, so that they share one suffix as long as writers of the
    // URLs and the suffix take mXMLLock for writing.
    base::ReadLock lock(mXMLLock);
    auto url = [&](Api api) { return mUrls[static_cast<size_t>(api)]; };
    // Three links get the session suffix: buying call-in, buying call-out and the call list. The
    // other three are the stored URLs unchanged.
    links->web_buyCallIn_url = url(Api::WeblinksBuyCallIn) + mSessionSuffix;
    links->web_tellAFriend_url = url(Api::WeblinksTellAFriend);
    links->web_buyCallOut_url = url(Api::WeblinksBuyCallOut) + mSessionSuffix;
    links->web_callList_url = url(Api::WeblinksCallList) + mSessionSuffix;
    links->web_editProfile_url = url(Api::WeblinksEditProfile);
    links->web_learnAboutZtl_url = url(Api::WeblinksLearnAboutZtl);
    links->error_text = "0";
    return links;
  } catch (const Exception& e) {
    auto links = std::make_unique<WebLinks>();
    links->SetException(e);
    return links;
  } catch (...) {
    return nullptr;
  }
}

void KorvaneXML::SetMemberSite(const std::string& site) {
  std::lock_guard<std::mutex> lock(memberSiteMutex());
  memberSite() = site;
}

// Joins by plain concatenation, so the site should be set without a trailing slash: "host" gives
// "host/recoverPassword". Before SetMemberSite is called the result is just "/recoverPassword".
// The string is built under the lock and returned by value.
std::string KorvaneXML::RecoverPasswordLink() {
  std::lock_guard<std::mutex> lock(memberSiteMutex());
  return memberSite() + "/recoverPassword";
}

std::string KorvaneXML::CallInList::freeze() const {
  std::string aliases;
  for (const auto& c : mItems) {
    aliases += xmltag("alias", xmltagq("formatted_number", c.formatted_number) + xmltagq("country_code", c.country_code) +
                                   xmltagq("location", c.location) + xmltagq("renew_link", c.renew_link) +
                                   xmltagq("expires", c.expires));
  }
  // err and msg go inside aliases, because ParseCallIn passes that element to SetResponse.
  return xmltag("xml", xmltag("data", xmltag("aliases", xmltagq("err", error_text) + xmltagq("msg", message) + aliases)));
}

// Suggested names are escaped like every other text written into XML.
std::string KorvaneXML::VeltoNameList::freeze() const {
  std::string names;
  for (const auto& n : mItems) names += xmltagq("suggested", n);
  // Here err and msg are direct children of data, the element from which ParseVeltoNameList takes
  // the status.
  return xmltag("xml", xmltag("data", names + xmltagq("msg", message) + xmltagq("err", error_text)));
}

void KorvaneXML::CallInList::print_err() const {
  std::ostringstream out;
  out << this;
  ErrLog(<< out.str());
}

void KorvaneXML::VeltoNameList::print_err() const {
  std::ostringstream out;
  out << this;
  ErrLog(<< out.str());
}

void KorvaneXML::WebLinks::print_err() const {
  std::ostringstream out;
  out << this;
  ErrLog(<< out.str());
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::CallIn& c) {
  return out << "  number: " << c.formatted_number << "\n"
             << "  country_code: " << c.country_code << "\n"
             << "  renew_link: " << c.renew_link << "\n"
             << "  location: " << c.location << "\n"
             << "  expires: " << c.expires << "\n";
}

// Handles null, then forwards to the reference version, which the list operator also uses for its
// entries.
std::ostream& operator<<(std::ostream& out, const KorvaneXML::CallIn* c) {
  if (!c) return out << "NULL\n";
  return out << *c;
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::CallInList* l) {
  if (!l) return out << "NULL\n";
  // The cast prints the status part through the Response operator and keeps this overload from
  // calling itself.
  out << static_cast<const KorvaneXML::Response*>(l) << "Call In Number List:\n";
  for (const auto& c : *l) out << c;
  return out;
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::VeltoNameList* l) {
  if (!l) return out << "NULL\n";
  out << static_cast<const KorvaneXML::Response*>(l) << "Velto Name List:\n";
  for (const auto& n : *l) out << n << "\n";
  return out;
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::WebLinks* w) {
  if (!w) return out << "NULL\n";
  out << static_cast<const KorvaneXML::Response*>(w);
  return out << "  web_buyCallIn_url=" << w->web_buyCallIn_url << "\n"
             << "  web_tellAFriend_url=" << w->web_tellAFriend_url << "\n"
             << "  web_buyCallOut_url=" << w->web_buyCallOut_url << "\n"
             << "  web_callList_url=" << w->web_callList_url << "\n"
             << "  web_editProfile_url=" << w->web_editProfile_url << "\n"
             << "  web_learnAboutZtl_url=" << w->web_learnAboutZtl_url << "\n";
}

}  // namespace korvane
