#pragma once

#include <QWidget>

class QLabel;

namespace velto {

class MainWindowController;

// The Home view: the user's own card and the account's boxes. Main thread.
class HomeView : public QWidget {
  Q_OBJECT

 public:
  HomeView(MainWindowController& window, QWidget* parent = nullptr);

  QLabel* nameLabel() const { return mName; }
  void setupMyInfo();

 private:
  MainWindowController& mWindow;
  QLabel* mName = nullptr;
};

}  // namespace velto
