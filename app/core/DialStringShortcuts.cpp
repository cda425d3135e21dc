/*
 * Loads the shortcut texts and puts them in place of their characters in a dial string.
 */
#include "app/core/DialStringShortcuts.h"

#include "platform/Preferences.h"

namespace velto {

// Keys count from one: index 0 gives "shortcut1".
QString dialShortcutKey(int index) { return QStringLiteral("shortcut%1").arg(index + 1); }

DialShortcutTexts loadDialShortcuts(const platform::Preferences& preferences) {
  DialShortcutTexts texts;
  for (int i = 0; i < int(texts.size()); ++i) {
    texts[i] = QString::fromStdString(preferences.stringValue(dialShortcutKey(i).toStdString()));
  }
  return texts;
}

QString expandDialString(const QString& dial, const DialShortcutTexts& texts) {
  QString result = dial;
  if (result.contains(QLatin1Char('@'))) return result;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].isEmpty()) continue;
    // Each pass works on the result so far, so a later shortcut's character inside an inserted
    // text is replaced too.
    result.replace(QChar(kDialShortcutCharacters[i]), texts[i], Qt::CaseSensitive);
  }
  return result;
}

}  // namespace velto
