#pragma once

#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

#include "app/core/services/SettingKeys.h"
#include "app/mainwindow/FileDropTreeView.h"

class QMenu;

namespace velto {

class Settings;

class RosterCell;
class RosterModel;

// The outline of the roster: groups that open and close on a click (their
// state kept by name, so it survives a model reset, and saved under
// "kRosterOutlineview"), the selection drawn as a vertical gradient over
// each run of selected rows (in greys when the window is not active), the
// hover row's menu button, a context menu only on contacts, and the hover
// card's timing: the pointer rests on a contact for hovercard::kRestMs,
// then the card follows it from contact to contact until it leaves the
// outline. Files dropped from outside are taken as a copy, as the contact
// list takes them (FileDropTreeView). Main thread.
class RosterOutlineView : public FileDropTreeView {
  Q_OBJECT

 public:
  static constexpr const char* kAutosaveKey = keys::kRosterOutlineView;

  RosterOutlineView(RosterModel& model, RosterCell& cell, Settings& settings, QWidget* parent = nullptr);

  // Builds the contact menu for a chat id (the caller's; parented to the view).
  void setMenuFactory(std::function<QMenu*(const QString& chatId)> factory) { mMenuFactory = std::move(factory); }
  QMenu* openMenu() const { return mOpenMenu; }
  // The view's row of a contact (invalid when not shown).
  QRect contactRect(const QString& chatId, const QString& group = {}) const;
  // The selection colours: the base, top and bottom of the gradient.
  struct SelectionColors {
    QColor base, top, bottom;
  };
  static SelectionColors selectionColors(const QColor& base, bool active);
  bool isGroupCollapsed(const QString& name) const;

 signals:
  void hoverCardRequested(const QString& chatId, const QPoint& globalPos);
  void hoverCardHidden();
  void contactActivated(const QString& chatId);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void applyExpansion();
  void toggleGroup(const QModelIndex& index);
  void hideCard();
  void popUpMenu(const QString& chatId, const QPoint& globalPos, bool fromButton);
  bool onMenuButton(const QModelIndex& index, const QPoint& pos) const;

  RosterModel& mModel;
  RosterCell& mCell;
  Settings& mSettings;
  QSet<QString> mCollapsed;  // case-folded group names
  std::function<QMenu*(const QString&)> mMenuFactory;
  QPointer<QMenu> mOpenMenu;
  QPersistentModelIndex mPressedGroup;
  QTimer mRest;
  bool mCardArmed = false;  // the pointer rested: the card follows at once
  QPoint mLastPointer;
};

}  // namespace velto
