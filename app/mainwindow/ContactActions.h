#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <optional>

#include "app/core/rules/ActionRules.h"
#include "app/core/session/ContactEntry.h"

class QAction;

namespace velto {

class MainWindowController;

// The main window's contact, group and call-record actions: one QAction
// each (for the application's menus and the keys), the context menus of the
// Contacts and Calls lists, the confirmation and group-name sheets. Enable
// states, titles and marks come from ActionRules, applied on the session's
// and the selection's signals and in each menu's aboutToShow. What lives in
// other windows (chat, group chat, profile, edit, add contact) goes out
// through the window's signals or this object's. Keys on the contact list:
// Delete deletes after a confirmation, Return opens a chat or calls (the
// preference "preferChatOverVoice"), F2 edits. Owned by the window; main
// thread.
class ContactActions : public QObject {
  Q_OBJECT

 public:
  // The entry an action works on: a context menu's row, else the selection.
  struct Addressed {
    ActionEntry::Kind kind = ActionEntry::Kind::None;
    ContactEntry contact;
    QString groupName;
  };
  // An open group chat the contact may be invited to.
  struct GroupChatOffer {
    QString roomId;
    QString title;
  };

  explicit ContactActions(MainWindowController& window);

  QAction* action(ContactAction a) const { return mActions[size_t(a)]; }
  // The open group chats a contact is not in (the chat windows' answer);
  // absent: none.
  void setGroupChatOffers(std::function<QList<GroupChatOffer>(const QString& chatId)> offers) {
    mOffers = std::move(offers);
  }

  Addressed selection() const;
  ActionContext context(const Addressed& addressed) const;
  // Applies the rules for the selection to the window's actions.
  void refresh();
  void trigger(ContactAction a, const Addressed& addressed);

  // A context menu for a row (made now, deleted when closed); nothing
  // addressed: the list's menu (add group).
  QMenu* popupMenu(const Addressed& addressed, const QPoint& globalPos);
  QMenu* openMenu() const { return mMenu; }
  QMessageBox* sheet() const { return mSheet; }
  QDialog* groupSheet() const { return mGroupSheet; }
  QLineEdit* groupNameField() const { return mGroupName; }

  // The peer of the selected call record as a contact (the card's button).
  void addContactFromCard(const QVariantMap& record);
  void completeAddContact(bool success, const QString& error);
  // A roster error: "404" only is shown.
  void reportRosterError(const QString& chatId, const QString& errorCode);

 signals:
  void resubscribeRequested(const QString& chatId);
  void removeContactRequested(const QString& chatId);
  void addContactRequested(const QString& chatId, const QStringList& groups);
  void addContactWindowRequested();
  void chatWithRequested();
  void groupChatWindowRequested();
  // No room: the invitation window with the contact alone.
  void inviteToGroupChatRequested(const QString& chatId, const QString& roomId);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* make(ContactAction a, const char* title);
  void apply(const ActionStates& states, const std::array<QAction*, kContactActionCount>& actions,
             QAction* resubscribeSeparator);
  ActionEntry entryFacts(const ContactEntry& contact) const;
  std::optional<ActionRecord> selectedRecord() const;
  QList<QVariantMap> selectedRecords() const;
  void openChat(const Addressed& addressed);
  void deleteAddressed(const Addressed& addressed);
  void addGroup();
  void acceptAddGroup();
  void sendFile(const QString& chatId);
  QMessageBox* openSheet(const QString& title, const QString& text, bool yesNo, std::function<void(int)> done);

  MainWindowController& mWindow;
  std::array<QAction*, kContactActionCount> mActions{};
  QAction* mResubscribeSeparator = nullptr;
  std::function<QList<GroupChatOffer>(const QString&)> mOffers;
  QPointer<QMenu> mMenu;
  QPointer<QMessageBox> mSheet;
  QPointer<QDialog> mGroupSheet;
  QPointer<QLineEdit> mGroupName;
};

}  // namespace velto
