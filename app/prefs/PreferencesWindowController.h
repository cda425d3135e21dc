#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <memory>
#include <vector>

#include "app/core/services/SettingKeys.h"
#include "app/prefs/PrefsContext.h"

class QAction;
class QActionGroup;
class QStackedWidget;
class QToolBar;

namespace velto {

class PreferencePaneProtocol;
struct VideoFrame;

// The preferences window: a toolbar with one button per installed pane over
// the panes' stack. Made on the first request to show preferences and kept
// until the program quits (closing hides it; logging out leaves it). It owns
// its panes. The window's size follows the pane on show (the panes do not
// resize); its place and the last pane (by English key) are remembered.
// Main thread only.
class PreferencesWindowController : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kLastPaneKey = keys::kPreferencesWindowLastPane;
  static constexpr const char* kFrameKey = keys::kPreferencesWindowFrame;
  // The pane that needs a login: its button is disabled and it is never
  // restored while logged out.
  static constexpr const char* kCallsPane = "Calls";
  static constexpr const char* kGeneralPane = "General";

  explicit PreferencesWindowController(PrefsContext context, QWidget* parent = nullptr);
  ~PreferencesWindowController() override;

  // Adds a pane after those installed; a null pane or a name already taken
  // is ignored. Panes are installed before the window is first shown.
  void installPane(std::unique_ptr<PreferencePaneProtocol> pane);
  // Shows the window; with a name, on that pane (then its sub-pane). A name
  // that is not installed brings the window forward on the pane on show.
  void showPreferencesWindow(const QString& name = QString(), int subPane = 0);
  // Makes the pane the window's content; false for a name not installed,
  // or the Calls pane while logged out.
  bool loadPreferencePaneNamed(const QString& name);

  QStringList loadedPanes() const { return mOrder; }
  QStringList panesOrder() const { return mOrder; }
  // Keeps the names of the array that name an installed pane, in its order.
  void setPanesOrder(const QStringList& order);
  PreferencePaneProtocol* pane(const QString& name) const;
  // The English key of the pane on show; empty before one is shown.
  QString currentPaneName() const { return mCurrent; }
  QAction* paneAction(const QString& name) const { return mActions.value(name); }
  QAction* deleteAction() const { return mDelete; }
  QToolBar* toolbar() const { return mToolbar; }

  // The client status changed (login, logout): the Calls button follows;
  // a Calls pane on show at logout gives way to General.
  void clientStatusChanged();
  // Hands a local video frame to the pane on show, while the window is visible.
  void renderLocalFrame(const QImage& frame);
  // The engine's own local frame (the shell's frame path from the engine).
  void renderLocalVideoFrame(const velto::VideoFrame& frame);

 signals:
  // The window closed: panes that keep settings on the server upload them
  // ("VXPrefsNeedServerSync").
  void prefsNeedServerSync();
  // "customStatusChangedNotification": the custom statuses were stored anew
  // (the main window's status menu and the tray read "customStatus").
  void customStatusChangedNotification();
  // "accountsChangedNotification": the Accounts pane stored a new list (the
  // main window's account menu reads "accounts").
  void accountsChangedNotification();
  // "soundEmoticonsChangedNotification": the Sounds pane stored a sound
  // emoticon ("soundEmoticon1" .. 7); the main window retitles its buttons.
  void soundEmoticonsChangedNotification();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void buildWindow();
  void rebuildToolbar();
  bool loadPane(const QString& name, bool display);
  bool paneAvailable(const QString& name) const;
  void fitToPane(QWidget* view);

  PrefsContext mContext;
  std::vector<std::unique_ptr<PreferencePaneProtocol>> mPanes;
  QHash<QString, PreferencePaneProtocol*> mByName;
  QHash<QString, QSize> mPaneSizes;
  QStringList mOrder;
  QString mCurrent;
  bool mBuilt = false;
  QToolBar* mToolbar = nullptr;
  QActionGroup* mGroup = nullptr;
  QHash<QString, QAction*> mActions;
  QStackedWidget* mStack = nullptr;
  QWidget* mEmpty = nullptr;
  QAction* mDelete = nullptr;
};

}  // namespace velto
