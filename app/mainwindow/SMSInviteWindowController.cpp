/*
 * Lets the user collect SMS recipients from contacts and typed numbers. Either source becomes an
 * entry map; with a price check set, the entry waits in mPending until its answer moves it to
 * mRecipients or refuses it, and without one it goes straight to mRecipients. The two list widgets
 * are redrawn from mCandidates, mRecipients and mPending, so a change to those must be followed by
 * the matching rebuild. OK stays off while an answer is out, and hands over mRecipients with the
 * chat id.
 */
#include "app/mainwindow/SMSInviteWindowController.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/core/chat/CountryList.h"
#include "app/widgets/PlainText.h"

namespace velto {

namespace {
constexpr int kSmsChatIdRole = SMSInviteWindowController::kChatIdRole;
}

// The country list is kept by reference and must outlive the dialog. All widgets are made before
// the signals are connected and the lists filled, because updateButtons() reads both lists, the
// number field, the country box and the buttons.
SMSInviteWindowController::SMSInviteWindowController(QList<Candidate> contacts, QString xmppDomain, std::optional<QString> chatId,
                                 const CountryList& countries, QWidget* parent)
    : QDialog(parent),
      mCandidates(std::move(contacts)),
      mDomain(std::move(xmppDomain)),
      mChatId(std::move(chatId)),
      mCountries(countries) {
  setObjectName(QStringLiteral("smsInviteWindow"));
  setWindowTitle(tr("Send SMS"));
  setMaximumSize(580, 640);
  const auto list = [this](const char* name, const QString& accessible) {
    auto* l = new QListWidget(this);
    l->setObjectName(QLatin1String(name));
    l->setAccessibleName(accessible);
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return l;
  };
  mContacts = list("smsContacts", tr("Contacts"));
  mRecipientsList = list("smsRecipients", tr("Recipients"));
  const auto button = [this](const char* name, const QString& title) {
    auto* b = new QPushButton(this);
    b->setObjectName(QLatin1String(name));
    widgets::setPlainText(b, title);
    // An auto-default button becomes the default when it gets the focus; switched off here so that
    // OK keeps that role.
    b->setAutoDefault(false);
    return b;
  };
  mAdd = button("smsAdd", tr("Add"));
  mRemove = button("smsRemove", tr("Remove"));
  mAddNumber = button("smsAddNumber", tr("Add Number"));
  mOk = button("smsOK", tr("OK"));
  mCancel = button("smsCancel", tr("Cancel"));
  mOk->setDefault(true);

  mCountry = new QComboBox(this);
  mCountry->setObjectName(QStringLiteral("smsCountry"));
  mCountry->setAccessibleName(tr("Country"));
  // A country without a formatted text is left out. The item's data is the country code, which the
  // prefix label and addTypedNumber() look up again.
  for (const Country& c : mCountries.countries()) {
    const QString text = c.formattedWithPrefix();
    if (!text.isEmpty()) mCountry->addItem(text, c.code);
  }
  QFont mono = mCountry->font();
  mono.setFamily(QStringLiteral("monospace"));
  // The hint lets Qt pick another fixed-width font where no family has that name.
  mono.setStyleHint(QFont::Monospace);
  mCountry->setFont(mono);  // the padded names line up
  mPrefix = new QLabel(this);
  mPrefix->setObjectName(QStringLiteral("smsPrefix"));
  mPrefix->setTextFormat(Qt::PlainText);
  mNumber = new QLineEdit(this);
  mNumber->setObjectName(QStringLiteral("smsNumber"));
  mNumber->setAccessibleName(tr("Telephone number"));
  mNumber->setPlaceholderText(tr("Number"));

  auto* grid = new QGridLayout;
  auto* contactsLabel = new QLabel(tr("Contacts with a mobile number"), this);
  auto* recipientsLabel = new QLabel(tr("Recipients"), this);
  grid->addWidget(contactsLabel, 0, 0);
  grid->addWidget(recipientsLabel, 0, 2);
  grid->addWidget(mContacts, 1, 0);
  auto* middle = new QVBoxLayout;
  middle->addStretch();
  middle->addWidget(mAdd);
  middle->addWidget(mRemove);
  middle->addStretch();
  grid->addLayout(middle, 1, 1);
  grid->addWidget(mRecipientsList, 1, 2);
  auto* numberRow = new QHBoxLayout;
  numberRow->addWidget(mCountry, 2);
  numberRow->addWidget(mPrefix);
  numberRow->addWidget(mNumber, 1);
  numberRow->addWidget(mAddNumber);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(mCancel);
  buttons->addWidget(mOk);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid, 1);
  layout->addLayout(numberRow);
  layout->addLayout(buttons);

  const auto showPrefix = [this] {
    const Country* c = mCountries.findByCode(mCountry->currentData().toString());
    mPrefix->setText(c ? c->formattedDialPrefix() : QString());
  };
  connect(mCountry, &QComboBox::currentIndexChanged, this, showPrefix);
  // Called once by hand: the combo box chose its first row while it was being filled, before the
  // signal was connected.
  showPrefix();
  connect(mNumber, &QLineEdit::textChanged, this, [this] { updateButtons(); });
  // Return follows the same condition as the button, so a number that is too short does nothing
  // here.
  connect(mNumber, &QLineEdit::returnPressed, this, [this] {
    if (mAddNumber->isEnabled()) addTypedNumber();
  });
  connect(mContacts, &QListWidget::itemSelectionChanged, this, [this] { updateButtons(); });
  connect(mRecipientsList, &QListWidget::itemSelectionChanged, this, [this] { updateButtons(); });
  // A double click adds the whole selection, not just the row under the pointer.
  connect(mContacts, &QListWidget::itemDoubleClicked, this, [this] { addSelectedContacts(); });
  connect(mAdd, &QPushButton::clicked, this, &SMSInviteWindowController::addSelectedContacts);
  connect(mRemove, &QPushButton::clicked, this, &SMSInviteWindowController::removeSelectedRecipients);
  connect(mAddNumber, &QPushButton::clicked, this, &SMSInviteWindowController::addTypedNumber);
  connect(mCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The condition of updateButtons() is tested again before anything is handed over. The signal
  // goes out before accept(), so receivers run while the dialog is still open.
  connect(mOk, &QPushButton::clicked, this, [this] {
    if (mRecipients.isEmpty() || !mPending.isEmpty()) return;
    emit recipientsChosen(mChatId, mRecipients);
    accept();
  });
  // Closed: the answers still out find nothing to add.
  connect(this, &QDialog::finished, this, [this] { mPending.clear(); });
  rebuildContacts();
  rebuildRecipients();
}

// Compares chat ids without regard to case, and counts entries still being priced as taken. That
// keeps a contact from being added a second time while its first price is out.
bool SMSInviteWindowController::isRecipient(const QString& chatId) const {
  const auto same = [&chatId](const QVariantMap& r) {
    return r.value(QStringLiteral("jabber_id")).toString().compare(chatId, Qt::CaseInsensitive) == 0;
  };
  for (const QVariantMap& r : mRecipients)
    if (same(r)) return true;
  for (const PendingPrice& p : mPending)
    if (same(p.entry)) return true;
  return false;
}

// Files the entry under a new id before asking, so that priceAnswered() can find it however soon
// the answer comes. For a typed number the field's text is kept too, to decide later whether the
// field may be cleared.
void SMSInviteWindowController::checkPrice(const QVariantMap& entry, bool typed) {
  const quint64 id = ++mLastPriceId;
  mPending.append({id, entry, typed, typed ? mNumber->text() : QString()});
  QPointer<SMSInviteWindowController> self(this);
  // The answer may come at once (then mPending already holds the entry).
  mPriceCheck(entry, this, [self, id](std::optional<double> price) {
    // The answer can arrive after the dialog is destroyed; the guarded pointer is null then and
    // the answer is dropped.
    if (self) self->priceAnswered(id, price);
  });
}

void SMSInviteWindowController::priceAnswered(quint64 id, std::optional<double> price) {
  const auto found = std::find_if(mPending.begin(), mPending.end(), [id](const PendingPrice& p) { return p.id == id; });
  // Removed by the user meanwhile, or the window is done: nothing to add.
  if (found == mPending.end()) return;
  // Copied first, because erasing the element invalidates the iterator.
  PendingPrice pending = *found;
  mPending.erase(found);
  // A price of 0 is accepted; no price or a negative one means refused.
  if (price && *price >= 0) {
    pending.entry.insert(QStringLiteral("sms_price"), *price);
    mRecipients << pending.entry;
    // Only the number that went out is cleared, not one typed since.
    if (pending.typed && mNumber->text() == pending.typedText) mNumber->clear();
  } else if (pending.typed) {
    // A refused typed number is reported at once and its text stays in the field, while refused
    // contacts are gathered for one joint alert.
    showAlert(tr("SMS not Avaliable to this Number/Country (%1)")
                  .arg(pending.entry.value(QStringLiteral("standalone_mobile_number")).toString()));
  } else {
    mRefusedContacts << pending.entry.value(QStringLiteral("nameSort")).toString();
  }
  // The entry has left mPending by now, so a refused contact shows up among the contacts again.
  rebuildContacts();
  rebuildRecipients();
  reportRefusedContacts();
}

// Waits until no contact is being priced; typed numbers still out do not hold it up. With three
// contacts out together and the first two refused, the alert comes after the third answer and
// names both.
void SMSInviteWindowController::reportRefusedContacts() {
  if (mRefusedContacts.isEmpty()) return;
  for (const PendingPrice& p : mPending)
    if (!p.typed) return;  // one alert once the contacts added together are all answered
  // Taking the names empties the list, so the next alert does not repeat them.
  const QStringList refused = std::exchange(mRefusedContacts, {});
  showAlert(tr("The following contacts have invalid mobile numbers:") + QLatin1Char('\n') + refused.join('\n') +
            QLatin1Char('\n') + tr("Please check the numbers and try again."));
}

void SMSInviteWindowController::rebuildContacts() {
  mContacts->clear();
  for (const Candidate& c : mCandidates) {
    // Contacts without a mobile number, and those already chosen or being priced, are not offered.
    if (c.mobile.isEmpty() || isRecipient(c.chatId)) continue;
    // Both values are filled in by one arg() call, so a "%2" inside a name is not taken for a
    // placeholder.
    auto* item = new QListWidgetItem(QStringLiteral("%1  %2").arg(c.name, c.mobile), mContacts);
    item->setData(kSmsChatIdRole, c.chatId);
  }
  mContacts->sortItems();
  updateButtons();
}

// Chosen entries come first, then those being priced. Both carry their chat id, which is how
// removeSelectedRecipients() handles the two alike.
void SMSInviteWindowController::rebuildRecipients() {
  mRecipientsList->clear();
  for (const QVariantMap& r : mRecipients) {
    auto* item = new QListWidgetItem(r.value(QStringLiteral("nameSort")).toString(), mRecipientsList);
    item->setData(kSmsChatIdRole, r.value(QStringLiteral("jabber_id")));
  }
  for (const PendingPrice& p : mPending) {
    auto* item = new QListWidgetItem(tr("%1 (pricing…)").arg(p.entry.value(QStringLiteral("nameSort")).toString()),
                                     mRecipientsList);
    item->setData(kSmsChatIdRole, p.entry.value(QStringLiteral("jabber_id")));
    // Only the colour is that of disabled text; the row can still be selected and removed.
    item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
  }
  updateButtons();
}

void SMSInviteWindowController::updateButtons() {
  mAdd->setEnabled(!mContacts->selectedItems().isEmpty());
  mRemove->setEnabled(!mRecipientsList->selectedItems().isEmpty());
  // Counts characters, spaces included: five leave the button off, six turn it on. The real check
  // of the number is made in addTypedNumber().
  mAddNumber->setEnabled(mNumber->text().size() > 5 && mCountry->currentIndex() >= 0);
  // The answers still out would be lost.
  mOk->setEnabled(!mRecipients.isEmpty() && mPending.isEmpty());
}

// Shows one alert at a time by closing the previous one. open() does not block, so price answers
// can still come in while the alert is up.
void SMSInviteWindowController::showAlert(const QString& text) {
  if (mAlert) mAlert->close();
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  widgets::setPlainText(box, text);
  box->setWindowModality(Qt::WindowModal);
  mAlert = box;
  box->open();
}

void SMSInviteWindowController::addSelectedContacts() {
  // Ids first: an answer given at once rebuilds the list under the items.
  QStringList chosen;
  for (QListWidgetItem* item : mContacts->selectedItems()) chosen << item->data(kSmsChatIdRole).toString();
  for (const QString& chatId : std::as_const(chosen)) {
    for (const Candidate& c : mCandidates) {
      // Tested for each candidate, so a second one with the same chat id is skipped once the first
      // is chosen or being priced.
      if (c.chatId != chatId || isRecipient(c.chatId)) continue;
      const QVariantMap entry{{"jabber_id", c.chatId}, {"nameSort", c.name}, {"mobile", c.mobile}};
      if (mPriceCheck) checkPrice(entry, false);
      else mRecipients << entry;
    }
  }
  rebuildContacts();
  rebuildRecipients();
  reportRefusedContacts();
}

// Removes by chat id from both the chosen and the priced entries, then redraws both lists so that
// a removed contact is offered again.
void SMSInviteWindowController::removeSelectedRecipients() {
  QSet<QString> gone;
  for (QListWidgetItem* item : mRecipientsList->selectedItems()) gone.insert(item->data(kSmsChatIdRole).toString());
  mRecipients.removeIf([&gone](const QVariantMap& r) { return gone.contains(r.value(QStringLiteral("jabber_id")).toString()); });
  // A recipient still being priced is dropped with its answer.
  mPending.removeIf([&gone](const PendingPrice& p) { return gone.contains(p.entry.value(QStringLiteral("jabber_id")).toString()); });
  rebuildRecipients();
  rebuildContacts();
}

void SMSInviteWindowController::addTypedNumber() {
  const Country* country = mCountries.findByCode(mCountry->currentData().toString());
  if (!country) {
    updateButtons();
    return;
  }
  smsnumber::Problem problem = smsnumber::Problem::None;
  // Gives either the cleaned number with its chat id or nothing, with the cause in `problem` for
  // the alert.
  const auto recipient = smsnumber::recipientFor(*country, mNumber->text(), mDomain, &problem);
  if (!recipient) {
    // The typed text stays for the user to mend.
    showAlert(smsnumber::problemText(problem));
    return;
  }
  if (isRecipient(recipient->chatId)) {
    showAlert(tr("%1 has been already added").arg(recipient->number));
    return;
  }
  // The key "standalone_mobile_number" is set for typed numbers only; the refusal alert in
  // priceAnswered() reads it. Contacts carry "mobile" instead.
  const QVariantMap entry{{"jabber_id", recipient->chatId},
                          {"nameSort", recipient->number},
                          {"statusSort", 6},
                          {"standalone_mobile_number", recipient->number},
                          {"country", country->currentName()}};
  // With a price check the field keeps its text until the number is accepted; without one it is
  // cleared right below.
  if (mPriceCheck) {
    checkPrice(entry, true);
    rebuildRecipients();
    return;
  }
  mRecipients << entry;
  mNumber->clear();
  rebuildRecipients();
}

}  // namespace velto
