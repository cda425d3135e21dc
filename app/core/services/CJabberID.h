#pragma once

#include <QString>

#include <optional>

namespace velto {

// The service's host names that the contact rules test ids against: settings
// of the deployment. The defaults are the test deployment's (testbed/).
struct ContactDomains {
  QString ownChatDomain = QStringLiteral("velto.test");
  QString smsGatewayDomain = QStringLiteral("sms.velto.test");
  QString proxyDomain = QStringLiteral("proxy.velto.test");
  QString phoneBookDomain = QStringLiteral("phonebook.velto.test");
  QString liveJournalDomain = QStringLiteral("livejournal.com");
  QString googleMailDomain = QStringLiteral("gmail.com");
  QString mySpaceGatewayLabel = QStringLiteral("myspace");
  QString msnGatewayPrefix = QStringLiteral("msn.");
  QString yahooGatewayPrefix = QStringLiteral("yahoo.");
};

// Why a text is not a valid chat id.
enum class ChatIdError {
  none,
  missing,       // no text at all
  noAt,          // no "@": neither user nor domain
  noUser,        // nothing before the "@"
  noDomain,      // nothing between the "@" and the resource
  tooLong,       // the text, or one of its parts, is longer than a chat id may be
  badCharacter,  // a control character, or a blank, "@" or "/" where none may be
};
const char* chatIdErrorText(ChatIdError error);

// A parsed chat id: user "@" domain, optionally "/" resource, optionally
// preceded by one of the schemes "sip:", "xmpp:", "jabber:" or "jid:" (any
// case; one is removed). User and domain are lower-cased as the id enters, the
// resource keeps its case. Valid only with a user and a domain; an unparsable
// or over-long text gives an invalid id with its reason and no parts. Values;
// any thread.
class CJabberID {
 public:
  // Each part at most 1023 bytes of UTF-8, as XMPP addresses allow.
  static constexpr qsizetype kMaxPartBytes = 1023;
  // A longer text is refused before it is looked at.
  static constexpr qsizetype kMaxTextLength = 3 * kMaxPartBytes + 16;

  // An id made from none: no parts, not valid.
  CJabberID() = default;
  static CJabberID Make(const std::optional<QString>& text);

  const QString& GetName() const { return mUser; }
  const QString& GetDomain() const { return mDomain; }
  const QString& GetResource() const { return mResource; }
  bool IsValid() const { return mError == ChatIdError::none; }
  ChatIdError Error() const { return mError; }
  // True when the id was made from a text (its parts may be empty).
  bool HasParts() const { return mHasParts; }
  // user "@" domain.
  QString GetFullName() const;

  bool IsSmsDomain(const ContactDomains& domains) const;
  bool IsVeltoDomain(const ContactDomains& domains) const;
  static QString GetSmsDomain(const ContactDomains& domains) { return domains.smsGatewayDomain; }
  static QString GetVeltoDomain(const ContactDomains& domains) { return domains.ownChatDomain; }

 private:
  QString mUser;
  QString mDomain;
  QString mResource;
  bool mHasParts = false;
  ChatIdError mError = ChatIdError::missing;
};

}  // namespace velto
