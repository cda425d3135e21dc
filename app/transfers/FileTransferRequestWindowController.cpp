/*
 * Puts one peer's file offer to the user and hands the answer to FileTransfers. save and saveAs
 * each settle on a place, pass it through roomIn and finish in acceptInto; closing the window in
 * another way goes through reject, which refuses the offer. mAnswered ties these paths together:
 * once the offer is accepted, refused or withdrawn it is set, and no second answer is sent. The
 * open windows share one list, which present uses to keep a new window off the others.
 */
#include "app/transfers/FileTransferRequestWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/core/services/PeerText.h"

namespace velto {

namespace {
// The list does not own its windows. Each adds itself in the constructor and takes itself out when
// it finishes or is destroyed, so no entry outlives its window.
QList<FileTransferRequestWindowController*>& openRequestWindows() {
  static QList<FileTransferRequestWindowController*> windows;
  return windows;
}
}  // namespace

FileTransferRequestWindowController::FileTransferRequestWindowController(FileTransfers& transfers,
                                                                         const QString& transferId,
                                                                         const QString& fileName,
                                                                         const QString& senderShown, Hooks hooks,
                                                                         QWidget* parent)
    : QDialog(parent), mTransfers(&transfers), mTransferId(transferId), mFileName(fileName), mHooks(std::move(hooks)) {
  // The dialog deletes itself once closed, so it must be created with new, and a pointer to it
  // must not be used after it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(tr("Incoming File"));
  setAccessibleName(tr("Incoming file request"));
  if (!mHooks.chooseSaveFile)
    mHooks.chooseSaveFile = [](QWidget* parent, const QString& suggested) {
      // Our own check refuses a taken name; the dialog's replace question
      // would promise a replace that never happens.
      return QFileDialog::getSaveFileName(parent, tr("Save File As"), suggested, QString(), nullptr,
                                          QFileDialog::DontConfirmOverwrite);
    };
  // The size is read once, here. It stays unset when there is no record for this id or the offer
  // gave none, and the size line is then hidden.
  if (const FileTransferObject* row = transfers.transfer(transferId)) mOfferedSize = row->offeredSize;

  mTitle = new QLabel(QApplication::applicationDisplayName(), this);
  mTitle->setTextFormat(Qt::PlainText);
  QFont bold = mTitle->font();
  bold.setBold(true);
  mTitle->setFont(bold);
  mQuestion = new QLabel(this);
  mQuestion->setTextFormat(Qt::PlainText);  // the peer's name and file name are theirs
  mQuestion->setWordWrap(true);
  mQuestion->setMinimumWidth(320);
  // Only the last part of the name is shown: "a/b/photo.png" reads "photo.png". Both values go
  // into one arg call, so a "%2" inside the sender's name is not taken for a placeholder.
  mQuestion->setText(tr("%1 wants to send you a file named \u201C%2\u201D.  Would you like to accept?")
                         .arg(PeerText::isolated(senderShown), PeerText::isolated(QFileInfo(fileName).fileName())));
  mQuestion->setAccessibleName(tr("Question"));
  mSize = new QLabel(this);
  mSize->setTextFormat(Qt::PlainText);
  mSize->setAccessibleName(tr("Size"));
  if (mOfferedSize)
    mSize->setText(tr("Size: %1").arg(QLocale().formattedDataSize(static_cast<qint64>(*mOfferedSize))));
  else
    mSize->hide();
  mProblem = new QLabel(this);
  mProblem->setTextFormat(Qt::PlainText);
  mProblem->setWordWrap(true);
  mProblem->setStyleSheet(QStringLiteral("color: #a01010;"));
  mProblem->setAccessibleName(tr("Problem"));
  mProblem->hide();

  mSave = new QPushButton(tr("Save"), this);
  mSaveAs = new QPushButton(tr("Save As…"), this);
  mDecline = new QPushButton(tr("Decline"), this);
  mSave->setDefault(true);
  for (QPushButton* b : {mSave, mSaveAs, mDecline}) b->setAccessibleName(b->text());
  connect(mSave, &QPushButton::clicked, this, &FileTransferRequestWindowController::save);
  connect(mSaveAs, &QPushButton::clicked, this, &FileTransferRequestWindowController::saveAs);
  connect(mDecline, &QPushButton::clicked, this, &FileTransferRequestWindowController::decline);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(mDecline);
  buttons->addStretch(1);
  buttons->addWidget(mSaveAs);
  buttons->addWidget(mSave);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mTitle);
  layout->addWidget(mQuestion);
  layout->addWidget(mSize);
  layout->addWidget(mProblem);
  layout->addLayout(buttons);

  // A withdrawn offer (cancel, decline, failure) closes the window unanswered.
  connect(&transfers, &FileTransfers::transferRequestWasCancelled, this, [this](const QString& tid) {
    if (tid != mTransferId || mDeclinedForRoom) return;  // our own decline leaves the reason up
    // The base class's reject is called by name because this class's own would send a refusal for
    // an offer that is already gone.
    mAnswered = true;
    QDialog::reject();
  });
  // No answer can be delivered once the transfers object is gone, so the window closes just as for
  // a withdrawn offer.
  connect(&transfers, &QObject::destroyed, this, [this] {
    mAnswered = true;
    QDialog::reject();
  });
  // The window is deleted some time after it finishes; dropping it here keeps a closed window out
  // of openWindows in between.
  connect(this, &QDialog::finished, this, [this] { openRequestWindows().removeOne(this); });
  openRequestWindows().append(this);
}

// Returns a copy, so a caller can close windows while going through the result.
QList<FileTransferRequestWindowController*> FileTransferRequestWindowController::openWindows() {
  return openRequestWindows();
}

void FileTransferRequestWindowController::present() {
  // Unlike chooseSaveFile, this hook gets no default in the constructor and may be empty; the
  // window then opens silently.
  if (mHooks.playAlert) mHooks.playAlert();
  adjustSize();
  QRect frame = geometry();
  if (QScreen* screen = QGuiApplication::primaryScreen()) frame.moveCenter(screen->availableGeometry().center());
  // Off the other open requests.
  for (const auto* other : openRequestWindows()) {
    if (other == this || !other->isVisible()) continue;
    // The distance is the horizontal plus the vertical offset. With open windows at (500, 300) and
    // (522, 322), a new one aimed at (500, 300) moves to (522, 322) and then to (544, 344). One
    // pass is enough for such a chain because the list runs from oldest to newest.
    if ((other->pos() - frame.topLeft()).manhattanLength() < 20) frame.translate(22, 22);
  }
  move(frame.topLeft());
  // Return saves whichever way the window gets the keyboard: Save is the
  // default and holds the focus (an auto-default button under the focus
  // would take Return itself).
  mSave->setFocus(Qt::OtherFocusReason);
  show();
  raise();
  activateWindow();
  // A duration of 0 keeps the alert going until the window becomes active.
  QApplication::alert(this, 0);
}

QString FileTransferRequestWindowController::questionText() const { return mQuestion->text(); }
// isHidden tells whether the label itself was hidden, so the text can be read even before the
// dialog is on screen.
QString FileTransferRequestWindowController::problemText() const { return mProblem->isHidden() ? QString() : mProblem->text(); }
QString FileTransferRequestWindowController::sizeText() const { return mSize->isHidden() ? QString() : mSize->text(); }

bool FileTransferRequestWindowController::roomIn(const QString& folder) {
  // Without a size from the peer there is nothing to check against; nor
  // when the file system cannot say (the write itself then decides).
  if (!mTransfers || mTransfers->hasRoom(folder, mOfferedSize)) return true;
  // Reading the size here relies on hasRoom answering true whenever no size was offered.
  showProblem(FileTransfers::noRoomText(folder, mFileName, *mOfferedSize));
  // The peer hears no at once rather than a transfer that fails half way.
  mDeclinedForRoom = true;
  // Both flags are set before the refusal goes out. If that reports the cancellation straight
  // back, mDeclinedForRoom keeps the window and its reason up, and mAnswered stops a second
  // refusal when the user closes it.
  mAnswered = true;
  if (mTransfers) mTransfers->rejectFileTransfer(mTransferId, mTransfers, {});
  // Only closing is left from here on. The Decline button becomes Close but still runs decline,
  // which now just shuts the window; it also takes over default and focus from the disabled Save.
  mSave->setEnabled(false);
  mSaveAs->setEnabled(false);
  mDecline->setText(tr("Close"));
  mDecline->setAccessibleName(mDecline->text());
  mDecline->setDefault(true);
  mDecline->setFocus(Qt::OtherFocusReason);
  return false;
}

void FileTransferRequestWindowController::showProblem(const QString& text) {
  mProblem->setText(text);
  mProblem->show();
  adjustSize();
}

// Last step of both save paths. On failure mAnswered stays false, so the user can still try
// another place or decline.
void FileTransferRequestWindowController::acceptInto(const QString& path) {
  if (!mTransfers || !mTransfers->acceptOffer(mTransferId, path)) {
    showProblem(tr("The file could not be accepted."));
    return;
  }
  mAnswered = true;
  accept();
}

void FileTransferRequestWindowController::save() {
  if (!mTransfers || mAnswered) return;
  // Checked now, not when the offer came: the folder may have gone since.
  const QString folder = mTransfers->downloadFolder();
  // The offer stays open here, so Save As can still take the file.
  if (folder.isEmpty()) {
    showProblem(tr("The download folder is missing or cannot be written. Choose a place with Save As, or set the "
                   "folder in the Transfers preferences."));
    return;
  }
  if (!roomIn(folder)) return;
  acceptInto(FileTransfers::freePath(folder, mFileName));
}

void FileTransferRequestWindowController::saveAs() {
  if (!mTransfers || mAnswered) return;
  const QString folder = mTransfers->downloadFolder();
  // The home folder is only where the file dialog starts; nothing is written there unless the user
  // picks it.
  const QString start = folder.isEmpty() ? QDir::homePath() : folder;
  const QString chosen = mHooks.chooseSaveFile(this, start + "/" + mFileName);
  if (chosen.isEmpty()) return;
  const QFileInfo info(chosen);
  // exists follows links and is false for a link whose target is missing, so isSymLink is needed
  // to count that name as taken too.
  if (info.exists() || info.isSymLink()) {
    showProblem(tr("\u201C%1\u201D already exists and is kept. Choose another name.").arg(info.fileName()));
    return;
  }
  // The file does not exist yet, so its folder is tested: for "/data/in/a.txt" that is "/data/in",
  // which must be a directory and writable.
  const QFileInfo dir(info.absolutePath());
  if (!dir.isDir() || !dir.isWritable()) {
    showProblem(tr("\u201C%1\u201D cannot be written.").arg(info.absolutePath()));
    return;
  }
  // When this fails the offer has already been refused and the reason shown, so there is nothing
  // more to do.
  if (!roomIn(info.absolutePath())) return;
  acceptInto(info.absoluteFilePath());
}

void FileTransferRequestWindowController::decline() { reject(); }

// Escape, Decline and the window's close button all decline: the peer should
// not wait for an answer that never comes.
void FileTransferRequestWindowController::reject() {
  // After an accept, a withdrawal or a refusal for lack of room mAnswered is already set, and only
  // the closing remains.
  if (mTransfers && !mAnswered) mTransfers->rejectFileTransfer(mTransferId, mTransfers, {});
  mAnswered = true;
  QDialog::reject();
}

// Covers a window destroyed without finishing; removing one that is already out of the list does
// nothing.
FileTransferRequestWindowController::~FileTransferRequestWindowController() { openRequestWindows().removeOne(this); }

}  // namespace velto
