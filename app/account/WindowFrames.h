#pragma once

#include <string_view>

class QWidget;

namespace platform {
class Preferences;
}

namespace velto {

// A window's place under its key ("<name> Frame", in keys::) in the preferences: restored when
// the window is made (centred on the primary screen when nothing or nothing
// usable is stored), saved whenever it hides. Main thread.
void restoreWindowFrame(QWidget& window, const platform::Preferences& preferences, std::string_view key);
void saveWindowFrame(const QWidget& window, platform::Preferences& preferences, std::string_view key);

}  // namespace velto
