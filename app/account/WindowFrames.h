#pragma once

class QString;
class QWidget;

namespace velto {

class Settings;

// A window's place under its key ("<name> Frame", in keys::) in the settings: restored when
// the window is made (centred on the primary screen when nothing or nothing
// usable is stored), saved whenever it hides. Main thread.
void restoreWindowFrame(QWidget& window, const Settings& settings, const QString& key);
void saveWindowFrame(const QWidget& window, Settings& settings, const QString& key);

}  // namespace velto
