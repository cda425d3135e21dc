/*
 * Paints the rows of the contact tree, group headers and contacts, from the roles of RosterModel.
 * The delegate also remembers one tracked contact row, set through setTracked, and only that row
 * can carry the menu button. paint() sends each row to paintGroup or paintContact, which place
 * everything relative to the cell's rectangle. Pictures are drawn by name from the shared artwork,
 * so the constructor registers them before the first paint.
 */
#include "app/mainwindow/RosterCell.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTreeView>

#include "app/core/session/ContactPresence.h"
#include "app/core/rules/RosterModel.h"
#include "app/core/rules/RosterRules.h"
#include "app/core/services/SettingKeys.h"
#include "app/mainwindow/MainWindowArtwork.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/Fonts.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

// A row without this role reads as 0, so the result means something for contact rows only;
// isTracked rules out groups before showsMenuButton asks.
ContactPresence presenceAt(const QModelIndex& index) {
  return static_cast<ContactPresence>(index.data(RosterModel::PresenceRole).toInt());
}

}  // namespace

void registerRosterArtwork() {
  registerMainWindowArtwork();
  Artwork& art = Artwork::shared();
  // One name stands for the whole set: once it is there, a further cell adds nothing.
  if (art.contains(QStringLiteral("roster_menu_button_normal"))) return;
  const auto button = [](QColor fill, QColor ink) {
    // The colours are captured by value because the drawing function is called after this one has
    // returned.
    return [fill, ink](QPainter& p, const QRectF& r) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
      QPainterPath arrow;
      // The arrow is sized from the button: at a width of 16, s is 3.52 and the arrow is about 7
      // wide. Its centre sits 8 percent of the height below the middle.
      const qreal cx = r.center().x(), cy = r.center().y() + r.height() * 0.08;
      const qreal s = r.width() * 0.22;
      arrow.moveTo(cx - s, cy - s * 0.6);
      arrow.lineTo(cx + s, cy - s * 0.6);
      arrow.lineTo(cx, cy + s * 0.7);
      arrow.closeSubpath();
      p.setBrush(ink);
      p.drawPath(arrow);
    };
  };
  const QSizeF size = RosterCell::menuButtonSize();
  art.add(QStringLiteral("roster_menu_button_normal"), size, button(QColor(150, 150, 150), Qt::white));
  art.add(QStringLiteral("roster_menu_button_over"), size, button(QColor(90, 90, 90), Qt::white));
  art.add(QStringLiteral("roster_menu_button_down"), size, button(QColor(40, 40, 40), Qt::white));
  art.add(QStringLiteral("presence-invisible-small"), QSizeF(12, 12), [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 150, 150), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(2, 2, -2, -2));
  });
}

namespace {

// Away and do not disturb share a picture, and `offlineMessages` matters for offline contacts
// only. A value outside the enum gives an empty name, for which paintContact draws nothing.
QString rosterPresenceImage(ContactPresence presence, bool offlineMessages) {
  switch (presence) {
    case ContactPresence::Available: return QStringLiteral("presence-online-small");
    case ContactPresence::OnThePhone: return QStringLiteral("presence-onphone-small");
    case ContactPresence::Idle: return QStringLiteral("presence-idle-small");
    case ContactPresence::Away:
    case ContactPresence::DoNotDisturb: return QStringLiteral("presence-away-small");
    case ContactPresence::Offline:
      return offlineMessages ? QStringLiteral("contact_offline_available") : QStringLiteral("presence-invisible-small");
  }
  return {};
}

// The end points are taken from r in the painter's coordinates, so the brush fits a fill of that
// same rectangle; beyond it the end colours simply continue.
QLinearGradient rosterVertical(const QRectF& r, QColor top, QColor bottom) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  return g;
}

QColor rosterGrey(qreal level, qreal alpha = 1.0) { return QColor::fromRgbF(level, level, level, alpha); }

}  // namespace

RosterCell::RosterCell(Settings& settings, QObject* parent)
    : QStyledItemDelegate(parent), mSettings(settings) {
  registerRosterArtwork();
}

// The group is part of the key because one contact can have a row in several groups, and only one
// of them should react. An empty id ends the tracking and drops the hover and pressed states with
// it. Nothing is repainted here.
void RosterCell::setTracked(const QString& chatId, const QString& group, bool overButton) {
  mTrackedChatId = chatId;
  mTrackedGroup = group;
  mOverButton = !chatId.isEmpty() && overButton;
  if (chatId.isEmpty()) mButtonDown = false;
}

// Compares id and group by value and holds no index, so the row is still found after the model has
// moved or rebuilt its rows.
bool RosterCell::isTracked(const QModelIndex& index) const {
  return !mTrackedChatId.isEmpty() && !index.data(RosterModel::IsGroupRole).toBool() &&
         index.data(RosterModel::ChatIdRole).toString() == mTrackedChatId &&
         index.data(RosterModel::GroupNameRole).toString() == mTrackedGroup;
}

// paintContact uses this answer twice, for the button and for the room the text leaves it. An
// offline contact gets no button even when tracked.
bool RosterCell::showsMenuButton(const QModelIndex& index) const {
  return isTracked(index) && presenceAt(index) != ContactPresence::Offline;
}

QRectF RosterCell::menuButtonRect(const QRectF& cell) { return roster::menuButtonRect(cell, menuButtonSize()); }

QSize RosterCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int h = index.data(RosterModel::IsGroupRole).toBool() ? kGroupHeight : kContactHeight;
  // The given rectangle may be narrow or empty before the layout is done, so the width is at least
  // 100.
  return {std::max(option.rect.width(), 100), h};
}

void RosterCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (!index.isValid()) return;
  // The painters below change font, pen, brush and render hints; without save and restore these
  // would leak into the next row.
  painter->save();
  if (index.data(RosterModel::IsGroupRole).toBool()) paintGroup(*painter, option, index);
  else paintContact(*painter, option, index);
  painter->restore();
}

void RosterCell::paintGroup(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QRectF r = option.rect;
  const bool highlighted = option.state & QStyle::State_Selected;
  // One point less at the top and the bottom, so the outer band shows as a thin line on either
  // side.
  const QRectF inner(r.x(), r.y() + 1.0, r.width(), r.height() - 2.0);
  // The outer band: a plain line under a contact, a fading one at the top
  // or under another group.
  const QModelIndex above = index.row() > 0 ? index.sibling(index.row() - 1, 0) : QModelIndex();
  const auto* view = qobject_cast<const QTreeView*>(option.widget);
  // An open group above is not enough: it must also have rows, or no contact stands directly over
  // this header. The first group has nothing above it and so gets the fading band.
  const bool underContact = above.isValid() && view && view->isExpanded(above) && view->model()->rowCount(above) > 0 &&
                            index.data(RosterModel::ShownCountRole).toInt() > 0;
  if (!highlighted) {
    p.fillRect(r, underContact ? QBrush(rosterGrey(0.7412))
                               : QBrush(rosterVertical(r, rosterGrey(0.9999), rosterGrey(0.7412))));
  }
  // A selected header skips the outer band and paints the inner one at 35 percent, so the
  // background already there shines through.
  const qreal alpha = highlighted ? 0.35 : 1.0;
  p.fillRect(inner, rosterVertical(inner, rosterGrey(0.9529, alpha), rosterGrey(0.8235, alpha)));

  // The disclosure triangle.
  const bool open = option.state & QStyle::State_Open;
  QPainterPath tri;
  const QPointF c(r.x() + 12.0, r.center().y());
  if (open) {
    tri.moveTo(c + QPointF(-4, -2));
    tri.lineTo(c + QPointF(4, -2));
    tri.lineTo(c + QPointF(0, 3));
  } else {
    tri.moveTo(c + QPointF(-2, -4));
    tri.lineTo(c + QPointF(3, 0));
    tri.lineTo(c + QPointF(-2, 4));
  }
  tri.closeSubpath();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(tri, highlighted ? QColor(Qt::white) : rosterGrey(0.35));

  p.setFont(widgets::fonts::systemFont(11.0, true));
  const QString text = QStringLiteral("%1 (%2/%3)")
                           .arg(index.data(Qt::DisplayRole).toString())  // the name as one line
                           .arg(index.data(RosterModel::ShownCountRole).toInt())
                           .arg(index.data(RosterModel::TotalCountRole).toInt());
  // 24 points on the left are for the triangle and 4 on the right stay free: a 200 wide row gives
  // the text 172.
  const QRectF textRect(r.x() + 24.0, r.y(), r.width() - 28.0, r.height());
  const QString shown = p.fontMetrics().elidedText(text, Qt::ElideRight, int(textRect.width()));
  // A white copy one point lower makes the dark text look engraved. On a selected row the text is
  // itself white, so the copy is left out.
  if (!highlighted) {
    p.setPen(Qt::white);
    p.drawText(textRect.translated(0, 1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }
  p.setPen(highlighted ? QColor(Qt::white) : rosterGrey(0.25));
  p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void RosterCell::paintContact(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QRectF r = option.rect;
  const bool highlighted = option.state & QStyle::State_Selected;
  const ContactPresence presence = presenceAt(index);
  const bool offline = presence == ContactPresence::Offline;
  const QString chatId = index.data(RosterModel::ChatIdRole).toString();
  Artwork& art = Artwork::shared();
  p.setRenderHint(QPainter::Antialiasing);

  // An offline contact has no presence picture; it is told apart by the half transparent face and
  // the grey name.
  if (!offline) {
    const QString picture = rosterPresenceImage(presence, false);
    if (!picture.isEmpty()) {
      const QSizeF s = art.size(picture);
      art.draw(p, picture, QRectF(QPointF(r.x() + 8.0, r.y() + (r.height() - s.height()) / 2.0), s));
    }
  }
  const bool avatars = mSettings.boolValue(keys::kShowAvatars, true);
  // The picture source may be unset or have no face for this contact; the place then stays blank.
  if (avatars && mAvatar) {
    const QImage face = mAvatar(chatId);
    if (!face.isNull()) {
      p.setOpacity(offline ? 0.5 : 1.0);
      p.drawImage(QRectF(r.x() + 26.0, r.y() + (r.height() - 16.0) / 2.0, 16.0, 16.0), face);
      // Back to full opacity, or the name and note would be drawn faded as well.
      p.setOpacity(1.0);
    }
  }

  const bool button = showsMenuButton(index);
  // Depends on the setting and not on whether a face was found, so the names of all contacts line
  // up.
  const qreal left = r.x() + (avatars ? 50.0 : 24.0);
  // The text keeps the button's room free on the hover row, else a margin.
  const qreal width = r.right() - (button ? 20.0 : 2.0) - left;
  const QRectF textRect(left, r.y(), std::max<qreal>(0, width), r.height());

  const QFont nameFont = widgets::fonts::systemFont(12.0);
  const QFont noteFont = widgets::fonts::smallSystemFont();
  const QString name = index.data(RosterModel::NameRole).toString();
  const QString note = index.data(RosterModel::StatusNoteRole).toString();
  p.setFont(nameFont);
  const QFontMetricsF nameMetrics(nameFont);
  const QString shownName = nameMetrics.elidedText(name, Qt::ElideRight, textRect.width());
  p.setPen(highlighted ? QColor(Qt::white) : (offline ? QColor(170, 170, 170) : QColor(Qt::black)));
  p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownName);
  const qreal used = nameMetrics.horizontalAdvance(shownName);
  // The note takes what the name leaves: after a name of 90 in a width of 148 there are 58. If the
  // name fills the line, the note is dropped.
  if (!note.isEmpty() && used < textRect.width()) {
    const QRectF noteRect(textRect.x() + used, textRect.y(), textRect.width() - used, textRect.height());
    p.setFont(noteFont);
    const QString shownNote =
        QFontMetricsF(noteFont).elidedText(QStringLiteral("  ") + note, Qt::ElideRight, noteRect.width());
    p.setPen(highlighted ? QColor(Qt::white) : QColor(128, 128, 128));
    p.drawText(noteRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownNote);
  }

  if (button) {
    const QRectF b = menuButtonRect(r);
    // Pressed goes before hover. Both flags can be read without naming a row, because only the
    // tracked row gets here. With neither set, the button is drawn half transparent.
    if (mButtonDown) {
      art.draw(p, QStringLiteral("roster_menu_button_down"), b);
    } else if (mOverButton) {
      art.draw(p, QStringLiteral("roster_menu_button_over"), b);
    } else {
      p.setOpacity(0.5);
      art.draw(p, QStringLiteral("roster_menu_button_normal"), b);
      p.setOpacity(1.0);
    }
  }
}

}  // namespace velto
