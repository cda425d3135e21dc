#pragma once

#include <QMainWindow>

namespace velto {

class Settings;

class RosterViewController;

// A window holding a roster view, its call-and-search field as the one item
// of the toolbar ("kRosterCallAndSearchToolbarItem"). Geometry kept under
// "RosterWindow Frame". Main thread.
class RosterWindowController : public QMainWindow {
  Q_OBJECT

 public:
  RosterWindowController(RosterViewController* view, Settings& settings, QWidget* parent = nullptr);

  RosterViewController* view() const { return mView; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  RosterViewController* mView;
  Settings& mSettings;
};

}  // namespace velto
