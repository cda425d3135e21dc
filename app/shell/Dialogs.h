#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace velto {

// The application's standard alerts, as message boxes that show every text
// as plain text (peer and service text included). With a parent window a box
// is modal to that window only (open()); without one it is application
// modal. None waits: the pressed button's code reaches `answer` (1000 for
// the first button, 1001 the second, 1002 the third). Each box deletes
// itself when closed; the pointer returned is the caller's to look at, not
// to own. Main thread.
class Dialogs {
 public:
  static constexpr int kFirstButton = 1000;
  static constexpr int kSecondButton = 1001;
  static constexpr int kThirdButton = 1002;
  using Answer = std::function<void(int code)>;

  // Title: the message; buttons: `ok`, then `cancel` and `other` when not
  // empty.
  static QMessageBox* showGenericAlert(QWidget* parent, const QString& message, const QString& ok,
                                       const QString& cancel, const QString& other, Answer answer = {});
  // "Close", "Cancel": 1000 closes.
  static QMessageBox* showConfirmCloseChatWindow(QWidget* parent, int chats, Answer answer = {});
  static QMessageBox* showFileTransferError(QWidget* parent, const QString& text);
  // Title: `title`, the text below it; "OK".
  static QMessageBox* showAlert(QWidget* parent, const QString& title, const QString& text, Answer answer = {});
  // Title: the application's name.
  static QMessageBox* showMessage(QWidget* parent, const QString& text);
  // "Cancel", "Accept".
  static QMessageBox* showChatInvitationWithMessage(QWidget* parent, const QString& text, Answer answer = {});
  // "OK" and the check box "Do not show this message again" (not reported).
  static QMessageBox* showChatInvitationConfirmationWithMessage(QWidget* parent, const QString& text,
                                                                Answer answer = {});
};

}  // namespace velto
