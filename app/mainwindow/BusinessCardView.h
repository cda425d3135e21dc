#pragma once

#include <QImage>
#include <QWidget>

#include <optional>

#include "app/core/rules/BusinessCard.h"

class QLabel;
class QPushButton;

namespace velto {

// The business card under the Contacts and Calls lists: avatar, name,
// location, up to three numbers to call (the one the selection was made by
// on yellow) and the add, block and profile buttons. Peer text is plain.
// Main thread.
class BusinessCardView : public QWidget {
  Q_OBJECT

 public:
  explicit BusinessCardView(QWidget* parent = nullptr);

  void showCard(const BusinessCard& card, const QImage& avatar);
  void clear();
  // A rate the service gave: a free number's slots turn bold "Free Call".
  void callOutRateArrived(const businesscard::CallOutRate& rate);
  // The plan line of the card's `planUser`: hidden until the status is known.
  void setPlanStatus(std::optional<bool> active);
  QPushButton* planButton() const { return mPlanButton; }
  const BusinessCard& card() const { return mCard; }
  bool isEmpty() const { return mCard.name.isEmpty() && mCard.chatId.isEmpty(); }
  QLabel* nameLabel() const { return mName; }
  QLabel* locationLabel() const { return mLocation; }
  QPushButton* slotButton(int index) const { return index >= 0 && index < 3 ? mSlots[index] : nullptr; }
  QPushButton* addContactButton() const { return mAdd; }
  QPushButton* blockCallerButton() const { return mBlock; }
  QPushButton* viewProfileButton() const { return mProfile; }

 signals:
  void numberClicked(const QString& number);
  void addContactClicked();
  void blockCallerClicked();
  void viewProfileClicked(const QString& chatId);
  void planActiveClicked();
  void planInactiveClicked(const QString& chatId);

 private:
  void styleSlots();

  BusinessCard mCard;
  QLabel* mAvatar = nullptr;
  QLabel* mName = nullptr;
  QLabel* mLocation = nullptr;
  QWidget* mBoxes[3] = {};
  QPushButton* mSlots[3] = {};
  QLabel* mKinds[3] = {};
  QPushButton* mAdd = nullptr;
  QPushButton* mBlock = nullptr;
  QPushButton* mProfile = nullptr;
  QWidget* mPlanBox = nullptr;
  QLabel* mPlanLabel = nullptr;
  QPushButton* mPlanButton = nullptr;
  bool mPlanActive = true;
};

}  // namespace velto
