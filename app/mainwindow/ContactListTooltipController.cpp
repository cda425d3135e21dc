/*
 * Shows a contact's card beside a resting pointer and decides when it comes and goes. The tracker
 * filters the viewport's events: each move restarts a rest timer until the card has come up, and
 * from then on moves refresh the card directly. Every showing goes through one lookup, which asks
 * the callback for the contact under the point and hands entry, name and avatar to the card. The
 * card then sizes itself to its texts and is placed by the pointer within the screen's available
 * area.
 */
#include "app/mainwindow/ContactListTooltipController.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>

#include "app/core/rules/ProfileObject.h"
#include "app/widgets/Fonts.h"
#include "app/widgets/ImageViews.h"

namespace velto {

void styleHoverCardWindow(QWidget& card) {
  card.setAttribute(Qt::WA_ShowWithoutActivating);
  card.setAttribute(Qt::WA_TransparentForMouseEvents);
  card.setFocusPolicy(Qt::NoFocus);
  card.setWindowOpacity(0.95);
  // The white window colour set in the palette below is painted as background only with this on.
  card.setAutoFillBackground(true);
  QPalette p = card.palette();
  p.setColor(QPalette::Window, Qt::white);
  p.setColor(QPalette::WindowText, Qt::black);
  card.setPalette(p);
}

ContactListTooltipController::ContactListTooltipController() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("contactHoverCard"));
  setAccessibleName(tr("Contact"));
  styleHoverCardWindow(*this);
  auto label = [this](bool bold) {
    auto* l = new QLabel(this);
    // Names and notes may hold characters that look like markup; plain text shows them literally.
    l->setTextFormat(Qt::PlainText);
    l->setFont(bold ? widgets::fonts::systemFont(widgets::fonts::systemFontSize(), true) : widgets::fonts::smallSystemFont());
    return l;
  };
  // The picture on white in its grey frame.
  mAvatar = new FramedImageView(this);
  mAvatar->setObjectName(QStringLiteral("hoverCardAvatar"));
  mName = label(true);
  mNote = label(false);
  mStatus = label(false);
  mSince = label(false);
  mSeen = label(false);
  mLine = new QWidget(this);
  mLine->setAutoFillBackground(true);
  QPalette linePalette = mLine->palette();
  linePalette.setColor(QPalette::Window, QColor(200, 200, 200));
  mLine->setPalette(linePalette);
}

void ContactListTooltipController::showFor(const ContactEntry& entry, const QString& displayName, const QImage& avatar,
                               const QPoint& pointer) {
  mLines = hovercard::lines(entry, displayName);
  mChatId = entry.jabberId;
  mName->setText(mLines.name);
  mNote->setText(mLines.note);
  mStatus->setText(mLines.status);
  mSince->setText(mLines.since);
  mSeen->setText(mLines.seen);
  // The picture is scaled to fit 48 x 48 with its proportions kept, so one that is not square
  // fills only one side.
  const QImage face = avatar.isNull() ? ProfileObject::avatarDefault48(devicePixelRatioF())
                                      : avatar.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  mAvatar->setImage(face);

  auto natural = [](QLabel* l) { return qreal(l->fontMetrics().horizontalAdvance(l->text())); };
  // The since and seen texts share the bottom of the card, so their widths count together: 60 and
  // 90 ask for 150, which beats a name of 120.
  const qreal widest = std::max({natural(mName), natural(mNote), natural(mStatus), natural(mSince) + natural(mSeen)});
  const hovercard::Width w = hovercard::width(widest);
  const int cardWidth = int(w.card);
  const int h = int(hovercard::kHeight);
  // The layout from the top (the card's own numbers are from the bottom).
  mAvatar->setGeometry(6, h - 36 - 48, 48, 48);
  // Each top is the card height less the distance from the bottom less the label's height. Here 62
  // + 22 = 84, the same as 36 + 48 for the avatar, so name and picture start level.
  mName->setGeometry(58, h - 62 - 22, int(w.nameField), 22);
  mNote->setGeometry(58, h - 47 - 20, cardWidth - 62, 20);
  mStatus->setGeometry(58, h - 33 - 20, cardWidth - 62, 20);
  mSince->setGeometry(6, h - 20, cardWidth - 12, 20);
  const int seenWidth = int(natural(mSeen)) + 2;
  // Sized to its own text, with 2 spare, and set 4 from the right edge, whereas the since label
  // runs nearly the full width beneath it.
  mSeen->setGeometry(cardWidth - seenWidth - 4, h - 6 - 20, seenWidth, 20);
  mLine->setGeometry(6, h - 27 - 1, cardWidth - 12, 1);

  const QScreen* screen = QGuiApplication::screenAt(pointer);
  // A point on no screen falls back to the primary screen, and with no screen at all to a fixed
  // area.
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRectF visible = screen ? QRectF(screen->availableGeometry()) : QRectF(0, 0, 1024, 768);
  const QSize size(cardWidth, h);
  // With the card up and both pointer and size unchanged it stays where it is and only its
  // contents change. A hidden card is placed anew even at the same point.
  if (pointer != mPointer || !isVisible() || this->size() != size) {
    mPointer = pointer;
    const QPointF origin = hovercard::placement(QSizeF(size), QPointF(pointer), visible);
    setGeometry(QRect(origin.toPoint(), size));
  }
  if (!isVisible()) show();
  update();
}

ContactListTrackingController::ContactListTrackingController(QAbstractItemView* view, ContactAt contactAt, QObject* parent)
    : QObject(parent), mView(view), mContactAt(std::move(contactAt)) {
  // Starting a running timer restarts it, so it fires only once the pointer has been still for the
  // whole interval.
  mRest.setSingleShot(true);
  mRest.setInterval(hovercard::kRestMs);
  connect(&mRest, &QTimer::timeout, this, [this] { rested(); });
  view->setMouseTracking(true);
  view->viewport()->setMouseTracking(true);
  mViewport = view->viewport();
  view->viewport()->installEventFilter(this);
}

ContactListTrackingController::~ContactListTrackingController() = default;

void ContactListTrackingController::hide() {
  mRest.stop();
  // Ends the follow state too, so the card needs a new rest to return. Moving off a contact hides
  // only the card and leaves this state on.
  mFollowing = false;
  if (mCard) mCard->hide();
}

bool ContactListTrackingController::eventFilter(QObject* watched, QEvent* event) {
  // Only pointer events: the view is never touched while it is being torn down.
  switch (event->type()) {
    case QEvent::MouseMove:
      if (watched == mViewport) moved(static_cast<QMouseEvent*>(event)->position().toPoint());
      break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
      hide();
      break;
    default:
      break;
  }
  // The event is only observed; the view still gets its clicks and scrolling.
  return false;
}

void ContactListTrackingController::moved(const QPoint& point) {
  mLast = point;
  if (mFollowing) {
    // Once up, the card follows at once; off a contact it hides and comes
    // back without a new rest.
    if (!showAt(point) && mCard) mCard->hide();
    return;
  }
  mRest.start();
}

void ContactListTrackingController::rested() {
  if (!mView || !mView->isVisible()) return;
  // A rest on a spot without a contact leaves the follow state off, so the next move starts the
  // timer again.
  if (showAt(mLast)) mFollowing = true;
}

bool ContactListTrackingController::showAt(const QPoint& point) {
  if (!mView || !mView->viewport()->rect().contains(point)) return false;
  QString name;
  QImage avatar;
  const std::optional<ContactEntry> entry = mContactAt(point, &name, &avatar);
  if (!entry) return false;
  // Created at the first contact found and reused for later ones.
  if (!mCard) mCard = std::make_unique<ContactListTooltipController>();
  mCard->showFor(*entry, name, avatar, mView->viewport()->mapToGlobal(point));
  return true;
}

}  // namespace velto
