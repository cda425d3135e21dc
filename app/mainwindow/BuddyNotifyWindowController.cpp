/*
 * Turns the entries of the prompt queue into one window that asks about one person at a time.
 * handleNotification() enqueues, processPendingNotifications() takes the next entry and fills the
 * widgets, and accept() and decline() settle the current entry and then call it again. That step
 * does nothing while an entry is current or the setting is off, so an addition has to finish its
 * entry before the next one is asked for. An addition is answered through a callback, and mAdding
 * blocks both answers until it runs.
 */
#include "app/mainwindow/BuddyNotifyWindowController.h"

#include <QLoggingCategory>
#include <QApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/rules/BusinessCard.h"
#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/services/ContactNames.h"
#include "app/core/session/ContactRequests.h"
#include "app/core/bridge/EngineRefusals.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/PeerText.h"
#include "app/core/rules/ProfileObject.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {

Q_LOGGING_CATEGORY(lcBuddyNotify, "velto.mainwindow.buddynotify")

namespace {

const char* kPromptOnAddKey = keys::kPromptOnContactListAdd;
const char* kBuddyNotifyFrameKey = keys::kBuddyNotifyWindowFrame;
// Item data that marks the New Group entry. Groups carry 0, so the entry is told apart by its data
// and not by its text.
constexpr int kNewGroupItem = -1;

}  // namespace

BuddyNotifyWindowController::BuddyNotifyWindowController(Parts parts, QWidget* parent)
    : QWidget(parent, Qt::Window), mParts(std::move(parts)) {
  Q_ASSERT(mParts.session && mParts.settings && mParts.contacts && mParts.requests);
  // Made in the body, after the assert, because queueContext() reads the session through mParts.
  mQueue = std::make_unique<ContactPromptQueue>(*mParts.settings, queueContext());
  setObjectName(QStringLiteral("BuddyNotifyWindow"));
  setWindowTitle(tr("Add Contact"));
  setAccessibleName(tr("Add Contact"));
  auto* layout = new QVBoxLayout(this);
  mIntro = new QLabel(this);
  mIntro->setTextFormat(Qt::PlainText);
  mIntro->setWordWrap(true);
  layout->addWidget(mIntro);
  auto* card = new QHBoxLayout;
  mAvatar = new QLabel(this);
  mAvatar->setFixedSize(64, 64);
  card->addWidget(mAvatar, 0, Qt::AlignTop);
  auto* lines = new QVBoxLayout;
  mName = new QLabel(this);
  mName->setTextFormat(Qt::PlainText);
  mName->setAccessibleName(tr("Name"));
  mName->setWordWrap(true);
  QFont bold = mName->font();
  bold.setBold(true);
  mName->setFont(bold);
  mLocation = new QLabel(this);
  mLocation->setTextFormat(Qt::PlainText);
  mLocation->setAccessibleName(tr("Location"));
  mViewProfile = new QPushButton(tr("View Profile"), this);
  mViewProfile->setFlat(true);
  mViewProfile->hide();
  lines->addWidget(mName);
  lines->addWidget(mLocation);
  lines->addWidget(mViewProfile, 0, Qt::AlignLeft);
  lines->addStretch();
  card->addLayout(lines, 1);
  layout->addLayout(card);
  auto* groupRow = new QHBoxLayout;
  auto* groupLabel = new QLabel(tr("Group:"), this);
  mGroup = new QComboBox(this);
  mGroup->setAccessibleName(tr("Group"));
  groupLabel->setBuddy(mGroup);
  groupRow->addWidget(groupLabel);
  groupRow->addWidget(mGroup, 1);
  layout->addLayout(groupRow);
  mDoNotAsk = new QCheckBox(tr("Do not ask me again"), this);
  mDoNotAsk->setAccessibleName(tr("Do not ask me again"));
  layout->addWidget(mDoNotAsk);
  mProgress = new QLabel(this);
  mProgress->setTextFormat(Qt::PlainText);
  mProgress->setWordWrap(true);
  mProgress->setAccessibleName(tr("Progress"));
  layout->addWidget(mProgress);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  mDecline = new QPushButton(tr("Decline"), this);
  mAccept = new QPushButton(tr("Accept"), this);
  mAccept->setDefault(true);
  buttons->addWidget(mDecline);
  buttons->addWidget(mAccept);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  resize(360, sizeHint().height());
  const QByteArray frame = mParts.settings->frame(kBuddyNotifyFrameKey);
  // An empty frame leaves the 360-pixel width set above.
  if (!frame.isEmpty()) restoreGeometry(frame);

  connect(mAccept, &QPushButton::clicked, this, &BuddyNotifyWindowController::accept);
  connect(mDecline, &QPushButton::clicked, this, &BuddyNotifyWindowController::decline);
  connect(mViewProfile, &QPushButton::clicked, this, [this] {
    if (mQueue->current()) emit viewProfileRequested(mQueue->current()->userId);
  });
  // The box is the inverse of the setting: ticked stores false. It is stored at once, without
  // waiting for Accept or Decline.
  connect(mDoNotAsk, &QCheckBox::toggled, this, [this](bool off) { mParts.settings->setBool(kPromptOnAddKey, !off); });
  // The signal comes from the user's choice and not from setCurrentIndex(), so the resets below
  // don't run this handler again. A cancelled dialog goes back to row 0 silently, a blank name
  // does so with a beep. The session gets the group first, because setupGroupButton() rebuilds the
  // rows from the session's groups.
  connect(mGroup, &QComboBox::activated, this, [this](int row) {
    if (mGroup->itemData(row).toInt() != kNewGroupItem) return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, tr("New Group"), tr("Enter a name for the new group:"),
                                               QLineEdit::Normal, QString(), &ok).trimmed();
    if (ok && !name.isEmpty()) {
      mParts.session->addGroup(name);
      setupGroupButton();
      mGroup->setCurrentIndex(mGroup->findText(name));
    } else {
      if (ok) QApplication::beep();
      mGroup->setCurrentIndex(0);
    }
  });
}

BuddyNotifyWindowController::~BuddyNotifyWindowController() {
  // A window that is hidden by now leaves the stored frame as it was.
  if (isVisible()) mParts.settings->setFrame(kBuddyNotifyFrameKey, saveGeometry());
}

// The ids are a snapshot, with an empty string for one the session doesn't have. isContact is
// live: it asks the directory at each call, through a copied pointer.
ContactPromptQueue::Context BuddyNotifyWindowController::queueContext() const {
  LoginSession* s = mParts.session;
  ContactPromptQueue::Context c;
  c.sipUserName = s->sipUserName().value_or(QString());
  c.xmppDomain = s->xmppDomain().value_or(QString());
  c.ownJabberId = s->jabberId().value_or(QString());
  const ContactDirectory* contacts = mParts.contacts;
  c.isContact = [contacts](const QString& id) { return contacts->isContact(id); };
  return c;
}

void BuddyNotifyWindowController::handleNotification(const QString& chatId, ContactPromptQueue::Type type) {
  // Refreshed first, so the queue has the session's present ids when it decides on this entry.
  mQueue->setContext(queueContext());
  if (!mQueue->enqueue(chatId, type)) return;
  // Without the contact list the entry stays queued, and a later processPendingNotifications() has
  // to show it.
  if (mParts.session->downloadedContacts()) processPendingNotifications();
}

void BuddyNotifyWindowController::processPendingNotifications() {
  // Off: the requests wait (the queue is bounded).
  if (!mParts.settings->boolValue(kPromptOnAddKey, false) || mQueue->current()) return;
  mQueue->setContext(queueContext());
  const ContactPromptQueue::Next next = mQueue->takeNext();
  // These entries need no question and are accepted even when nobody is left to show.
  for (const QString& id : next.acceptAtOnce) {
    mParts.requests->acceptContact(id);
  }
  if (!next.show) {
    hide();
    return;
  }
  mIntro->setText(next.show->type == ContactPromptQueue::Type::AfterCall
                      ? tr("You have just completed a call with:")
                      : tr("The following person has added you to their Contact List:"));
  // The card may not be there yet. The prompt then starts from the id, and profileReceived() fills
  // in the rest.
  setupProfile(mParts.contacts ? mParts.contacts->downloadedProfile(next.show->userId) : std::nullopt,
               next.show->userId);
  // The rows are rebuilt when the window opens and not between prompts, so a group picked for one
  // person stays picked for the next. A remembered group that is gone makes findText() give -1,
  // and row 0 is taken.
  if (!isVisible()) {
    setupGroupButton();
    const QString last = mParts.settings->stringValue(QString::fromLatin1(keys::kLastGroupPrefix) +
                                                      mParts.session->sipUserName().value_or(QString()));
    const int row = last.isEmpty() ? -1 : mGroup->findText(last);
    mGroup->setCurrentIndex(row >= 0 ? row : 0);
  }
  mDoNotAsk->setChecked(false);
  show();
  raise();
  QApplication::alert(this);
}

void BuddyNotifyWindowController::setupProfile(const std::optional<QVariantMap>& profile, const QString& chatId) {
  LoginSession* s = mParts.session;
  const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(chatId);
  // A person on the user's own domain is shown by the user part alone, another by the whole id. An
  // id that can't be parsed is shown whole too.
  const bool own = parsed && parsed->domain.compare(s->xmppDomain().value_or(QString()), Qt::CaseInsensitive) == 0;
  const QString shown = own ? parsed->user : chatId;
  // The asker chose the name (and the address, which businesscard puts on
  // one line): the name and the id each in its own isolate, so neither
  // reorders the other.
  const QString full = PeerText::oneLine(ContactNames::fullNameForProfile(profile).value_or(QString()));
  // A name of one character or none counts as missing and leaves just the id.
  mName->setText(full.size() > 1 ? QStringLiteral("%1 (%2)").arg(PeerText::isolated(full), PeerText::isolated(shown))
                                 : PeerText::oneLine(shown));
  mLocation->setText(profile ? businesscard::location(ContactNames::addressForProfile(*profile)) : QString());
  mLocation->setVisible(!mLocation->text().isEmpty());
  const ProfileObject object = ProfileObject::fromProfile(profile.value_or(QVariantMap()));
  // The default picture is asked for at 64/48 of its size to fill the 64-pixel label. Other
  // pictures keep their shape: 200 by 100 becomes 64 by 32.
  QImage avatar = object.avatarImage.isNull() ? ProfileObject::avatarDefault48(64.0 / 48) : object.avatarImage;
  mAvatar->setPixmap(QPixmap::fromImage(avatar.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  mViewProfile->show();
}

void BuddyNotifyWindowController::profileReceived(const QString& chatId) {
  // A card can arrive for someone who is not being asked about, and it must not overwrite the
  // present prompt.
  if (!mQueue->current() || mQueue->current()->userId.compare(chatId, Qt::CaseInsensitive) != 0) return;
  if (mParts.contacts) setupProfile(mParts.contacts->downloadedProfile(chatId), chatId);
}

void BuddyNotifyWindowController::setupGroupButton() {
  mGroup->clear();
  const QString contacts = ContactListModel::defaultGroupName();
  QStringList names;
  for (const QString& name : mParts.session->contactModel().groupNames()) {
    // The unnamed group and Contacts share the default name, and contains() keeps them to one row:
    // an empty name, Contacts and Work give two rows.
    const QString shown = name.isEmpty() || name == QStringLiteral("Contacts") ? contacts : name;
    if (!names.contains(shown)) names.append(shown);
  }
  if (names.isEmpty()) names.append(contacts);
  // Group names are the user's: shown as typed.
  for (const QString& n : names) mGroup->addItem(n, 0);
  mGroup->insertSeparator(mGroup->count());
  mGroup->addItem(tr("New Group\u2026"), kNewGroupItem);
}

// The flag is needed beside the disabled buttons, because accept() and decline() are public and
// can be called without a click.
void BuddyNotifyWindowController::setBusy(bool busy, const QString& text) {
  mAdding = busy;
  mDoNotAsk->setVisible(!busy);
  mGroup->setEnabled(!busy);
  mAccept->setEnabled(!busy);
  mDecline->setEnabled(!busy);
  mProgress->setText(text);
}

void BuddyNotifyWindowController::accept() {
  if (!mQueue->current() || mAdding) return;
  const QString id = mQueue->current()->userId;
  const QString title = mGroup->currentText();
  // Reverses the renaming in setupGroupButton(). The setting keeps the shown title instead, since
  // that is what findText() looks for later.
  const QString group = title == ContactListModel::defaultGroupName() ? QStringLiteral("Contacts") : title;
  mParts.settings->setString(
      QString::fromLatin1(keys::kLastGroupPrefix) + mParts.session->sipUserName().value_or(QString()), title);
  setBusy(true, tr("Adding contact\u2026"));
  // The window may be gone when the answer comes, so the callback checks a guarded pointer before
  // it touches a member.
  QPointer<BuddyNotifyWindowController> self = this;
  mParts.requests->addContact(id, QString(), QStringList{group}, true, this, [self, id](bool success, const QString& error) {
    if (!self) return;
    // Comes first in both outcomes: while the entry is current, processPendingNotifications()
    // returns at once and no further prompt would appear.
    self->mQueue->finishCurrent();
    if (success) {
      self->setBusy(false, QString());
      self->processPendingNotifications();
      return;
    }
    // Said before the next prompt replaces it.
    qCWarning(lcBuddyNotify).noquote() << "add contact refused:" << id << error;
    self->setBusy(
        false, tr("%1 was not added: %2")
                   .arg(PeerText::isolated(id), enginerefusal::reasonFor(enginerefusal::Service::ChatServer, error)));
    self->processPendingNotifications();
    // With nobody left to ask about, the call above has hidden the window. It is shown again so
    // that the refusal can be read.
    self->show();
  });
}

void BuddyNotifyWindowController::decline() {
  if (mAdding) return;
  mProgress->clear();
  // Without an id from the queue no rejection is sent, but the next prompt is still looked for.
  if (const std::optional<QString> id = mQueue->declineCurrent()) {
    mParts.requests->rejectContact(*id);
  }
  processPendingNotifications();
}

}  // namespace velto
