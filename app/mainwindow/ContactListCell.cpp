/*
 * Paints the contact tree's rows and turns left-button presses into signals. sizeHint(), paint()
 * and editorEvent() each ask the row source for a fresh ContactRowInfo; paint() then picks the
 * group band, the plain contact row or the tall selected row, while editorEvent() follows one
 * press from button down to release. Both sides take their rectangles from contactrow with the
 * same picture sizes, so a button is hit where it is drawn. They also share mPressedIndex and
 * mPressedArea, which editorEvent() writes and the painting reads to choose pressed pictures.
 */
#include "app/mainwindow/ContactListCell.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "app/widgets/Artwork.h"
#include "app/widgets/Fonts.h"

namespace velto {

using contactrow::Action;
using contactrow::Area;

namespace {

QSizeF natural(const char* name) { return Artwork::shared().size(QString::fromLatin1(name)); }

QFont nameFont() { return widgets::fonts::smallSystemFont(); }
QFont noteFont() { return widgets::fonts::systemFont(widgets::fonts::smallSystemFontSize() - 1); }
QFont groupFont() { return widgets::fonts::systemFont(12.0, true); }

// Draws at the picture's own size and skips a name for which the artwork reports an empty size.
// The save and restore keep the opacity from reaching later drawing.
void drawPicture(QPainter& p, const QString& name, const QPointF& at, qreal opacity = 1.0) {
  const QSizeF size = Artwork::shared().size(name);
  if (size.isEmpty()) return;
  p.save();
  p.setOpacity(opacity);
  Artwork::shared().draw(p, name, QRectF(at, size));
  p.restore();
}

// Grey levels and alphas run from 0 to 1, from the top edge to the bottom one; equal top and
// bottom values give a flat fill.
void fillGradient(QPainter& p, const QRectF& r, qreal top, qreal topAlpha, qreal bottom, qreal bottomAlpha) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, QColor::fromRgbF(top, top, top, topAlpha));
  g.setColorAt(1, QColor::fromRgbF(bottom, bottom, bottom, bottomAlpha));
  p.fillRect(r, g);
}

}  // namespace

ContactListCell::ContactListCell(RowInfoSource source, QObject* parent)
    : QStyledItemDelegate(parent), mSource(std::move(source)) {}

// Painting and hit testing both work from these numbers; if one of them used other sizes, clicks
// would drift away from the pictures.
contactrow::Sizes ContactListCell::sizes() {
  contactrow::Sizes s;
  s.popup = natural("button_popup-N");
  s.callMenu = natural("button_callmenu-N");
  s.im = natural("button_im-N");
  s.sms = natural("sms_expanded_34x30");
  s.file = natural("button_file-N");
  s.arrow = natural("button_arrow-N");
  return s;
}

// Measured in nameFont(), the font paintNameAndNote() draws with, so the note column clears the
// longest name. Nothing is repainted here; the caller has to update the view.
void ContactListCell::setLongestName(const QString& name) {
  mLongestNameWidth = QFontMetricsF(nameFont()).horizontalAdvance(name);
}

// The height follows info.selected, so a selection change needs a new layout before the row grows.
// A rectangle without a width falls back to 280.
QSize ContactListCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ContactRowInfo info = mSource(index);
  return QSize(option.rect.width() > 0 ? option.rect.width() : 280, int(contactrow::rowHeight(info.isGroup, info.selected)));
}

void ContactListCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ContactRowInfo info = mSource(index);
  const QRectF r = option.rect;
  const bool highlighted = option.state & QStyle::State_Selected;
  // A selected row without focus in an inactive window keeps the highlight behind it but not the
  // highlighted text colour, which paintNameAndNote() takes from this flag.
  const bool active = highlighted && (option.state & QStyle::State_HasFocus || option.state & QStyle::State_Active);
  const bool pressedRow = mPressedIndex.isValid() && mPressedIndex == index;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Info that is neither a group nor has a chat id stands for a row whose contact was not found;
  // nothing is painted for it.
  if (info.isGroup) {
    paintGroup(*painter, r, info, highlighted);
  } else if (!info.chatId.isEmpty()) {
    if (highlighted) painter->fillRect(r, option.palette.highlight());
    if (highlighted) paintSelected(*painter, r, info, active, pressedRow);
    else paintContact(*painter, r, info, active, pressedRow);
  }
  painter->restore();
}

void ContactListCell::paintGroup(QPainter& p, const QRectF& r, const ContactRowInfo& info, bool highlighted) const {
  // This fill of the whole row stays visible only as one-pixel edges above and below, because the
  // inner band covers the rest. Under a contact the top edge is grey 0.7412; otherwise the
  // gradient starts near white at 0.9999.
  if (!highlighted) {
    if (info.rowAboveIsContact) fillGradient(p, r, 0.7412, 1.0, 0.7412, 1.0);
    else fillGradient(p, r, 0.9999, 1.0, 0.7412, 1.0);
  }
  const QRectF inner(r.x(), r.y() + 1, r.width(), r.height() - 2);
  if (highlighted) {
    p.fillRect(inner, QApplication::palette().highlight());
    // Both ends have alpha 0.35, so the palette's highlight shows through the grey.
    fillGradient(p, inner, 0.9529, 0.35, 0.8235, 0.35);
  } else {
    fillGradient(p, inner, 0.9059, 1.0, 0.8196, 1.0);
  }
  const QString text = QStringLiteral("%1 %2").arg(info.groupName).arg(info.visibleCount);
  p.setFont(groupFont());
  const QFontMetricsF metrics(p.font());
  // The text leaves 24 free on the left for the triangle and 4 on the right: in a row 280 wide it
  // runs from 24 to 276.
  const QRectF textRect(r.x() + 24, r.y() + (r.height() - metrics.height()) * 0.5, r.width() - 28, metrics.height());
  const QString shown = metrics.elidedText(text, Qt::ElideRight, textRect.width());
  if (!highlighted) {
    // The light copy, one pixel lower, has to be drawn first; the dark text then covers all but a
    // light lower edge.
    p.setPen(QColor::fromRgbF(0.95, 0.95, 0.95));
    p.drawText(textRect.translated(0, 1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    p.setPen(QColor::fromRgbF(0.35, 0.35, 0.35));
  } else {
    p.setPen(Qt::white);
  }
  p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  const QString triangle = info.expanded ? QStringLiteral("triangle_down") : QStringLiteral("triangle_right");
  // The floor gives a whole offset, and the open triangle sits half a pixel lower: in a row 20
  // high, floor(4.5) gives 4 when closed and 4.5 when open.
  const qreal top = r.y() + std::floor((r.height() - 11) * 0.5) + (info.expanded ? 0.5 : 0);
  Artwork::shared().draw(p, triangle, QRectF(r.x() + (info.expanded ? 5 : 5.5), top, 11, 11));
}

// Places name and note on one line. With a longest name of 100 the note column starts at 36 + 100
// + 15 = 151 from the row's left, and a name beside a note ends at 147 at the latest. With a
// longest width of 0 the column would start at 51, so the name keeps its minimum width of 24, ends
// at 60, and pushes the note to 64.
void ContactListCell::paintNameAndNote(QPainter& p, const QRectF& r, const ContactRowInfo& info, bool active,
                                       bool pressedRow) const {
  const QPalette palette = QApplication::palette();
  QRectF nameRect(r.x() + 36, r.y() + 2, r.width() - 38, 15);
  if (pressedRow) nameRect.setWidth(nameRect.width() - sizes().popup.width() - 4);
  const qreal noteX = r.x() + 36 + mLongestNameWidth + 15;
  const bool hasNote = !info.presence.note.isEmpty();
  p.setFont(nameFont());
  const QFontMetricsF nameMetrics(p.font());
  // The name never runs under the note column.
  QRectF shownName = nameRect;
  if (hasNote && noteX - 4 < nameRect.right()) shownName.setRight(std::max(nameRect.left() + 24, noteX - 4));
  p.setPen(active ? palette.highlightedText().color() : palette.text().color());
  p.drawText(shownName, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             nameMetrics.elidedText(info.name, Qt::ElideRight, shownName.width()));
  if (!hasNote) return;
  const QRectF noteRect(std::max(noteX, shownName.right() + 4), r.y() + 2, 0, 15);
  QRectF note = noteRect;
  note.setRight(r.right() - 4);
  // Also catches the negative width that results when the column starts beyond the row's right
  // edge.
  if (note.width() < 8) return;
  p.setFont(noteFont());
  p.setPen(active ? palette.highlightedText().color() : QColor(85, 85, 85));
  p.drawText(note, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetricsF(p.font()).elidedText(info.presence.note, Qt::ElideRight, note.width()));
}

void ContactListCell::paintContact(QPainter& p, const QRectF& r, const ContactRowInfo& info, bool active,
                                   bool pressedRow) const {
  const QSizeF picture = Artwork::shared().size(info.presence.picture);
  // Centred in a column 40 wide, with the floor keeping the offset whole: a picture 17 wide starts
  // at floor(11.5) = 11.
  drawPicture(p, info.presence.picture,
              QPointF(r.x() + std::floor((40 - picture.width()) * 0.5), r.y() + std::floor((r.height() - picture.height()) * 0.5)));
  // The name line moves down by 2 here; paintSelected() passes its rectangle unshifted.
  paintNameAndNote(p, QRectF(r.x(), r.y() + 2, r.width(), r.height()), info, active, pressedRow);
}

// Shows the pressed picture only while this area of this row is held down. The enabled flag merely
// halves the opacity; whether a press counts is decided by contactrow::pressable() in
// editorEvent(), so a changed rule has to be changed on both sides.
void ContactListCell::paintButton(QPainter& p, const QRectF& r, Area area, const QString& normal, const QString& pressed,
                                  bool enabled, bool pressedRow) const {
  const bool down = pressedRow && mPressedArea == area;
  const QRectF at = contactrow::areaRect(area, r, sizes());
  const QString name = down ? pressed : normal;
  p.save();
  p.setOpacity(enabled ? 1.0 : 0.5);
  Artwork::shared().draw(p, name, QRectF(at.topLeft(), Artwork::shared().size(name)));
  p.restore();
}

void ContactListCell::paintSelected(QPainter& p, const QRectF& r, const ContactRowInfo& info, bool active,
                                    bool pressedRow) const {
  const contactrow::Conditions& c = info.conditions;
  // The top 22 keep the highlight from paint() as a band behind the name, and the rest turns white
  // before anything is drawn on it. The grey line leaves one white pixel row beneath it.
  p.fillRect(QRectF(r.x(), r.y() + 22, r.width(), r.height() - 22), Qt::white);
  p.fillRect(QRectF(r.x(), r.y() + r.height() - 2, r.width(), 1), QColor::fromRgbF(0.8, 0.8, 0.8));
  const QSizeF picture = Artwork::shared().size(info.presence.picture);
  drawPicture(p, info.presence.picture, QPointF(r.x() + std::floor((40 - picture.width()) * 0.5), r.y() + 5));

  // The framed avatar.
  const QRectF box(r.x() + 13, r.y() + 28, 56, 56);
  p.fillRect(box, Qt::white);
  p.setPen(QPen(QColor::fromRgbF(0.5, 0.5, 0.5), 1));
  // Moving the frame half a pixel inwards centres the one-pixel pen on whole pixels, which keeps
  // the antialiased lines sharp.
  p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
  const QRectF face(box.x() + 4, box.y() + 4, 48, 48);
  // The image is scaled to the 48 by 48 square whatever its own proportions.
  if (!info.avatar.isNull()) p.drawImage(face, info.avatar);
  else Artwork::shared().draw(p, QStringLiteral("DefaultAvatar"), face);

  paintNameAndNote(p, r, info, active, pressedRow);

  const bool calls = !c.systemEntry && c.sipRegistered && c.callSupport;
  const bool chat = !c.systemEntry && c.xmppRegistered;
  {
    // The split button is one picture over both halves, pressed as one.
    const bool down = pressedRow && (mPressedArea == Area::CallHalf || mPressedArea == Area::CallMenuHalf);
    const QString name = down ? QStringLiteral("button_callmenu-P") : QStringLiteral("button_callmenu-N");
    // CallHalf supplies only the top-left corner; the size is that of the whole picture, so it
    // covers the menu half too.
    const QRectF at = contactrow::areaRect(Area::CallHalf, r, sizes());
    p.save();
    p.setOpacity(calls ? 1.0 : 0.5);
    Artwork::shared().draw(p, name, QRectF(at.topLeft(), sizes().callMenu));
    p.restore();
  }
  paintButton(p, r, Area::Video, QStringLiteral("button_video-N"), QStringLiteral("button_video-P"),
              calls && c.hasSipNumber, pressedRow);
  // A contact without SMS gets a separate disabled picture. The button is therefore passed as
  // enabled, which avoids dimming it a second time, and the same picture serves as its pressed
  // look.
  const QString sms = !c.smsSupport ? QStringLiteral("sms_expanded_disabled_34x30") : QStringLiteral("sms_expanded_34x30");
  paintButton(p, r, Area::SMS, sms, c.smsSupport ? QStringLiteral("sms_expanded_down_34x30") : sms, true, pressedRow);
  paintButton(p, r, Area::IM, QStringLiteral("button_im-N"), QStringLiteral("button_im-P"), chat && c.imSupport,
              pressedRow);
  paintButton(p, r, Area::File, QStringLiteral("button_file-N"), QStringLiteral("button_file-P"), chat && c.fileSupport,
              pressedRow);
  paintButton(p, r, Area::Arrow, QStringLiteral("button_arrow-N"), QStringLiteral("button_arrow-P"), true, pressedRow);

  // Detail lines: the numbers (or the offer to add one) as links, the plan.
  p.setFont(nameFont());
  const QColor link(0, 0, 204);
  drawPicture(p, QStringLiteral("vcard_home16"), QPointF(r.x() + 79, r.y() + 32));
  const QFontMetricsF metrics(p.font());
  auto line = [&](Area area, const QString& text) {
    // Grown by 1 above and 2 below, which puts the vertically centred text half a pixel lower than
    // in the plain area.
    const QRectF at = contactrow::areaRect(area, r, sizes()).adjusted(0, -1, 0, 2);
    p.setPen(link);
    p.drawText(at, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, metrics.elidedText(text, Qt::ElideRight, at.width()));
  };
  line(Area::HomeLine, info.homeNumber.isEmpty() ? tr("Add home number") : info.homeNumber);
  drawPicture(p, QStringLiteral("vcard_mobile16"), QPointF(r.x() + 79, r.y() + 48));
  line(Area::MobileLine, info.mobileNumber.isEmpty() ? tr("Add mobile number") : info.mobileNumber);
  if (c.planLineShown && !c.systemEntry) {
    const QRectF at = contactrow::areaRect(Area::PlanLine, r, sizes()).adjusted(0, -1, 0, 2);
    // The space is added outside tr(), so the measured width of the label includes the gap before
    // the link in any translation.
    const QString label = tr("ZTL Status:") + QLatin1Char(' ');
    p.setPen(QApplication::palette().text().color());
    p.drawText(at, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    p.setPen(link);
    p.drawText(at.adjusted(metrics.horizontalAdvance(label), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               c.userActive ? tr("Active") : tr("Inactive"));
  }
}

// Returning true marks the event as used by the cell; false leaves it to the view. A press stores
// row and area, moves update the area, and a release clears both before it signals.
bool ContactListCell::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
  Q_UNUSED(model);
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonDblClick) {
    return false;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  // A move event reports no button of its own, so without the exception this test would drop every
  // move.
  if (mouse->button() != Qt::LeftButton && type != QEvent::MouseMove) return false;
  const ContactRowInfo info = mSource(index);
  const QPointF point = mouse->position();
  // Being selected is not enough for the buttons: the height test below also waits until the
  // layout has made the row tall, since the button rectangles assume that height.
  const bool selected = info.selected;
  auto* view = qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget));
  auto repaint = [&] {
    if (view) view->viewport()->update(option.rect);
  };

  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
    mPressedIndex = QPersistentModelIndex();
    mPressedRow = -1;
    mPressedArea = Area::None;
    if (info.isGroup) {
      // A double click arrives as press, release, double click, release. The first release toggles
      // the group; the press state has just been cleared, so the second finds nothing to act on
      // and the group does not flip back.
      if (type == QEvent::MouseButtonDblClick) return true;
      mPressedIndex = index;
      mPressedRow = index.row();
      return true;  // groups are never selected by a left press
    }
    // Only the selected (tall) row has buttons; a first press selects.
    if (!selected || option.rect.height() < contactrow::kSelectedRowHeight) return false;
    const Area area = contactrow::areaAt(point, option.rect, sizes());
    if (area == Area::None) return false;
    mPressedIndex = index;
    mPressedRow = index.row();
    // A button that does not apply still takes the press, but with the area None, so no pressed
    // picture appears.
    mPressedArea = contactrow::pressable(area, info.conditions) ? area : Area::None;
    repaint();
    return true;
  }
  if (type == QEvent::MouseMove) {
    if (!mPressedIndex.isValid() || mPressedIndex != index || info.isGroup) return false;
    const Area area = contactrow::areaAt(point, option.rect, sizes());
    // Sliding onto another button moves the pressed look there. This matches the release, which
    // acts on the area under the pointer at that moment, not on the one first pressed.
    const Area shown = contactrow::pressable(area, info.conditions) ? area : Area::None;
    if (shown != mPressedArea) {
      mPressedArea = shown;
      repaint();
    }
    return true;
  }
  // Release: only after a press this cell took on the same row.
  const bool ours = mPressedIndex.isValid() && mPressedIndex == index;
  // Cleared before any signal goes out, so a slot that opens a menu or changes the rows meets no
  // press in progress.
  mPressedIndex = QPersistentModelIndex();
  mPressedRow = -1;
  mPressedArea = Area::None;
  if (!ours) return false;
  repaint();
  if (info.isGroup) {
    // Letting go outside the band cancels the toggle.
    if (option.rect.contains(point.toPoint())) emit groupToggled(index);
    return true;
  }
  const Action action = contactrow::actionForRelease(contactrow::areaAt(point, option.rect, sizes()), info.conditions);
  if (action != Action::None) emit actionTriggered(action, index, option.rect);
  return true;
}

}  // namespace velto
