/*
 * Shows one contact's details in a small borderless window beside the pointer. The constructor
 * creates the labels once; showFor then refills them, measures the texts, lets the roster rules
 * choose the card's size and place, and shows the window. The order matters, because the size
 * depends on the texts already set.
 */
#include "app/mainwindow/RosterTooltipController.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <algorithm>

#include "app/core/services/PeerText.h"
#include "app/core/rules/ProfileObject.h"
#include "app/core/rules/RosterRules.h"
#include "app/mainwindow/ContactListTooltipController.h"
#include "app/widgets/Fonts.h"

namespace velto {

RosterTooltipController::RosterTooltipController() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("rosterHoverCard"));
  setAccessibleName(tr("Contact"));
  styleHoverCardWindow(*this);
  const auto label = [this](bool bold) {
    auto* l = new QLabel(this);
    // A QLabel otherwise guesses the format and would render markup found in a contact's name or
    // note.
    l->setTextFormat(Qt::PlainText);
    l->setFont(bold ? widgets::fonts::systemFont(widgets::fonts::systemFontSize(), true) : widgets::fonts::smallSystemFont());
    return l;
  };
  mAvatar = new QLabel(this);
  mName = label(true);
  mLocation = label(false);
  mNote = label(false);
}

QString RosterTooltipController::nameText() const { return mName->text(); }
QString RosterTooltipController::locationText() const { return mLocation->text(); }
QString RosterTooltipController::noteText() const { return mNote->text(); }

void RosterTooltipController::showFor(const QString& chatId, const QString& name, const QString& location, const QString& note,
                              const QImage& avatar, const QPoint& pointer) {
  mChatId = chatId;
  // A profile's words are peer text: one line each.
  mName->setText(PeerText::oneLine(name));
  mLocation->setText(PeerText::oneLine(location));
  mNote->setText(PeerText::oneLine(note));
  const QImage face = avatar.isNull() ? ProfileObject::avatarDefault48(devicePixelRatioF()) : avatar;
  mAvatar->setPixmap(QPixmap::fromImage(face));

  // Each label is measured with its own font, as the name is bold; the widest of the three sets
  // the text width.
  const auto natural = [](QLabel* l) { return qreal(l->fontMetrics().horizontalAdvance(l->text())); };
  const roster::CardSize size = roster::cardSize(std::max({natural(mName), natural(mLocation), natural(mNote)}));
  const int w = int(size.textWidth);
  const int h = int(size.card.height());
  // The card's numbers count from its bottom edge; these from the top.
  mAvatar->setGeometry(6, h - 36 - 48, 48, 48);
  mName->setGeometry(58, h - 62 - 22, w, 22);
  mLocation->setGeometry(58, h - 47 - 20, w, 20);
  mNote->setGeometry(58, h - 33 - 20, w, 20);

  // No screen contains a point in a gap between monitors, so the primary one stands in, and a
  // fixed area if there is none at all.
  const QScreen* screen = QGuiApplication::screenAt(pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRectF visible = screen ? QRectF(screen->availableGeometry()) : QRectF(0, 0, 1024, 768);
  const QSize cardSize = size.card.toSize();
  // A visible card is placed again only for a new pointer position or a new size, so refreshing
  // the texts alone doesn't make it jump.
  if (pointer != mPointer || !isVisible() || this->size() != cardSize) {
    mPointer = pointer;
    setGeometry(QRect(roster::cardPlacement(size.card, pointer, visible).toPoint(), cardSize));
  }
  if (!isVisible()) show();
  raise();
  update();
}

}  // namespace velto
