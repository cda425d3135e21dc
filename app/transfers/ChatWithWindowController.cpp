/*
 * Lets the user pick a contact or type an address and turns it into a full chat id. showWindow
 * fills the combo box through offeredIds, which may shorten an id to its user name; confirm sends
 * the text through chatIdFor, which puts the domain back. Both take the domain from the directory,
 * so a shortened entry leads back to the same contact only while that domain stays the same.
 * updateConfirm keeps OK in step with the text, and a valid id leaves through chatRequested.
 */
#include "app/transfers/ChatWithWindowController.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/core/services/CJabberID.h"
#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactListModel.h"
#include "app/widgets/Formatters.h"

namespace velto {

ChatWithWindowController::ChatWithWindowController(const ContactListModel& contacts, const ContactDirectory& directory,
                                                   QWidget* parent)
    : QDialog(parent), mContacts(contacts), mDirectory(directory) {
  setWindowTitle(tr("Chat With"));
  setAccessibleName(tr("Chat With"));
  setModal(false);
  auto* label = new QLabel(tr("Chat with:"), this);
  mCombo = new QComboBox(this);
  mCombo->setEditable(true);
  // Without this, Return in the editable box would add the typed text to the list as a new entry.
  mCombo->setInsertPolicy(QComboBox::NoInsert);
  mCombo->setMinimumWidth(260);
  mCombo->setAccessibleName(tr("Chat address"));
  mCombo->lineEdit()->setValidator(new widgets::JabberIdFormatter(true, mCombo->lineEdit()));
  label->setBuddy(mCombo);
  mConfirm = new QPushButton(tr("OK"), this);
  mCancel = new QPushButton(tr("Cancel"), this);
  mConfirm->setDefault(true);
  mConfirm->setAccessibleName(tr("OK"));
  mCancel->setAccessibleName(tr("Cancel"));
  connect(mConfirm, &QPushButton::clicked, this, &ChatWithWindowController::confirm);
  connect(mCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(mCombo, &QComboBox::editTextChanged, this, &ChatWithWindowController::updateConfirm);
  connect(mCombo, &QComboBox::currentIndexChanged, this, &ChatWithWindowController::updateConfirm);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(mCancel);
  buttons->addWidget(mConfirm);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(mCombo);
  layout->addLayout(buttons);
  // The box is still empty here, so OK starts out disabled.
  updateConfirm();
}

QStringList ChatWithWindowController::offeredIds(const QStringList& ids, const ContactDirectory& directory) {
  const QString xmppDomain = directory.chatDomain();
  QStringList out;
  for (const QString& raw : ids) {
    if (!directory.supportsIM(raw)) continue;
    const CJabberID id = CJabberID::Make(raw);
    // With the chat domain example.org, ann at Example.org is listed as "ann", while ann at
    // other.net stays whole. An invalid id, or an unset chat domain, also keeps the raw text.
    if (id.IsValid() && !xmppDomain.isEmpty() && id.GetDomain().compare(xmppDomain, Qt::CaseInsensitive) == 0)
      out.append(id.GetName());
    else
      out.append(raw);
  }
  return out;
}

QString ChatWithWindowController::chatIdFor(const QString& text, const QString& xmppDomain) {
  const QString typed = text.trimmed();
  if (typed.isEmpty()) return {};
  // "ann" gains "@" and the domain; text that already has an "@" is taken as a whole id and is
  // never completed.
  const QString full = typed.contains(QLatin1Char('@')) ? typed : typed + "@" + xmppDomain;
  const CJabberID id = CJabberID::Make(full);
  return id.IsValid() ? full : QString();
}

void ChatWithWindowController::showWindow() {
  // A call while the window is visible only brings it forward, so a half-typed address and the
  // window's position survive.
  if (!isVisible()) {
    QStringList ids;
    for (const ContactEntry& entry : mContacts.contacts()) ids.append(entry.jabberId);
    mCombo->clear();
    mCombo->addItems(offeredIds(ids, mDirectory));
    // Adding items to an empty box selects the first one; clearing index and text keeps a contact
    // from being chosen by default.
    mCombo->setCurrentIndex(-1);
    mCombo->setEditText(QString());
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = geometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  show();
  raise();
  activateWindow();
  mCombo->setFocus();
}

void ChatWithWindowController::confirm() {
  const QString chatId = chatIdFor(mCombo->currentText(), mDirectory.chatDomain());
  // OK is enabled for any text that is not blank, so an invalid id can still get here. The dialog
  // then stays open with the text as typed.
  if (chatId.isEmpty()) {
    QApplication::beep();
    return;
  }
  accept();
  emit chatRequested(chatId);
}

void ChatWithWindowController::updateConfirm() { mConfirm->setEnabled(!mCombo->currentText().trimmed().isEmpty()); }

}  // namespace velto
