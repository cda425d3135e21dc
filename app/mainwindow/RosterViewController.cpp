/*
 * Joins the search field, the roster tree and the hover card, and passes what the user does on as
 * signals. Text typed in the field filters the model, while Return asks for a call. The tree asks
 * back through two callbacks: the cell's avatar lookup and the menu factory. Avatars, card and
 * menu all draw on profileOf, whose results stay in mProfiles, and the small pictures in mAvatars,
 * until the model resets or reports changed data.
 */
#include "app/mainwindow/VisibleContactRows.h"
#include "app/mainwindow/RosterViewController.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/services/ContactNames.h"
#include "app/core/services/PeerText.h"
#include "app/core/session/ProgramState.h"
#include "app/core/rules/RosterModel.h"
#include "app/core/rules/RosterRules.h"
#include "app/core/session/SessionState.h"
#include "app/core/services/ZTLStatusCache.h"
#include "app/mainwindow/RosterCell.h"
#include "app/mainwindow/RosterTooltipController.h"
#include "app/mainwindow/RosterOutlineView.h"
#include "app/widgets/PlainText.h"

namespace velto {

RosterViewController::RosterViewController(ContactListModel& contacts, const ContactDirectory& directory, const SessionState& session,
                       const ProgramState* program, Settings& settings, QString processName,
                       QWidget* parent)
    : QWidget(parent),
      mDirectory(directory),
      mSession(session),
      mProgram(program),
      mProcessName(std::move(processName)) {
  setObjectName(QStringLiteral("rosterView"));
  setAccessibleName(tr("Roster"));
  mModel = new RosterModel(contacts, settings, this);
  mCell = new RosterCell(settings, this);
  // Runs while rows are painted, so each picture is made once and kept. A contact without a
  // profile gets a null image, which is kept as well and saves asking again.
  mCell->setAvatarLookup([this](const QString& chatId) {
    auto it = mAvatars.constFind(chatId);
    if (it == mAvatars.constEnd()) {
      const ProfileObject* profile = profileOf(chatId);
      it = mAvatars.insert(chatId, profile ? profile->avatar16(devicePixelRatioF()) : QImage());
    }
    return *it;
  });
  mCallField = new QLineEdit(this);
  mCallField->setObjectName(QStringLiteral("rosterCallField"));
  mCallField->setPlaceholderText(tr("Call and Search"));
  mCallField->setAccessibleName(tr("Call and Search"));
  mCallField->setClearButtonEnabled(true);
  mOutline = new RosterOutlineView(*mModel, *mCell, settings, this);
  auto* visible = new VisibleContactRows(mOutline, RosterModel::ChatIdRole);
  connect(visible, &VisibleContactRows::changed, this, &RosterViewController::visibleContactsChanged);
  mOutline->setMenuFactory([this](const QString& chatId) { return makeContactMenu(chatId); });
  // The card is a top-level window without a parent, so the unique_ptr owns it rather than the Qt
  // object tree.
  mCard = std::make_unique<RosterTooltipController>();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(mCallField);
  layout->addWidget(mOutline, 1);

  connect(mCallField, &QLineEdit::textChanged, this, [this](const QString& text) { mModel->setFilterText(text.trimmed()); });
  // Return takes the trimmed text as the target to call; a field with only spaces does nothing.
  connect(mCallField, &QLineEdit::returnPressed, this, [this] {
    const QString text = mCallField->text().trimmed();
    if (!text.isEmpty()) emit callRequested(text);
  });
  // Drops both caches whole, even when a single row changed. They must go together, as the avatars
  // are made from the profiles.
  const auto forget = [this] {
    mProfiles.clear();
    mAvatars.clear();
  };
  connect(mModel, &QAbstractItemModel::modelReset, this, forget);
  connect(mModel, &QAbstractItemModel::dataChanged, this, forget);
  connect(mModel, &RosterModel::contactMoveRequested, this, &RosterViewController::contactMoveRequested);
  connect(mModel, &RosterModel::fileSendRequested, this, &RosterViewController::fileSendRequested);
  connect(mModel, &RosterModel::dropRefused, this, &RosterViewController::dropRefused);
  connect(mOutline, &RosterOutlineView::contactActivated, this, &RosterViewController::chatRequested);
  connect(mOutline, &RosterOutlineView::hoverCardRequested, this, &RosterViewController::showHoverCard);
  connect(mOutline, &RosterOutlineView::hoverCardHidden, this, [this] { mCard->hide(); });
}

// Defaulted here, where RosterTooltipController is a complete type, as deleting it through the
// unique_ptr requires.
RosterViewController::~RosterViewController() = default;

// Looks a profile up once and keeps the answer, a missing profile included, so that repeated
// paints don't ask the directory again. The pointer leads into mProfiles and dies when the cache
// is cleared: use it at once and don't store it or capture it in a menu handler.
const ProfileObject* RosterViewController::profileOf(const QString& chatId) const {
  auto it = mProfiles.find(chatId);
  if (it == mProfiles.end()) {
    const std::optional<QVariantMap> profile = mDirectory.displayProfile(chatId);
    it = mProfiles.insert(chatId, profile ? std::optional<ProfileObject>(ProfileObject::fromProfile(*profile)) : std::nullopt);
  }
  return it->has_value() ? &**it : nullptr;
}

void RosterViewController::showHoverCard(const QString& chatId, const QPoint& globalPos) {
  // The contact may have left the list since the pointer came to rest; an old card must not stay
  // up for it.
  const ContactEntry* entry = mModel->contactModel().findContact(chatId);
  if (!entry) {
    mCard->hide();
    return;
  }
  const ProfileObject* profile = profileOf(chatId);
  // Without a profile the chat id's user part stands for the name.
  QString name = profile ? profile->nameWithBestGuess() : chatId.section(QLatin1Char('@'), 0, 0);
  // A name that looks like another person's shows the id beside it.
  if (mDirectory.nameLooksLikeAnother(chatId, name)) name = LookalikeNames::withId(chatId, name);
  const QString location = profile ? profile->formattedLocation() : QString();
  const bool plan = mSession.showZTLUserInterface();
  // The plan status is worked out only when the session shows that interface; otherwise the note
  // is built from nullopt.
  const QString note = roster::cardNote(
      plan, plan ? roster::planStatus(chatId, mSession.xmppDomain().value_or(QString()), ZTLStatusCache::sharedInstance())
                 : std::nullopt);
  mCard->showFor(chatId, name, location, note, profile ? profile->avatar48(mCard->devicePixelRatioF()) : QImage(),
                 globalPos);
}

// Gathers what the rostermenu rules need to choose titles and call targets. Without a profile the
// three numbers keep their defaults.
rostermenu::ContactFacts RosterViewController::factsOf(const QString& chatId) const {
  rostermenu::ContactFacts facts;
  facts.chatId = chatId;
  if (const ContactEntry* entry = mModel->contactModel().findContact(chatId))
    facts.offline = !entry->statusSort || *entry->statusSort == ContactPresence::Offline;
  facts.nonChatId = mDirectory.isNonJabberId(chatId);
  if (const ProfileObject* profile = profileOf(chatId)) {
    // phoneNumbersForProfile takes a profile map, so the list is wrapped in one under its key.
    const ProfilePhoneNumbers numbers =
        ContactNames::phoneNumbersForProfile(QVariantMap{{QStringLiteral("telephoneList"), profile->telephoneList}});
    facts.sipNumber = numbers.sip;
    facts.homeNumber = numbers.home;
    facts.mobileNumber = numbers.mobile;
  }
  facts.ownDomain = mDirectory.chatDomain();
  return facts;
}

// Builds a new menu for every opening, so its titles and enabled states match the contact at that
// moment. It is a child of the outline, which also sets it to be deleted on close.
QMenu* RosterViewController::makeContactMenu(const QString& chatId) {
  auto* menu = new QMenu(mOutline);
  menu->setObjectName(QStringLiteral("rosterContactMenu"));
  // The title is set through setPlainText, not addAction, because it can carry a contact's name.
  // With the menu as context, the connection ends when the menu is deleted.
  const auto item = [](QMenu* into, const QString& title, auto handler) {
    QAction* action = into->addAction(QString());
    widgets::setPlainText(action, title);
    QObject::connect(action, &QAction::triggered, into, handler);
    return action;
  };
  const ProfileObject* profile = profileOf(chatId);
  // A system entry or an id without chat takes none of the contact's actions.
  const bool usable = !chatId.isEmpty() && !(profile && profile->systemEntry) && mDirectory.supportsIM(chatId);
  const rostermenu::ContactFacts facts = factsOf(chatId);
  const auto call = [this, item, menu](const QString& title, std::optional<rostermenu::CallTarget> target,
                                       bool toVoicemail) {
    // The handler runs after this function has returned, so it holds copies of the target and the
    // flag, never references to locals.
    QAction* action = item(menu, title, [this, target, toVoicemail] {
      if (target) emit contactCallRequested(target->number, toVoicemail, target->fromPrimaryAgent);
    });
    // Nothing to call behind "N/A".
    action->setEnabled(target.has_value() && !target->number.isEmpty());
    return action;
  };
  item(menu, tr("Send Instant Message"), [this, chatId] { emit chatRequested(chatId); });
  menu->addSeparator();
  const QString name = profile ? profile->nameWithBestGuess() : QString();
  // The two-argument arg() fills both places in one pass, so the "%1" put in for the second
  // survives for numberTitle: a process name "App" gives "Call App (%1)". The contact's name is
  // only the label; the call goes to the SIP number, and without one the entry is greyed.
  call(rostermenu::numberTitle(tr("Call %1 (%2)").arg(mProcessName, QStringLiteral("%1")),
                               name.isEmpty() ? facts.sipNumber : name),
       rostermenu::CallTarget{facts.sipNumber, false}, false);
  call(rostermenu::numberTitle(tr("Call Home (%1)"), facts.homeNumber), rostermenu::CallTarget{facts.homeNumber, false},
       false);
  call(rostermenu::numberTitle(tr("Call Mobile (%1)"), facts.mobileNumber),
       rostermenu::CallTarget{facts.mobileNumber, false}, false);
  // The title shows the SIP number, but the target is the one bestAddress picks, which may be
  // none.
  call(rostermenu::numberTitle(tr("Call SIP (%1)"), facts.sipNumber), rostermenu::bestAddress(facts), false);
  call(tr("Leave Voicemail"), rostermenu::voicemailTarget(facts), true);
  menu->addSeparator();
  QMenu* invite = menu->addMenu(tr("Invite to Group Chat"));
  invite->setObjectName(QStringLiteral("rosterInviteMenu"));
  // Without a program state there are no rooms, and the submenu is greyed below.
  const QList<rostermenu::InviteItem> rooms =
      rostermenu::inviteItems(mProgram ? mProgram->openGroupChats() : QList<rostermenu::OpenGroupChat>{}, chatId);
  for (const rostermenu::InviteItem& room : rooms) {
    item(invite, room.title, [this, room, chatId] { emit groupChatInviteRequested(room.roomId, {chatId}); });
  }
  invite->menuAction()->setEnabled(!rooms.isEmpty());
  item(menu, tr("Send File\u2026"), [this, chatId] { emit sendFileRequested(chatId); });
  item(menu, tr("View Profile"), [this, chatId] { emit viewProfileRequested(chatId); });
  // The menu still opens, with its entries greyed. Disabling the submenu's own action is enough to
  // close off the rooms inside it.
  if (!usable) {
    for (QAction* action : menu->actions()) action->setEnabled(false);
  }
  return menu;
}

// Walks the rows from top to bottom as shown, so the ids come in display order. indexBelow skips
// the rows of closed groups, so a contact selected there is left out. Ids aren't merged: one
// selected in two rows is listed twice.
QStringList RosterViewController::selectedContacts() const {
  QStringList out;
  for (QModelIndex i = mModel->index(0, 0); i.isValid(); i = mOutline->indexBelow(i)) {
    if (!mModel->isGroup(i) && mOutline->selectionModel()->isSelected(i)) out << i.data(RosterModel::ChatIdRole).toString();
  }
  return out;
}

}  // namespace velto
