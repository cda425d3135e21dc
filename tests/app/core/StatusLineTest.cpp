/*
 * Checks the text, the busy indicator and the calls-unreachable flag that the status line derives
 * from the client's status and the report about its agents. The function under test keeps no
 * state, so the cases are independent and may stand in any order.
 */
#include "app/core/presence/StatusLine.h"

#include <gtest/gtest.h>

#include <optional>

namespace velto {
namespace {

TEST(StatusLineTest, EachClientStatusHasItsTextAndIndicator) {
  struct Case {
    int status;
    // Matters in status 1 alone among these cases: the same report gives a text there and none in
    // status 3. All agents down comes first, then a lost registration, then starting.
    AgentsReport agents;
    const char* text;
    std::optional<bool> busy;
  };
  const Case cases[] = {
      {0, {}, "Offline", false},
      {1, {}, "", false},
      {1, {true, false}, "Disconnected\u2026", false},
      {1, {true, true}, "Disconnected\u2026", false},  // all down wins over starting
      {1, {false, true}, "Connecting...\u2026", true},
      // A lost registration is said while the agent tries again, also over its restarts.
      {1, {false, false, true}, "Incoming calls cannot reach you: reconnecting\u2026", true},
      {1, {false, true, true}, "Incoming calls cannot reach you: reconnecting\u2026", true},
      {1, {true, false, true}, "Disconnected\u2026", false},
      {2, {}, "", std::nullopt},  // leaves the indicator alone
      {3, {false, true}, "", std::nullopt},
      {4, {}, "Authenticating\u2026", true},
      {5, {}, "Starting\u2026", true},
      {6, {}, "Stopping\u2026", true},
      {7, {}, "Quitting\u2026", true},
      {-1, {}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    // The status is cast from a plain number so that a value outside the known ones, -1, can be
    // tried too: it gives no text and leaves the indicator alone.
    const StatusLine line = statusLineForClientStatus(ClientStatus(c.status), c.agents);
    EXPECT_EQ(line.text, QString::fromUtf8(c.text)) << "status " << c.status;
    EXPECT_EQ(line.busy, c.busy) << "status " << c.status;
    EXPECT_EQ(line.callsUnreachable, line.text == callsUnreachableText()) << "status " << c.status;
  }
}

}  // namespace
}  // namespace velto
