#pragma once

#include <QPointer>
#include <QWidget>

class QAction;
class QComboBox;
class QDateEdit;
class QHBoxLayout;

namespace velto {

// The history toolbar's date interval: the interval pop-up and, for the
// intervals about a chosen day, the day picker beside it. Its size follows
// the toolbar's (regular or small): the pop-up's font and height change, its
// width stays. Main thread.
class ToolbarIntervalView : public QWidget {
  Q_OBJECT

 public:
  enum class ControlSize { Regular, Small };
  // The pop-up's offset from the top and height for each size.
  static constexpr int kRegularTop = 0;
  static constexpr int kRegularHeight = 26;
  static constexpr int kSmallTop = 2;
  static constexpr int kSmallHeight = 22;

  explicit ToolbarIntervalView(QWidget* parent = nullptr);

  QComboBox* popUpButton() const { return mPopUp; }
  QDateEdit* datePicker() const { return mDatePicker; }
  // The toolbar item that shows this view; not owned (the toolbar owns it).
  QAction* toolbarItem() const { return mToolbarItem; }
  void setToolbarItem(QAction* item) { mToolbarItem = item; }
  ControlSize controlSize() const { return mControlSize; }
  void setControlSize(ControlSize size);
  // The size that goes with a toolbar's icon size (small below 24 points).
  static ControlSize controlSizeForIcons(const QSize& iconSize);

 private:
  QComboBox* mPopUp = nullptr;
  QDateEdit* mDatePicker = nullptr;
  QHBoxLayout* mRow = nullptr;
  QPointer<QAction> mToolbarItem;
  ControlSize mControlSize = ControlSize::Regular;
  int mPopUpWidth = 0;
};

}  // namespace velto
