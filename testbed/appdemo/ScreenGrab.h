#pragma once

#include <memory>
#include <string>

class QGuiApplication;

namespace testbed {

// Pictures of the whole X screen the demo runs on (ci-env's Xvfb), whatever
// program's windows are on it. Made on the main thread, before other threads
// start.
class ScreenGrab {
 public:
  ScreenGrab();
  ~ScreenGrab();
  ScreenGrab(const ScreenGrab&) = delete;
  ScreenGrab& operator=(const ScreenGrab&) = delete;

  bool usable() const;
  // Saves a PNG; false when there is no screen or the file cannot be written.
  bool save(const std::string& path);
  // Whether the screen shows more than one colour: a mapped window has been
  // drawn on it (Xvfb's bare screen is one colour).
  bool showsAnything();

 private:
  int mArgc = 1;
  char mName[16] = "velto-app-demo";
  char* mArgv[2] = {mName, nullptr};
  std::unique_ptr<QGuiApplication> mApp;
};

}  // namespace testbed
