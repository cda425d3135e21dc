// The main window's SMS picker: the contacts with a mobile number offered,
// the chosen recipients handed on for the SMS chat.
#include <QListWidget>
#include <QSet>

#include "app/core/session/ContactListModel.h"
#include "app/core/services/ContactNames.h"
#include "app/core/services/ContactUtils.h"
#include "app/core/chat/CountryList.h"
#include "app/core/session/LoginSession.h"
#include "app/core/session/SmsRequests.h"
#include "app/mainwindow/ContactListController.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/SMSInviteWindowController.h"

namespace velto {

// Opens a new SMS recipient picker and returns it already shown. The contact list is boiled down
// to candidates, which the window takes over together with the session's domain, the chat id and
// the shared country list. Prices are asked through a callback that is attached only when there is
// an SMS service, and the result comes back by signal to smsRecipientsChosen.
SMSInviteWindowController* MainWindowController::openSMSInviteWindow(const std::optional<QString>& chatId,
                                                           const QString& preselected) {
  // A picker still open goes first, so a second request starts over with the current contacts.
  if (mSmsInvite) mSmsInvite->close();
  const ContactContext context = mContacts->contactContext();
  QList<SMSInviteWindowController::Candidate> candidates;
  QSet<QString> seen;
  for (const ContactEntry& entry : session().contactModel().contacts()) {
    // A contact in two groups is offered once.
    if (entry.jabberId.isEmpty() || seen.contains(entry.jabberId.toLower())) continue;
    // Noted before the number is looked up, so a contact without a mobile is not looked up again
    // for its second group.
    seen.insert(entry.jabberId.toLower());
    const std::optional<QString> mobile = ContactUtils::GetMobileNumberByJabberID(entry.jabberId, context);
    if (!mobile || mobile->trimmed().isEmpty()) continue;
    // Without a display name the part before the @ stands in: anna@host is listed as anna.
    const QString name =
        ContactUtils::GetContactDisplayName(entry.jabberId, context).value_or(entry.jabberId.section(u'@', 0, 0));
    candidates.append({entry.jabberId, name, *mobile});
  }
  auto* window = new SMSInviteWindowController(std::move(candidates), session().xmppDomain().value_or(QString()), chatId,
                                     CountryList::shared(), this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  if (SmsRequests* sms = mParts.sms) {
    // The callback keeps the bare pointer, so the SMS service must outlive the window.
    window->setPriceCheck([sms](const QVariantMap& recipient, QObject* receiver, SMSInviteWindowController::PriceDone done) {
      checkPickedSmsPrice(*sms, recipient, receiver, std::move(done));
    });
  }
  connect(window, &SMSInviteWindowController::recipientsChosen, this, &MainWindowController::smsRecipientsChosen);
  // The contact the user asked from is chosen already.
  if (!preselected.isEmpty()) {
    QListWidget* list = window->contactsList();
    for (int row = 0; row < list->count(); ++row) {
      QListWidgetItem* item = list->item(row);
      item->setSelected(item->data(SMSInviteWindowController::kChatIdRole).toString().compare(preselected, Qt::CaseInsensitive) == 0);
    }
    // A preselected contact without a mobile number is not among the candidates; then nothing is
    // selected and nothing is added.
    if (!list->selectedItems().isEmpty()) window->addSelectedContacts();
  }
  mSmsInvite = window;
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace velto
