/*
 * Loads the user's shortcut texts from the settings and puts them in place of their trigger
 * characters in a string about to be dialled.
 */
#include "app/core/calls/DialStringShortcuts.h"

#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {

QString dialShortcutKey(int index) { return QString::fromLatin1(keys::kDialShortcutPattern).arg(index + 1); }

DialShortcutTexts loadDialShortcuts(const Settings& settings) {
  DialShortcutTexts texts;
  for (int i = 0; i < int(texts.size()); ++i) {
    texts[i] = settings.stringValue(dialShortcutKey(i));
  }
  return texts;
}

QString expandDialString(const QString& dial, const DialShortcutTexts& texts) {
  QString result = dial;
  if (result.contains(QLatin1Char('@'))) return result;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].isEmpty()) continue;
    // With "9$" for "!" and "55" for "$", "!1" becomes "9$1" and then "9551".
    result.replace(QChar(kDialShortcutCharacters[i]), texts[i], Qt::CaseSensitive);
  }
  return result;
}

}  // namespace velto
