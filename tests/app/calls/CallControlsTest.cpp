// The call window's level meters, its speaker-off button and the map item, and
// the call panel's quality and map buttons: what each does when the engine
// speaks or the user clicks.
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/calls/CallPanel.h"
#include "app/calls/CallWindowController.h"
#include "app/core/calls/CurrentCall.h"
#include "app/core/bridge/EngineEvents.h"
#include "engine/facade/KorvaneNotifications.h"
#include "engine/facade/NotificationCenter.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeCallRequests.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"
#include "tests/app/core/EventLoopWait.h"

namespace velto {
namespace {

using korvane::Value;

const QString kControlsGroup = QStringLiteral("calls-controls");
const int kControlsSender = 0;

CurrentCall connectedForControls() {
  CurrentCall call;
  call.token = 5;
  call.isCallActive = true;
  call.callID = QStringLiteral("c5");
  call.callNumber = QStringLiteral("bob");
  call.connectedAt = QDateTime::currentDateTimeUtc();
  return call;
}

// The engine's level notifications, as its bridge posts them (device 0 the
// speaker, 1 the microphone), move the meter of their own device only, kept
// within 0..9.
TEST(CallControlsTest, TheMetersFollowTheEnginesLevelsEachOnItsOwnDevice) {
  VELTO_REQUIRE_WINDOWS();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  CallWindowController window(CallWindowController::Parts{&settings, {}, {}});
  window.setCall(connectedForControls());
  korvane::NotificationCenter center;
  EngineEvents events(center, &kControlsSender);
  QObject::connect(&events, &EngineEvents::audioLevel, &window, &CallWindowController::showAudioLevel);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const struct {
    int device;
    long level;
    int mic, speaker;  // the meters afterwards
  } steps[] = {
      {1, 4, 4, 0}, {0, 7, 4, 7}, {1, 9, 9, 7}, {0, 12, 9, 9}, {1, -3, 0, 9}, {0, 0, 0, 0}, {1, 6, 6, 0},
  };
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(n++);
    center.post(korvane::KorvaneAudioDeviceIntensityNotification, &kControlsSender,
                Value::Dict{{"level", step.level}, {"minLevel", 0L}, {"maxLevel", 9L}, {"device", step.device},
                            {"userAgent", 0}});
    ASSERT_TRUE(test::processEventsUntil([&] {
      return window.micLevelIndicator()->value() == step.mic && window.speakerLevelIndicator()->value() == step.speaker;
    })) << "mic "
        << window.micLevelIndicator()->value() << ", speaker " << window.speakerLevelIndicator()->value();
  }
  EXPECT_EQ(window.micLevelIndicator()->maximum(), 9);
  EXPECT_EQ(window.speakerLevelIndicator()->maximum(), 9);
  EXPECT_FALSE(window.micLevelIndicator()->accessibleName().isEmpty());
  EXPECT_FALSE(window.speakerLevelIndicator()->accessibleName().isEmpty());
  window.setSpeakerLevel(5);
  QTest::qWait(50);
  screenshots::save(&window, kControlsGroup, QStringLiteral("callwindow-meters"));
}

// Speaker off plays the call at volume 0; on again brings back the stored
// "outputVolume" (50 when none is stored); the button says what a click does
// next. Moving the speaker slider switches it back on, and a window that
// goes with the speaker off leaves the next call audible.
TEST(CallControlsTest, SpeakerOffSilencesTheCallAndOnBringsBackTheStoredVolume) {
  VELTO_REQUIRE_WINDOWS();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  FakeSessionState session;
  session.loggedIn = true;
  FakeCallRequests requests;
  std::vector<std::pair<int, int>>& pushed = requests.volumes;
  auto window = std::make_unique<CallWindowController>(CallWindowController::Parts{&settings, &session, &requests});
  window->setCall(connectedForControls());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QToolButton* speaker = window->speakerButton();
  ASSERT_NE(speaker, nullptr);
  EXPECT_FALSE(window->speakerOff());
  EXPECT_EQ(speaker->accessibleName(), QStringLiteral("Speaker Off"));

  QTest::mouseClick(speaker, Qt::LeftButton);
  EXPECT_TRUE(window->speakerOff());
  EXPECT_EQ(pushed, (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(speaker->accessibleName(), QStringLiteral("Speaker On"));
  EXPECT_EQ(speaker->toolTip(), QStringLiteral("Speaker On"));
  screenshots::save(window.get(), kControlsGroup, QStringLiteral("callwindow-speaker-off"));

  QTest::mouseClick(speaker, Qt::LeftButton);
  EXPECT_FALSE(window->speakerOff());
  EXPECT_EQ(pushed.back(), std::make_pair(0, 50)) << "no volume stored: the default";
  EXPECT_EQ(speaker->accessibleName(), QStringLiteral("Speaker Off"));
  EXPECT_EQ(speaker->toolTip(), QStringLiteral("Speaker Off"));

  prefs.setInteger("outputVolume", 72);
  pushed.clear();
  QTest::mouseClick(speaker, Qt::LeftButton);
  QTest::mouseClick(speaker, Qt::LeftButton);
  EXPECT_EQ(pushed, (std::vector<std::pair<int, int>>{{0, 0}, {0, 72}}));

  // The slider moved while off: on again, then the new volume once stored.
  QTest::mouseClick(speaker, Qt::LeftButton);
  pushed.clear();
  window->outputVolumeSlider()->setValue(30);
  EXPECT_FALSE(window->speakerOff());
  ASSERT_TRUE(test::processEventsUntil([&] { return pushed.size() >= 2; }));
  EXPECT_EQ(pushed, (std::vector<std::pair<int, int>>{{0, 72}, {0, 30}}));

  QTest::mouseClick(speaker, Qt::LeftButton);
  ASSERT_TRUE(window->speakerOff());
  pushed.clear();
  window.reset();
  EXPECT_EQ(pushed, (std::vector<std::pair<int, int>>{{0, 30}}));
}

// The own-quality button asks for the call quality window; the map button,
// there only while the connected call has a map, asks for the call map, as
// the call window's "Show Call Map" item does.
TEST(CallControlsTest, TheQualityAndMapButtonsAskForTheirWindows) {
  VELTO_REQUIRE_WINDOWS();
  CallPanel panel;
  QSignalSpy quality(&panel, &CallPanel::qualityClicked);
  QSignalSpy map(&panel, &CallPanel::mapClicked);
  CurrentCall call = connectedForControls();
  panel.setCall(call);
  panel.setOwnQuality(NetworkQualityTexts::own(100));
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  EXPECT_FALSE(panel.callMapButton()->isVisible()) << "no map for this call";
  QTest::mouseClick(panel.qualityButton(), Qt::LeftButton);
  EXPECT_EQ(quality.size(), 1);
  EXPECT_EQ(map.size(), 0);

  call.callMapAvailable = true;
  panel.setCall(call);
  ASSERT_TRUE(panel.callMapButton()->isVisible());
  EXPECT_FALSE(panel.callMapButton()->accessibleName().isEmpty());
  QTest::mouseClick(panel.callMapButton(), Qt::LeftButton);
  EXPECT_EQ(map.size(), 1);
  EXPECT_EQ(quality.size(), 1);
  screenshots::save(&panel, kControlsGroup, QStringLiteral("panel-map-and-quality"));

  // Not yet connected, and after the end: no map button.
  CurrentCall calling = call;
  calling.connectedAt.reset();
  panel.setCall(calling);
  EXPECT_TRUE(panel.callMapButton()->isHidden());
  panel.setCall(call);
  panel.setCall(CurrentCall());
  EXPECT_TRUE(panel.callMapButton()->isHidden());

  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  CallWindowController window(CallWindowController::Parts{&settings, {}, {}});
  window.setCall(connectedForControls());
  QSignalSpy windowMap(&window, &CallWindowController::mapRequested);
  emit window.optionsMenu()->aboutToShow();
  QAction* item = window.action(CallWindowController::Option::Map);
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->isVisible() && item->isEnabled());
  item->trigger();
  EXPECT_EQ(windowMap.size(), 1);
}

}  // namespace
}  // namespace velto
