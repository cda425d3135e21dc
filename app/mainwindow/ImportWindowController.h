#pragma once

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include "app/core/rules/AddressBookImport.h"

namespace velto {

class ContactRequests;
class LoginSession;
class Settings;

// The address-book import: people read from vCard files the user picks
// (VCardReader), chosen in a checkable list, imported one by one behind a
// cancellable, window-modal progress dialog: each added as a contact (under
// its checked chat address, else a new phone-book id), then its card stored
// as the user's notes on it. A finished person is unchecked at once, so a
// run cancelled or failed and started again never adds anyone twice.
// People that cannot be imported (an IM address that is no chat id) are
// listed, disabled, with the reason; the file's unreadable cards are named
// above the list. Owned by the login's main window; main thread.
class ImportWindowController : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    LoginSession* session = nullptr;
    Settings* settings = nullptr;
    // The additions, the phone-book ids and the stored cards; required.
    ContactRequests* requests = nullptr;
  };

  ImportWindowController(Parts parts, QWidget* parent = nullptr);

  // Reads a file into the list (the file dialog's choice); false when unreadable.
  bool loadFile(const QString& path);
  void loadText(const QByteArray& vcards);
  void chooseFile();
  void import();
  bool importing() const { return mRunning; }

  QListWidget* list() const { return mList; }
  QLabel* messageLabel() const { return mMessage; }
  QComboBox* groupPopup() const { return mGroup; }
  QPushButton* importButton() const { return mImport; }
  QProgressDialog* progress() const { return mProgress; }
  QWidget* alert() const { return mAlert; }

 private:
  void setupGroupButton();
  void importNext();
  // The person of `row` under `id` (empty: none could be had).
  void importAs(int row, const QString& id);
  void finish(const QString& failure);
  QList<int> checkedRows() const;

  Parts mParts;
  QList<addressbook::ImportEntry> mEntries;
  QLabel* mMessage = nullptr;
  QListWidget* mList = nullptr;
  QComboBox* mGroup = nullptr;
  QPushButton* mImport = nullptr;
  QPointer<QProgressDialog> mProgress;
  QPointer<QWidget> mAlert;
  QList<int> mQueue;
  int mDone = 0;
  bool mRunning = false;
  bool mCancelled = false;
  QString mGroupName;
};

}  // namespace velto
