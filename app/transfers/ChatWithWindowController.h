#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QPushButton;

namespace velto {

class ContactDirectory;
class ContactListModel;

// Whom to chat with: an editable list of the contacts that take instant
// messages (own-domain contacts by user name), or a typed chat id; OK emits
// chatRequested with the full id. The contacts in list order and the
// directory's rules are read when the dialog is shown; both outlive it. One
// per session. Main thread.
class ChatWithWindowController : public QDialog {
  Q_OBJECT

 public:
  ChatWithWindowController(const ContactListModel& contacts, const ContactDirectory& directory,
                           QWidget* parent = nullptr);

  // The combo box's entries for `ids`: those that take instant messages, by
  // user name when of the directory's chat domain, else whole.
  static QStringList offeredIds(const QStringList& ids, const ContactDirectory& directory);
  // The chat id for the typed text: completed with "@" and `xmppDomain`
  // when it has no "@"; "" when the result is not a valid chat id.
  static QString chatIdFor(const QString& text, const QString& xmppDomain);

  // Refills the list unless the window is already visible, then brings it up.
  void showWindow();
  void confirm();

  QComboBox* comboBox() const { return mCombo; }
  QPushButton* confirmButton() const { return mConfirm; }

 signals:
  void chatRequested(const QString& chatId);

 private:
  void updateConfirm();

  const ContactListModel& mContacts;
  const ContactDirectory& mDirectory;
  QComboBox* mCombo;
  QPushButton* mConfirm;
  QPushButton* mCancel;
};

}  // namespace velto
