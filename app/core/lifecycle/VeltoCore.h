#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/lifecycle/SessionPrefsRequests.h"
#include "app/core/lifecycle/SessionWindows.h"

namespace velto {

class Settings;

class LoginDataRetrieval;
class LoginSession;
class SIPController;
class SoundPlayer;
class UserAgentManager;

// Avatar pictures: named pictures from two folders of the application's
// resources, the defaults for men and women, and pictures from profiles.
// Names come from the service and are taken as base names only ("../x.png"
// is "x.png"; ".", ".." and "" name no file). A missing default is drawn here
// (a head and shoulders), so a picture is always there. Images are cached by
// name, sex and size cut to an integer. Main thread only.
class Avatars {
 public:
  // Draws a default picture of the given size (the shell may give its artwork).
  using DefaultPainter = std::function<QImage(bool female, int size)>;

  Avatars(QString avatarsFolder, QString systemAvatarsFolder, DefaultPainter painter = {});

  // The file of a name: "avatars/<base name>", else "system_avatars/<base
  // name>"; nothing when neither exists or the name names no file.
  std::optional<QString> avatarPath(const std::optional<QString>& name) const;
  // "file://<path>" of the named file, else of the default file for the sex
  // ("" when that file does not exist either).
  QString getAvatarURL(const std::optional<QString>& name, bool female) const;
  // The image, scaled down so that its longer side is `size` (0: as it is);
  // `outPath` gets the file read ("" for a drawn default).
  QImage getAvatarImage(const std::optional<QString>& name, bool female, double size, QString* outPath = nullptr);
  // The profile's "avatar_binvalue" picture, else the default for its
  // "gender" (2: female). Null for no profile.
  QImage GetAvatarImage(const std::optional<QVariantMap>& profile);

  static QImage drawDefaultAvatar(bool female, int size);

 private:
  struct Entry {
    QImage image;
    QString path;
  };
  QString mAvatars;
  QString mSystemAvatars;
  DefaultPainter mPainter;
  QHash<QString, Entry> mCache;
};

// The frame of one login session: beginSession() once the login succeeded,
// endSession() at logout, at quit, or when a new login starts while a
// session is open. Each session gets its own SessionWindows; ending the
// session deletes them, stops the refresh timers, drops the session's pending
// results, empties the session caches and (unless quitting) unloads the
// user's data, so a next user in the same process sees nothing of this one.
// Main thread only.
class VeltoCore : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    SIPController* controller = nullptr;
    LoginSession* session = nullptr;
    UserAgentManager* userAgents = nullptr;
    LoginDataRetrieval* retrieval = nullptr;
    Settings* settings = nullptr;
    // Plays "login_sound" once the session's windows are up (none: silent).
    SoundPlayer* sounds = nullptr;
    // Where a ring sound named without a folder is found.
    QString soundsFolder;
    // The crash report's user name (CRHandler::UpdateUserName by default).
    std::function<void(const std::optional<QString>&)> updateCrashUserName;
  };

  explicit VeltoCore(Parts parts, QObject* parent = nullptr);
  ~VeltoCore() override;

  void beginSession();
  void endSession();
  bool inSession() const { return mWindows != nullptr; }
  // The windows of the open session (null outside one).
  SessionWindows* sessionWindows() const { return mWindows.get(); }

  // A copy of `text` safe as a file name: "/" and every control
  // character become "_", a leading "." too; at most 255 bytes of UTF-8
  // (never a character cut in two); `fallback` when nothing is left.
  static QString sanitizeFilename(const std::optional<QString>& text, const QString& fallback = QStringLiteral("_"));

 signals:
  // After the core's part of the session begin, before the agents start: the
  // shell loads its settings and shows the main window.
  void sessionBegan();
  // After the session's windows were deleted and the agents asked to stop.
  void sessionEnded();

 private:
  Parts mParts;
  std::unique_ptr<SessionWindows> mWindows;
  // The login's ring sound and auto answer, on the engine settings' lane.
  std::unique_ptr<SessionPrefsRequests> mEngineSettings;
};

}  // namespace velto
