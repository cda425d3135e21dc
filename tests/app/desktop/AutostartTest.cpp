/*
 * Checks how launching at login is read from and written to desktop entry files. Each test works
 * in a temporary folder that stands for both the user's and the system's autostart folders, with
 * preferences kept in a fake. The table test places entries, reads the state, switches it, and
 * then inspects the file on disk as well as the reported state. What the user's file says takes
 * precedence over the system's.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/desktop/Autostart.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"

namespace velto {
namespace {

// Gives an empty string when the file can't be opened, so a missing file and an empty one look the
// same to the caller.
QString readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Creates the missing parent folders first. The helper must return void because ASSERT_TRUE
// returns from the function it stands in; it ends the helper, not the calling test.
void writeFile(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// The user and system folders are only named here; neither exists until a test or the code under
// test creates it.
struct Fixture {
  QTemporaryDir dir;
  platform::FakePreferences preferences;
  Settings settings{preferences};
  Autostart::Options options() const {
    Autostart::Options o;
    o.userFolder = dir.path() + "/user/autostart";
    o.systemFolders = {dir.path() + "/system/autostart"};
    // The blank in the path forces the Exec line to be quoted, which the table test checks.
    o.program = "/opt/velto 5/bin/velto5";
    return o;
  }
  QString systemFile() const { return dir.path() + "/system/autostart/velto5.desktop"; }
};

// A blank, semicolon, dollar, quote, backslash or backtick puts the argument in double quotes, and
// the last four also get a backslash. A percent sign is doubled but needs no quotes. An empty
// argument becomes a pair of quotes, whereas an empty result means the argument can't be written
// at all, as with a newline.
TEST(Autostart, ExecQuoting) {
  struct Case {
    const char* name;
    QString argument;
    QString quoted;
  };
  const Case cases[] = {
      {"plain", "/usr/bin/velto5", "/usr/bin/velto5"},
      {"blank", "/opt/velto 5/velto5", "\"/opt/velto 5/velto5\""},
      {"dollar and quote", "/a$b\"c", "\"/a\\$b\\\"c\""},
      {"backslash and backtick", "/a\\b`c", "\"/a\\\\b\\`c\""},
      {"percent", "/100%/velto5", "/100%%/velto5"},
      {"semicolon", "/a;b", "\"/a;b\""},
      {"empty", "", "\"\""},
      {"newline", "/a\nb", ""},
  };
  // The check after the loop covers both layers together: one backslash in the path becomes two by
  // the quoting and four in the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Autostart::quoteExecArgument(c.argument), c.quoted);
  }
  // In the file the backslashes of the quoting are escaped once more.
  EXPECT_TRUE(Autostart::entryText("Velto5", "/a\\b").contains("Exec=\"/a\\\\\\\\b\"\n"));
}

TEST(Autostart, Table) {
  struct Case {
    const char* name;
    QByteArray userEntry;    // empty: no user file
    QByteArray systemEntry;  // empty: no system file
    // What autoLaunch() must report before anything is switched.
    bool before;
    bool set;
    bool userFileAfter;      // the user file exists afterwards
    bool hiddenAfter;        // it says Hidden=true
  };
  const QByteArray enabled = "[Desktop Entry]\nType=Application\nExec=velto5\n";
  const QByteArray hidden = "[Desktop Entry]\nType=Application\nHidden=true\n";
  // This entry has no Hidden line, yet it must count as off because of the GNOME key alone.
  const QByteArray gnomeOff = "[Desktop Entry]\nExec=velto5\nX-GNOME-Autostart-enabled=false\n";
  const Case cases[] = {
      {"nothing, never confirmed: off, not on", "", "", false, true, true, false},
      {"nothing, switched off stays without a file", "", "", false, false, false, false},
      {"user entry on, switched off: removed", enabled, "", true, false, false, false},
      {"system entry on, switched off: user Hidden=true", "", enabled, true, false, true, true},
      {"system entry hidden by the user, switched on", hidden, enabled, false, true, true, false},
      {"user entry off by the GNOME key", gnomeOff, "", false, true, true, false},
      {"Hidden in another group counts for nothing", "[Other]\nHidden=true\n[Desktop Entry]\nExec=x\n", "", true,
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Built before the entries are written, so the state has to come from the files as they are
    // when asked.
    Autostart autostart(f.settings, f.options());
    if (!c.userEntry.isEmpty()) writeFile(autostart.userFile(), c.userEntry);
    if (!c.systemEntry.isEmpty()) writeFile(f.systemFile(), c.systemEntry);
    EXPECT_EQ(autostart.autoLaunch(), c.before);
    QString error;
    EXPECT_TRUE(autostart.setAutoLaunch(c.set, &error)) << error.toStdString();
    EXPECT_EQ(autostart.autoLaunch(), c.set);
    // Any successful switch records the choice, switching off included.
    EXPECT_TRUE(f.settings.boolValue("autoLaunchConfirmed"));
    // Switching off removes a user entry that stands alone. With a system entry present, a user
    // file saying Hidden=true has to remain, because without it the system entry would start the
    // program again.
    EXPECT_EQ(QFile::exists(autostart.userFile()), c.userFileAfter);
    if (c.userFileAfter) {
      const QString text = readAll(autostart.userFile());
      EXPECT_EQ(text.contains("Hidden=true"), c.hiddenAfter);
      if (c.set) {
        EXPECT_TRUE(text.contains("Exec=\"/opt/velto 5/bin/velto5\"\n")) << text.toStdString();
        struct stat st{};
        // Asserted because the mode below means nothing if stat fails.
        ASSERT_EQ(::stat(QFile::encodeName(autostart.userFile()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
      }
    }
  }
}

TEST(Autostart, AnUnwritableFolderIsReportedAndLosesNothing) {
  Fixture f;
  Autostart::Options options = f.options();
  // A regular file in the place of the parent folder makes creating the autostart folder fail even
  // for root, whom permission bits would not stop.
  writeFile(f.dir.path() + "/user", "a file where the folder should be");
  Autostart autostart(f.settings, options);
  QString error;
  EXPECT_FALSE(autostart.setAutoLaunch(true, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(autostart.autoLaunch());
  EXPECT_EQ(readAll(f.dir.path() + "/user"), "a file where the folder should be");
}

}  // namespace
}  // namespace velto
