/*
 * Feeds a room's participants to a Qt list view and paints each row. The model keeps no rows of
 * its own: counts, names and states are read from the room at each request, so the views learn of
 * a change only through a reset. The delegate gets the name through the display role and the
 * pending and typing states through the model's own roles, then paints avatar, name and typing
 * mark itself over the style's background.
 */
#include "app/groupchat/MucParticipantsModel.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "app/core/services/PeerText.h"
#include "app/widgets/PlainText.h"

namespace velto {

MucParticipantsModel::MucParticipantsModel(const GroupChatRoom& room, NameFor nameFor, QObject* parent)
    : QAbstractListModel(parent), mRoom(room), mNameFor(std::move(nameFor)) {}

// The list is flat: only the invisible root has rows, so a valid parent reports none.
int MucParticipantsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(mRoom.participants().size());
}

QVariant MucParticipantsModel::data(const QModelIndex& index, int role) const {
  // The participants are indexed unchecked below, so a row left over from a longer list has to
  // stop here.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const MucContactObject& p = mRoom.participants()[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole: {
      QString name = mNameFor ? mNameFor(p.userId) : QString();
      if (name.isEmpty()) {
        const qsizetype at = p.userId.indexOf(QLatin1Char('@'));
        name = at > 0 ? p.userId.left(at) : p.userId;
      }
      // A nickname is the occupant's own choice: one line, whole, no direction tricks.
      return PeerText::oneLine(name);
    }
    case Qt::ToolTipRole:
      return widgets::plainToolTip(p.pending ? tr("%1 (invited)").arg(PeerText::isolated(p.userId))
                                             : PeerText::oneLine(p.userId));
    case Qt::AccessibleTextRole:
      return p.pending ? tr("%1 (invited)").arg(PeerText::isolated(p.userId)) : PeerText::oneLine(p.userId);
    case UserIdRole: return p.userId;
    case PendingRole: return p.pending;
    // Passed as a plain int, which the delegate casts back to the enum.
    case TypingRole: return int(p.presenceChatState);
    default: return {};
  }
}

QVariant MucParticipantsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The room's list counts its people (an SMS chat's list has no title).
  if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
    return tr("%1 Participants").arg(rowCount());
  return {};
}

// Rows can be selected but take no drops; the invalid index, which stands for the empty area, does
// the reverse.
Qt::ItemFlags MucParticipantsModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsDropEnabled;
}

// Changes no data: the reset makes attached views ask for the count and rows again, and their
// selection is lost with it.
void MucParticipantsModel::reload() {
  beginResetModel();
  endResetModel();
}

void MucContactCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt(option);
  initStyleOption(&opt, index);
  const QString name = opt.text;
  // The style would otherwise draw the name too, under the one painted below; it is left with the
  // background and selection.
  opt.text.clear();
  QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
  const bool pending = index.data(MucParticipantsModel::PendingRole).toBool();
  const auto typing = static_cast<korvane::KORV_PRESENCE_CHAT_STATE>(index.data(MucParticipantsModel::TypingRole).toInt());
  const bool typingShown = typing == korvane::KORVCS_COMPOSING || typing == korvane::KORVCS_PAUSED;
  const QRect r = opt.rect;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // The avatar: a disc with the name's first letter.
  const QRectF avatar(r.x() + 4, r.y() + (r.height() - 16) / 2.0, 16, 16);
  // Dims the disc and its letter alike; full opacity returns before the name, which shows pending
  // by its grey instead.
  painter->setOpacity(pending ? 0.5 : 1.0);
  painter->setPen(Qt::NoPen);
  painter->setBrush(QColor(120, 150, 190));
  painter->drawEllipse(avatar);
  painter->setPen(Qt::white);
  QFont small = opt.font;
  small.setPointSizeF(small.pointSizeF() * 0.75);
  painter->setFont(small);
  // The first character whole, not half of a surrogate pair.
  const qsizetype first = name.size() > 1 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate() ? 2 : 1;
  painter->drawText(avatar, Qt::AlignCenter, name.left(first).toUpper());
  painter->setOpacity(1.0);
  // The name, plain text, cut at the tail.
  QFont font = opt.font;
  painter->setFont(font);
  const bool selected = opt.state & QStyle::State_Selected;
  QColor color = selected ? opt.palette.color(QPalette::HighlightedText) : opt.palette.color(QPalette::Text);
  if (pending) color = selected ? QColor(211, 211, 211) : QColor(128, 128, 128);
  painter->setPen(color);
  // In a row 200 wide starting at 0, the name gets 173 pixels, or 155 with the mark: it then ends
  // near 181, and the dots begin at about 183.
  int width = r.width() - 27;
  if (typingShown) width -= 18;
  const QRect text(r.x() + 26, r.y(), qMax(0, width), r.height());
  painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, painter->fontMetrics().elidedText(name, Qt::ElideRight, text.width()));
  if (typingShown) {
    // The typing mark: three dots, filled while composing, hollow while paused.
    const QPointF at(r.right() - 14, r.center().y());
    painter->setPen(QPen(color, 1));
    painter->setBrush(typing == korvane::KORVCS_COMPOSING ? QBrush(color) : QBrush(Qt::NoBrush));
    for (int i = 0; i < 3; ++i) painter->drawEllipse(at + QPointF(i * 4.0, 0), 1.5, 1.5);
  }
  painter->restore();
}

QSize MucContactCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(20);
  return size;
}

}  // namespace velto
