/*
 * Gathers stateless helpers for comparing values, building SMS chat ids and describing the
 * machine; the one shared state is the atomic counter of anonymous chats. The log preamble and the
 * crash report both draw on GetSystemInformation, and the logger asks GetLoggingLevel before it
 * writes.
 */
#include "app/core/services/CommonUtils.h"

#include <unistd.h>

#include <atomic>

#include <QCoreApplication>
#include <QLocale>
#include <QSysInfo>

#include "app/core/services/CJabberID.h"
#include "app/core/services/CLogger.h"
#include "app/core/services/SettingKeys.h"
#include "platform/Preferences.h"

namespace velto {

namespace {
// Anonymous SMS chats are numbered from 1 in each run.
std::atomic<int> gNextAnonymousSmsChat{1};
}  // namespace

// A missing value equals nothing, not even another missing one, so false does not prove that two
// numbers differ.
bool CommonUtils::IsEqualNSNumber(const QVariant& num1, const QVariant& num2) {
  if (!num1.isValid() || !num2.isValid() || num1.isNull() || num2.isNull()) return false;
  // Integer values, as the desktop's numbers give them: fractions are cut off, not rounded.
  const auto integer = [](const QVariant& v) {
    // Floating types need the cast because toLongLong rounds them: 2.9 would become 3, while the
    // cast gives 2.
    const int type = v.typeId();
    return type == QMetaType::Double || type == QMetaType::Float ? static_cast<long long>(v.toDouble())
                                                                 : v.toLongLong();
  };
  return integer(num1) == integer(num2);
}

// Two null strings are unequal, but two empty, non-null ones are equal.
bool CommonUtils::IsEqualNSString(const QString& str1, const QString& str2) {
  if (str1.isNull() || str2.isNull()) return false;
  return str1.compare(str2, Qt::CaseInsensitive) == 0;
}

// CJabberID::IsSmsDomain recognises ids built on this domain only when the smsGatewayDomain
// setting names the same host.
QString CommonUtils::SmsDomain(const QString& xmppDomain) { return QStringLiteral("sms.%1").arg(xmppDomain); }

std::optional<QString> CommonUtils::GetUniqueSMSChatID(const std::optional<QString>& recipient,
                                                       const QString& recipientDisplayName,
                                                       const QString& xmppDomain) {
  const QString domain = SmsDomain(xmppDomain);
  if (recipient) {
    QString name = recipientDisplayName;
    if (name.isEmpty()) name = CJabberID::Make(recipient).GetName();
    if (name.isEmpty()) {
      CLogger::Log(QStringLiteral("ERROR:Creating chat id for recipiend:%1").arg(*recipient));
      return std::nullopt;
    }
    return QStringLiteral("%1 - SMS@%2").arg(name, domain);
  }
  // The atomic increment hands each caller a number of its own, even when several threads ask at
  // once.
  const int number = gNextAnonymousSmsChat++;
  return QStringLiteral("%1 (%2)@%3").arg(QCoreApplication::translate("CommonUtils", "My SMS Chat")).arg(number).arg(domain);
}

QString CommonUtils::MakeSMSJabberID(const QString& number, const QString& xmppDomain) {
  return QStringLiteral("%1@%2").arg(number, SmsDomain(xmppDomain));
}

// The key texts are a contract: CLogger::WritePreamble and GetOSVersion look entries up by them.
CommonUtils::Entries CommonUtils::GetSystemInformation() {
  Entries info;
  const QString os = QSysInfo::prettyProductName();
  if (!os.isEmpty()) info.emplace_back(QStringLiteral("OsVersion"), os);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 when it cannot tell, and the entry is then left out. The product is widened
  // to long long so that it cannot overflow a 32-bit long: 4194304 pages of 4096 bytes make 16384
  // MB.
  if (pages > 0 && pageSize > 0) {
    info.emplace_back(QStringLiteral("RamMB"),
                      QString::number(static_cast<long long>(pages) * pageSize / (1024 * 1024)));
  }
  const QStringList languages = QLocale::system().uiLanguages();
  if (!languages.isEmpty() && !languages.first().isEmpty()) {
    info.emplace_back(QStringLiteral("PreferredLanguage"), languages.first());
  }
  return info;
}

QString CommonUtils::GetOSVersion() {
  for (const auto& [key, value] : GetSystemInformation()) {
    if (key == QLatin1String("OsVersion")) return value;
  }
  return {};
}

bool CommonUtils::ValidateArrayIndex(const QVariantList* array, qsizetype index) {
  return array && index >= 0 && index < array->size();
}

// The logger asks from any thread, so this reads the process's store itself
// (the key the engine reads too), not the main thread's Settings.
int CommonUtils::GetLoggingLevel() { return platform::standardPreferences().integerValue(keys::kDebugLevel, 0); }

QString CommonUtils::NSDictToNSString(const Entries& dict, const QString& kvSeparator, const QString& entrySeparator) {
  QString out;
  // The last entry gets its separator too: A=1 and B=2 with ":" and ";" give "A:1;B:2;".
  // Separators inside a key or value are not escaped.
  for (const auto& [key, value] : dict) out += key + kvSeparator + value + entrySeparator;
  return out;
}

}  // namespace velto
