/*
 * Lays out and paints the chat tabs. Inserting, removing or resizing runs relayout, which asks
 * layoutFor for a width and a shown count, hides the other tabs and keeps the selected one in the
 * bar; tabSizeHint then answers from that stored layout. Each tab's plain name and unread mark
 * live in its tabData map, which the blink, the overflow menu and the accessible names read. One
 * timer phase drives all icons, and a ChatTabIcon turns its facts and that phase into a picture
 * through ChatTabIconRule and the shared Artwork.
 */
#include "app/chat/ChatTabBar.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

#include "app/widgets/Artwork.h"
#include "app/widgets/PresenceArtwork.h"

namespace velto {

namespace {
// Key in a tab's data map, beside "name". Writers read the map, change one entry and store it
// back, so neither entry wipes the other.
const char* const kChatTabUnreadProperty = "veltoUnread";
}

void registerChatTabArtwork() {
  registerPresenceArtwork();
  Artwork& art = Artwork::shared();
  if (art.contains(QStringLiteral("typing_indicator_composing"))) return;
  const QSizeF small(12, 12);
  const QColor ink(60, 120, 200);
  // A speech bubble with three dots: dark while typing, faint once paused.
  const auto typing = [ink](bool paused) {
    return [ink, paused](QPainter& p, const QRectF& r) {
      p.setRenderHint(QPainter::Antialiasing);
      const QColor face = paused ? QColor(200, 206, 214) : ink;
      presenceart::bubble(p, r, face);
      // The bubble's dots are placed on a grid of 16 units to the shorter side, so in a 12-point
      // square one unit is 0.75 points. They sit at 5, 8 and 11 units, evenly about the middle.
      const qreal u = std::min(r.width(), r.height()) / 16;
      p.setPen(Qt::NoPen);
      p.setBrush(paused ? QColor(110, 116, 124) : QColor(Qt::white));
      for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(r.left() + (5 + 3 * i) * u, r.top() + 7 * u), 1.1 * u, 1.1 * u);
    };
  };
  art.add(QStringLiteral("typing_indicator_composing"), small, typing(false));
  art.add(QStringLiteral("typing_indicator_paused"), small, typing(true));
  // Two people, one behind the other.
  art.add(QStringLiteral("muc"), small, [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = std::min(r.width(), r.height()) / 16;
    const auto person = [&](qreal x, qreal y, qreal scale, const QColor& color) {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(x, y), 2.6 * u * scale, 2.6 * u * scale);
      QPainterPath body;
      body.moveTo(x - 4.6 * u * scale, y + 8 * u * scale);
      body.cubicTo(x - 4.6 * u * scale, y + 3 * u * scale, x + 4.6 * u * scale, y + 3 * u * scale, x + 4.6 * u * scale,
                   y + 8 * u * scale);
      body.closeSubpath();
      p.drawPath(body);
    };
    person(r.left() + 10.5 * u, r.top() + 4 * u, 0.85, QColor(120, 140, 170));
    person(r.left() + 6 * u, r.top() + 5.5 * u, 1.0, QColor(60, 90, 140));
  });
  art.add(QStringLiteral("sms_icon_12"), small,
          [](QPainter& p, const QRectF& r) { presenceart::bubble(p, r, QColor(46, 160, 67)); });
  // A red pennant on a pole.
  art.add(QStringLiteral("alert-flag-red"), small, [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = std::min(r.width(), r.height()) / 16;
    p.setPen(QPen(QColor(80, 80, 80), 1.4 * u));
    p.drawLine(QPointF(r.left() + 3 * u, r.top() + 1.5 * u), QPointF(r.left() + 3 * u, r.bottom() - 1 * u));
    QPainterPath flag;
    flag.moveTo(r.left() + 3.6 * u, r.top() + 1.5 * u);
    flag.lineTo(r.right() - 1.5 * u, r.top() + 5 * u);
    flag.lineTo(r.left() + 3.6 * u, r.top() + 9 * u);
    flag.closeSubpath();
    p.fillPath(flag, QColor(214, 40, 40));
  });
  // The close cross in a grey disc: light under the pointer, dark pressed.
  const auto cross = [](QColor disc) {
    return [disc](QPainter& p, const QRectF& r) {
      p.setRenderHint(QPainter::Antialiasing);
      // Half a point is taken off each side to keep the smoothed rim inside the rectangle. A
      // 12-point square leaves an 11-point disc, and the 30 percent inset leaves a cross 4.4
      // points across.
      const QRectF c = r.adjusted(0.5, 0.5, -0.5, -0.5);
      p.setPen(Qt::NoPen);
      p.setBrush(disc);
      p.drawEllipse(c);
      p.setPen(QPen(Qt::white, c.width() * 0.13, Qt::SolidLine, Qt::RoundCap));
      const QRectF x = c.adjusted(c.width() * 0.3, c.height() * 0.3, -c.width() * 0.3, -c.height() * 0.3);
      p.drawLine(x.topLeft(), x.bottomRight());
      p.drawLine(x.topRight(), x.bottomLeft());
    };
  };
  art.add(QStringLiteral("AquaTabClose_Front"), small, cross(QColor(170, 170, 170)));
  art.add(QStringLiteral("AquaTabClose_Front_Rollover"), small, cross(QColor(140, 140, 140)));
  art.add(QStringLiteral("AquaTabClose_Front_Pressed"), small, cross(QColor(90, 90, 90)));
}

ChatTabIcon::ChatTabIcon(QWidget* parent) : QAbstractButton(parent) {
  registerChatTabArtwork();
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setAccessibleName(tr("Close Tab"));
  setFixedSize(16, 16);
  // Sets the words for the default facts now, because setFacts returns early when the first facts
  // given equal them.
  describe();
}

void ChatTabIcon::setFacts(const Facts& facts) {
  if (mFacts == facts) return;
  mFacts = facts;
  describe();
  update();
}

void ChatTabIcon::setShowBlink(bool on) {
  if (mShowBlink == on) return;
  // The look is compared before and after the switch, so an icon whose look does not depend on the
  // phase is not repainted at each tick.
  const Look before = look();
  mShowBlink = on;
  if (look() != before) update();
}

void ChatTabIcon::describe() {
  // The words stay while the flag blinks.
  QString words = ChatTabIconRule::describe(ChatTabIconRule::lookFor(mFacts, false));
  if (mFacts.unread) words = tr("%1, %2").arg(words, ChatTabIconRule::describe(Look::Unread));
  setAccessibleDescription(words);
  setToolTip(tr("%1 \u2013 Close Tab").arg(words));
}

void ChatTabIcon::enterEvent(QEnterEvent*) {
  mOver = true;
  update();
}

void ChatTabIcon::leaveEvent(QEvent*) {
  mOver = false;
  update();
}

void ChatTabIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The icon area is 12 x 13: the close cross and the typing bubbles sit on
  // its bottom, the other pictures one point higher.
  const QRectF area(2, 1.5, 12, 13);
  if (closeShown()) {
    Artwork::shared().draw(p, isDown() ? QStringLiteral("AquaTabClose_Front_Pressed")
                                       : QStringLiteral("AquaTabClose_Front_Rollover"),
                           QRectF(area.left(), area.top() + 1, 12, 12));
    return;
  }
  const Look shown = look();
  const bool low = shown == Look::Composing || shown == Look::Paused;
  Artwork::shared().draw(p, ChatTabIconRule::imageName(shown), QRectF(area.left(), area.top() + (low ? 1 : 0), 12, 12));
}

// Adds tabs one by one at full width and squeezes all of them once the sum reaches the space. For
// 500 points and 6 tabs, three fit at 130, the fourth gives 500 / 4 = 125, the fifth 100, and the
// sixth would give 83, below 90, so 5 are shown at 100 and one overflows. With less than 90 points
// even the first tab fails and shown is 0.
ChatTabBar::Layout ChatTabBar::layoutFor(int available, int count) {
  Layout out;
  out.shown = count;
  int total = 0;
  for (int i = 0; i < count; ++i) {
    total += kPreferredWidth;
    // Once squeezed, the total is within i points of the width: no later tab fits whole.
    if (total < available) continue;
    const int w = available / (i + 1);
    if (w < kSmallestWidth) {
      out.shown = i;
      break;
    }
    out.width = w;
    total = w * (i + 1);
  }
  return out;
}

ChatTabBar::ChatTabBar(QWidget* parent) : QTabBar(parent), mOverflow(new QToolButton(this)) {
  setObjectName(QStringLiteral("chatTabBar"));
  setAccessibleName(tr("Chats"));
  // Widths come from layoutFor alone, so Qt must neither stretch the tabs nor add its own scroll
  // arrows.
  setExpanding(false);
  setUsesScrollButtons(false);
  setDocumentMode(true);
  setElideMode(Qt::ElideRight);
  setDrawBase(false);
  mOverflow->setObjectName(QStringLiteral("chatTabOverflow"));
  mOverflow->setAccessibleName(tr("More Chats"));
  mOverflow->setToolTip(tr("More Chats"));
  mOverflow->setArrowType(Qt::DownArrow);
  mOverflow->setAutoRaise(true);
  mOverflow->hide();
  connect(mOverflow, &QToolButton::clicked, this, &ChatTabBar::showOverflowMenu);
  // A conversation selected from outside while its tab overflows comes into the bar.
  connect(this, &QTabBar::currentChanged, this, [this] {
    // relayout itself moves and hides tabs, which can change the current index; the flag keeps
    // those changes from starting another pass.
    if (!mInLayout && currentIndex() >= mLayout.shown) relayout();
  });
  mBlink.setInterval(1000);
  connect(&mBlink, &QTimer::timeout, this, [this] {
    mBlinkPhase = !mBlinkPhase;
    for (int i = 0; i < count(); ++i) {
      if (ChatTabIcon* icon = iconAt(i)) icon->setShowBlink(mBlinkPhase);
    }
  });
}

int ChatTabBar::addChatTab(const QString& name) {
  const int index = addTab(QString());
  auto* icon = new ChatTabIcon(this);
  connect(icon, &ChatTabIcon::clicked, this, [this, icon] {
    // The index is looked up at the click, since tabs move and close and an index captured here
    // would go stale.
    for (int i = 0; i < count(); ++i) {
      if (tabButton(i, QTabBar::LeftSide) == icon) {
        emit closeRequested(i);
        return;
      }
    }
  });
  setTabButton(index, QTabBar::LeftSide, icon);
  setChatTabName(index, name);
  return index;
}

void ChatTabBar::setChatTabName(int index, const QString& name) {
  QString shown = name;
  // Only the tab text doubles the &; the tooltip, the accessible name and the stored name keep it
  // single.
  setTabText(index, shown.replace(QLatin1Char('&'), QLatin1String("&&")));
  setTabToolTip(index, name);
  const bool unread = tabData(index).toMap().value(kChatTabUnreadProperty).toBool();
  setAccessibleTabName(index, unread ? tr("%1, unread").arg(name) : name);
  QVariantMap data = tabData(index).toMap();
  data.insert(QStringLiteral("name"), name);
  setTabData(index, data);
}

void ChatTabBar::setChatTabState(int index, const ChatTabIconRule::Facts& facts) {
  QVariantMap data = tabData(index).toMap();
  data.insert(kChatTabUnreadProperty, facts.unread);
  setTabData(index, data);
  if (ChatTabIcon* icon = iconAt(index)) {
    icon->setFacts(facts);
    icon->setShowBlink(mBlinkPhase);
  }
  const QString name = data.value(QStringLiteral("name")).toString();
  setAccessibleTabName(index, facts.unread ? tr("%1, unread").arg(name) : name);
  updateBlink();
}

ChatTabIcon* ChatTabBar::iconAt(int index) const { return qobject_cast<ChatTabIcon*>(tabButton(index, QTabBar::LeftSide)); }

void ChatTabBar::updateBlink() {
  bool any = false;
  for (int i = 0; i < count() && !any; ++i) any = tabData(i).toMap().value(kChatTabUnreadProperty).toBool();
  if (any && !mBlink.isActive()) {
    // Starting with the phase on shows the flag at once instead of after the first tick.
    mBlinkPhase = true;
    mBlink.start();
  } else if (!any && mBlink.isActive()) {
    mBlink.stop();
    mBlinkPhase = true;
  }
  for (int i = 0; i < count(); ++i)
    if (ChatTabIcon* icon = iconAt(i)) icon->setShowBlink(mBlinkPhase);
}

QSize ChatTabBar::tabSizeHint(int index) const {
  if (index >= mLayout.shown) return {0, kTabHeight};
  return {mLayout.width, kTabHeight};
}

void ChatTabBar::resizeEvent(QResizeEvent* event) {
  QTabBar::resizeEvent(event);
  relayout();
}

void ChatTabBar::tabInserted(int index) {
  QTabBar::tabInserted(index);
  relayout();
}

void ChatTabBar::tabRemoved(int index) {
  QTabBar::tabRemoved(index);
  relayout();
  // The closed tab may have been the last unread one, and then the timer has to stop.
  updateBlink();
}

void ChatTabBar::relayout() {
  if (mInLayout) return;
  mInLayout = true;
  // Room for the overflow button is held back even while it is hidden, so its coming and going
  // does not change the tab widths. A bar 522 wide lays out 500.
  mLayout = layoutFor(width() - kOverflowWidth, count());
  // The visible conversation is always in the bar.
  if (currentIndex() >= mLayout.shown && mLayout.shown > 0) moveTab(currentIndex(), mLayout.shown - 1);
  for (int i = 0; i < count(); ++i) setTabVisible(i, i < mLayout.shown);
  // The widths changed with the layout: the bar must ask for them again.
  setIconSize(iconSize());
  const bool overflow = mLayout.shown < count();
  mOverflow->setGeometry(width() - kOverflowWidth + 1, 0, kOverflowWidth, kTabHeight);
  mOverflow->setVisible(overflow);
  mOverflow->raise();
  mInLayout = false;
  updateGeometry();
  update();
}

void ChatTabBar::showOverflowMenu() {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("chatTabOverflowMenu"));
  for (int i = mLayout.shown; i < count(); ++i) {
    QString title = tabData(i).toMap().value(QStringLiteral("name")).toString();
    QAction* action = menu.addAction(title.replace(QLatin1Char('&'), QLatin1String("&&")));
    action->setData(i);
  }
  QAction* chosen = menu.exec(mOverflow->mapToGlobal(QPoint(0, mOverflow->height())));
  if (!chosen) return;
  const int index = chosen->data().toInt();
  if (index < 0 || index >= count()) return;
  // Into the bar, as its last shown tab, and selected.
  const int target = std::max(0, mLayout.shown - 1);
  moveTab(index, target);
  setCurrentIndex(target);
  // Visibility travels with a moved tab, so the chosen one stays hidden until this pass shows it
  // and hides the one it pushed out. The currentChanged handler acts only for an index past the
  // shown tabs.
  relayout();
}

}  // namespace velto
