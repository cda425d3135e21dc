#pragma once

#include <QString>

// The few chat-id and number rules the session's lists need. The full contact
// rules (display names from profiles, capabilities, contact types with the
// deployment's domains) live with the contact rules; these stay private to
// the session's models until the two are joined.
namespace velto::sessionids {

struct ChatIdParts {
  QString user;
  QString domain;
  QString resource;
};

// Splits "user@domain/resource", after dropping one leading "sip:", "xmpp:",
// "jabber:" or "jid:" (any case). Without "@" every part is empty.
ChatIdParts parseUserId(const QString& text);

// A roster entry is taken only with a non-empty user and domain.
bool isUsableChatId(const QString& chatId);

// The dial-string cleaning: unchanged when it begins with "sip:" (any case),
// else only ASCII letters, digits, "*", "#", "_" and "+" kept.
QString cleanupDialNumber(const QString& text);
// Digits, and a "+" only while nothing has been kept yet.
QString cleanupNumericString(const QString& text);

// The SMS chat id of a number: number "@sms." chat domain.
QString smsChatId(const QString& number, const QString& xmppDomain);

}  // namespace velto::sessionids

namespace velto::sessionids {

// The service's domains that decide a contact's type. Empty entries match
// nothing. Defaults: the own chat domain is the session's chat domain.
struct ContactDomains {
  QString ownChatDomain;
  QString liveJournalDomain;
  QString proxyDomain;
  QString phoneBookDomain;
  QString googleMailDomain;
  QString mySpaceGatewayLabel;
};

// The ContactType of a chat id by prefix tests on its domain (any case):
// -1 for no id, 0 own or LiveJournal, 3 proxy, 4 phone book, 7 "yahoo",
// 6 "msn", 8 "aim", "aol" or Google, 9 MySpace, 5 anything else.
int determineContactType(const QString& chatId, const ContactDomains& domains);

}  // namespace velto::sessionids
