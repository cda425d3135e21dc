#pragma once

#include <QString>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>

namespace velto {

// Small class-level helpers that many windows and controllers share. All are
// pure or read thread-safe sources unless noted.
class CommonUtils {
 public:
  // Ordered key/value text pairs: the order they were added is the order they
  // are joined in.
  using Entries = std::vector<std::pair<QString, QString>>;

  // True when both are present (valid) and their integer values are equal.
  static bool IsEqualNSNumber(const QVariant& num1, const QVariant& num2);
  // True when both are present (not null) and equal ignoring case.
  static bool IsEqualNSString(const QString& str1, const QString& str2);

  // The chat id of a new SMS conversation. With a recipient: "<name> - SMS@sms.<xmppDomain>",
  // the name being the recipient's display name (given by the caller from the
  // contact rules) or else the user part of its id; nothing when it has
  // neither (logged). Without a recipient: "My SMS Chat (<n>)@sms.<xmppDomain>"
  // with a process-wide counter starting at 1. Any thread.
  static std::optional<QString> GetUniqueSMSChatID(const std::optional<QString>& recipient,
                                                   const QString& recipientDisplayName, const QString& xmppDomain);
  // "<number>@sms.<xmppDomain>".
  static QString MakeSMSJabberID(const QString& number, const QString& xmppDomain);
  // "sms.<xmppDomain>".
  static QString SmsDomain(const QString& xmppDomain);

  // What is known of this machine, each key only when its value was found:
  // "OsVersion", "RamMB", "PreferredLanguage" (a processor type/subtype pair,
  // "CpuType", does not exist on this platform and is left out).
  static Entries GetSystemInformation();
  static QString GetOSVersion();

  // True when 0 <= index < count of a present list.
  static bool ValidateArrayIndex(const QVariantList* array, qsizetype index);

  // The integer value of the preference "debugLevel", 0 when absent.
  static int GetLoggingLevel();

  // key + kvSeparator + value + entrySeparator for each entry, in order.
  static QString NSDictToNSString(const Entries& dict, const QString& kvSeparator, const QString& entrySeparator);
};

}  // namespace velto
