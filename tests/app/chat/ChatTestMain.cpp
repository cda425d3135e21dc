#include <unistd.h>

#include "app/chat/TranscriptScheme.h"
#include "tests/support/WindowTests.h"

// The transcripts' scheme is registered before the application exists. Under
// scripts/ci-env the tests run as root on Xvfb: WebEngine's sandbox refuses
// root and there is no GPU, so both are turned off here (the program's own
// start does the same only when asked to, see docs/app-chat-window.md).
int main(int argc, char** argv) {
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing");
  }
  // Qt Quick (under WebEngine's view) keeps no shader cache on disk: tests leave nothing behind.
  if (!qEnvironmentVariableIsSet("QT_DISABLE_SHADER_DISK_CACHE")) qputenv("QT_DISABLE_SHADER_DISK_CACHE", "1");
  velto::registerTranscriptScheme();
  return windowtests::run(argc, argv);
}
