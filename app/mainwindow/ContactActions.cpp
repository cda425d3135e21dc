/*
 * Builds one QAction per contact or call command, keeps the enabled, shown, checked and title
 * state of each in step with the session, and carries the commands out. State flows one way: the
 * selection or clicked entry becomes an Addressed, context() gathers the facts around it,
 * actionRules() turns them into states and apply() writes those to the actions. The shared actions
 * follow the current selection through refresh(), while a context menu has items of its own for
 * the entry it was opened on. Both end in trigger(), which evaluates the rules afresh before
 * acting, and questions are asked in sheets that answer later through a callback.
 */
#include "app/mainwindow/ContactActions.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/calls/CallListItem.h"
#include "app/core/calls/CallListModel.h"
#include "app/core/session/ContactDirectory.h"
#include "app/core/rules/ContactDrop.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/services/ContactNames.h"
#include "app/core/services/ContactUtils.h"
#include "app/core/bridge/FoundationAdditions.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SettingKeys.h"
#include "app/mainwindow/BusinessCardView.h"
#include "app/mainwindow/CallsView.h"
#include "app/mainwindow/ContactListController.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/widgets/PlainText.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

QString quoted(const QString& name) { return QStringLiteral("\u201C%1\u201D").arg(name); }

}  // namespace

ContactActions::ContactActions(MainWindowController& window) : QObject(&window), mWindow(window) {
  using A = ContactAction;
  // Starting titles; apply() replaces one when the rules supply another. popupMenu() and the setup
  // below use these actions without a null test, so an action they name must have a row here. Call
  // and CallComputer share a title because the first goes into the calls menu and the second into
  // a contact's menu.
  const struct {
    A action;
    const char* title;
  } titles[] = {
      {A::EditContact, "Edit Contact\u2026"},
      {A::AddGroup, "Add Group\u2026"},
      {A::Delete, "Delete"},
      {A::Resubscribe, "Re-subscribe"},
      {A::BlockCaller, "Block Caller"},
      {A::ShowProfile, "View Profile"},
      {A::Call, "Call"},
      {A::CallComputer, "Call"},
      {A::CallPhone, "Call Home"},
      {A::CallMobile, "Call Mobile"},
      {A::GroupChatWindow, "Group Chat\u2026"},
      {A::InviteToGroupChatMenu, "Invite to Group Chat"},
      {A::InviteToGroupChat, "Invite to Group Chat\u2026"},
      {A::LeaveVoicemail, "Leave Voicemail"},
      {A::SendInstantMessage, "Send Instant Message"},
      {A::SendFile, "Send File\u2026"},
      {A::HangUp, "Hang Up"},
      {A::RecordCall, "Record Call"},
      {A::HoldCall, "Hold Call"},
      {A::MuteCall, "Mute Call"},
      {A::SortByName, "Sort by Name"},
      {A::SortByStatus, "Sort by Status"},
  };
  for (const auto& t : titles) {
    QAction* a = make(t.action, t.title);
    mActions[size_t(t.action)] = a;
    // Only the action's id is captured. The selection is read when the action fires, so the
    // command applies to what is selected then.
    connect(a, &QAction::triggered, this, [this, action = t.action] { trigger(action, selection()); });
  }
  for (A a : {A::RecordCall, A::HoldCall, A::MuteCall, A::SortByName, A::SortByStatus}) action(a)->setCheckable(true);
  mActions[size_t(A::Delete)]->setShortcut(QKeySequence(QKeySequence::Delete));
  mActions[size_t(A::EditContact)]->setShortcut(QKeySequence(Qt::Key_F2));
  // Kept apart from the indexed actions because it is no command: apply() takes it as a separate
  // argument and sets only its visibility.
  mResubscribeSeparator = new QAction(this);
  mResubscribeSeparator->setSeparator(true);

  QTreeView* tree = mWindow.contactsView()->tree();
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  tree->installEventFilter(this);
  // The menu is for the row under the pointer, which need not be the selected one. A click on
  // empty space leaves the Addressed at its defaults. The position arrives in viewport
  // coordinates, as for every Qt scroll area, hence the mapping through the viewport.
  connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint& pos) {
    const QModelIndex index = tree->indexAt(pos);
    Addressed addressed;
    if (index.isValid()) {
      if (index.data(ContactListModel::IsGroupRole).toBool()) {
        addressed.kind = ActionEntry::Kind::Group;
        addressed.groupName = index.data(ContactListModel::GroupNameRole).toString();
      } else if (const ContactEntry* e =
                     mWindow.session().contactModel().findContact(index.data(ContactListModel::ChatIdRole).toString())) {
        addressed.kind = ActionEntry::Kind::Contact;
        addressed.contact = *e;
      }
    }
    popupMenu(addressed, tree->viewport()->mapToGlobal(pos));
  });
  QListView* calls = mWindow.callsView()->list();
  calls->setContextMenuPolicy(Qt::CustomContextMenu);
  calls->installEventFilter(this);
  connect(calls, &QWidget::customContextMenuRequested, this, [this, calls](const QPoint& pos) {
    const QModelIndex index = calls->indexAt(pos);
    // The commands of the calls menu read the selected records, not an Addressed, so an unselected
    // row under the pointer has to become the selection first. A row that is already selected
    // leaves a multiple selection whole, so Delete can still take all of it.
    if (index.isValid() && !calls->selectionModel()->isSelected(index)) {
      calls->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    popupMenu(Addressed{}, calls->viewport()->mapToGlobal(pos));
  });

  connect(&mWindow, &MainWindowController::contactMenuRequested, this,
          [this](const ContactEntry& entry, const QPoint& globalPos) {
            popupMenu(Addressed{ActionEntry::Kind::Contact, entry, QString()}, globalPos);
          });
  connect(&mWindow, &MainWindowController::addContactFromCardRequested, this, &ContactActions::addContactFromCard);
  connect(&mWindow, &MainWindowController::viewChanged, this, &ContactActions::refresh);
  connect(&mWindow.session(), &LoginSession::contactsChanged, this, &ContactActions::refresh);
  connect(&mWindow.session(), &LoginSession::callListChanged, this, &ContactActions::refresh);
  // This binds to the selection model the tree has now. Setting another model on the tree would
  // give it a new selection model, and refresh() would no longer hear of changes.
  connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ContactActions::refresh);
  connect(mWindow.callsView(), &CallsView::selectionChangedSignal, this, &ContactActions::refresh);
  // Comes last because it writes to the actions and reads the views set up above; it gives the
  // actions their first real state.
  refresh();
}

// The object name comes from the action's id, not its title, so it stays the same when the title
// changes or is translated. With this shortcut context a key works only while a widget holding the
// action, or a child of it, has the focus.
QAction* ContactActions::make(ContactAction a, const char* title) {
  auto* action = new QAction(tr(title), this);
  action->setObjectName(QString::fromLatin1(contactActionName(a)));
  action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  return action;
}

// Yields a group or a contact only in the Contacts view with exactly one row selected. No row,
// several rows, another view or an id the model doesn't find all give the default Addressed, which
// callers treat as nobody chosen. The entry is copied, so the result doesn't depend on the model's
// pointer staying valid.
ContactActions::Addressed ContactActions::selection() const {
  Addressed addressed;
  if (mWindow.currentView() != MainWindowController::Contacts) return addressed;
  QTreeView* tree = mWindow.contactsView()->tree();
  const QModelIndexList rows = tree->selectionModel()->selectedRows();
  if (rows.size() != 1) return addressed;
  const QModelIndex index = rows.first();
  if (index.data(ContactListModel::IsGroupRole).toBool()) {
    addressed.kind = ActionEntry::Kind::Group;
    addressed.groupName = index.data(ContactListModel::GroupNameRole).toString();
  } else if (const ContactEntry* e =
                 mWindow.session().contactModel().findContact(index.data(ContactListModel::ChatIdRole).toString())) {
    addressed.kind = ActionEntry::Kind::Contact;
    addressed.contact = *e;
  }
  return addressed;
}

// Collects what the rules and trigger() need to know about one contact, so that neither has to
// look up the profile, domains or numbers again. A contact without a display name goes by its id.
ActionEntry ContactActions::entryFacts(const ContactEntry& contact) const {
  LoginSession& s = mWindow.session();
  ActionEntry e;
  e.kind = ActionEntry::Kind::Contact;
  e.chatId = contact.jabberId;
  e.displayName = s.displayNameForContact(contact).value_or(contact.jabberId);
  const std::optional<QVariantMap> profile = mWindow.displayProfile(contact.jabberId);
  e.systemEntry = ContactUtils::IsSystemEntry(profile);
  e.supportsIM = ContactUtils::SupportsIM(contact.jabberId, s.contactDomains());
  e.supportsFileTransfer = ContactUtils::SupportsFileTransfer(contact.jabberId, s.contactDomains());
  const QString domain = contact.jabberId.section(QLatin1Char('@'), 1);
  e.ownNetwork = !domain.isEmpty() && domain.compare(s.xmppDomain().value_or(QString()), Qt::CaseInsensitive) == 0 &&
                 !mWindow.contacts().isNonJabberId(contact.jabberId);
  e.userName = stringByTrimmingDomain(contact.jabberId);
  const ProfilePhoneNumbers numbers = ContactNames::phoneNumbersForProfile(profile);
  e.sipNumber = numbers.sip;
  e.homeNumber = numbers.home;
  e.mobileNumber = numbers.mobile;
  e.subscriptionState = contact.subscriptionState;
  return e;
}

QList<QVariantMap> ContactActions::selectedRecords() const {
  QModelIndexList rows = mWindow.callsView()->list()->selectionModel()->selectedRows();
  // Qt gives selected rows in the order of the selection ranges, not of the list. Rows picked as
  // 5, 2, 3 come out as 2, 3, 5.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QList<QVariantMap> records;
  for (const QModelIndex& row : rows) records.append(row.data(CallListModel::RecordRole).toMap());
  return records;
}

// Facts for the commands that need a single call or message: with none or several selected there
// is no record at all, rather than the first of them.
std::optional<ActionRecord> ContactActions::selectedRecord() const {
  const QList<QVariantMap> records = selectedRecords();
  if (records.size() != 1) return std::nullopt;
  const QVariantMap& r = records.first();
  LoginSession& s = mWindow.session();
  ActionRecord record;
  record.isSms = CallListItem::typeOf(r) == CallRecordType::Sms;
  record.smsSupportsIM = ContactUtils::SupportsIM(r.value(QStringLiteral("jabber_id")).toString(), s.contactDomains());
  record.remoteVelto = r.value(QStringLiteral("remote_velto")).toString();
  // Without a remote name there is no id to look a profile up by, so systemEntry keeps its
  // default.
  if (!record.remoteVelto.isEmpty()) {
    const QString chatId = record.remoteVelto + QLatin1Char('@') + s.xmppDomain().value_or(QString());
    record.systemEntry = ContactUtils::IsSystemEntry(mWindow.displayProfile(chatId));
  }
  return record;
}

// Takes a snapshot of the state the rules depend on. It changes nothing, so refresh(), an opening
// menu and trigger() can each call it whenever they need current facts.
ActionContext ContactActions::context(const Addressed& addressed) const {
  LoginSession& s = mWindow.session();
  ActionContext c;
  c.view = mWindow.currentView();
  if (addressed.kind == ActionEntry::Kind::Contact) {
    c.entry = entryFacts(addressed.contact);
  } else {
    c.entry.kind = addressed.kind;
  }
  c.contactsRowSelected = !mWindow.contactsView()->tree()->selectionModel()->selectedRows().isEmpty();
  c.callsRowsSelected = int(mWindow.callsView()->list()->selectionModel()->selectedRows().size());
  c.record = selectedRecord();
  c.sipRegistered = s.sipClientRegistered();
  c.xmppRegistered = s.xmppClientRegistered();
  c.callActive = s.isCallActive();
  BusinessCardView* card = mWindow.businessCard();
  // isHidden() tells whether the button itself was hidden, whatever its parents do, so a card that
  // is merely off screen still counts. trigger() hides this button after blocking, which makes
  // this false on the next call.
  c.blockCallerShown = card && !card->isEmpty() && !card->blockCallerButton()->isHidden();
  // In the Contacts view the chosen contact decides; in the other views the business card's own
  // button does.
  if (c.view == MainWindowController::Contacts) {
    c.viewProfileShown = c.entry.kind == ActionEntry::Kind::Contact && !c.entry.chatId.isEmpty() && c.entry.supportsIM;
  } else {
    c.viewProfileShown = card && !card->isEmpty() && !card->viewProfileButton()->isHidden();
  }
  // The callback is optional and is asked only for a contact; otherwise the count keeps its
  // default.
  if (mOffers && c.entry.kind == ActionEntry::Kind::Contact) c.groupChatsToOffer = int(mOffers(c.entry.chatId).size());
  // The window judges the three call controls, so these actions agree with its own validation
  // rather than working out the call state a second time.
  const auto record = mWindow.validateMenuItem(MainWindowController::CallMenuItem::Record);
  const auto hold = mWindow.validateMenuItem(MainWindowController::CallMenuItem::Hold);
  const auto mute = mWindow.validateMenuItem(MainWindowController::CallMenuItem::Mute);
  c.recordEnabled = record.enabled;
  c.recording = record.checked;
  c.holdEnabled = hold.enabled;
  c.onHold = hold.checked;
  c.muteEnabled = mute.enabled;
  c.muted = mute.checked;
  c.holdAndMute = mute.checked;
  // Sorting by status is the default as long as the setting was never stored.
  c.sortByStatus = mWindow.settings().boolValue(keys::kSortContactsByStatus, true);
  c.processName = mWindow.processName();
  return c;
}

// Serves both the shared actions and a menu's items, since both arrays are indexed by action id.
void ContactActions::apply(const ActionStates& states, const std::array<QAction*, kContactActionCount>& actions,
                           QAction* resubscribeSeparator) {
  for (int i = 0; i < kContactActionCount; ++i) {
    QAction* a = actions[size_t(i)];
    // A menu fills only the slots of the commands it offers; the rest are null.
    if (!a) continue;
    const ActionItemState& st = states.items[size_t(i)];
    a->setEnabled(st.enabled);
    a->setVisible(st.visible);
    // Titles carry peer names and numbers: "&" is no mnemonic there.
    if (st.title) a->setText(widgets::escapeMnemonics(*st.title));
    // setChecked() emits toggled() but not triggered(), so writing the state here can't start the
    // command.
    if (st.checked) a->setChecked(*st.checked);
  }
  if (resubscribeSeparator) resubscribeSeparator->setVisible(states.resubscribeSeparatorVisible);
}

namespace {

// The IM command with nobody chosen asks whom to chat with (the menu rules
// cover an entry or record at hand only).
bool contactActionsImOpensChatWith(const ActionContext& c) {
  if (!c.xmppRegistered || c.entry.kind != ActionEntry::Kind::None) return false;
  // With no contact or group addressed, the Contacts view qualifies. In the Calls view 0 or 3
  // selected rows do too, but exactly 1 does not, as the rules then have a record to judge.
  return c.view == MainWindowController::Contacts || (c.view == MainWindowController::Calls && c.callsRowsSelected != 1);
}

}  // namespace

void ContactActions::refresh() {
  const ActionContext c = context(selection());
  apply(actionRules(c), mActions, mResubscribeSeparator);
  // Must follow apply(), which would otherwise set the action back to what the rules say.
  // trigger() makes the same exception, so the enabled command also works.
  if (contactActionsImOpensChatWith(c)) mActions[size_t(ContactAction::SendInstantMessage)]->setEnabled(true);
}

// Builds a fresh menu and shows it without blocking: the caller gets the pointer back while the
// menu is still open. One left open from before is closed first.
QMenu* ContactActions::popupMenu(const Addressed& addressed, const QPoint& globalPos) {
  using A = ContactAction;
  if (mMenu) mMenu->close();
  auto* menu = new QMenu(&mWindow);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("contactMenu"));
  menu->setAccessibleName(tr("Contact Menu"));
  std::array<QAction*, kContactActionCount> items{};
  // Makes a separate item per menu, because the shared action reflects the selection while this
  // one must reflect the clicked entry. The entry is captured by value, so a selection change
  // while the menu is open doesn't alter the target.
  auto add = [&](A a) {
    QAction* item = menu->addAction(mActions[size_t(a)]->text());
    item->setObjectName(mActions[size_t(a)]->objectName());
    item->setCheckable(mActions[size_t(a)]->isCheckable());
    connect(item, &QAction::triggered, this, [this, a, addressed] { trigger(a, addressed); });
    items[size_t(a)] = item;
    return item;
  };
  QAction* separator = nullptr;
  QMenu* invite = nullptr;
  const bool callsView = mWindow.currentView() == MainWindowController::Calls;
  // The view is tested before the entry, so the Calls view shows its own menu whatever was
  // addressed.
  if (callsView) {
    add(A::Call);
    add(A::SendInstantMessage);
    add(A::LeaveVoicemail);
    menu->addSeparator();
    add(A::ShowProfile);
    add(A::BlockCaller);
    menu->addSeparator();
    add(A::Delete);
  } else if (addressed.kind == ActionEntry::Kind::Contact) {
    add(A::SendInstantMessage);
    add(A::CallComputer);
    add(A::CallPhone);
    add(A::CallMobile);
    add(A::LeaveVoicemail);
    add(A::SendFile);
    invite = menu->addMenu(tr("Invite to Group Chat"));
    invite->menuAction()->setObjectName(QString::fromLatin1(contactActionName(A::InviteToGroupChatMenu)));
    items[size_t(A::InviteToGroupChatMenu)] = invite->menuAction();
    menu->addSeparator();
    add(A::ShowProfile);
    add(A::EditContact);
    separator = menu->addSeparator();
    separator->setObjectName(QStringLiteral("resubscribeSeparator"));
    add(A::Resubscribe);
    menu->addSeparator();
    add(A::Delete);
  } else {
    add(A::AddGroup);
    if (addressed.kind == ActionEntry::Kind::Group) add(A::Delete);
    menu->addSeparator();
    add(A::SortByName);
    add(A::SortByStatus);
  }
  // Connected before popup(), which emits aboutToShow, so the items get their states before they
  // are seen. Item pointers are captured by value because the local array is gone by then.
  connect(menu, &QMenu::aboutToShow, this, [this, addressed, items, separator, invite] {
    apply(actionRules(context(addressed)), items, separator);
    if (!invite) return;
    // Rebuilt each time: the group chats open now, without the contact.
    invite->clear();
    if (!mOffers || addressed.kind != ActionEntry::Kind::Contact) return;
    const QString chatId = addressed.contact.jabberId;
    for (const GroupChatOffer& offer : mOffers(chatId)) {
      QAction* item = invite->addAction(widgets::escapeMnemonics(offer.title));
      // Carries the id of the chosen room, whereas the plain invite command in trigger() sends an
      // empty one.
      connect(item, &QAction::triggered, this,
              [this, chatId, room = offer.roomId] { emit inviteToGroupChatRequested(chatId, room); });
    }
  });
  mMenu = menu;
  menu->popup(globalPos);
  return menu;
}

// Handles plain keys in the contact tree and the call list. Returning true swallows the key;
// returning false leaves it to the view's usual handling.
bool ContactActions::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Keys from the numeric pad carry KeypadModifier, so it is let through; with Shift, Ctrl or
  // another modifier the key goes to the view.
  if (key->modifiers() & ~Qt::KeypadModifier) return false;
  const bool contacts = watched == mWindow.contactsView()->tree();
  switch (key->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      // Brings the actions up to date first, since their enabled state is tested next. A disabled
      // command still swallows the key, without a beep.
      refresh();
      if (action(ContactAction::Delete)->isEnabled()) trigger(ContactAction::Delete, selection());
      return true;
    case Qt::Key_F2:
      if (!contacts) return false;
      refresh();
      if (action(ContactAction::EditContact)->isEnabled()) trigger(ContactAction::EditContact, selection());
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      if (!contacts) return false;
      const Addressed addressed = selection();
      // On a group, or with no single row chosen, Return keeps the tree's own behaviour.
      if (addressed.kind != ActionEntry::Kind::Contact) return false;
      // Return calls the contact unless the user has set the preference for chat, which is off by
      // default.
      if (mWindow.settings().boolValue(keys::kPreferChatOverVoice, false)) {
        openChat(addressed);
      } else {
        mWindow.callContact(addressed.contact);
      }
      return true;
    }
    default:
      return false;
  }
}

void ContactActions::trigger(ContactAction a, const Addressed& addressed) {
  using A = ContactAction;
  LoginSession& s = mWindow.session();
  // A key or menu item may run after the state changed: the rules decide again.
  const ActionContext c = context(addressed);
  // Comes before the rules check, because the rules don't cover a message with nobody chosen and
  // could turn it away with a beep.
  if (a == A::SendInstantMessage && contactActionsImOpensChatWith(c)) {
    emit chatWithRequested();
    return;
  }
  if (!actionRules(c)[a].enabled) {
    QApplication::beep();
    return;
  }
  const QString chatId = c.entry.chatId;
  // Read from the call list's selection, not from the addressed entry, and set only when exactly
  // one row is selected.
  const std::optional<QVariantMap> record =
      selectedRecords().size() == 1 ? std::optional<QVariantMap>(selectedRecords().first()) : std::nullopt;
  auto recordChatId = [&]() -> QString {
    if (!record) return {};
    const QString velto = record->value(QStringLiteral("remote_velto")).toString();
    if (!velto.isEmpty()) return velto + QLatin1Char('@') + s.xmppDomain().value_or(QString());
    return record->value(QStringLiteral("sms_to_jid")).toString();
  };
  switch (a) {
    case A::EditContact:
      emit mWindow.editContactRequested(chatId, QString());
      return;
    case A::AddGroup:
      addGroup();
      return;
    case A::Delete:
      deleteAddressed(addressed);
      return;
    case A::Resubscribe:
      emit resubscribeRequested(chatId);
      return;
    case A::BlockCaller:
      if (record && !record->value(QStringLiteral("remote_velto")).toString().isEmpty()) {
        emit mWindow.blockCallerRequested(record->value(QStringLiteral("remote_velto")).toString());
      }
      // Hiding the button also withdraws the command, as context() reads blockCallerShown from it.
      if (mWindow.businessCard()) mWindow.businessCard()->blockCallerButton()->hide();
      return;
    case A::ShowProfile: {
      const QString id = c.view == MainWindowController::Contacts ? chatId : recordChatId();
      if (!id.isEmpty()) emit mWindow.viewProfileRequested(id);
      return;
    }
    case A::Call:
    case A::CallComputer: {
      QString number;
      if (c.view == MainWindowController::Contacts && c.entry.kind == ActionEntry::Kind::Contact) {
        // A contact on the session's own network is dialed by user name, any other by the SIP
        // number from the profile.
        number = c.entry.ownNetwork && !c.entry.userName.isEmpty() ? c.entry.userName : c.entry.sipNumber;
      } else if (record) {
        // Keys in order of preference; the first that isn't empty is dialed. With
        // remote_call_address empty, remote_velto "anna" and remote_number "123", the call goes to
        // "anna".
        for (const char* key : {"remote_call_address", "remote_velto", "remote_number_formatted", "remote_number"}) {
          number = record->value(QString::fromLatin1(key)).toString();
          if (!number.isEmpty()) break;
        }
      }
      mWindow.callNumber(CallRequest{.number = number, .userAgentId = s.callOutUserAgent()});
      return;
    }
    case A::CallPhone:
      mWindow.callNumber(CallRequest{.number = c.entry.homeNumber, .userAgentId = s.callOutUserAgent()});
      return;
    case A::CallMobile:
      mWindow.callNumber(CallRequest{.number = c.entry.mobileNumber, .userAgentId = s.callOutUserAgent()});
      return;
    case A::LeaveVoicemail: {
      const QString name =
          c.view == MainWindowController::Contacts ? c.entry.userName : c.record ? c.record->remoteVelto : QString();
      mWindow.callNumber(CallRequest{.number = name, .directToVoicemail = true, .userAgentId = s.callOutUserAgent()});
      return;
    }
    case A::GroupChatWindow:
      emit groupChatWindowRequested();
      return;
    // This item only opens its submenu; the invitations are sent by the entries inside.
    case A::InviteToGroupChatMenu:
      return;
    case A::InviteToGroupChat:
      if (!chatId.isEmpty()) emit inviteToGroupChatRequested(chatId, QString());
      return;
    case A::SendInstantMessage:
      openChat(addressed);
      return;
    case A::SendFile:
      sendFile(chatId);
      return;
    case A::HangUp:
      mWindow.hangUp();
      return;
    case A::RecordCall:
      mWindow.recordCall();
      return;
    case A::HoldCall:
      mWindow.holdCall();
      return;
    case A::MuteCall:
      mWindow.muteCall();
      return;
    case A::SortByName:
    case A::SortByStatus:
      // One setting holds both choices, true for status and false for name. It is stored before
      // refresh(), whose context() reads it back.
      mWindow.settings().setBool(keys::kSortContactsByStatus, a == A::SortByStatus);
      s.rebuildDisplayContacts();
      refresh();
      return;
  }
}

// Opens a chat with the addressed contact or the single selected record, and asks whom to chat
// with when there is neither. A system entry, or a contact that can't take messages, is passed
// over silently.
void ContactActions::openChat(const Addressed& addressed) {
  LoginSession& s = mWindow.session();
  if (mWindow.currentView() == MainWindowController::Contacts) {
    if (addressed.kind != ActionEntry::Kind::Contact) {
      emit chatWithRequested();
      return;
    }
    const ActionEntry e = entryFacts(addressed.contact);
    if (e.systemEntry || !e.supportsIM) return;
    emit mWindow.chatRequested(e.chatId);
    return;
  }
  const QList<QVariantMap> records = selectedRecords();
  if (mWindow.currentView() != MainWindowController::Calls || records.size() != 1) {
    emit chatWithRequested();
    return;
  }
  const QVariantMap& r = records.first();
  // A message record carries a full chat id. A call record has only the remote name, so its id is
  // put together with the session's domain.
  if (CallListItem::typeOf(r) == CallRecordType::Sms) {
    const QString id = r.value(QStringLiteral("jabber_id")).toString();
    if (!id.isEmpty()) emit mWindow.chatRequested(id);
    return;
  }
  const QString velto = r.value(QStringLiteral("remote_velto")).toString();
  if (velto.isEmpty()) return;
  const QString id = velto + QLatin1Char('@') + s.xmppDomain().value_or(QString());
  if (!ContactUtils::IsSystemEntry(mWindow.displayProfile(id))) emit mWindow.chatRequested(id);
}

// In the Calls view all selected records are deleted at once, without a question. In the Contacts
// view a group or contact is deleted only after Yes in a sheet, and views other than these two do
// nothing.
void ContactActions::deleteAddressed(const Addressed& addressed) {
  LoginSession& s = mWindow.session();
  if (mWindow.currentView() == MainWindowController::Calls) {
    QList<CallListItem> items;
    for (const QVariantMap& r : selectedRecords()) items.append(CallListItem::fromRecord(r));
    if (!items.isEmpty()) s.deleteCalls(items);
    return;
  }
  if (mWindow.currentView() != MainWindowController::Contacts) return;
  if (addressed.kind == ActionEntry::Kind::Group) {
    // Copied because the answer comes after this method has returned. An empty name stands for the
    // default group, so the text shows that group's title while removal still uses the empty name.
    const QString groupName = addressed.groupName;
    const QString name = groupName.isEmpty() ? ContactListModel::defaultGroupName() : groupName;
    ContactListModel& model = s.contactModel();
    // A group that has contacts is refused with an explanation; only an empty one gets as far as
    // the question.
    if (model.rowCount(model.indexOfGroup(groupName)) > 0) {
      openSheet(tr("Delete Failed"),
                tr("The group %1 can not be deleted because it contains contacts.  Only empty groups can be deleted.")
                    .arg(quoted(name)),
                false, {});
      return;
    }
    openSheet(tr("Delete this Group?"),
              tr("Are you sure that you want to delete the group %1 from your contact list?").arg(quoted(name)), true,
              [this, groupName](int code) {
                if (code != 1) return;
                // Cleared before the removal so that no selected row refers to the group about to
                // go.
                mWindow.contactsView()->tree()->clearSelection();
                mWindow.session().removeGroup(groupName);
              });
    return;
  }
  if (addressed.kind != ActionEntry::Kind::Contact) return;
  const ContactEntry contact = addressed.contact;
  const QString name = s.displayNameForContact(contact).value_or(contact.jabberId);
  openSheet(tr("Delete this Contact?"),
            tr("Are you sure that you want to delete %1 from your contact list?").arg(quoted(name)), true,
            [this, contact](int code) {
              if (code != 1 || contact.jabberId.isEmpty()) return;
              // Emitted before the session drops the contact, so a directly connected slot runs
              // while the entry is still there.
              emit removeContactRequested(contact.jabberId);
              mWindow.contactsView()->tree()->clearSelection();
              mWindow.session().removeContact(contact.jabberId);
            });
}

void ContactActions::addGroup() {
  // One sheet at a time: a second request brings the open one forward and keeps what was typed.
  if (mGroupSheet) {
    mGroupSheet->raise();
    return;
  }
  auto* dialog = new QDialog(&mWindow);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("addRenameGroupSheet"));
  dialog->setWindowTitle(tr("Add Group"));
  dialog->setAccessibleName(tr("Add Group"));
  dialog->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(dialog);
  auto* label = new QLabel(tr("Enter a name for the new group:"), dialog);
  label->setTextFormat(Qt::PlainText);
  mGroupName = new QLineEdit(dialog);
  mGroupName->setAccessibleName(tr("Group Name"));
  mGroupName->setMaxLength(255);
  label->setBuddy(mGroupName);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(label);
  layout->addWidget(mGroupName);
  layout->addWidget(buttons);
  // OK goes to acceptAddGroup() rather than to the dialog's accept(), so a blank name can be
  // turned down with the sheet still open.
  connect(buttons, &QDialogButtonBox::accepted, this, &ContactActions::acceptAddGroup);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  mGroupSheet = dialog;
  dialog->open();
}

// A name made only of spaces is empty after trimming; it beeps and leaves the sheet open for
// another try. The text is copied before accept(), because closing the sheet also deletes the
// field.
void ContactActions::acceptAddGroup() {
  if (!mGroupSheet || !mGroupName) return;
  const QString name = mGroupName->text().trimmed();
  if (name.isEmpty()) {
    QApplication::beep();
    return;
  }
  mWindow.session().addGroup(name);
  mGroupSheet->accept();
}

// Returns as soon as the dialog is open. The contact's id is captured by value, so the file goes
// to the contact chosen at the start even if the selection changes meanwhile. Cancelling sends
// nothing.
void ContactActions::sendFile(const QString& chatId) {
  auto* dialog = new QFileDialog(&mWindow, tr("Select"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setLabelText(QFileDialog::Accept, tr("Select"));
  dialog->setWindowModality(Qt::WindowModal);
  connect(dialog, &QFileDialog::fileSelected, this, [this, chatId](const QString& path) {
    // The check runs after the choice, and a file it turns down is explained in a sheet instead of
    // being offered for transfer.
    const contactdrop::FileVerdict verdict = contactdrop::checkFileDrop({QUrl::fromLocalFile(path)}, false);
    if (verdict != contactdrop::FileVerdict::Accept) {
      openSheet(tr("The file cannot be sent"), contactdrop::fileVerdictText(verdict), false, {});
      return;
    }
    emit mWindow.fileTransferRequested(path, chatId);
  });
  dialog->open();
}

// Without a remote name there is nothing to build an id from, so the add-contact window is
// requested instead. Otherwise the contact is requested straight away, in the default group.
void ContactActions::addContactFromCard(const QVariantMap& record) {
  LoginSession& s = mWindow.session();
  const QString velto = record.value(QStringLiteral("remote_velto")).toString();
  if (velto.isEmpty()) {
    emit addContactWindowRequested();
    return;
  }
  // Someone already known by name or number only causes a beep. The number is looked up only if
  // there is one, so an empty string is never searched for.
  if (s.findContactByNameOrNumber(velto) ||
      (!record.value(QStringLiteral("remote_number")).toString().isEmpty() &&
       s.findContactByNameOrNumber(record.value(QStringLiteral("remote_number")).toString()))) {
    QApplication::beep();
    return;
  }
  emit addContactRequested(velto + QLatin1Char('@') + s.xmppDomain().value_or(QString()),
                           QStringList{ContactListModel::defaultGroupName()});
}

// Success needs no message here; only a failure opens a sheet, with the given error as its text.
void ContactActions::completeAddContact(bool success, const QString& error) {
  if (!success) openSheet(tr("Add Contact Failed"), error, false, {});
}

void ContactActions::reportRosterError(const QString& chatId, const QString& errorCode) {
  // Only this code means that the contact doesn't exist, which is what the text says; other codes
  // are dropped without a message.
  if (errorCode != QStringLiteral("404")) return;
  const QString domain = chatId.section(QLatin1Char('@'), 1);
  const QString name =
      domain.compare(mWindow.session().xmppDomain().value_or(QString()), Qt::CaseInsensitive) == 0
          ? chatId.section(QLatin1Char('@'), 0, 0)
          : chatId;
  openSheet(tr("Add Contact Failed"),
            tr("The attempt to add %1 to your contact list failed, a contact with this name does not exist.")
                .arg(quoted(name)),
            false, {});
}

// Shows a warning without blocking and reports through `done`, which may be empty. It gets 1 only
// for a click on Yes; No, Escape, closing the sheet and the OK of a plain notice all give 0.
QMessageBox* ContactActions::openSheet(const QString& title, const QString& text, bool yesNo,
                                       std::function<void(int)> done) {
  // Closing an unanswered question finishes it, so its callback runs with 0 before the new sheet
  // is built.
  if (mSheet) mSheet->close();
  auto* box = new QMessageBox(&mWindow);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("contactSheet"));
  box->setWindowModality(Qt::WindowModal);
  box->setWindowTitle(title);
  box->setIcon(QMessageBox::Warning);
  // Names in the texts are the peers' or the service's: never markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(title);
  box->setInformativeText(text);
  box->setAccessibleName(title);
  // setTextFormat() on the box covers the main text only. The informative text has a label of its
  // own, which Qt creates in setInformativeText(), so this lookup has to come after that call.
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
  }
  QPushButton* yes = nullptr;
  if (yesNo) {
    yes = box->addButton(tr("Yes"), QMessageBox::AcceptRole);
    box->addButton(tr("No"), QMessageBox::RejectRole);
    // As the default button, Yes is also what the Return key picks.
    box->setDefaultButton(yes);
  } else {
    box->setDefaultButton(box->addButton(tr("OK"), QMessageBox::AcceptRole));
  }
  // The number passed by finished() isn't used, because for buttons added with custom text it is
  // no dependable answer; the clicked button is compared instead. `yes` is null in a plain notice,
  // which therefore reports 0.
  connect(box, &QMessageBox::finished, this, [box, yes, done = std::move(done)](int) {
    if (done) done(yes && box->clickedButton() == yes ? 1 : 0);
  });
  mSheet = box;
  box->open();
  return box;
}

}  // namespace velto
