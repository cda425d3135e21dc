#pragma once

#include <QAbstractButton>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

#include "app/core/chat/ChatTabIconRule.h"

namespace velto {

// A tab's status icon: the look the tab's facts give (presence, typing,
// group or SMS, the unread flag in the blink's "on" phase), and a close cross
// while the pointer is over it; a click closes the tab. Pictures from the
// shared Artwork, the presence ones the contact list's own. Its tooltip and
// accessible description say the look in words.
class ChatTabIcon : public QAbstractButton {
  Q_OBJECT

 public:
  using Look = ChatTabIconRule::Look;
  using Facts = ChatTabIconRule::Facts;
  explicit ChatTabIcon(QWidget* parent = nullptr);
  void setFacts(const Facts& facts);
  // The blink's phase: an unread tab shows its flag while it is on.
  void setShowBlink(bool on);
  const Facts& facts() const { return mFacts; }
  Look look() const { return ChatTabIconRule::lookFor(mFacts, mShowBlink); }
  bool flagShown() const { return look() == Look::Unread; }
  // The close cross shows instead of the look (the pointer is over it).
  bool closeShown() const { return mOver || isDown(); }
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void describe();

  Facts mFacts;
  bool mShowBlink = true;
  bool mOver = false;
};

// The tab bar's pictures (typing, group, SMS, the unread flag, the close
// cross) and the presence ones, added to the shared Artwork. Safe to call
// more than once. Main thread.
void registerChatTabArtwork();

// The chat window's tabs: 130 points each while they fit, then all squeezed
// to one width, never below 90; the tabs that still do not fit go to the
// overflow menu at the right end (choosing one there brings it into the
// bar). Unread tabs blink their flag once a second; the timer runs only
// while a tab is unread. Names are shown as they are ("&" is no mnemonic).
class ChatTabBar : public QTabBar {
  Q_OBJECT

 public:
  static constexpr int kPreferredWidth = 130;
  static constexpr int kSmallestWidth = 90;
  static constexpr int kOverflowWidth = 22;
  static constexpr int kTabHeight = 24;

  struct Layout {
    int width = kPreferredWidth;  // of every shown tab
    int shown = 0;                // tabs in the bar; the rest overflow
  };
  // The rule, for `available` points (the bar's width less the overflow button).
  static Layout layoutFor(int available, int count);

  explicit ChatTabBar(QWidget* parent = nullptr);

  int addChatTab(const QString& name);
  void setChatTabName(int index, const QString& name);
  // What the tab's icon shows, its unread mark with it.
  void setChatTabState(int index, const ChatTabIconRule::Facts& facts);
  ChatTabIcon* iconAt(int index) const;
  QToolButton* overflowButton() const { return mOverflow; }
  int shownCount() const { return mLayout.shown; }
  bool isBlinking() const { return mBlink.isActive(); }

 signals:
  void closeRequested(int index);

 protected:
  QSize tabSizeHint(int index) const override;
  QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
  void resizeEvent(QResizeEvent* event) override;
  void tabInserted(int index) override;
  void tabRemoved(int index) override;

 private:
  void relayout();
  void updateBlink();
  void showOverflowMenu();

  Layout mLayout;
  QToolButton* mOverflow;
  QTimer mBlink;
  bool mBlinkPhase = true;
  bool mInLayout = false;
};

}  // namespace velto
