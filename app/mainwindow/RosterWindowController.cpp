/*
 * Hosts a roster view in a main window: the constructor moves the view's call field into a fixed
 * toolbar, makes the view the central widget and restores the stored frame, and each hide event
 * writes the frame back under the same key.
 */
#include "app/mainwindow/RosterWindowController.h"

#include <QLineEdit>
#include <QToolBar>

#include "app/core/services/SettingKeys.h"
#include "app/mainwindow/RosterViewController.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {
constexpr const char* kRosterWindowFrameKey = keys::kRosterWindowFrame;
}

RosterWindowController::RosterWindowController(RosterViewController* view, Settings& settings, QWidget* parent)
    : QMainWindow(parent), mView(view), mSettings(settings) {
  setObjectName(QStringLiteral("rosterWindow"));
  setWindowTitle(tr("Roster"));
  auto* toolbar = new QToolBar(this);
  toolbar->setObjectName(QStringLiteral("kToolbarMainIdentifier"));
  toolbar->setMovable(false);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  QLineEdit* field = mView->callField();
  field->setMinimumSize(20, 22);
  field->setMaximumSize(3000, 22);
  // The toolbar takes the field over as its child, so it leaves the view's layout.
  QAction* item = toolbar->addWidget(field);
  item->setObjectName(QStringLiteral("kRosterCallAndSearchToolbarItem"));
  item->setText(tr("Call and Search"));
  item->setToolTip(tr("Call and Search"));
  addToolBar(toolbar);
  mView->setParent(this);
  setCentralWidget(mView);
  resize(300, 500);
  // Read after the default resize: a stored frame wins, an empty one leaves 300 by 500.
  const QByteArray saved = mSettings.frame(kRosterWindowFrameKey);
  if (!saved.isEmpty()) restoreGeometry(saved);
}

void RosterWindowController::hideEvent(QHideEvent* event) {
  mSettings.setFrame(kRosterWindowFrameKey, saveGeometry());
  QMainWindow::hideEvent(event);
}

}  // namespace velto
