#include "app/core/services/CLogger.h"
#include "platform/Preferences.h"
#include "tests/support/WindowTests.h"

// The assistants' window tests. The UI log is on (its level is read from the
// run's own preferences, under ci-env's private folders), so the tests can
// read what the windows wrote to it.
int main(int argc, char** argv) {
  platform::standardPreferences().setValue("debugLevel", "7");
  return windowtests::run(argc, argv);
}
