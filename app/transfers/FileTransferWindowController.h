#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "app/core/transfers/FileTransfers.h"

class QLabel;
class QPushButton;
class QTableView;

namespace velto {

class Settings;

class FileTransferTableModel;

// The transfers window: every transfer of the session as a row, refreshed
// at each change and once a second while a transfer runs; Cancel (a waiting offer is declined), Reveal, Open (a
// complete received file only, asking first for a program or desktop entry)
// and Clear (the ended rows). Geometry kept under "FileTransfersWindow".
// Main thread.
class FileTransferWindowController : public QWidget {
  Q_OBJECT

 public:
  struct Hooks {
    // Shows the file selected in a file manager; false when none answered.
    std::function<bool(const QString& path)> reveal;
    // Opens the file with the desktop's default application.
    std::function<bool(const QString& path)> open;
    // Asks before a program or desktop entry is opened; true to go on.
    std::function<bool(QWidget* parent, const QString& name)> confirmOpen;
  };

  FileTransferWindowController(FileTransfers& transfers, Settings* settings, Hooks hooks = {},
                               QWidget* parent = nullptr);
  ~FileTransferWindowController() override;

  // org.freedesktop.FileManager1.ShowItems on the session bus.
  static bool revealWithFileManager(const QString& path);

  void showWindow();
  void selectRow(int row);
  void revealSelection();
  void openSelection();
  void cancelSelection();
  void clearTransfers();
  void update();

  QTableView* table() const { return mTable; }
  FileTransferTableModel* model() const { return mModel; }
  QString statusText() const;
  QPushButton* clearButton() const { return mClear; }
  QPushButton* openButton() const { return mOpen; }
  QPushButton* cancelButton() const { return mCancel; }
  QPushButton* revealButton() const { return mReveal; }
  // The once-a-second refresh runs (while a transfer runs).
  bool refreshing() const { return mTimer.isActive(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  const FileTransferObject* selected() const;
  void updateButtons();
  void saveGeometryNow();

  QPointer<FileTransfers> mTransfers;
  Settings* mSettings;
  Hooks mHooks;
  FileTransferTableModel* mModel;
  QTableView* mTable;
  QLabel* mStatus;
  QPushButton* mCancel;
  QPushButton* mReveal;
  QPushButton* mOpen;
  QPushButton* mClear;
  QTimer mTimer;
};

}  // namespace velto
