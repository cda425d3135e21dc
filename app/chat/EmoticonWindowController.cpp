/*
 * Shows a pop-up grid of emoticon buttons with a line below that names the one under the pointer.
 * The constructor builds and sizes everything, so showAt() can place the finished window inside
 * the screen. A click emits the emoticon's first code, then fades the window out; closing it also
 * deletes it.
 */
#include "app/chat/EmoticonWindowController.h"

#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

namespace velto {

// Each entry must have at least one code, since front() is taken without a check;
// EmoticonList::fromJson() keeps no entry without one.
EmoticonWindowController::EmoticonWindowController(const QList<EmoticonObject>& entries, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), mEntries(entries), mName(new QLabel(this)) {
  setObjectName(QStringLiteral("emoticonPicker"));
  setAccessibleName(tr("Emoticons"));
  setAttribute(Qt::WA_DeleteOnClose);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);
  auto* grid = new QGridLayout;
  grid->setSpacing(2);
  // At least one column, so the division below is sound for an empty list. Five entries in three
  // columns give (5 + 2) / 3 = 2 rows.
  mColumns = mEntries.isEmpty() ? 1 : std::min<int>(kColumns, static_cast<int>(mEntries.size()));
  mRows = static_cast<int>((mEntries.size() + mColumns - 1) / mColumns);
  const qreal dpr = devicePixelRatioF();
  for (int i = 0; i < mEntries.size(); ++i) {
    const EmoticonObject& e = mEntries[i];
    auto* b = new QToolButton(this);
    b->setAutoRaise(true);
    b->setFixedSize(kSlot, kSlot);
    b->setIconSize(QSize(EmoticonList::kPictureSize, EmoticonList::kPictureSize));
    b->setIcon(QPixmap::fromImage(EmoticonList::picture(e.token, EmoticonList::kPictureSize, dpr)));
    b->setAccessibleName(e.name);
    b->setToolTip(e.name);
    b->installEventFilter(this);
    connect(b, &QToolButton::clicked, this, [this, code = e.codes.front()] {
      emit chosen(code);
      fadeOutAndClose();
    });
    grid->addWidget(b, i / mColumns, i % mColumns);
    // Buttons are stored in entry order, so eventFilter() can use a button's index to find its
    // entry.
    mButtons.append(b);
  }
  layout->addLayout(grid);
  mName->setObjectName(QStringLiteral("emoticonName"));
  mName->setTextFormat(Qt::PlainText);
  mName->setAlignment(Qt::AlignCenter);
  mName->setText(mEntries.isEmpty() ? tr("No smileys") : tr("Pick a smiley"));
  mName->setMinimumWidth(kColumns * kSlot);
  layout->addWidget(mName);
  // Settles the size now, because showAt() positions by size() before the window is shown.
  adjustSize();
}

bool EmoticonWindowController::eventFilter(QObject* watched, QEvent* event) {
  const int index = mButtons.indexOf(qobject_cast<QToolButton*>(watched));
  if (index >= 0 && event->type() == QEvent::Enter) {
    const EmoticonObject& e = mEntries[index];
    mName->setText(QStringLiteral("%1  %2").arg(e.name, e.codes.front()));
  } else if (index >= 0 && event->type() == QEvent::Leave) {
    mName->setText(tr("Pick a smiley"));
  }
  return QWidget::eventFilter(watched, event);
}

void EmoticonWindowController::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // A popup has no frame of its own: a hairline edge.
  QPainter p(this);
  p.setPen(QColor(170, 170, 170));
  // A one-pixel outline reaches one pixel past the rectangle's width and height, so it is drawn
  // one smaller to stay visible.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Puts the window's bottom right corner at `point`, then pushes it back inside. QRect's right() is
// left + width - 1, hence the + 1: in a 1920-wide area, point x 1960 and width 200 give 1760, then
// 1720. For a window wider than the area, the right edge wins.
QPoint EmoticonWindowController::placeFor(const QPoint& point, const QSize& size, const QRect& available) {
  int x = point.x() - size.width();
  if (x < available.left()) x = available.left();
  if (x + size.width() > available.right() + 1) x = available.right() + 1 - size.width();
  int y = point.y() - size.height();
  if (y < available.top()) y = available.top();
  if (y + size.height() > available.bottom() + 1) y = available.bottom() + 1 - size.height();
  return {x, y};
}

void EmoticonWindowController::showAt(const QPoint& point) {
  QScreen* screen = QGuiApplication::screenAt(point);
  if (!screen) screen = QGuiApplication::primaryScreen();
  // With no screen at all, a 2000 by 2000 area around the point stands in.
  const QRect available = screen ? screen->availableGeometry() : QRect(point - QPoint(1000, 1000), QSize(2000, 2000));
  move(placeFor(point, size(), available));
  setWindowOpacity(1.0);
  show();
  raise();
  activateWindow();
}

// Further calls during a fade do nothing, so a second click starts no second animation. The window
// closes only when the 200 ms animation finishes, and WA_DeleteOnClose then deletes it.
void EmoticonWindowController::fadeOutAndClose() {
  if (isFading()) return;
  mFade = new QPropertyAnimation(this, "windowOpacity", this);
  mFade->setDuration(200);
  mFade->setStartValue(windowOpacity());
  mFade->setEndValue(0.0);
  connect(mFade, &QPropertyAnimation::finished, this, &QWidget::close);
  mFade->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace velto
