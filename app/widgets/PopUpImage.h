#pragma once

#include <QIcon>
#include <QPointer>
#include <QToolButton>

class QMenu;

namespace velto {

// An icon button with an optional pop-up arrow beside it and a menu of
// items, one of them selected. By default a click anywhere (or Space, Up or
// Down with the focus on it) pops the menu up below the button, and the item
// chosen becomes the selected one. With showsMenuWhenIconClicked off, a click
// on the icon (or Space) performs the selected item directly and only the
// arrow opens the menu. It can follow the selected item's icon and check
// mark. The chat window's emoticon button is one. The button owns its menu.
// Main thread only.
class PopUpImage : public QToolButton {
  Q_OBJECT

 public:
  enum ControlSize { Regular = 0, Small = 1, Mini = 2 };

  explicit PopUpImage(const QIcon& icon, bool withArrow = false, QWidget* parent = nullptr);
  ~PopUpImage() override;

  // Adds an item (creating the menu on first use); the first item added is
  // selected. The caller connects the item's triggered signal.
  QAction* addItem(const QString& title, const QIcon& image = {}, const QVariant& representedObject = {});
  void addSeparator();
  // Takes ownership; selects its first item. Null removes the menu.
  void setPopUpMenu(QMenu* menu);
  QMenu* popUpMenu() const { return mMenu; }

  void setSelectedItem(QAction* item);
  QAction* selectedItem() const { return mSelected; }
  QString titleOfSelectedItem() const;
  int indexOfSelectedItem() const;

  void setButtonIcon(const QIcon& icon);
  QIcon buttonIcon() const { return mIcon; }
  void setHasArrow(bool arrow);
  bool hasArrow() const { return mArrow; }

  void setCanGetKeyboardFocus(bool can);
  void setShowsMenuWhenIconClicked(bool shows) { mShowsMenuWhenIconClicked = shows; }
  bool showsMenuWhenIconClicked() const { return mShowsMenuWhenIconClicked; }
  void setShowsSelectedItem(bool shows);
  void setDisplaysIconOfSelectedItem(bool displays) { mDisplaysIconOfSelectedItem = displays; }

  // Icon side 32, 24 or 16; the button fits the icon and arrow.
  void setControlSize(int size);
  int iconSide() const { return mIconSide; }
  // The toolbar slot the button sits in at its control size.
  static QSize toolbarItemSize(int controlSize);
  static int arrowWidth();

  // Where the menu pops up, in global coordinates: just below the button's
  // left edge.
  QPoint menuPosition() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  QSize sizeHint() const override;

 private:
  void popUp();
  bool performSelected();
  bool inIconPart(const QPoint& pos) const;
  void resizeToFit();

  QIcon mIcon;
  bool mArrow = false;
  int mIconSide = 32;
  QPointer<QMenu> mMenu;
  QPointer<QAction> mSelected;
  bool mShowsMenuWhenIconClicked = true;
  bool mShowsSelectedItem = false;
  bool mDisplaysIconOfSelectedItem = false;
};

}  // namespace velto
