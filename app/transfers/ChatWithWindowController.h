#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

#include "app/core/CJabberID.h"

class QComboBox;
class QPushButton;

namespace velto {

// Whom to chat with: an editable list of the contacts that take instant
// messages (own-domain contacts by user name), or a typed chat id; OK emits
// chatRequested with the full id. One per session. Main thread.
class ChatWithWindowController : public QDialog {
  Q_OBJECT

 public:
  // The contacts' chat ids in list order, the session's chat domain and the
  // gateway domains, read when the dialog is shown.
  struct Source {
    std::function<QStringList()> contactIds;
    std::function<QString()> xmppDomain;
    std::function<ContactDomains()> domains;
  };

  explicit ChatWithWindowController(Source source, QWidget* parent = nullptr);

  // The combo box's entries for `ids`: those that take instant messages, by
  // user name when of `xmppDomain`, else whole.
  static QStringList offeredIds(const QStringList& ids, const QString& xmppDomain, const ContactDomains& domains);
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

  Source mSource;
  QComboBox* mCombo;
  QPushButton* mConfirm;
  QPushButton* mCancel;
};

}  // namespace velto
