#pragma once

#include <QMainWindow>

namespace velto {

class Settings;

class RosterView;

// A window holding a roster view, its call-and-search field as the one item
// of the toolbar ("kRosterCallAndSearchToolbarItem"). Geometry kept under
// "RosterWindow Frame". Main thread.
class RosterWindow : public QMainWindow {
  Q_OBJECT

 public:
  RosterWindow(RosterView* view, Settings& settings, QWidget* parent = nullptr);

  RosterView* view() const { return mView; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  RosterView* mView;
  Settings& mSettings;
};

}  // namespace velto
