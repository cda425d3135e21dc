/*
 * Decides from desktop entry files whether the program starts at login, and changes that by
 * writing or removing the user's file. autoLaunch() reads the user's entry first and turns to the
 * system folders only when that gives none. setAutoLaunch() compares the wish with this answer and
 * touches the files only when they differ. The constructor fills empty options from the
 * environment, and no on/off state is cached between calls.
 */
#include "app/desktop/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

QString configHome() {
  const QByteArray home = qgetenv("XDG_CONFIG_HOME");
  // A relative path counts as unset and falls back to ".config" in the home folder.
  if (!home.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(home))) return QString::fromLocal8Bit(home);
  return QDir::homePath() + QStringLiteral("/.config");
}

QStringList configDirs() {
  QStringList dirs;
  for (const QString& dir : QString::fromLocal8Bit(qgetenv("XDG_CONFIG_DIRS")).split(u':', Qt::SkipEmptyParts)) {
    // Relative folders are dropped. The order is kept, because systemEntry() takes the first
    // folder that holds the file.
    if (QDir::isAbsolutePath(dir)) dirs << dir;
  }
  if (dirs.isEmpty()) dirs << QStringLiteral("/etc/xdg");
  return dirs;
}

// A key's value in the [Desktop Entry] group, with the string escapes undone
// ("\s", "\n", "\t", "\r", "\\").
QString unescapeValue(const QString& raw) {
  QString out;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] == u'\\' && i + 1 < raw.size()) {
      // Stepping past the escaped character here keeps it from being read again: two backslashes
      // and an "n" give a backslash and an "n", not a line feed. An unknown escape keeps its
      // backslash, as does a lone one at the end.
      const QChar next = raw[++i];
      if (next == u's') out += u' ';
      else if (next == u'n') out += u'\n';
      else if (next == u't') out += u'\t';
      else if (next == u'r') out += u'\r';
      else if (next == u'\\') out += u'\\';
      else out += QStringLiteral("\\") + next;
    } else {
      out += raw[i];
    }
  }
  return out;
}

QString escapeValue(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (c == u'\\') out += QStringLiteral("\\\\");
    else out += c;
  }
  return out;
}

}  // namespace

Autostart::Autostart(Settings& settings, Options options) : mSettings(settings), mOptions(std::move(options)) {
  if (mOptions.userFolder.isEmpty()) mOptions.userFolder = configHome() + QStringLiteral("/autostart");
  if (mOptions.systemFolders.isEmpty()) {
    for (const QString& dir : configDirs()) mOptions.systemFolders << dir + QStringLiteral("/autostart");
  }
  if (mOptions.program.isEmpty()) mOptions.program = QCoreApplication::applicationFilePath();
}

QString Autostart::userFile() const { return mOptions.userFolder + u'/' + mOptions.fileName; }

Autostart::Entry Autostart::readEntry(const QString& path) {
  QFile file(path);
  // A file that cannot be opened counts as no entry, so for the user's file the system folders
  // then decide.
  if (!file.open(QIODevice::ReadOnly)) return Entry::None;
  // An autostart entry is a few lines; anything big is not one of ours.
  const QByteArray data = file.read(64 * 1024);
  bool inGroup = false;
  bool hidden = false;
  bool enabled = true;
  for (const QByteArray& rawLine : data.split('\n')) {
    const QString line = QString::fromUtf8(rawLine).trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[')) {
      // Leaving the group matters: a "Hidden" key under another heading must not affect the
      // result.
      inGroup = line == QStringLiteral("[Desktop Entry]");
      continue;
    }
    if (!inGroup) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = unescapeValue(line.mid(eq + 1).trimmed());
    // Only the exact lower-case words count, and the last of repeated keys wins.
    if (key == QStringLiteral("Hidden")) hidden = value == QStringLiteral("true");
    else if (key == QStringLiteral("X-GNOME-Autostart-enabled")) enabled = value != QStringLiteral("false");
  }
  // An entry with neither key, even an empty file, counts as enabled.
  return hidden || !enabled ? Entry::Disabled : Entry::Enabled;
}

Autostart::Entry Autostart::systemEntry() const {
  // The first folder that holds the name wins.
  for (const QString& folder : mOptions.systemFolders) {
    const QString path = folder + u'/' + mOptions.fileName;
    if (QFileInfo::exists(path)) return readEntry(path);
  }
  return Entry::None;
}

bool Autostart::autoLaunch() const {
  const Entry user = readEntry(userFile());
  // A disabled user entry settles the answer too; that is how it masks an enabled system entry.
  if (user != Entry::None) return user == Entry::Enabled;
  return systemEntry() == Entry::Enabled;
}

QString Autostart::quoteExecArgument(const QString& argument) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  // An empty argument is written as a pair of quotes, so an empty result can only mean a refused
  // control character.
  bool needsQuotes = argument.isEmpty();
  QString body;
  for (const QChar c : argument) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return {};
    if (reserved.contains(c)) needsQuotes = true;
    if (c == u'%') {
      // A single "%" starts a field code in an Exec line. It needs no quotes by itself, so
      // "/opt/50%" becomes "/opt/50%%".
      body += QStringLiteral("%%");
    } else if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
      // These four keep a special meaning inside double quotes. All of them are in the reserved
      // list, so the quotes are sure to be added around them.
      body += u'\\';
      body += c;
    } else {
      body += c;
    }
  }
  return needsQuotes ? u'"' + body + u'"' : body;
}

QString Autostart::entryText(const QString& name, const QString& program) {
  QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
  text += QStringLiteral("Name=") + escapeValue(name) + u'\n';
  // Two layers apply, in this order: Exec quoting, then string escaping. The path /a$b first
  // becomes "/a\$b" in quotes, and the file then holds "/a\\$b".
  text += QStringLiteral("Exec=") + escapeValue(quoteExecArgument(program)) + u'\n';
  text += QStringLiteral("Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  return text;
}

bool Autostart::setAutoLaunch(bool on, QString* error) {
  // Set before anything can return, so it holds even when nothing changes or the write fails.
  mSettings.setBool(keys::kAutoLaunchConfirmed, true);
  const auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (autoLaunch() == on) return true;

  QString text;
  if (on) {
    // Tested up front, since entryText() would otherwise write an Exec line with no program.
    if (quoteExecArgument(mOptions.program).isEmpty()) {
      return fail(QStringLiteral("the program's path cannot be written into an autostart entry"));
    }
    text = entryText(mOptions.name, mOptions.program);
  } else if (systemEntry() == Entry::Enabled) {
    // A system entry is switched off by a user entry of the same name.
    text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + escapeValue(mOptions.name) +
           QStringLiteral("\nHidden=true\n");
  } else {
    // Here autostart is on but no system entry enables it, so the user's file must be the cause,
    // and removing it is enough.
    if (!QFile::remove(userFile())) return fail(QStringLiteral("cannot remove %1").arg(userFile()));
    return true;
  }

  if (!QDir().mkpath(mOptions.userFolder)) return fail(QStringLiteral("cannot create %1").arg(mOptions.userFolder));
  // QSaveFile replaces the old entry only on commit(), so a failed write leaves the previous file
  // as it was.
  QSaveFile file(userFile());
  if (!file.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write %1: %2").arg(userFile(), file.errorString()));
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                      QFileDevice::ReadOther);
  file.write(text.toUtf8());
  // A failed write() above also surfaces here, because commit() then returns false.
  if (!file.commit()) return fail(QStringLiteral("cannot write %1: %2").arg(userFile(), file.errorString()));
  return true;
}

}  // namespace velto
