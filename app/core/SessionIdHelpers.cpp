/*
 * Splits and builds chat ids, cleans numbers and sorts contacts by their domain. The usability
 * test and the contact type both rest on the same split, so a resource at the end of an id affects
 * neither. The functions keep no state, and text that can't be split comes back as empty parts,
 * not as an error.
 */
#include "app/core/SessionIdHelpers.h"

namespace velto::sessionids {

ChatIdParts parseUserId(const QString& text) {
  QString rest = text;
  for (const char* scheme : {"sip:", "xmpp:", "jabber:", "jid:"}) {
    if (rest.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) {
      rest = rest.mid(int(qstrlen(scheme)));
      // Only one scheme is dropped: "sip:xmpp:a@b" leaves "xmpp:a" as the user.
      break;
    }
  }
  ChatIdParts parts;
  // The first "@" splits, and a slash counts only after it: "a/b@c/d" gives "a/b", "c" and "d".
  const qsizetype at = rest.indexOf(u'@');
  if (at < 0) return parts;
  parts.user = rest.left(at);
  const qsizetype slash = rest.indexOf(u'/', at + 1);
  if (slash >= 0) {
    parts.domain = rest.mid(at + 1, slash - at - 1);
    parts.resource = rest.mid(slash + 1);
  } else {
    parts.domain = rest.mid(at + 1);
  }
  return parts;
}

bool isUsableChatId(const QString& chatId) {
  const ChatIdParts parts = parseUserId(chatId);
  return !parts.user.isEmpty() && !parts.domain.isEmpty();
}

QString cleanupDialNumber(const QString& text) {
  if (text.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive)) return text;
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    const char16_t u = c.unicode();
    // ASCII ranges instead of QChar::isDigit, which would also accept digits of other scripts.
    const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '*' ||
                      u == '#' || u == '_' || u == '+';
    if (keep) out.append(c);
  }
  return out;
}

QString cleanupNumericString(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    const char16_t u = c.unicode();
    // What was kept decides, not the position: "(+44) 20+1" becomes "+44201".
    if (u >= '0' && u <= '9') {
      out.append(c);
    } else if (u == '+' && out.isEmpty()) {
      out.append(c);
    }
  }
  return out;
}

QString smsChatId(const QString& number, const QString& xmppDomain) {
  return QStringLiteral("%1@sms.%2").arg(number, xmppDomain);
}

}  // namespace velto::sessionids

namespace velto::sessionids {

int determineContactType(const QString& chatId, const ContactDomains& domains) {
  if (chatId.isEmpty()) return -1;
  const QString domain = parseUserId(chatId).domain;
  auto startsWith = [&domain](const QString& prefix) {
    // Every text starts with an empty prefix, so without the first test an unset domain would
    // match every contact.
    return !prefix.isEmpty() && domain.startsWith(prefix, Qt::CaseInsensitive);
  };
  // The first match wins, so a configured domain goes before the fixed names below. An id without
  // "@" has an empty domain and ends at 5.
  if (startsWith(domains.ownChatDomain) || startsWith(domains.liveJournalDomain)) return 0;
  if (startsWith(domains.proxyDomain)) return 3;
  if (startsWith(domains.phoneBookDomain)) return 4;
  if (startsWith(QStringLiteral("yahoo"))) return 7;
  if (startsWith(QStringLiteral("msn"))) return 6;
  if (startsWith(QStringLiteral("aim")) || startsWith(QStringLiteral("aol"))) return 8;
  if (startsWith(domains.googleMailDomain)) return 8;
  if (startsWith(domains.mySpaceGatewayLabel)) return 9;
  return 5;
}

}  // namespace velto::sessionids
