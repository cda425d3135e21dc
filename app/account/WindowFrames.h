#pragma once

#include <string>

class QWidget;

namespace platform {
class Preferences;
}

namespace velto {

// A window's place under "<name> Frame" in the preferences: restored when
// the window is made (centred on the primary screen when nothing or nothing
// usable is stored), saved whenever it hides. Main thread.
void restoreWindowFrame(QWidget& window, const platform::Preferences& preferences, const std::string& name);
void saveWindowFrame(const QWidget& window, platform::Preferences& preferences, const std::string& name);

}  // namespace velto
