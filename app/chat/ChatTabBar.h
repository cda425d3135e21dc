#pragma once

#include <QAbstractButton>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

namespace velto {

// A tab's icon: the peer's state (available, offline, typing), a red flag
// that blinks while the tab is unread, and a close cross while the pointer
// is over it; a click closes the tab. Painted by code.
class ChatTabIcon : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Look { Offline, Online, Typing };
  explicit ChatTabIcon(QWidget* parent = nullptr);
  void setLook(Look look);
  void setFlag(bool shown);
  Look look() const { return mLook; }
  bool flagShown() const { return mFlag; }
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  Look mLook = Look::Offline;
  bool mFlag = false;
  bool mOver = false;
};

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
  void setChatTabState(int index, ChatTabIcon::Look look, bool unread);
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
