/*
 * Holds the recipients of an SMS chat as a sorted vector, offers them as list rows, and paints
 * each row. Adding, replacing and removing go through the vector and the model's change signals
 * together, so a view keeps its selection and scroll position. The cell does not touch the vector:
 * it reads name, number, country, price and picture back through the roles of data(), which builds
 * the row's text anew from the record at each call. What a record lacks is logged when it enters
 * the model, not while painting.
 */
#include "app/chat/SMSParticipantsModel.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>

#include "app/core/services/CLogger.h"
#include "app/widgets/PlainText.h"

namespace velto {

SMSParticipantsModel::SMSParticipantsModel(NameFor nameFor, AvatarFor avatarFor, QObject* parent)
    : QAbstractListModel(parent), mNameFor(std::move(nameFor)), mAvatarFor(std::move(avatarFor)) {}

SMSRecipientRowText SMSParticipantsModel::rowText(const SMSMucContactObject& recipient) const {
  return SMSRecipientRowText::of(recipient, mNameFor ? mNameFor(recipient.userId) : QString());
}

// The id is remembered only once a gap was found. A recipient that is complete now is therefore
// looked at again when it is next put, while one already logged stays silent even if it later
// lacks something else.
void SMSParticipantsModel::logGaps(const SMSMucContactObject& recipient) {
  if (mLogged.contains(recipient.userId.toLower())) return;
  const SMSRecipientRowText row = rowText(recipient);
  if (row.missing.isEmpty()) return;
  mLogged.insert(recipient.userId.toLower());
  for (const QString& line : row.missing) CLogger::Log(line);
}

void SMSParticipantsModel::setRecipients(std::vector<SMSMucContactObject> recipients) {
  // The comparator must stay the one putRecipient searches with, since its binary search needs
  // this order. Records with the same id are not merged here, and rowOf finds the first of them.
  std::stable_sort(recipients.begin(), recipients.end(), &SMSMucContactObject::sortSMSParticipants);
  beginResetModel();
  mRecipients = std::move(recipients);
  endResetModel();
  for (const SMSMucContactObject& r : mRecipients) logGaps(r);
}

int SMSParticipantsModel::rowOf(const QString& userId) const {
  for (size_t i = 0; i < mRecipients.size(); ++i)
    if (mRecipients[i].userId.compare(userId, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

void SMSParticipantsModel::putRecipient(const SMSMucContactObject& recipient) {
  if (const int row = rowOf(recipient.userId); row >= 0) {
    // The order is by id alone, so the row stays where it is.
    mRecipients[size_t(row)] = recipient;
    emit dataChanged(index(row), index(row));
  } else {
    // The first row that sorts after the new one: with ids a and c listed, b gets place 1 and c
    // moves down. The vector must not change between this search and the insert, or the iterator
    // is stale.
    const auto at = std::upper_bound(mRecipients.begin(), mRecipients.end(), recipient,
                                     &SMSMucContactObject::sortSMSParticipants);
    const int place = int(at - mRecipients.begin());
    beginInsertRows({}, place, place);
    mRecipients.insert(at, recipient);
    endInsertRows();
  }
  logGaps(recipient);
}

bool SMSParticipantsModel::removeRecipient(const QString& userId) {
  // An unknown id leaves before any signal is sent, so views see no removal that did not happen.
  const int row = rowOf(userId);
  if (row < 0) return false;
  beginRemoveRows({}, row, row);
  mRecipients.erase(mRecipients.begin() + row);
  endRemoveRows();
  return true;
}

int SMSParticipantsModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a row of this flat list, and a row has no children.
  return parent.isValid() ? 0 : int(mRecipients.size());
}

QVariant SMSParticipantsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const SMSMucContactObject& r = mRecipients[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole: return rowText(r).name;
    case Qt::ToolTipRole: return widgets::plainToolTip(r.userId);
    case Qt::AccessibleTextRole: {
      const SMSRecipientRowText row = rowText(r);
      return QStringList({row.name, row.number, row.country, row.price}).join(QStringLiteral(", "));
    }
    case UserIdRole: return r.userId;
    case NumberRole: return rowText(r).number;
    case CountryRole: return rowText(r).country;
    case PriceRole: return rowText(r).price;
    case StandaloneRole: return r.standaloneNumber;
    // Without a picture source the image is null, which makes the cell paint its own disc.
    case AvatarRole: return mAvatarFor ? mAvatarFor(r.userId) : QImage();
    default: return {};
  }
}

QVariant SMSParticipantsModel::headerData(int, Qt::Orientation, int) const { return {}; }

Qt::ItemFlags SMSParticipantsModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

namespace {

// A handset outline, the row's mark before the number.
void paintSmsMobileMark(QPainter* painter, const QRectF& r, const QColor& color) {
  painter->save();
  painter->setPen(QPen(color, 1.2));
  painter->setBrush(Qt::NoBrush);
  // In the 12 by 12 square the cell passes, the outline is 7 wide and 11 high, and the line near
  // its foot 3 long.
  painter->drawRoundedRect(QRectF(r.x() + 2.5, r.y() + 0.5, r.width() - 5, r.height() - 1), 1.5, 1.5);
  painter->drawLine(QPointF(r.x() + 4.5, r.bottom() - 3), QPointF(r.right() - 4.5, r.bottom() - 3));
  painter->restore();
}

// The picture a recipient without one gets: a disc with the initial.
void paintSmsDefaultAvatar(QPainter* painter, const QRectF& r, const QString& name, bool standalone) {
  painter->save();
  painter->setPen(Qt::NoPen);
  painter->setBrush(standalone ? QColor(130, 150, 120) : QColor(120, 150, 190));
  painter->drawEllipse(r);
  painter->setPen(Qt::white);
  QFont font = painter->font();
  font.setBold(true);
  font.setPixelSize(22);
  painter->setFont(font);
  // A typed number shows "#". A contact with an empty name gets a disc without a letter.
  painter->drawText(r, Qt::AlignCenter, standalone ? QStringLiteral("#") : name.left(1).toUpper());
  painter->restore();
}

}  // namespace

void SMSMucContactCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // The style is left to draw only the background and selection. With text or icon still set it
  // would draw them under the lines painted below.
  opt.text.clear();
  opt.icon = QIcon();
  // The item is 64 pixels high with its gap; cutting it to 62 keeps the selection colour out of
  // the gap.
  opt.rect.setHeight(kRowHeight);
  QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

  const QRect r = opt.rect;
  const QString name = index.data(Qt::DisplayRole).toString();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // 7 pixels above and 7 below the 48-pixel picture fill the 62. It ends at 52, and the text
  // starts at 55.
  const QRectF avatar(r.x() + 4, r.y() + 7, 48, 48);
  const QImage picture = index.data(SMSParticipantsModel::AvatarRole).value<QImage>();
  if (!picture.isNull())
    painter->drawImage(avatar, picture);
  else
    paintSmsDefaultAvatar(painter, avatar, name, index.data(SMSParticipantsModel::StandaloneRole).toBool());

  const bool selected = opt.state & QStyle::State_Selected;
  const QColor color = selected ? opt.palette.color(QPalette::HighlightedText) : opt.palette.color(QPalette::Text);
  painter->setPen(color);
  QFont regular = opt.font;
  // A font set in pixels reports a point size of -1 and keeps its size.
  if (regular.pointSizeF() > 0) regular.setPointSizeF(regular.pointSizeF() * 0.9);
  QFont bold = regular;
  bold.setBold(true);
  const int left = r.x() + 55;
  // A cell at 0 that is 200 wide has its right edge at 199, which leaves 142 for the text.
  const int width = std::max(0, r.right() - left - 2);
  auto line = [&](const QFont& font, int x, int y, int w, const QString& text) {
    painter->setFont(font);
    const QFontMetrics metrics(font);
    painter->drawText(QRect(x, y, std::max(0, w), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(text, Qt::ElideRight, std::max(0, w)));
    return metrics.height();
  };
  int y = r.y() + 2;
  // An empty name takes no line, so the others move up.
  if (!name.isEmpty()) y += line(bold, left, y, width, name);
  y += 1;
  const int numberHeight = QFontMetrics(regular).height();
  paintSmsMobileMark(painter, QRectF(left, y + (numberHeight - 12) / 2.0, 12, 12), color);
  y += line(regular, left + 15, y, width - 15, index.data(SMSParticipantsModel::NumberRole).toString());
  y += line(bold, left, y, width, index.data(SMSParticipantsModel::CountryRole).toString());
  line(regular, left, y, width, index.data(SMSParticipantsModel::PriceRole).toString());

  // The gap below the row.
  painter->fillRect(QRect(r.x(), r.y() + kRowHeight, r.width(), kGap), opt.palette.color(QPalette::Base));
  painter->restore();
}

QSize SMSMucContactCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The lines are cut to the list's width, so the list never scrolls sideways.
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  return QSize(std::min(size.width(), 90), kRowHeight + kGap);
}

}  // namespace velto
