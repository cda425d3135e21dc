/*
 * Turns a text into a chat id value and answers questions about its domain. Make cuts off a
 * scheme, splits the rest around the first "@", and stores the parts only after their lengths and
 * characters pass. A refusal leaves its reason in mError, which chatIdErrorText puts into words.
 */
#include "app/core/services/CJabberID.h"

namespace velto {

namespace {

bool hasControl(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control) return true;
  }
  return false;
}

bool hasSpace(const QString& text) {
  for (const QChar c : text) {
    if (c.isSpace()) return true;
  }
  return false;
}

}  // namespace

const char* chatIdErrorText(ChatIdError error) {
  switch (error) {
    case ChatIdError::none: return "valid";
    case ChatIdError::missing: return "no chat id";
    case ChatIdError::noAt: return "the chat id has no \"@\"";
    case ChatIdError::noUser: return "the chat id has no user name";
    case ChatIdError::noDomain: return "the chat id has no domain";
    case ChatIdError::tooLong: return "the chat id is too long";
    case ChatIdError::badCharacter: return "the chat id holds a character a chat id cannot hold";
  }
  return "not a chat id";
}

CJabberID CJabberID::Make(const std::optional<QString>& text) {
  CJabberID id;
  if (!text) return id;
  id.mHasParts = true;
  if (text->size() > kMaxTextLength) {
    id.mError = ChatIdError::tooLong;
    return id;
  }
  QStringView rest(*text);
  for (const QLatin1String scheme : {QLatin1String("sip:"), QLatin1String("xmpp:"), QLatin1String("jabber:"),
                                     QLatin1String("jid:")}) {
    if (rest.startsWith(scheme, Qt::CaseInsensitive)) {
      rest = rest.mid(scheme.size());
      break;
    }
  }
  const qsizetype at = rest.indexOf(u'@');
  if (at < 0) {
    id.mError = ChatIdError::noAt;
    return id;
  }
  // The first "/" of the text, when it comes after the "@", starts the resource.
  const qsizetype slash = rest.indexOf(u'/');
  const QString user = rest.left(at).toString().toLower();
  QString domain;
  QString resource;
  if (slash > at) {
    domain = rest.mid(at + 1, slash - at - 1).toString().toLower();
    resource = rest.mid(slash + 1).toString();
  } else {
    domain = rest.mid(at + 1).toString().toLower();
  }

  // The limit counts UTF-8 bytes, not characters: 600 times "é" is 1200 bytes and too long.
  if (user.toUtf8().size() > kMaxPartBytes || domain.toUtf8().size() > kMaxPartBytes ||
      resource.toUtf8().size() > kMaxPartBytes) {
    id.mError = ChatIdError::tooLong;
    return id;
  }
  if (hasControl(user) || hasControl(domain) || hasControl(resource) || hasSpace(domain) ||
      domain.contains(u'@') || user.contains(u'/')) {
    id.mError = ChatIdError::badCharacter;
    return id;
  }
  id.mUser = user;
  id.mDomain = domain;
  id.mResource = resource;
  // The parts are already stored, so "@velto.test" reports noUser yet keeps its domain.
  id.mError = user.isEmpty() ? ChatIdError::noUser : domain.isEmpty() ? ChatIdError::noDomain : ChatIdError::none;
  return id;
}

// An id refused before its parts were stored gives a bare "@", so check IsValid first. The
// resource is left out.
QString CJabberID::GetFullName() const {
  if (!mHasParts) return {};
  return mUser + QLatin1Char('@') + mDomain;
}

bool CJabberID::IsSmsDomain(const ContactDomains& domains) const {
  return mHasParts && mDomain.compare(domains.smsGatewayDomain, Qt::CaseInsensitive) == 0;
}

bool CJabberID::IsVeltoDomain(const ContactDomains& domains) const {
  return mHasParts && mDomain.compare(domains.ownChatDomain, Qt::CaseInsensitive) == 0;
}

}  // namespace velto
