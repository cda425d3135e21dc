/*
 * Builds the chat window's row of actions from one static table, paints their icons in code, and
 * turns clicks into signals. The constructor walks the table once, creating an action per row,
 * storing it under its enum value and wiring it to `triggered`. The emoticon row instead gets a
 * menu of faces and a custom widget, and its choices leave through `emoticonChosen`. Afterwards
 * validate() is what switches items on and off from the facts it is handed, reaching the actions
 * by the same enum index.
 */
#include "app/chat/ChatWindowToolbar.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

#include "app/chat/EmoticonList.h"
#include "app/widgets/PlainText.h"
#include "app/widgets/PopUpImage.h"

namespace velto {

namespace {

// One row per item. The label and tip hold untranslated source text, because a constexpr table
// cannot call tr(); the constructor translates them when it builds the actions.
struct ChatToolbarItemText {
  ChatToolbarItem item;
  const char* objectName;
  const char* label;
  const char* tip;
};

// The items in the order they stand in the bar.
constexpr ChatToolbarItemText kChatToolbarItems[] = {
    {ChatToolbarItem::Profile, "ProfileToolbarItem", QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Profile"),
     QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Show a profile window for the selected person")},
    {ChatToolbarItem::Call, "CallToolbarItem", QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Call"),
     QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Call the selected person")},
    {ChatToolbarItem::VideoCall, "videoCallToolbarItem", QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Video Call"),
     QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Video Call the selected person")},
    {ChatToolbarItem::SendFile, "SendFileToolbarItem", QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Send File"),
     QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Send a file to the selected person")},
    {ChatToolbarItem::Emoticon, "EmoticonToolbarItem", QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Emoticon"),
     QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Insert an emoticon into outgoing message")},
    {ChatToolbarItem::History, "ShowHistoryToolbarItem", QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "History"),
     QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Show the chat history window")},
    {ChatToolbarItem::GroupChat, "StartMultiChatToolbarItem", QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Group Chat"),
     QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Start a new group chat")},
    {ChatToolbarItem::Print, "PrintToolbarItem", QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Print"),
     QT_TRANSLATE_NOOP("velto::ChatWindowToolbar", "Print the chat messages for this window")},
};

// Head and shoulders around `at`, in the painter's current pen and brush. With at = (16, 17) and
// scale 1 the head spans y 8 to 16, the shoulders peak at y 18.5 (the curve stays below its
// control points at 16) and the base lies at 26.
void chatToolbarPerson(QPainter& p, const QPointF& at, qreal scale) {
  p.drawEllipse(QRectF(at.x() - 4 * scale, at.y() - 9 * scale, 8 * scale, 8 * scale));
  QPainterPath body;
  body.moveTo(at.x() - 8 * scale, at.y() + 9 * scale);
  body.cubicTo(at.x() - 8 * scale, at.y() - 1 * scale, at.x() + 8 * scale, at.y() - 1 * scale, at.x() + 8 * scale,
               at.y() + 9 * scale);
  body.closeSubpath();
  p.drawPath(body);
}

// The outline is given in fractions of `r`, so it stretches with the rectangle. It ends on its
// starting point: for (4, 4, 24, 24) both are (8.32, 5.92).
void chatToolbarHandset(QPainter& p, const QRectF& r) {
  QPainterPath path;
  path.moveTo(r.left() + r.width() * 0.18, r.top() + r.height() * 0.08);
  path.lineTo(r.left() + r.width() * 0.38, r.top() + r.height() * 0.30);
  path.quadTo(r.left() + r.width() * 0.30, r.top() + r.height() * 0.45, r.left() + r.width() * 0.55,
              r.top() + r.height() * 0.70);
  path.lineTo(r.left() + r.width() * 0.70, r.top() + r.height() * 0.62);
  path.lineTo(r.left() + r.width() * 0.92, r.top() + r.height() * 0.84);
  path.quadTo(r.left() + r.width() * 0.70, r.bottom(), r.left() + r.width() * 0.40, r.top() + r.height() * 0.62);
  path.quadTo(r.left() + r.width() * 0.05, r.top() + r.height() * 0.30, r.left() + r.width() * 0.18,
              r.top() + r.height() * 0.08);
  p.drawPath(path);
}

}  // namespace

// Paints at twice the drawing size: the pixmap is 64 pixels wide, but after scale(2, 2) the
// coordinates below run from 0 to 32. Pen and brush carry over from one drawing call to the next,
// so each case sets what differs from the no-pen, ink-brush start.
QIcon ChatWindowToolbar::itemIcon(ChatToolbarItem item) {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(2, 2);
  const QColor ink(60, 72, 92);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  using I = ChatToolbarItem;
  switch (item) {
    case I::Profile:
      p.setBrush(QColor(70, 110, 170));
      p.drawRoundedRect(QRectF(3, 4, 26, 24), 4, 4);
      p.setBrush(Qt::white);
      chatToolbarPerson(p, QPointF(16, 17), 1.0);
      break;
    case I::Call:
      p.setBrush(QColor(50, 150, 80));
      chatToolbarHandset(p, QRectF(4, 4, 24, 24));
      break;
    case I::VideoCall:
      p.setBrush(QColor(40, 130, 140));
      p.drawRoundedRect(QRectF(2, 9, 19, 14), 3, 3);
      p.drawPolygon(QPolygonF({QPointF(22, 16), QPointF(30, 10), QPointF(30, 22)}));
      break;
    case I::SendFile: {
      p.setBrush(QColor(235, 235, 240));
      p.setPen(QPen(ink, 1.5));
      QPainterPath page;
      page.moveTo(7, 3);
      page.lineTo(19, 3);
      page.lineTo(25, 9);
      page.lineTo(25, 29);
      page.lineTo(7, 29);
      page.closeSubpath();
      p.drawPath(page);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(200, 120, 30));
      p.drawPolygon(QPolygonF({QPointF(16, 10), QPointF(22, 17), QPointF(18, 17), QPointF(18, 24), QPointF(14, 24),
                               QPointF(14, 17), QPointF(10, 17)}));
      break;
    }
    case I::Emoticon:
      p.setBrush(QColor(245, 200, 40));
      p.setPen(QPen(QColor(170, 120, 20), 1.2));
      p.drawEllipse(QRectF(4, 4, 24, 24));
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawEllipse(QRectF(10.5, 11, 3, 4));
      p.drawEllipse(QRectF(18.5, 11, 3, 4));
      p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Qt takes arc angles in sixteenths of a degree, counterclockwise from three o'clock. From
      // 200 degrees over 140 to 340 is the lower part of the ellipse, hence a smile.
      p.drawArc(QRectF(9, 11, 14, 11), 200 * 16, 140 * 16);
      break;
    case I::History:
      p.setBrush(QColor(240, 240, 245));
      p.setPen(QPen(QColor(110, 90, 150), 2));
      p.drawEllipse(QRectF(4, 4, 24, 24));
      p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(16, 16), QPointF(16, 9));
      p.drawLine(QPointF(16, 16), QPointF(21, 19));
      break;
    case I::GroupChat:
      p.setBrush(QColor(150, 70, 110));
      chatToolbarPerson(p, QPointF(10, 17), 0.75);
      chatToolbarPerson(p, QPointF(22, 17), 0.75);
      // The front figure comes last so that it covers the inner edges of the two behind it.
      p.setBrush(QColor(190, 90, 140));
      chatToolbarPerson(p, QPointF(16, 20), 0.85);
      break;
    case I::Print:
      p.setBrush(QColor(90, 90, 95));
      p.drawRoundedRect(QRectF(3, 12, 26, 11), 2, 2);
      p.setBrush(Qt::white);
      p.setPen(QPen(ink, 1.2));
      p.drawRect(QRectF(9, 4, 14, 8));
      p.drawRect(QRectF(9, 19, 14, 9));
      break;
  }
  return QIcon(pixmap);
}

ChatWindowToolbar::ChatWindowToolbar(const EmoticonList& emoticons, QWidget* parent) : QToolBar(tr("Chat Toolbar"), parent) {
  setObjectName(QStringLiteral("ChatWindowToolbar2"));
  setAccessibleName(tr("Chat Toolbar"));
  setMovable(false);
  setFloatable(false);
  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  setIconSize(QSize(28, 28));
  // Keeps a right click from being passed on to the parent; in a QMainWindow that would bring up
  // the menu that can hide toolbars.
  setContextMenuPolicy(Qt::PreventContextMenu);
  for (const ChatToolbarItemText& i : kChatToolbarItems) {
    if (i.item == ChatToolbarItem::History) {
      // History, Group Chat and Print stand at the far end.
      auto* spacer = new QWidget(this);
      // The expanding width takes up all spare room, which pushes the items added after it to the
      // far end.
      spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      addWidget(spacer);
    }
    // The emoticon item carries its pop-up button; the others are plain items.
    QAction* action = i.item == ChatToolbarItem::Emoticon ? new QWidgetAction(this) : new QAction(this);
    action->setIcon(itemIcon(i.item));
    action->setText(tr(i.label));
    action->setObjectName(QString::fromLatin1(i.objectName));
    action->setToolTip(tr(i.tip));
    action->setStatusTip(tr(i.tip));
    // Indexed by enum value, not by position in the table, so rows can be reordered without
    // upsetting itemAction() or validate().
    mActions[size_t(i.item)] = action;
    if (i.item == ChatToolbarItem::Emoticon) {
      // The menu has to exist before makeEmoticonItem() runs below, since that hands it to the
      // pop-up button.
      mEmoticonMenu = new QMenu(tr("Emoticon"), this);
      mEmoticonMenu->setAccessibleName(tr("Emoticons"));
      for (const EmoticonObject& e : emoticons.pickerEntries()) {
        const QImage face = EmoticonList::picture(e.token, EmoticonList::kPictureSize, devicePixelRatioF());
        // An entry needs both a face to show and a first code to emit.
        if (face.isNull() || e.codes.isEmpty()) continue;
        // QMenu shows what follows the tab in its shortcut column, so the code lines up at the
        // right. Escaping keeps an ampersand in a name or code from being read as a mnemonic.
        QAction* entry = mEmoticonMenu->addAction(QIcon(QPixmap::fromImage(face)),
                                                  widgets::escapeMnemonics(e.name + QLatin1Char('\t') + e.codes.first()));
        entry->setData(e.codes.first());
        const QString code = e.codes.first();
        connect(entry, &QAction::triggered, this, [this, code] { emit emoticonChosen(code); });
      }
      action->setMenu(mEmoticonMenu);
      // The default widget must be set before addAction(): the toolbar asks for the action's
      // widget at that moment and would otherwise make an ordinary button.
      static_cast<QWidgetAction*>(action)->setDefaultWidget(makeEmoticonItem(tr(i.label), tr(i.tip)));
    } else {
      const ChatToolbarItem item = i.item;
      connect(action, &QAction::triggered, this, [this, item] { emit triggered(item); });
    }
    addAction(action);
    // The cast gives null for the emoticon slot, which is a plain QWidget; makeEmoticonItem() sets
    // the accessible texts there.
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action))) {
      button->setAccessibleName(tr(i.label));
      button->setAccessibleDescription(tr(i.tip));
    }
  }
  // The emoticon label on the same line as the other items' labels.
  if (QToolButton* plain = itemButton(ChatToolbarItem::Profile)) {
    QWidget* slot = widgetForAction(itemAction(ChatToolbarItem::Emoticon));
    slot->setFixedHeight(std::max(plain->sizeHint().height(), slot->sizeHint().height()));
    // What a plain button's height has left beyond icon and text is taken as split evenly above
    // and below. With a hint of 56, an icon of 28 and text of 16, spare is 12 and the bottom
    // margin 12 / 2 - 1 = 5. A tight style could make it negative, so it stops at 0.
    const int spare = plain->sizeHint().height() - plain->iconSize().height() - plain->fontMetrics().height();
    slot->layout()->setContentsMargins(0, 0, 0, std::max(0, spare / 2 - 1));
  }
}

// Called once from the constructor. The stretch between button and label pins the label to the
// bottom, where the constructor's bottom margin then lifts it into line.
QWidget* ChatWindowToolbar::makeEmoticonItem(const QString& label, const QString& tip) {
  // The pop-up button in its toolbar slot, with the item's label under it
  // as the other items have theirs.
  auto* slot = new QWidget(this);
  slot->setObjectName(QStringLiteral("emoticonToolbarSlot"));
  slot->setAccessibleName(label);
  auto* column = new QVBoxLayout(slot);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  mEmoticonButton = new PopUpImage(itemIcon(ChatToolbarItem::Emoticon), true, slot);
  mEmoticonButton->setObjectName(QStringLiteral("emoticonPopUpImage"));
  mEmoticonButton->setControlSize(PopUpImage::Regular);
  mEmoticonButton->setAccessibleName(label);
  mEmoticonButton->setAccessibleDescription(tip);
  mEmoticonButton->setToolTip(tip);
  mEmoticonButton->setPopUpMenu(mEmoticonMenu);
  auto* text = new QLabel(label, slot);
  text->setTextFormat(Qt::PlainText);
  text->setAlignment(Qt::AlignHCenter);
  // The label is the button's: it names it and a click on it opens the menu.
  text->setBuddy(mEmoticonButton);
  text->installEventFilter(this);
  mEmoticonLabel = text;
  // The wider of button and label decides, with 4 pixels to spare for the label: a 60-pixel text
  // over a 40-pixel button gives 64.
  const int width = std::max(PopUpImage::toolbarItemSize(PopUpImage::Regular).width(),
                             text->sizeHint().width() + 4);
  slot->setFixedWidth(width);
  column->addWidget(mEmoticonButton, 0, Qt::AlignHCenter);
  column->addStretch(1);
  column->addWidget(text, 0, Qt::AlignHCenter);
  return slot;
}

// Sees the label's events through the filter installed in makeEmoticonItem(). A left press while
// the button is enabled focuses the button, opens the menu at the button's own position and is
// consumed; other events go on to QToolBar.
bool ChatWindowToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mEmoticonLabel && event->type() == QEvent::MouseButtonPress && mEmoticonButton->isEnabled()) {
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::LeftButton) {
      mEmoticonButton->setFocus(Qt::MouseFocusReason);
      mEmoticonMenu->popup(mEmoticonButton->menuPosition());
      return true;
    }
  }
  return QToolBar::eventFilter(watched, event);
}

// The emoticon item is answered from the member because its toolbar widget is the slot around the
// button, and casting that would give null.
QToolButton* ChatWindowToolbar::itemButton(ChatToolbarItem item) const {
  if (item == ChatToolbarItem::Emoticon) return mEmoticonButton;
  return qobject_cast<QToolButton*>(widgetForAction(itemAction(item)));
}

void ChatWindowToolbar::validate(const ChatToolbarFacts& facts) {
  for (size_t i = 0; i < mActions.size(); ++i) {
    if (mActions[i]) mActions[i]->setEnabled(validateChatToolbarItem(ChatToolbarItem(i), facts));
  }
  // Replaces the result the loop gave this item: an empty menu would leave nothing to pick.
  // QWidgetAction passes the enabled state to its default widget, and so to the button inside,
  // which is what eventFilter() tests.
  itemAction(ChatToolbarItem::Emoticon)->setEnabled(facts.hasConversation && mEmoticonMenu && !mEmoticonMenu->isEmpty());
}

}  // namespace velto
