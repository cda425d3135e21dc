/*
 * Builds the contacts pane and supplies what its rows show. Rows come from the session's contact
 * model through its display model and ContactsDataSource into the tree; the cell and the hover
 * controller call back into rowInfo(), which joins roster entry, profile and session state. Input
 * goes the other way: signals of the cell and the tree are resolved to a ContactEntry and sent on
 * as this widget's own. Group expansion lives in the model, and syncExpansion() copies it to the
 * tree. Selecting a contact lays out the list again, sets the dial string and may request the plan
 * status, which planStatusAnswered() stores.
 */
#include "app/mainwindow/VisibleContactRows.h"
#include "app/mainwindow/ContactListController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedLayout>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactDisplayProxy.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/services/ContactNames.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/PeerText.h"
#include "app/core/services/ZTLStatusCache.h"
#include "app/mainwindow/ContactListTooltipController.h"
#include "app/mainwindow/ContactListTableView.h"
#include "app/mainwindow/ContactsDataSource.h"
#include "app/mainwindow/MainWindowController.h"

namespace velto {

namespace {

// Avatars from the service are bounded before they are decoded.
constexpr qsizetype kMaxAvatarBytes = 256 * 1024;
// In pixels, for each side. A picture of 1024 by 1024 passes; one 1025 wide is dropped.
constexpr int kMaxAvatarSide = 1024;

// Missing, oversized and undecodable data all give a null image, for which the cell draws the
// default avatar. The byte count is tested before decoding, the sides once they are known.
QImage avatarFrom(const QVariant& data) {
  const QByteArray bytes = data.toByteArray();
  if (bytes.isEmpty() || bytes.size() > kMaxAvatarBytes) return {};
  QImage image;
  if (!image.loadFromData(bytes) || image.width() > kMaxAvatarSide || image.height() > kMaxAvatarSide) return {};
  return image;
}

}  // namespace

// The order matters: the name helper, the data source and the cell exist before the tree is given
// its model and delegate, because the tree may then ask for rows at once. Signals are connected
// after that, and updateEmptyState() comes last, when both pages of the stack exist.
ContactListController::ContactListController(MainWindowController& window, QWidget* parent) : QWidget(parent), mWindow(window) {
  setObjectName(QStringLiteral("contactsView"));
  setAccessibleName(tr("Contacts"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  mStack = new QStackedLayout();
  mStack->setContentsMargins(0, 0, 0, 0);
  column->addLayout(mStack, 1);

  // The callback has to return chosenName(), not shownName(): the latter asks this same object and
  // would call back into it.
  mShownNames = new ContactShownNames(
      mWindow.session().contactModel(),
      [this](const ContactEntry& entry) { return chosenName(entry, contactContext().profileOf(entry.jabberId)); },
      this);
  mData = new ContactsDataSource(mWindow.session(), this);
  mData->setShownText([this](const QModelIndex& index) { return shownText(index); });
  mCell = new ContactListCell([this](const QModelIndex& index) { return rowInfo(index); }, this);

  mTree = new ContactListTableView(
      [this](const QModelIndex& index, QString* name, QImage* avatar) {
        const ContactRowInfo info = rowInfo(index);
        if (info.isGroup || info.chatId.isEmpty()) return false;
        *name = info.name;
        *avatar = info.avatar;
        return true;
      },
      this);
  mTree->setObjectName(QStringLiteral("contactsTableView"));
  mTree->setAccessibleName(tr("Contacts"));
  mTree->setHeaderHidden(true);
  mTree->setRootIsDecorated(false);
  // The tree's own ways of opening a group are switched off, so that a click cannot put the tree
  // out of step with ExpandedRole. toggleGroup() changes the model and syncExpansion() carries it
  // over; setExpanded() still works from code.
  mTree->setItemsExpandable(false);
  mTree->setExpandsOnDoubleClick(false);
  // The cell lays out each row from its left edge and draws the group triangle itself, so the tree
  // must not indent.
  mTree->setIndentation(0);
  // The selected row is taller than the others, which a tree with uniform heights would not
  // honour.
  mTree->setUniformRowHeights(false);
  mTree->setMouseTracking(true);
  mTree->setSelectionMode(QAbstractItemView::SingleSelection);
  mTree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  mTree->setDragEnabled(true);
  mTree->setAcceptDrops(true);
  mTree->setDropIndicatorShown(true);
  mTree->setDragDropMode(QAbstractItemView::DragDrop);
  mTree->setDefaultDropAction(Qt::MoveAction);
  mTree->setModel(mData);
  mTree->setItemDelegate(mCell);
  auto* visible = new VisibleContactRows(mTree, ContactListModel::ChatIdRole);
  connect(visible, &VisibleContactRows::changed, this, &ContactListController::visibleContactsChanged);

  mEmpty = new QLabel(this);
  mEmpty->setObjectName(QStringLiteral("contactsEmptyLabel"));
  mEmpty->setAlignment(Qt::AlignCenter);
  mEmpty->setWordWrap(true);
  mEmpty->setTextFormat(Qt::PlainText);
  mEmpty->setText(tr("No contacts yet."));
  mEmpty->setAccessibleName(tr("No contacts yet."));
  mEmpty->setEnabled(false);

  mStack->addWidget(mTree);
  mStack->addWidget(mEmpty);
  buildBottomBar(column);

  // Rows that come or go may change which page is shown, and new groups start collapsed in a
  // QTreeView, so updateEmptyState() also restores the expansion.
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(mData, signal, this, [this] { updateEmptyState(); });
  }
  connect(mData, &QAbstractItemModel::modelReset, this, [this] { updateEmptyState(); });
  connect(mData, &QAbstractItemModel::layoutChanged, this, [this] { updateEmptyState(); });
  connect(mData, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
            // In Qt an empty role list means that any role may have changed, so it has to count as
            // a change of expansion.
            if (roles.isEmpty() || roles.contains(ContactListModel::ExpandedRole)) syncExpansion();
          });
  // The connection has to follow setModel(), because that call gives the view a new selection
  // model.
  connect(mTree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
  connect(mCell, &ContactListCell::groupToggled, this, [this](const QModelIndex& index) { toggleGroup(index); });
  connect(mCell, &ContactListCell::actionTriggered, this,
          [this](contactrow::Action action, const QModelIndex& index, const QRect& rect) {
            // The contact is looked up again by its id when the signal arrives, so a contact
            // removed in the meantime gives no signal instead of an outdated entry.
            const ContactEntry* entry = mWindow.session().contactModel().findContact(
                index.data(ContactListModel::ChatIdRole).toString());
            if (entry) emit actionTriggered(action, *entry, rect);
          });
  connect(mTree, &QTreeView::activated, this, [this](const QModelIndex& index) {
    const ContactEntry* entry =
        mWindow.session().contactModel().findContact(index.data(ContactListModel::ChatIdRole).toString());
    if (entry) emit contactActivated(*entry);
  });
  // A new longest name moves the note column in every row, hence the repaint of the whole
  // viewport.
  connect(&mWindow.session(), &LoginSession::contactsChanged, this, [this] {
    mCell->setLongestName(mWindow.session().longestContactName());
    mTree->viewport()->update();
  });
  // The signal reports later changes only, so the current width is set once by hand.
  mCell->setLongestName(mWindow.session().longestContactName());
  mHover = new ContactListTrackingController(
      mTree,
      [this](const QPoint& point, QString* name, QImage* avatar) -> std::optional<ContactEntry> {
        const QModelIndex index = mTree->indexAt(point);
        // The selected row already shows its details in place, so it gets no tooltip; the same
        // goes for groups and for rows without a contact.
        if (!index.isValid() || mTree->selectionModel()->isSelected(index)) return std::nullopt;
        const ContactRowInfo info = rowInfo(index);
        if (info.isGroup || info.chatId.isEmpty()) return std::nullopt;
        const ContactEntry* entry = mWindow.session().contactModel().findContact(info.chatId);
        if (!entry) return std::nullopt;
        *name = info.name;
        *avatar = info.avatar.isNull() ? QImage() : info.avatar;
        return *entry;
      },
      this);
  updateEmptyState();
}

void ContactListController::buildBottomBar(QLayout* layout) {
  // Small titles, as the window's other secondary controls.
  QFont small = font();
  // A 10 point font becomes 8.5; an 8 point one would be 6.8 and is held at 7. A font set in
  // pixels reports -1 points and also ends up at 7.
  small.setPointSizeF(std::max(7.0, small.pointSizeF() * 0.85));

  auto* searchRow = new QHBoxLayout();
  searchRow->setContentsMargins(6, 0, 6, 0);
  searchRow->setSpacing(4);
  mSearchField = new QLineEdit(this);
  mSearchField->setObjectName(QStringLiteral("searchField"));
  mSearchField->setPlaceholderText(tr("Search for Members"));
  mSearchField->setAccessibleName(tr("Member Search"));
  mSearchField->setToolTip(tr("A name, user name or e-mail address to look for among the members"));
  mSearchField->setClearButtonEnabled(true);
  mSearchField->setFont(small);
  searchRow->addWidget(mSearchField, 1);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("contactsButtonBar"));
  bar->setAccessibleName(tr("Contact Buttons"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(6, 0, 6, 4);
  row->setSpacing(2);
  // The order of this table does not affect the layout: buttons are stored by their Button value
  // and placed by it below. Each value needs an entry here, since the rows and the tab order use
  // every button.
  const struct {
    Button which;
    const char* name;
    const char* title;
    const char* accessible;
  } buttons[kButtonCount] = {
      {Button::GroupChat, "multiChatButton", "Group Chat", "Group Chat"},
      {Button::InstantMessage, "sendInstantMessageButton", "Chat", "Send Instant Message"},
      {Button::Profile, "profileButton", "Profile", "View Profile"},
      {Button::Search, "searchButton", "Search", "Search for Member"},
      {Button::AddContact, "addContactButton", "Add Contact", "Add Contact"},
      {Button::SmsInvite, "showSMSInviteButton", "SMS", "Send SMS"},
  };
  for (const auto& b : buttons) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(b.name));
    button->setText(tr(b.title));
    button->setToolTip(tr(b.accessible));
    button->setAccessibleName(tr(b.accessible));
    button->setFont(small);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFocusPolicy(Qt::StrongFocus);
    mButtons[int(b.which)] = button;
    // Copied so that the click handler can capture it by value; the table is local and gone by the
    // time a button is clicked.
    const Button which = b.which;
    connect(button, &QToolButton::clicked, this, [this, which] { emit buttonClicked(which); });
  }
  // The search button sits by its field; the others along the bottom.
  searchRow->addWidget(mButtons[int(Button::Search)]);
  for (Button which : {Button::GroupChat, Button::InstantMessage, Button::Profile}) row->addWidget(button(which));
  row->addStretch();
  for (Button which : {Button::AddContact, Button::SmsInvite}) row->addWidget(button(which));
  // Return does the same as the search button and respects its enabled state, so the action cannot
  // be started from the keyboard while the button is off.
  connect(mSearchField, &QLineEdit::returnPressed, this, [this] {
    if (button(Button::Search)->isEnabled()) emit buttonClicked(Button::Search);
  });
  layout->addItem(searchRow);
  layout->addWidget(bar);
  // Tab goes from the list to the field, its button, then along the bar.
  QWidget* previous = mTree;
  for (QWidget* next : {static_cast<QWidget*>(mSearchField), static_cast<QWidget*>(button(Button::Search)),
                        static_cast<QWidget*>(button(Button::GroupChat)), static_cast<QWidget*>(button(Button::InstantMessage)),
                        static_cast<QWidget*>(button(Button::Profile)), static_cast<QWidget*>(button(Button::AddContact)),
                        static_cast<QWidget*>(button(Button::SmsInvite))}) {
    setTabOrder(previous, next);
    previous = next;
  }
}

ContactContext ContactListController::contactContext() const { return mWindow.contacts().context(); }

// Gives the user part under which the plan status is kept, for contacts of the session's own XMPP
// domain only. For the domain "example", the user tom at "EXAMPLE" yields "tom", since case is
// ignored; tom at another domain yields nothing. Without a session domain the comparison is with
// an empty string, so an id with a domain does not match. ownNetwork is written on every call and
// must not be null.
std::optional<QString> ContactListController::planUser(const ContactEntry& entry, bool* ownNetwork) const {
  LoginSession& s = mWindow.session();
  const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(entry.jabberId);
  *ownNetwork = parsed && parsed->domain.compare(s.xmppDomain().value_or(QString()), Qt::CaseInsensitive) == 0 &&
                !mWindow.contacts().isNonJabberId(entry.jabberId);
  if (!*ownNetwork || parsed->user.isEmpty()) return std::nullopt;
  return parsed->user;
}

// Both the painted name and the comparison in mShownNames start from this choice, so a change of
// the order here also changes which contacts count as looking alike.
QString ContactListController::chosenName(const ContactEntry& entry, const std::optional<QVariantMap>& profile) {
  // The card's own name, else the session's display name (the roster's
  // nickname for a card without a name), else the id's user part; a name
  // that shows nothing counts as none.
  auto usable = [](const QString& text) { return PeerText::oneLine(text).size() > 1; };
  QString name = ContactNames::fullNameForProfile(profile).value_or(QString());
  if (!usable(name)) name = entry.nameSort;
  if (!usable(name)) name = ContactNames::displayNameForProfile(profile).value_or(QString());
  if (!usable(name)) {
    // The last resort is not tested again: an id that cannot be parsed is used whole.
    const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(entry.jabberId);
    name = parsed ? parsed->user : entry.jabberId;
  }
  return name;
}

QString ContactListController::shownName(const ContactEntry& entry, const std::optional<QVariantMap>& profile) const {
  // Two contacts that would look the same each show their id beside the name.
  return mShownNames->shown(entry, chosenName(entry, profile));
}

// The row's text for the data source. It follows the same naming as rowInfo(), but without
// collecting numbers, presence and avatar. An invalid index or an unknown contact gives an empty
// string.
QString ContactListController::shownText(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  if (index.data(ContactListModel::IsGroupRole).toBool())
    return PeerText::oneLine(index.data(ContactListModel::GroupNameRole).toString());
  const ContactEntry* entry =
      mWindow.session().contactModel().findContact(index.data(ContactListModel::ChatIdRole).toString());
  return entry ? shownName(*entry, contactContext().profileOf(entry->jabberId)) : QString();
}

// Collects what one row shows. The cell calls this for size hints, painting and mouse events, so
// no plan request is sent from here; only the cached answer is read. An invalid index or a missing
// contact returns early with an empty chatId, which callers take as "no contact here".
ContactRowInfo ContactListController::rowInfo(const QModelIndex& index) const {
  ContactRowInfo info;
  if (!index.isValid()) return info;
  LoginSession& s = mWindow.session();
  // The cell's sizeHint() learns of the selection only through this flag, which makes it the
  // source of the tall row.
  info.selected = mTree->selectionModel() && mTree->selectionModel()->isSelected(index);
  if (index.data(ContactListModel::IsGroupRole).toBool()) {
    info.isGroup = true;
    info.groupName = PeerText::oneLine(index.data(ContactListModel::GroupNameRole).toString());
    info.expanded = index.data(ContactListModel::ExpandedRole).toBool();
    info.visibleCount = index.data(ContactListModel::VisibleCountRole).toInt();
    // indexAbove() goes by what is visible: below an open group with contacts it finds a contact,
    // below a collapsed one the group row itself. The first row has nothing above and counts as
    // not following a contact.
    const QModelIndex above = mTree->indexAbove(index);
    info.rowAboveIsContact = above.isValid() && !above.data(ContactListModel::IsGroupRole).toBool();
    return info;
  }
  const ContactEntry* entry = s.contactModel().findContact(index.data(ContactListModel::ChatIdRole).toString());
  if (!entry) return info;
  const ContactContext context = contactContext();
  const std::optional<QVariantMap> profile = context.profileOf(entry->jabberId);
  const ProfilePhoneNumbers numbers = ContactNames::phoneNumbersForProfile(profile);
  info.chatId = entry->jabberId;
  info.homeNumber = numbers.home;
  info.mobileNumber = numbers.mobile;
  info.sipNumber = numbers.sip;

  info.name = shownName(*entry, profile);

  const bool systemEntry = ContactUtils::IsSystemEntry(profile);
  contactrow::PresenceFacts facts;
  facts.state = entry->state;
  facts.statusNote = entry->statusNote;
  facts.takesOfflineMessages = !systemEntry && ContactUtils::SupportsOfflineMessages(entry->jabberId, context);
  // The function in the context may be unset, and calling an empty std::function would throw, so
  // it is tested first.
  facts.phoneBookId = context.isNonJabberId && context.isNonJabberId(entry->jabberId);
  facts.hasSipNumber = !info.sipNumber.isEmpty();
  facts.hasHomeNumber = !info.homeNumber.isEmpty();
  facts.hasMobileNumber = !info.mobileNumber.isEmpty();
  info.presence = contactrow::presenceFor(facts);
  // Flattened after presenceFor(), because that call decides which note the row carries.
  info.presence.note = PeerText::oneLine(info.presence.note);
  if (profile) info.avatar = avatarFrom(profile->value(QStringLiteral("avatar_binvalue")));

  // These flags serve both drawing and input: the cell dims buttons by them and passes them to
  // pressable() and actionForRelease(), so a button's look and its effect come from one set of
  // facts.
  contactrow::Conditions& c = info.conditions;
  c.sipRegistered = s.sipClientRegistered();
  c.xmppRegistered = s.xmppClientRegistered();
  c.systemEntry = systemEntry;
  c.callSupport = !numbers.isEmpty();
  c.imSupport = ContactUtils::SupportsIM(entry->jabberId, context.domains);
  c.fileSupport = ContactUtils::SupportsFileTransfer(entry->jabberId, context.domains);
  c.smsSupport = !ContactUtils::GetMobileNumberByJabberID(entry->jabberId, context).value_or(QString()).isEmpty();
  c.hasSipNumber = !info.sipNumber.isEmpty();
  c.ownCamera = s.hasVideoCamera();
  c.hasHomeNumber = !info.homeNumber.isEmpty();
  c.hasMobileNumber = !info.mobileNumber.isEmpty();
  // Without the plan interface the plan line is not shown at all.
  c.planLineShown = s.showZTLUserInterface() && !systemEntry;
  bool ownNetwork = false;
  // Only a cached answer of false shows the contact as inactive.
  const std::optional<QString> user = planUser(*entry, &ownNetwork);
  // Other networks and ids that cannot be asked count as active; an answer
  // not known yet as well, until it comes.
  c.userActive = user ? ZTLStatusCache::sharedInstance().ztlStatusForVeltoName(*user).value_or(true) : true;
  return info;
}

// Returns a copy, so the caller does not depend on the model keeping its entry. No selection, or a
// selected row without a contact, gives nothing.
std::optional<ContactEntry> ContactListController::selectedContact() const {
  const QModelIndexList rows = mTree->selectionModel() ? mTree->selectionModel()->selectedRows() : QModelIndexList();
  if (rows.size() != 1) return std::nullopt;
  const ContactEntry* entry =
      mWindow.session().contactModel().findContact(rows.first().data(ContactListModel::ChatIdRole).toString());
  if (!entry) return std::nullopt;
  return *entry;
}

// The index passes through two proxies, first the session's display model, then mData, and the
// order cannot be swapped. The result may be invalid, so callers have to test it, as
// selectContact() does.
QModelIndex ContactListController::indexOfContact(const QString& chatId) const {
  const QModelIndex source = mWindow.session().contactModel().indexOfContact(chatId);
  return mData->mapFromSource(mWindow.session().displayModel().mapFromSource(source));
}

// A contact can have several rows in the model; this returns those that are shown now and drops
// the ones that map to an invalid index.
QModelIndexList ContactListController::indexesOfContact(const QString& chatId) const {
  QModelIndexList out;
  for (const QModelIndex& source : mWindow.session().contactModel().indexesOfContact(chatId)) {
    const QModelIndex shown = mData->mapFromSource(mWindow.session().displayModel().mapFromSource(source));
    if (shown.isValid()) out.append(shown);
  }
  return out;
}

QModelIndex ContactListController::indexOfGroup(const QString& name) const {
  const QModelIndex source = mWindow.session().contactModel().indexOfGroup(name);
  return mData->mapFromSource(mWindow.session().displayModel().mapFromSource(source));
}

// Returns false and leaves the selection alone when the contact has no shown row. A changed
// selection runs selectionChanged() as a click would, so the dial string may follow.
bool ContactListController::selectContact(const QString& chatId) {
  const QModelIndex index = indexOfContact(chatId);
  if (!index.isValid()) return false;
  mTree->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Moves the keyboard position along with the selection, so the arrow keys continue from this
  // row.
  mTree->setCurrentIndex(index);
  return true;
}

void ContactListController::setupControls() {
  // The application timer asks every 2 s; a repaint for nothing is X traffic.
  const LoginSession& s = mWindow.session();
  // These are session values that rowInfo() reads for the buttons and the plan line. If a camera
  // appears, one flag flips and the list is repainted once; the next call finds equal arrays and
  // returns. Another session flag used by rowInfo() belongs here too, or rows keep their old look
  // until something else repaints them.
  const std::array<bool, 4> conditions{s.sipClientRegistered(), s.xmppClientRegistered(), s.hasVideoCamera(),
                                       s.showZTLUserInterface()};
  if (mRowConditions == conditions) return;
  mRowConditions = conditions;
  mTree->viewport()->update();
}

// Groups are the top-level rows, so one pass over them is enough.
void ContactListController::syncExpansion() {
  for (int row = 0; row < mData->rowCount(); ++row) {
    const QModelIndex group = mData->index(row, 0);
    mTree->setExpanded(group, group.data(ContactListModel::ExpandedRole).toBool());
  }
}

// The model is changed first, since syncExpansion() reads the new state back from it for the tree.
void ContactListController::toggleGroup(const QModelIndex& index) {
  const QString name = index.data(ContactListModel::GroupNameRole).toString();
  const bool expanded = index.data(ContactListModel::ExpandedRole).toBool();
  mWindow.session().contactModel().setGroupExpanded(name, !expanded);
  syncExpansion();
}

// Row heights depend on the selection, so the layout has to be redone here. Without it the newly
// selected row would stay low, and the cell ignores button presses on a selected row below its
// full height.
void ContactListController::selectionChanged() {
  // The selected row grows to show its buttons; the others shrink back.
  mTree->doItemsLayout();
  const std::optional<ContactEntry> entry = selectedContact();
  if (!entry) return;
  LoginSession& s = mWindow.session();
  const QString dial = ContactNames::dialStringForContact(&*entry, contactContext()).value_or(QString());
  // A contact without a number to dial leaves the previous dial string in place.
  if (!dial.isEmpty()) mWindow.setDialString(dial, entry->jabberId);
  // The plan line needs the contact's plan status: asked once, never while painting.
  bool ownNetwork = false;
  const std::optional<QString> user = planUser(*entry, &ownNetwork);
  if (!user || !s.showZTLUserInterface()) return;
  requestPlanStatus(*user);
}

// Emits a request only when the SIP domain is known, no answer is cached and none is under way.
// Selecting tom, another contact and tom again before the answer arrives therefore sends one
// request for tom.
void ContactListController::requestPlanStatus(const QString& user) {
  LoginSession& s = mWindow.session();
  if (user.isEmpty() || !s.sipDomain()) return;
  if (ZTLStatusCache::sharedInstance().ztlStatusForVeltoName(user)) return;
  // The id is formed with the SIP domain, although planUser() compared the XMPP one. The answer
  // has to bring back exactly this string, or the request stays marked as pending and is not
  // repeated.
  const QString userId = user + QLatin1Char('@') + *s.sipDomain();
  if (mPlanRequests.contains(userId)) return;
  mPlanRequests.insert(userId);
  emit planStatusRequested(userId);
}

// An answer without a value clears the pending mark but stores nothing, so the next selection of
// the contact asks again. A stored false is an answer like true and ends the asking.
void ContactListController::planStatusAnswered(const QString& userId, std::optional<bool> active) {
  mPlanRequests.remove(userId);
  // The cache is keyed by the user part alone, the same key that rowInfo() reads through
  // planUser().
  const QString user = userId.section(QLatin1Char('@'), 0, 0);
  if (!user.isEmpty() && active) ZTLStatusCache::sharedInstance().setZTLStatus(*active, user);
  mTree->viewport()->update();
}

void ContactListController::updateEmptyState() {
  // Contacts are counted, not rows: a list with groups but no contacts shows the label.
  const bool empty = mWindow.session().contactModel().contactCount() == 0;
  mStack->setCurrentWidget(empty ? static_cast<QWidget*>(mEmpty) : mTree);
  syncExpansion();
}

}  // namespace velto
