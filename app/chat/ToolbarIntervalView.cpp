/*
 * Builds the row of interval pop-up and day picker and resizes both together. The constructor ends
 * in setControlSize, while the pop-up is still empty, so its width stays free until a later call
 * finds titles to measure.
 */
#include "app/chat/ToolbarIntervalView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>

#include "app/widgets/Fonts.h"

namespace velto {

ToolbarIntervalView::ToolbarIntervalView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HistoryInterval"));
  mRow = new QHBoxLayout(this);
  mRow->setContentsMargins(0, 0, 0, 0);
  mRow->setSpacing(6);
  mPopUp = new QComboBox(this);
  mPopUp->setObjectName(QStringLiteral("historyIntervalBox"));
  mPopUp->setAccessibleName(tr("Date"));
  mPopUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  mDatePicker = new QDateEdit(this);
  mDatePicker->setObjectName(QStringLiteral("historyDayEdit"));
  mDatePicker->setAccessibleName(tr("Day"));
  mDatePicker->setCalendarPopup(true);
  mDatePicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  mDatePicker->hide();
  mRow->addWidget(mPopUp, 0, Qt::AlignTop);
  mRow->addWidget(mDatePicker, 0, Qt::AlignTop);
  setControlSize(ControlSize::Regular);
}

ToolbarIntervalView::ControlSize ToolbarIntervalView::controlSizeForIcons(const QSize& iconSize) {
  // Only the height counts: 23 gives Small, 24 gives Regular.
  return iconSize.height() < 24 ? ControlSize::Small : ControlSize::Regular;
}

void ToolbarIntervalView::setControlSize(ControlSize size) {
  // The pop-up's width is the one its titles need at the regular size.
  if (mControlSize == ControlSize::Regular && mPopUp->count() > 0) mPopUpWidth = mPopUp->sizeHint().width();
  // Changed only after the measurement above, which needs the old size: once the small font is
  // set, the hint would no longer be the regular width.
  mControlSize = size;
  const bool small = size == ControlSize::Small;
  const QFont font = small ? widgets::fonts::smallSystemFont() : widgets::fonts::systemFont(widgets::fonts::systemFontSize());
  // The pop-up keeps its width; its top and height go with the size.
  const int top = small ? kSmallTop : kRegularTop;
  const int height = small ? kSmallHeight : kRegularHeight;
  for (QWidget* control : {static_cast<QWidget*>(mPopUp), static_cast<QWidget*>(mDatePicker)}) {
    control->setFont(font);
    control->setFixedHeight(height);
  }
  // Zero means no titles have been measured yet; fixing that width would collapse the pop-up.
  if (mPopUpWidth > 0) mPopUp->setFixedWidth(mPopUpWidth);
  mRow->setContentsMargins(0, top, 0, 0);
  // The view's own height is the same for both sizes: small controls take 2 + 22 = 24 of the 26.
  setFixedHeight(kRegularHeight);
  updateGeometry();
}

}  // namespace velto
