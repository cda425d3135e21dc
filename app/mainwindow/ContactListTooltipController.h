#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/core/session/ContactEntry.h"
#include "app/core/rules/HoverCard.h"

class QAbstractItemView;
class QLabel;
class FramedImageView;

namespace velto {

// The look both hover cards share: a white tool window that takes no focus,
// no activation and no mouse.
void styleHoverCardWindow(QWidget& card);

// The card beside the pointer resting on a contact row: avatar, name and
// id, status, note and the time since. A tool-tip window that is never
// activated and lets the mouse through, so the focus stays where it was.
// Main thread.
class ContactListTooltipController : public QWidget {
  Q_OBJECT

 public:
  ContactListTooltipController();

  // Fills the card for the contact and places it by the pointer (global).
  void showFor(const ContactEntry& entry, const QString& displayName, const QImage& avatar, const QPoint& pointer);
  const hovercard::Lines& shownLines() const { return mLines; }
  QString shownChatId() const { return mChatId; }
  const FramedImageView* avatarView() const { return mAvatar; }

 private:
  FramedImageView* mAvatar = nullptr;
  QLabel* mName = nullptr;
  QLabel* mNote = nullptr;
  QLabel* mStatus = nullptr;
  QLabel* mSince = nullptr;
  QLabel* mSeen = nullptr;
  QWidget* mLine = nullptr;
  hovercard::Lines mLines;
  QString mChatId;
  QPoint mPointer;
};

// Follows the pointer over a contact tree (mouse tracking, no polling):
// after the pointer rests on a contact row for the rest time the card
// shows; while it is up it follows the pointer from contact to contact at
// once; a group row, the selected row, leaving the tree or a hidden window
// hides it. Main thread.
class ContactListTrackingController : public QObject {
  Q_OBJECT

 public:
  // Answers the contact under a viewport point, or nothing for a group,
  // the selected row or no row.
  using ContactAt = std::function<std::optional<ContactEntry>(const QPoint& viewportPoint, QString* name, QImage* avatar)>;

  ContactListTrackingController(QAbstractItemView* view, ContactAt contactAt, QObject* parent = nullptr);
  ~ContactListTrackingController() override;

  ContactListTooltipController* card() const { return mCard.get(); }
  bool cardShown() const { return mCard && mCard->isVisible(); }
  bool restTimerActive() const { return mRest.isActive(); }
  void hide();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void moved(const QPoint& viewportPoint);
  void rested();
  bool showAt(const QPoint& viewportPoint);

  QPointer<QAbstractItemView> mView;
  const QObject* mViewport = nullptr;  // compared only
  ContactAt mContactAt;
  std::unique_ptr<ContactListTooltipController> mCard;
  QTimer mRest;
  QPoint mLast;
  bool mFollowing = false;  // the card came up: moves show it at once
};

}  // namespace velto
