/*
 * Lists the other networks the service offers and the accounts the user has registered on them,
 * and adds or removes such accounts. The two list requests parse their replies into typed lists,
 * with errors recorded in the list itself; registering and unregistering return a plain Response.
 * The only state kept here between calls is the captcha skip token, guarded by mXMLLock. It has to
 * be set before RegisterMetaImAccount is called to have an effect on that call.
 */
#include "engine/service/KorvaneXMLMetaIm.h"

#include <cctype>
#include <climits>

#include "engine/core/KorvaneProperties.h"
#include "engine/service/KorvaneXMLResponse.h"

namespace korvane {
namespace {

// Reads a leading whole number and ignores what follows it: " 12a" gives 12, "-3" gives -3, and
// text without leading digits gives 0. It never throws, so a malformed order cannot fail the whole
// list.
int32_t readOrder(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  // The bound on v stops the loop before long long can overflow: the last step starts from at most
  // 2147483647 and so reaches at most 21474836479.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v <= INT_MAX; ++i) {
    v = v * 10 + (text[i] - '0');
  }
  v = negative ? -v : v;
  // Values out of range are clamped, not wrapped: "9999999999" gives INT_MAX, and with a minus
  // sign INT_MIN.
  return static_cast<int32_t>(v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : v));
}

}  // namespace

bool isDnsLabel(const std::string& text) {
  if (text.empty() || text.size() > 63 || text.front() == '-' || text.back() == '-') return false;
  // The unsigned type matters, since std::isalnum is undefined for negative values, which a plain
  // char may hold.
  for (unsigned char c : text) {
    // A dot is refused as well, so an account_type like "a.b" makes gatewayServer return an empty
    // string.
    if (!std::isalnum(c) && c != '-') return false;
  }
  return true;
}

std::string KorvaneXML::MetaImNetwork::gatewayServer(const std::string& chatDomain) const {
  return isDnsLabel(account_type) ? account_type + "." + chatDomain : std::string();
}

std::unique_ptr<KorvaneXML::MetaImNetworkList> KorvaneXML::ParseMetaImNetworks(const char* data, size_t length) {
  // An empty reply gives null instead of a list carrying an error; callers must check for it.
  if (length == 0) return nullptr;
  return readReply<MetaImNetworkList>(data, length, &ParseMetaImNetworks);
}

std::unique_ptr<KorvaneXML::MetaImNetworkList> KorvaneXML::ParseMetaImNetworks(const Tree& root) {
  auto result = std::make_unique<MetaImNetworkList>();
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* supported = FindXMLChild(FindXMLChild(dataElement, "metaIM"), "supportedNetworks");
    for (Tree* network : FindXMLChildren(supported, "network")) {
      MetaImNetwork n;
      // Going through the children by name makes every field optional: unknown elements are
      // skipped, missing ones keep their defaults, and the last of a repeated element wins.
      for (const auto& child : network->children) {
        const std::string& name = child->name;
        if (name == "account_type") n.account_type = child->text;
        else if (name == "network_image") n.network_image = child->text;
        else if (name == "network_default_invite_message") n.network_default_invite_message = child->text;
        else if (name == "description") n.description = child->text;
        else if (name == "status") n.status = child->text;
        else if (name == "realm") n.realm = child->text;
        else if (name == "sample_username") n.sample_username = child->text;
        else if (name == "list_order") n.list_order = readOrder(child->text);
      }
      result->push_back(n);
    }
    // Runs only after all networks were read; an exception leads to SetFailure instead, with the
    // networks read so far not removed here.
    result->SetResponse(dataElement);
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::MetaImNetworkList> KorvaneXML::ParseMetaImNetworks(const std::string& text) {
  return ParseMetaImNetworks(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::MetaImNetworkList> KorvaneXML::MetaImNetworks() {
  return runOperation<MetaImNetworkList>(
      Api::MetaImActiveNetworks, false,
      [](const std::string& url, const std::string&) {
        // Without an address there is nothing to ask, so the callback throws instead of returning
        // parameters.
        if (url.empty()) throw Exception(kDownloadFailed, "activeMetaImNetworks_url is empty");
        return std::string();
      },
      [](const std::string& reply) { return ParseMetaImNetworks(reply); });
}

std::unique_ptr<KorvaneXML::MetaImAccountsList> KorvaneXML::ParseMetaImAccounts(const char* data, size_t length) {
  if (length == 0) return nullptr;
  return readReply<MetaImAccountsList>(data, length, &ParseMetaImAccounts);
}

std::unique_ptr<KorvaneXML::MetaImAccountsList> KorvaneXML::ParseMetaImAccounts(const Tree& root) {
  auto result = std::make_unique<MetaImAccountsList>();
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* registered = FindXMLChild(FindXMLChild(dataElement, "metaIM"), "listRegisteredNetworks");
    for (Tree* account : FindXMLChildren(registered, "account")) {
      MetaImAccount a;
      a.account_type = FindXMLChildValue(account, "account_type");
      a.username = FindXMLChildValue(account, "username");
      result->push_back(a);
    }
    result->SetResponse(dataElement);
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::MetaImAccountsList> KorvaneXML::ParseMetaImAccounts(const std::string& text) {
  return ParseMetaImAccounts(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::MetaImAccountsList> KorvaneXML::MetaImAccounts() {
  return runOperation<MetaImAccountsList>(
      Api::MetaImListRegistered, false, [](const std::string&, const std::string&) { return std::string(); },
      [](const std::string& reply) { return ParseMetaImAccounts(reply); });
}

void KorvaneXML::SetCaptchaSkipToken(const std::string& token) {
  // The write lock pairs with the read lock in RegisterMetaImAccount, so a registration on another
  // thread copies either the old token or the new one, never a half-written string.
  base::WriteLock lock(mXMLLock);
  mCaptchaSkipToken = token;
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::RegisterMetaImAccount(std::string network, std::string username,
                                                                        std::string password) {
  std::string captchaSkip;
  {
    // The token is copied inside its own block so that the lock is released before the property
    // lookup and the request.
    base::ReadLock lock(mXMLLock);
    captchaSkip = mCaptchaSkipToken;
  }
  // Unless set here, the deployment's engine property (never logged: its
  // name marks it secret).
  if (captchaSkip.empty()) {
    char value[kCaptchaSkipPropertySize] = {};
    // A result of zero means the value was found. Otherwise the token stays empty, and the
    // parameter is still sent, with an empty value.
    if (!KorvaneProperties::getPropertyValue(kCaptchaSkipProperty, value, sizeof value, nullptr)) captchaSkip = value;
  }
  return runOperation<Response>(
      Api::MetaImRegisterNetwork, false,
      [&](const std::string&, const std::string&) {
        return ";set=1;network=" + quote(network) + ";accountUsername=" + quote(username) +
               ";accountPassword=" + quote(password) + ";skip_captcha_callenge_token=" + quote(captchaSkip);
      },
      [](const std::string& reply) { return ParseResponse(reply, ""); });
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::UnregisterMetaImAccount(std::string network, std::string username) {
  return runOperation<Response>(
      Api::MetaImUnregisterNetwork, false,
      [&](const std::string&, const std::string&) {
        // Network and user name together pick the account; unlike registration, no password or
        // token is sent.
        return ";network=" + quote(network) + ";accountUsername=" + quote(username);
      },
      [](const std::string& reply) { return ParseResponse(reply, ""); });
}

}  // namespace korvane
