/*
 * Tracks one settings group from download through change to upload, after which it must be
 * downloaded again. Both start calls and reset() advance one shared counter, and a finish call
 * accepts only the answer that carries the latest number.
 */
#include "app/core/rules/ServerSettingsGroup.h"

namespace velto {

bool ServerSettingsGroup::needsDownload(const QString& user) const {
  if (user.isEmpty()) return false;
  if (mUser != user) return true;
  return !mHeld && !mDownloading;
}

quint64 ServerSettingsGroup::startDownload(const QString& user) {
  mUser = user;
  mHeld = false;
  mDirty = false;
  mDownloading = true;
  return ++mGeneration;
}

ServerSettingsGroup::Arrival ServerSettingsGroup::finishDownload(quint64 generation, const QString& currentUser,
                                                                 bool ok) {
  // The number alone would let through a second answer to the same download, or one arriving after
  // the user changed without a reset().
  if (generation != mGeneration || !mDownloading || currentUser.isEmpty() || currentUser != mUser) {
    return Arrival::Dropped;
  }
  mDownloading = false;
  mHeld = ok;
  mDirty = false;
  return ok ? Arrival::Applied : Arrival::Failed;
}

void ServerSettingsGroup::markChanged() {
  if (mHeld) mDirty = true;
}

bool ServerSettingsGroup::needsUpload(const QString& currentUser) const {
  return mHeld && mDirty && !currentUser.isEmpty() && currentUser == mUser;
}

quint64 ServerSettingsGroup::startUpload() {
  mDirty = false;
  mUploadGeneration = ++mGeneration;
  return mUploadGeneration;
}

bool ServerSettingsGroup::finishUpload(quint64 generation, bool ok) {
  // A download started since the upload has advanced mGeneration, which makes the upload's answer
  // stale.
  if (generation != mGeneration || generation != mUploadGeneration) return false;
  if (ok) {
    mHeld = false;
  } else {
    mDirty = true;
  }
  return true;
}

void ServerSettingsGroup::reset() {
  mUser.clear();
  mHeld = false;
  mDirty = false;
  mDownloading = false;
  ++mGeneration;
}

}  // namespace velto
