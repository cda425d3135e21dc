#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

#include "app/core/transfers/FileTransfers.h"

class QLabel;
class QPushButton;

namespace velto {

// Asks whether to take a peer's file: Save (into the download folder under
// the first free name), Save As (a chosen file; a name already taken is
// refused, never replaced) and Decline. Non-modal, one per offer; closes by
// itself when the offer is withdrawn. Escape declines, Return saves.
// The size the offer gave is shown; a folder without room for it is named
// in the window and the offer declined, nothing written. Main thread.
class FileTransferRequestWindowController : public QDialog {
  Q_OBJECT

 public:
  struct Hooks {
    // The alert sound ("alert_sound").
    std::function<void()> playAlert;
    // The file chosen with Save As (starting at `suggested`), "" when cancelled.
    std::function<QString(QWidget* parent, const QString& suggested)> chooseSaveFile;
  };

  FileTransferRequestWindowController(FileTransfers& transfers, const QString& transferId, const QString& fileName,
                                      const QString& senderShown, Hooks hooks = {}, QWidget* parent = nullptr);

  ~FileTransferRequestWindowController() override;

  // Fills the texts, plays the alert, shows the window off the other open
  // requests and asks for the user's attention.
  void present();

  void save();
  void saveAs();
  void decline();

  const QString& transferId() const { return mTransferId; }
  QString questionText() const;
  QString problemText() const;
  // The offered size as shown; "" when the offer gave none.
  QString sizeText() const;
  QPushButton* saveButton() const { return mSave; }
  QPushButton* saveAsButton() const { return mSaveAs; }
  QPushButton* declineButton() const { return mDecline; }

  // The open request windows, oldest first.
  static QList<FileTransferRequestWindowController*> openWindows();

 protected:
  void reject() override;

 private:
  void acceptInto(const QString& path);
  void showProblem(const QString& text);
  // False, with the reason shown and the offer declined, when `folder` has
  // too little room for the offered size (FileTransfers' free-space hook).
  bool roomIn(const QString& folder);

  QPointer<FileTransfers> mTransfers;
  QString mTransferId;
  QString mFileName;
  Hooks mHooks;
  QLabel* mTitle;
  QLabel* mQuestion;
  QLabel* mSize;
  QLabel* mProblem;
  QPushButton* mSave;
  QPushButton* mSaveAs;
  QPushButton* mDecline;
  std::optional<quint64> mOfferedSize;
  bool mAnswered = false;
  bool mDeclinedForRoom = false;  // the window stays to say why
};

}  // namespace velto
