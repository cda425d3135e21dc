#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "app/prefs/PrefsContext.h"

class QAction;
class QToolBar;

namespace velto {

class CallsPrefsViewController;

// The painted pictures "ToolbarSectionAudio" and "ToolbarSectionVideo".
void registerToolbarSectionArtwork();

// The second, toolbar form of the preferences window: eight sections, of
// which only "Calls" shows content (the Calls pane); the others write their
// action's name to the log. No command of the application opens it. One
// shared instance while it is open; closing it uploads the Calls pane's
// settings through the pane's rule (only groups downloaded and changed), then
// the window goes (deleted later) with its pane. Main thread only.
class VXPreferencesWindowController : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kToolbarIdentifier = "kPreferencesWindowToolbar";
  static QStringList sectionIdentifiers();

  // The shared window, made on first use with `context` (later calls ignore it).
  static VXPreferencesWindowController* sharedInstance(const PrefsContext& context);
  static VXPreferencesWindowController* existingInstance();
  static void dispose();

  explicit VXPreferencesWindowController(PrefsContext context, QWidget* parent = nullptr);
  ~VXPreferencesWindowController() override;

  QToolBar* toolbar() const { return mToolbar; }
  QAction* sectionAction(const QString& identifier) const;
  CallsPrefsViewController* callsPane() const { return mCallsPane.get(); }
  QWidget* currentView() const { return mCurrentView; }

  // "Calls" only while logged in; the rest always. Call at login and logout.
  void validateToolbarItems();

  void switchToGeneral();
  void switchToAccounts();
  void switchToAudio();
  void switchToVideo();
  void switchToStatus();
  void switchToChat();
  void switchToSounds();
  void switchToCalls();
  void switchToTransfers();
  void switchToAdvanced();

 signals:
  void closing();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void setupToolbar();
  void setCurrentView(QWidget* view);

  PrefsContext mContext;
  QToolBar* mToolbar = nullptr;
  QWidget* mCurrentView = nullptr;  // not owned
  std::unique_ptr<CallsPrefsViewController> mCallsPane;
};

}  // namespace velto
