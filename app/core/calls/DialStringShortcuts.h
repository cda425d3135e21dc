#pragma once

#include <QString>

#include <array>

namespace velto {

class Settings;

// The six speed-dial shortcuts: "shortcut1" .. "shortcut6" stand for the
// characters ! $ % ^ & * in that order. CallStateMachine::placeCall applies
// them to every call placed. Pure functions; any thread.
inline constexpr std::array<char16_t, 6> kDialShortcutCharacters{u'!', u'$', u'%', u'^', u'&', u'*'};
using DialShortcutTexts = std::array<QString, 6>;

// The stored texts; an absent key reads as empty.
DialShortcutTexts loadDialShortcuts(const Settings& settings);
QString dialShortcutKey(int index);  // 0-based: "shortcut1" for 0

// Replaces, for shortcuts 1 to 6 in turn, every shortcut character by its
// text when the text is not empty (a later shortcut's character in an
// earlier text is expanded again). An address (a string with "@") is a
// name, not a number: it is returned unchanged.
QString expandDialString(const QString& dial, const DialShortcutTexts& texts);

}  // namespace velto
