#pragma once

#include <QString>
#include <QtGlobal>

namespace velto {

// One group of account settings that live on the service (forwarding,
// voicemail) as a settings pane holds them: for whom they were downloaded, a
// generation that every download, upload and reset advances, and whether the
// user changed them since. The rule it keeps: only values downloaded for the
// logged-in user and then changed are ever uploaded, and an answer that
// arrives after a newer download, a reset or a change of user is dropped.
// Pure state, main thread only.
class ServerSettingsGroup {
 public:
  enum class Arrival { Dropped, Failed, Applied };

  // Whether showing the group for `user` needs a download (none held or in
  // flight for that user).
  bool needsDownload(const QString& user) const;
  // A download for `user` begins; what was held is forgotten.
  quint64 startDownload(const QString& user);
  // Its answer arrives while `currentUser` is logged in: Dropped when it is
  // stale, Failed (nothing held) or Applied (held for that user).
  Arrival finishDownload(quint64 generation, const QString& currentUser, bool ok);
  // The user changed a value: counted only when values are held.
  void markChanged();

  // Whether closing uploads the group while `currentUser` is logged in.
  bool needsUpload(const QString& currentUser) const;
  // An upload begins (clears the change); its generation.
  quint64 startUpload();
  // Its answer: a failure keeps the values as changed (the next close sends
  // them again); a success lets the next showing download afresh. False when
  // the answer is stale.
  bool finishUpload(quint64 generation, bool ok);

  // Login or logout: nothing held, every answer on its way dropped.
  void reset();

  bool held() const { return mHeld; }
  bool dirty() const { return mDirty; }
  bool downloading() const { return mDownloading; }
  const QString& user() const { return mUser; }
  quint64 generation() const { return mGeneration; }

 private:
  QString mUser;
  quint64 mGeneration = 0;
  bool mHeld = false;
  bool mDirty = false;
  bool mDownloading = false;
  quint64 mUploadGeneration = 0;
};

}  // namespace velto
