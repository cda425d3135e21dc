#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "app/core/bridge/EngineEventTypes.h"
#include "app/core/bridge/EngineEvents.h"
#include "app/core/bridge/RequestRunner.h"

namespace velto {

class Settings;

// One row of the file-transfers window.
struct FileTransferObject {
  enum class State { WaitingForAnswer = 0, Running = 1, Cancelled = 2, Rejected = 3, Failed = 4, Complete = 5 };
  enum class Type { Finished = 0, Receiving = 1, Sending = 2 };
  using enum State;
  using enum Type;

  QString fileName;  // shown as plain text: the safe name, never the peer's raw text
  QString filePath;
  quint64 fileSize = 0;
  std::optional<quint64> offeredSize;  // a peer's offer: the size it gave, when usable
  double percentComplete = 0;
  State state = Running;
  Type type = Finished;
  QString remoteUserId;
  QString transferId;
  QString finalStateText;
  quint64 bytesTransferred = 0;
  bool incoming = false;  // a peer's file (the type is lost once the row ends)
  qint64 startSecs = 0;   // seconds since 1970 when the first bytes were counted

  // The row view.
  bool progressIndeterminate = true;
  bool progressAnimating = false;
  bool progressShown = true;
  bool cancelShown = true;
  bool revealShown = false;

  // Adds a progress step; the percent stays 0 while the size is unknown (0)
  // and never passes 100.
  void addBytes(qint64 count);
};

// The application's side of file transfer: the four requests of the windows
// on the runner (never dropped by a logout), the rows built from the engine's
// transfer events, and the answer to an offer by the user's preference.
//
// "kFTAutoAcceptType": 0 accepts every offer at once, 1 accepts at once from
// a contact and asks for a stranger, 2 always asks; absent or any other value
// asks. Accepted files go into the download folder ("kFileTransferDownloadPath",
// "~" allowed, else the desktop's download folder), resolved once. The engine
// writes a fresh part file and never replaces an existing file: a name taken
// after it was chosen ends the transfer as failed (KORVFT_ERROR), shown so. An
// offer accepted at once needs room for the size the peer gave, as the
// prompt does: without it the offer is declined before anything is written.
//
// Threads: main thread only.
class FileTransfers : public QObject {
  Q_OBJECT

 public:
  enum AutoAccept { AcceptAll = 0, AcceptFromContacts = 1, AlwaysAsk = 2 };
  // Whether `bareJid` ("user@domain") is one of the user's contacts.
  using ContactLookup = std::function<bool(const QString& bareJid)>;
  using Completion = std::function<void(const RequestResult&)>;
  // Bytes free for us in the file system of `folder`; none when that cannot be told.
  using FreeSpace = std::function<std::optional<quint64>(const QString& folder)>;

  FileTransfers(RequestRunner& runner, Settings& settings, ContactLookup isContact,
                QObject* parent = nullptr);

  // The preference read as a policy: absent and unknown values ask.
  static AutoAccept autoAcceptPolicy(const Settings& settings);
  static bool acceptsAtOnce(AutoAccept policy, bool fromContact);
  // `safeName` in `folder`, else "<stem> <n>.<ext>" for the first n = 1, 2, ...
  // that names no file.
  static QString freePath(const QString& folder, const QString& safeName);
  // The fixed text for an engine error beginning with 30000, 30001 or 30002;
  // any other text unchanged.
  static QString offerErrorMessage(const QString& engineError);
  // statvfs's room for an unprivileged writer in `folder`'s file system.
  static std::optional<quint64> freeSpaceOf(const QString& folder);
  // Whether `size` bytes fit in `folder`, asked of the free-space hook: true
  // without a size, or when the file system cannot tell (the write itself
  // then decides). The prompt's Save asks here too.
  bool hasRoom(const QString& folder, std::optional<quint64> size) const;
  // The reason shown when `folder` has no room for `fileName` of `size` bytes.
  static QString noRoomText(const QString& folder, const QString& fileName, quint64 size);

  // How offers learn the free space, accepted at once or in the prompt
  // (freeSpaceOf unless set).
  void setFreeSpace(FreeSpace freeSpace) { mFreeSpace = std::move(freeSpace); }

  // The folder for received files, resolved on first use and kept; "" when
  // neither the setting nor the download folder is a writable folder.
  QString downloadFolder();

  // The four requests. `sender` gets `done` unless it is deleted first; a
  // failed offer is also reported through offerFailed().
  bool initiateFileTransfer(const QString& path, const std::optional<QString>& description, const QString& userId,
                            QObject* sender, Completion done);
  bool acceptFileTransfer(const QString& transferId, const QString& path, QObject* sender, Completion done);
  bool rejectFileTransfer(const QString& transferId, QObject* sender, Completion done);
  bool cancelFileTransfer(const QString& transferId, QObject* sender, Completion done);
  // Stops the primary slot's transfer service with its transfers (the logout's first step).
  bool stopFileTransfers();

  // Accepts a peer's offer into `path` (the row takes its name and path); a
  // refused accept (the name was taken meanwhile) ends the row failed,
  // declines the offer and reports the name through transferError().
  bool acceptOffer(const QString& transferId, const QString& path);

  // One KorvaneFileTransferNotification (EngineEvents::fileTransferEvent).
  void handleEvent(const FileTransferEvent& event);
  // Follows `events`' file-transfer signal (until either object goes).
  void observe(EngineEvents& events);

  const QList<FileTransferObject>& transfers() const { return mRows; }
  const FileTransferObject* transfer(const QString& transferId) const;
  // Removes the rows that reached a final state.
  void clearTransfers();

 signals:
  void transferAdded(const QString& transferId);
  void transferChanged(const QString& transferId);
  // The file-transfers window should come up.
  void showTransfersWindow();
  // An offer waits for the user (the row is in state 0): `safeName` is the
  // name to show and to save under.
  void offerNeedsAnswer(const QString& transferId, const QString& safeName, const QString& jid);
  // The transfer ended by cancel, decline or failure: an open prompt closes.
  void transferRequestWasCancelled(const QString& transferId);
  // A user-visible reason: a failed offer, an unusable download folder.
  void transferError(const QString& message);

 private:
  FileTransferObject* row(const QString& transferId);
  void finish(const QString& transferId, FileTransferObject::State state, const QString& text);
  void answerOffer(const QString& transferId, const FileTransferEvent& event);
  bool runTransferCommand(const char* what, QObject* sender, Completion done, RequestRunner::Work work,
                          bool isOffer = false);

  RequestRunner& mRunner;
  Settings& mSettings;
  ContactLookup mIsContact;
  FreeSpace mFreeSpace = &FileTransfers::freeSpaceOf;
  std::optional<QString> mDownloadFolder;
  QList<FileTransferObject> mRows;
};

}  // namespace velto
