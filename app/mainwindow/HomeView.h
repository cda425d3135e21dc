#pragma once

#include <QWidget>

#include "app/core/rules/HomeBoxes.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velto {

class MainWindowController;

// One box of the Home view: its picture button, text and link.
class HomeBoxView : public QWidget {
  Q_OBJECT

 public:
  HomeBoxView(const QString& accessibleName, QWidget* parent = nullptr);
  void show(const HomeBox& box);
  void setFill(const QColor& color);

  QPushButton* button() const { return mButton; }
  QLabel* textLabel() const { return mText; }
  QPushButton* link() const { return mLink; }
  // The lines above the link of a list box (the call-in numbers).
  QLabel* listLabel() const { return mList; }
  const HomeBox& box() const { return mBox; }

 signals:
  void activated();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPushButton* mButton = nullptr;
  QLabel* mText = nullptr;
  QPushButton* mLink = nullptr;
  QLabel* mList = nullptr;
  QColor mFill;
  HomeBox mBox;
};

// The Home view: the user's own box (name, avatar, edit-profile link) and
// the account's boxes (plan status while the service offers the plan,
// alerts, missed calls, call-out balance, call-in numbers), each rebuilt
// from the session when its topic changes. Peer and service text is shown
// as plain text. Main thread.
class HomeView : public QWidget {
  Q_OBJECT

 public:
  HomeView(MainWindowController& window, QWidget* parent = nullptr);

  QLabel* nameLabel() const { return mName; }
  QLabel* avatarLabel() const { return mAvatar; }
  HomeBoxView* planBox() const { return mPlan; }
  HomeBoxView* alertsBox() const { return mAlerts; }
  HomeBoxView* missedBox() const { return mMissed; }
  HomeBoxView* balanceBox() const { return mBalance; }
  HomeBoxView* callInBox() const { return mCallIn; }
  QString statusBarBalance() const { return mStatusBarBalance; }

  void setupMyInfo();
  void setupAvatar();
  void setupBalance();
  void setupCallInNumbers();
  void setupAlerts();
  void setupCallList();
  void setupZTLStatus();
  // Box order and fills follow the plan interface.
  void layoutBoxes();

 private:
  MainWindowController& mWindow;
  QVBoxLayout* mBoxes = nullptr;
  QLabel* mAvatar = nullptr;
  QLabel* mName = nullptr;
  QPushButton* mEditProfile = nullptr;
  HomeBoxView* mPlan = nullptr;
  HomeBoxView* mAlerts = nullptr;
  HomeBoxView* mMissed = nullptr;
  HomeBoxView* mBalance = nullptr;
  HomeBoxView* mCallIn = nullptr;
  QString mStatusBarBalance;
};

}  // namespace velto
