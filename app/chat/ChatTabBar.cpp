#include "app/chat/ChatTabBar.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace velto {

namespace {
const char* const kChatTabUnreadProperty = "veltoUnread";
}

ChatTabIcon::ChatTabIcon(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setAccessibleName(tr("Close Tab"));
  setToolTip(tr("Close Tab"));
  setFixedSize(16, 16);
}

void ChatTabIcon::setLook(Look look) {
  if (mLook == look) return;
  mLook = look;
  update();
}

void ChatTabIcon::setFlag(bool shown) {
  if (mFlag == shown) return;
  mFlag = shown;
  update();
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
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
  if (mOver || isDown()) {
    p.setPen(Qt::NoPen);
    p.setBrush(isDown() ? QColor(90, 90, 90) : QColor(140, 140, 140));
    p.drawEllipse(r);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    const QRectF x = r.adjusted(3.2, 3.2, -3.2, -3.2);
    p.drawLine(x.topLeft(), x.bottomRight());
    p.drawLine(x.topRight(), x.bottomLeft());
    return;
  }
  if (mFlag) {
    // A red pennant on a pole.
    p.setPen(QPen(QColor(80, 80, 80), 1.2));
    p.drawLine(QPointF(r.left() + 1, r.top()), QPointF(r.left() + 1, r.bottom()));
    QPainterPath flag;
    flag.moveTo(r.left() + 1.5, r.top());
    flag.lineTo(r.right(), r.top() + r.height() * 0.3);
    flag.lineTo(r.left() + 1.5, r.top() + r.height() * 0.6);
    flag.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(214, 40, 40));
    p.drawPath(flag);
    return;
  }
  switch (mLook) {
    case Look::Online:
      p.setPen(QPen(QColor(40, 130, 40), 1));
      p.setBrush(QColor(76, 190, 76));
      p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
      break;
    case Look::Offline:
      p.setPen(QPen(QColor(130, 130, 130), 1));
      p.setBrush(QColor(205, 205, 205));
      p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
      break;
    case Look::Typing: {
      // A speech bubble with three dots.
      p.setPen(QPen(QColor(70, 100, 160), 1));
      p.setBrush(QColor(225, 235, 250));
      p.drawRoundedRect(r.adjusted(0, 1, 0, -2), 3, 3);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(70, 100, 160));
      for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(r.left() + 2.6 + i * 2.9, r.center().y() - 0.5), 0.9, 0.9);
      break;
    }
  }
}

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
    if (!mInLayout && currentIndex() >= mLayout.shown) relayout();
  });
  mBlink.setInterval(1000);
  connect(&mBlink, &QTimer::timeout, this, [this] {
    mBlinkPhase = !mBlinkPhase;
    for (int i = 0; i < count(); ++i) {
      if (ChatTabIcon* icon = iconAt(i)) icon->setFlag(tabData(i).toMap().value(kChatTabUnreadProperty).toBool() && mBlinkPhase);
    }
  });
}

int ChatTabBar::addChatTab(const QString& name) {
  const int index = addTab(QString());
  auto* icon = new ChatTabIcon(this);
  connect(icon, &ChatTabIcon::clicked, this, [this, icon] {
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
  setTabText(index, shown.replace(QLatin1Char('&'), QLatin1String("&&")));
  setTabToolTip(index, name);
  const bool unread = tabData(index).toMap().value(kChatTabUnreadProperty).toBool();
  setAccessibleTabName(index, unread ? tr("%1, unread").arg(name) : name);
  QVariantMap data = tabData(index).toMap();
  data.insert(QStringLiteral("name"), name);
  setTabData(index, data);
}

void ChatTabBar::setChatTabState(int index, ChatTabIcon::Look look, bool unread) {
  QVariantMap data = tabData(index).toMap();
  data.insert(kChatTabUnreadProperty, unread);
  setTabData(index, data);
  if (ChatTabIcon* icon = iconAt(index)) {
    icon->setLook(look);
    icon->setFlag(unread && mBlinkPhase);
  }
  const QString name = data.value(QStringLiteral("name")).toString();
  setAccessibleTabName(index, unread ? tr("%1, unread").arg(name) : name);
  updateBlink();
}

ChatTabIcon* ChatTabBar::iconAt(int index) const { return qobject_cast<ChatTabIcon*>(tabButton(index, QTabBar::LeftSide)); }

void ChatTabBar::updateBlink() {
  bool any = false;
  for (int i = 0; i < count() && !any; ++i) any = tabData(i).toMap().value(kChatTabUnreadProperty).toBool();
  if (any && !mBlink.isActive()) {
    mBlinkPhase = true;
    mBlink.start();
  } else if (!any && mBlink.isActive()) {
    mBlink.stop();
    mBlinkPhase = true;
  }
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
  updateBlink();
}

void ChatTabBar::relayout() {
  if (mInLayout) return;
  mInLayout = true;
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
  relayout();
}

}  // namespace velto
