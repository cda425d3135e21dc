#pragma once

#include <QSet>
#include <QWidget>

#include <array>
#include <optional>

#include "app/core/session/ContactEntry.h"
#include "app/core/rules/ContactRowAreas.h"
#include "app/core/session/ContactShownNames.h"
#include "app/core/services/ContactUtils.h"
#include "app/core/services/PeerText.h"
#include "app/mainwindow/ContactListCell.h"
#include "app/mainwindow/ContactListTableView.h"

class QLabel;
class QLineEdit;
class QStackedLayout;
class QToolButton;
class QTreeView;

namespace velto {

class ContactListTrackingController;
class ContactsDataSource;
class MainWindowController;

// The Contacts view: the contact tree over the session's display list with
// the row cell and drag and drop, or a line saying there is nothing to
// show. Group rows open and close on a click; the first click on a contact
// selects it (the row grows and shows its buttons). Below the list the
// member search field and the bottom buttons; the window decides what they
// do and when they are enabled. Main thread.
class ContactListController : public QWidget {
  Q_OBJECT

 public:
  ContactListController(MainWindowController& window, QWidget* parent = nullptr);

  QTreeView* tree() const { return mTree; }
  ContactListTableView* table() const { return mTree; }
  ContactListCell* cell() const { return mCell; }
  ContactsDataSource* dataSource() const { return mData; }
  QLabel* emptyLabel() const { return mEmpty; }
  ContactListTrackingController* hoverTracker() const { return mHover; }
  // The selected row's contact; nothing for a group or no selection.
  std::optional<ContactEntry> selectedContact() const;
  // Selects the contact's row (false when it is not listed).
  bool selectContact(const QString& chatId);
  // The tree row of a contact or group (invalid when not listed).
  QModelIndex indexOfContact(const QString& chatId) const;
  QModelIndexList indexesOfContact(const QString& chatId) const;  // one row per group it is in
  QModelIndex indexOfGroup(const QString& name) const;
  // Enables what needs the chat client: repaints the rows when what all of
  // them read from the session changed (each row's own data repaints it).
  void setupControls();

  // The bottom buttons and the member search field.
  enum class Button { GroupChat, InstantMessage, Profile, Search, AddContact, SmsInvite };
  static constexpr int kButtonCount = 6;
  QToolButton* button(Button which) const { return mButtons[int(which)]; }
  QLineEdit* searchField() const { return mSearchField; }

  // What a row shows (public for tests and the hover card).
  ContactRowInfo rowInfo(const QModelIndex& index) const;
  // The contact rules' lookups over the window's contact directory.
  ContactContext contactContext() const;
  // The plan answer for a user ("name@domain"): cached, shown.
  void planStatusAnswered(const QString& userId, std::optional<bool> active);
  // Asks the plan status of an own-network user unless cached or in flight.
  void requestPlanStatus(const QString& user);
  // Plan requests now waiting for an answer.
  QSet<QString> pendingPlanRequests() const { return mPlanRequests; }

 signals:
  void actionTriggered(contactrow::Action action, const velto::ContactEntry& entry, const QRect& rowRect);
  void contactActivated(const velto::ContactEntry& entry);
  // The plan status of a user is needed (at most one request per user in flight).
  void planStatusRequested(const QString& userId);
  // A bottom button was pressed (Return in the search field presses Search).
  void buttonClicked(velto::ContactListController::Button which);
  // The contacts whose rows are in the viewport now (their profiles go first).
  void visibleContactsChanged(const QStringList& chatIds);

 private:
  void buildBottomBar(QLayout* layout);
  void updateEmptyState();
  void syncExpansion();
  void selectionChanged();
  void toggleGroup(const QModelIndex& index);
  std::optional<QString> planUser(const ContactEntry& entry, bool* ownNetwork) const;
  // The name a row shows for a contact before the display rule.
  static QString chosenName(const ContactEntry& entry, const std::optional<QVariantMap>& profile);
  // The name as the row shows it: the rule's one line, with the id beside a lookalike.
  QString shownName(const ContactEntry& entry, const std::optional<QVariantMap>& profile) const;
  // The text of a row as the cell draws it (a group's name, a contact's shown name).
  QString shownText(const QModelIndex& index) const;

  MainWindowController& mWindow;
  QStackedLayout* mStack = nullptr;
  ContactListTableView* mTree = nullptr;
  ContactsDataSource* mData = nullptr;
  ContactListCell* mCell = nullptr;
  QLabel* mEmpty = nullptr;
  QLineEdit* mSearchField = nullptr;
  QToolButton* mButtons[kButtonCount] = {};
  QSet<QString> mPlanRequests;
  // The session's facts the rows were last painted with (sip, chat, camera, plan line).
  std::optional<std::array<bool, 4>> mRowConditions;
  ContactListTrackingController* mHover = nullptr;
  // The rows' names, to tell lookalikes apart.
  ContactShownNames* mShownNames = nullptr;
};

}  // namespace velto
