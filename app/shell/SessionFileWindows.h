#pragma once

#include <QObject>
#include <QPointer>

namespace velto {

class Settings;

class AppController;
class ChatWithWindowController;
class FileTransferWindowController;
class FileTransfers;
class LoginSession;
class MainWindowController;
class ContactDirectory;
class SoundPlayer;

// The login's file windows and the chat-with dialog: the transfers window
// (the menu's File Transfers, and up for each new transfer), one request
// window per offer that waits for the user, and Chat With, whose choice goes
// out as the main window's chatRequested. Made after the main window, gone
// before the transfers. Main thread.
class SessionFileWindows : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    AppController* controller = nullptr;
    MainWindowController* mainWindow = nullptr;
    FileTransfers* transfers = nullptr;
    LoginSession* session = nullptr;
    Settings* settings = nullptr;
    SoundPlayer* sounds = nullptr;
    const ContactDirectory* contacts = nullptr;  // Chat With's; required for it
  };

  explicit SessionFileWindows(Parts parts, QObject* parent = nullptr);
  ~SessionFileWindows() override;

  FileTransferWindowController& transfersWindow();
  ChatWithWindowController& chatWithWindow();
  void showOfferRequest(const QString& transferId, const QString& safeName, const QString& jid);

 private:
  Parts mParts;
  QPointer<AppController> mController;  // the run's; it may go before the session's cleanup
  QPointer<FileTransferWindowController> mTransfersWindow;
  QPointer<ChatWithWindowController> mChatWith;
};

}  // namespace velto
