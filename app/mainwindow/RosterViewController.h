#pragma once

#include <QHash>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/core/rules/ProfileObject.h"
#include "app/core/rules/RosterContactMenu.h"

class QLineEdit;
class QMenu;

namespace velto {

class Settings;

class ContactDirectory;
class ContactListModel;
class ProgramState;
class RosterCell;
class RosterTooltipController;
class RosterModel;
class RosterOutlineView;
class SessionState;

// The outline roster as a view: the call-and-search field over the roster
// outline. Typing filters the contacts by name or chat id; Return calls
// what was typed. The contact menu (button or right click) and a double
// click ask for a chat, a call, the profile or a file to send; the window
// holding the view connects them. The profiles, the chat domain and the
// contact rules come from the contact directory, which must outlive the
// view. Main thread.
class RosterViewController : public QWidget {
  Q_OBJECT

 public:
  // The session (the free plan's interface, shown with the plan status of
  // our own domain's users) and the program (the open group chats of the
  // contact menu; none: no invitations) must outlive the view, as must the
  // contacts, the directory and the settings. `processName` goes into
  // "Call %1 (%2)".
  RosterViewController(ContactListModel& contacts, const ContactDirectory& directory, const SessionState& session,
             const ProgramState* program, Settings& settings,
             QString processName = QStringLiteral("Velto5"), QWidget* parent = nullptr);
  ~RosterViewController() override;

  RosterModel* model() const { return mModel; }
  RosterOutlineView* outline() const { return mOutline; }
  RosterCell* cell() const { return mCell; }
  QLineEdit* callField() const { return mCallField; }
  RosterTooltipController* hoverCard() const { return mCard.get(); }
  // The contact menu for a chat id (also what the button and right click open).
  QMenu* makeContactMenu(const QString& chatId);
  // The chat ids of the selected contact rows, in row order.
  QStringList selectedContacts() const;

  // Shows the card for a contact at a global point (the outline's rest timing
  // calls it; public for tests).
  void showHoverCard(const QString& chatId, const QPoint& globalPos);

 signals:
  void chatRequested(const QString& chatId);
  void callRequested(const QString& number);
  // A call from the contact menu: to voice mail or not, from the primary
  // agent (own-network users) or from the call-out agent.
  void contactCallRequested(const QString& number, bool toVoicemail, bool fromPrimaryAgent);
  void groupChatInviteRequested(const QString& roomId, const QStringList& chatIds);
  void viewProfileRequested(const QString& chatId);
  void sendFileRequested(const QString& chatId);
  void contactMoveRequested(const QString& chatId, const std::optional<QString>& nickName, const QStringList& groups);
  void fileSendRequested(const QString& path, const QString& chatId);
  void dropRefused(const QString& reason);
  // The contacts whose rows are in the viewport now (their profiles go first).
  void visibleContactsChanged(const QStringList& chatIds);

 private:
  const ProfileObject* profileOf(const QString& chatId) const;
  rostermenu::ContactFacts factsOf(const QString& chatId) const;

  const ContactDirectory& mDirectory;
  const SessionState& mSession;
  const ProgramState* mProgram;
  QString mProcessName;
  RosterModel* mModel = nullptr;
  RosterCell* mCell = nullptr;
  RosterOutlineView* mOutline = nullptr;
  QLineEdit* mCallField = nullptr;
  std::unique_ptr<RosterTooltipController> mCard;
  // Looked up once per roster change, not on every paint.
  mutable QHash<QString, std::optional<ProfileObject>> mProfiles;
  mutable QHash<QString, QImage> mAvatars;
};

}  // namespace velto
