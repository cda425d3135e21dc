#pragma once

#include <QString>
#include <QStringList>

namespace velto {

class Settings;

// Start at login as an XDG autostart entry: "<name>.desktop" in the user's
// autostart folder, which overrides an entry of the same name in the system's
// folders. The answer always comes from the files, never from a remembered
// choice. Main thread.
class Autostart {
 public:
  struct Options {
    QString fileName = QStringLiteral("velto5.desktop");
    QString userFolder;          // $XDG_CONFIG_HOME/autostart when empty
    QStringList systemFolders;   // each of $XDG_CONFIG_DIRS + /autostart when empty
    QString program;             // the program to start; this one's when empty
    QString name = QStringLiteral("Velto5");
  };

  Autostart(Settings& settings, Options options);

  // Whether the application starts at login.
  bool autoLaunch() const;
  // Writes the user's entry (or removes it); "autoLaunchConfirmed" becomes
  // true. False with a reason when the entry could not be written.
  bool setAutoLaunch(bool on, QString* error = nullptr);

  QString userFile() const;

  // One argument of an Exec line, quoted where the Desktop Entry rules ask
  // for it; "%" doubled. Empty for an argument that cannot be written
  // (a control character).
  static QString quoteExecArgument(const QString& argument);
  // The entry's text for a program.
  static QString entryText(const QString& name, const QString& program);

 private:
  enum class Entry { None, Enabled, Disabled };
  static Entry readEntry(const QString& path);
  Entry systemEntry() const;

  Settings& mSettings;
  Options mOptions;
};

}  // namespace velto
