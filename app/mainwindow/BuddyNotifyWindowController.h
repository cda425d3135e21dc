#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/rules/ContactPromptQueue.h"

namespace velto {

class ContactDirectory;
class ContactRequests;
class LoginSession;
class Settings;

// The add-contact prompt: one window over the queue of people who asked to
// see the user's presence and peers of finished calls who are no contacts,
// shown one at a time while "kPromptOnContactListAdd" is on. Accept adds the
// person to the chosen group (its failure is shown in the window before the
// next prompt), Decline refuses the request and remembers the id; whether
// someone is a contact already is the contact directory's answer. Attention
// through QApplication::alert. Owned by the login's main window; main thread.
class BuddyNotifyWindowController : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    LoginSession* session = nullptr;
    Settings* settings = nullptr;
    // Must outlive the window; the person's own card (downloadedProfile,
    // without the user's notes on them) comes from it too.
    const ContactDirectory* contacts = nullptr;
    // The addition and the answers to a request; required.
    ContactRequests* requests = nullptr;
  };

  BuddyNotifyWindowController(Parts parts, QWidget* parent = nullptr);
  ~BuddyNotifyWindowController() override;

  // Queues a prompt (type 0 a request, 1 after a call) and shows the next
  // one when the contact list is there.
  void handleNotification(const QString& chatId, ContactPromptQueue::Type type);
  void processPendingNotifications();
  void accept();
  void decline();
  void profileReceived(const QString& chatId);

  ContactPromptQueue& queue() { return *mQueue; }
  QLabel* introLabel() const { return mIntro; }
  QLabel* nameLabel() const { return mName; }
  QLabel* locationLabel() const { return mLocation; }
  QPushButton* viewProfileButton() const { return mViewProfile; }
  QLabel* progressLabel() const { return mProgress; }
  QComboBox* groupPopup() const { return mGroup; }
  QCheckBox* doNotAskAgainBox() const { return mDoNotAsk; }
  QPushButton* acceptButton() const { return mAccept; }
  QPushButton* declineButton() const { return mDecline; }

 signals:
  // View Profile on the person shown.
  void viewProfileRequested(const QString& chatId);

 private:
  ContactPromptQueue::Context queueContext() const;
  void setupProfile(const std::optional<QVariantMap>& profile, const QString& chatId);
  void setupGroupButton();
  void setBusy(bool busy, const QString& text);

  Parts mParts;
  std::unique_ptr<ContactPromptQueue> mQueue;
  QLabel* mIntro = nullptr;
  QLabel* mAvatar = nullptr;
  QLabel* mName = nullptr;
  QLabel* mLocation = nullptr;
  QPushButton* mViewProfile = nullptr;
  QComboBox* mGroup = nullptr;
  QCheckBox* mDoNotAsk = nullptr;
  QPushButton* mAccept = nullptr;
  QPushButton* mDecline = nullptr;
  QLabel* mProgress = nullptr;
  bool mAdding = false;
};

}  // namespace velto
