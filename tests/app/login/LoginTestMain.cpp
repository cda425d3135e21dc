#include <unistd.h>

// Programs that link the chat windows (through the shell) make their
// transcript scheme known; the others have no WebEngine to set up.
#if __has_include(<QWebEngineUrlRequestInterceptor>)
#define VELTO_TEST_TRANSCRIPTS 1
#include "app/chat/TranscriptScheme.h"
#endif
#include "tests/support/WindowTests.h"

int main(int argc, char** argv) {
  // The session opens chat windows: their transcripts' scheme is made known
  // before the application, and WebEngine runs as root under ci-env's Xvfb
  // only without its sandbox and GPU.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing");
  }
  // Linking WebEngine makes Qt open a shared GL context at start, whose Mesa
  // driver is unloaded at exit with a block LeakSanitizer can no longer name;
  // these windows draw without GL (a test that shows transcripts has its own main).
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
  // Without GL a chat window's web view must draw through Qt Quick's software
  // renderer, or its first flush finds no GL context.
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
#ifdef VELTO_TEST_TRANSCRIPTS
  velto::registerTranscriptScheme();
#endif
  return windowtests::run(argc, argv);
}
