#pragma once

#include <QIcon>
#include <QString>

class QImage;
class QWidget;

namespace velto {

struct VideoFrame;

// What every preferences pane answers. A pane is owned by the preferences
// window (PreferencesWindowController) and lives until the program quits.
// The name is the pane's English key: the window stores it, callers pass it
// ("Accounts"), and the toolbar shows its translation (paneTitle).
// Main thread only.
class PreferencePaneProtocol {
 public:
  virtual ~PreferencePaneProtocol() = default;

  // The pane's content, built on the first call; the window reparents it.
  virtual QWidget* paneView() = 0;
  virtual QString paneName() const = 0;
  virtual QString paneTitle() const = 0;
  virtual QIcon paneIcon() const = 0;
  // Empty means no tool tip.
  virtual QString paneToolTip() const = 0;
  virtual bool allowsHorizontalResizing() const { return false; }
  virtual bool allowsVerticalResizing() const { return false; }

  // Optional steps; the defaults do nothing.
  // After the pane is shown on a request that names a sub-pane.
  virtual void selectSubPane(int /*subPane*/) {}
  // After the pane became the window's content, and when the window is
  // brought forward without a pane name.
  virtual void postLoad() {}
  // False: another pane replaces this one; true: the window is closing.
  virtual void preUnload(bool /*final*/) {}
  // The Delete command while the window is active: true when the pane acted.
  virtual bool deleteSelection() { return false; }
  // Whether the Delete command is enabled on this pane.
  virtual bool validateDelete() const { return false; }
  // A local video frame while the window is on screen with this pane.
  virtual void renderFrame(const QImage& /*frame*/) {}
  // The same as the engine hands it (I420).
  virtual void renderVideoFrame(const VideoFrame& /*frame*/) {}
};

}  // namespace velto
