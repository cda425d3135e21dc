/*
 * Checks that a system tray which comes up after the watch began is reported, and that without a
 * display nothing is watched. The fake host has its own X connection, so the watch hears of it
 * through the X server alone. Its connect must succeed before takeTray, which uses the connection,
 * root window and screen number found there.
 */
#include "app/desktop/TrayWatch.h"

#include <QByteArray>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/app/core/EventLoopWait.h"

namespace velto {
namespace {

using velto::test::processEventsUntil;

// A tray host of the test's own: takes the screen's tray selection with a
// window of its own and announces it on the root window, as a tray does.
class FakeTrayHost {
 public:
  ~FakeTrayHost() {
    // A connection that failed to open must be released this way as well. Closing a good one also
    // destroys the host's window, which gives up the tray selection.
    if (mConnection) xcb_disconnect(mConnection);
  }
  bool connect() {
    int screenNumber = 0;
    mConnection = xcb_connect(nullptr, &screenNumber);
    if (!mConnection || xcb_connection_has_error(mConnection)) return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(mConnection));
    // Steps to the display's default screen; rem counts the screens left, so 0 means the number
    // lies past the last one.
    for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
    if (!it.rem) return false;
    mRoot = it.data->root;
    mScreenNumber = screenNumber;
    return true;
  }
  xcb_atom_t atom(const QByteArray& name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(mConnection, xcb_intern_atom(mConnection, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return value;
  }
  void takeTray() {
    // Each screen has its own selection: screen 0 gives _NET_SYSTEM_TRAY_S0.
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S" + QByteArray::number(mScreenNumber));
    const xcb_window_t window = xcb_generate_id(mConnection);
    xcb_create_window(mConnection, XCB_COPY_FROM_PARENT, window, mRoot, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(mConnection, window, selection, XCB_CURRENT_TIME);
    // Announced only after the selection was taken, so whoever looks up the owner on this message
    // finds the window.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = mRoot;
    message.type = atom("MANAGER");
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = selection;
    message.data.data32[2] = window;
    xcb_send_event(mConnection, 0, mRoot, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&message));
    // Requests wait in a buffer, and nothing later on this connection would push the announcement
    // out.
    xcb_flush(mConnection);
  }

 private:
  xcb_connection_t* mConnection = nullptr;
  xcb_window_t mRoot = 0;
  int mScreenNumber = 0;
};

// A tray that comes up is told as it comes, with nothing asked meanwhile.
TEST(TrayWatch, ATrayThatComesUpIsToldAsItComes) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  // Must exist before the host takes the tray, since the announcement is sent once and not kept
  // for later listeners.
  TrayWatch watch;
  ASSERT_TRUE(watch.watching());
  int appeared = 0;
  QObject::connect(&watch, &TrayWatch::trayAppeared, [&appeared] { ++appeared; });
  FakeTrayHost host;
  ASSERT_TRUE(host.connect());
  host.takeTray();
  EXPECT_TRUE(processEventsUntil([&] { return appeared > 0; }, std::chrono::seconds(30)))
      << "the tray's announcement never came";
}

TEST(TrayWatch, NoDisplayWatchesNothing) {
  const char* display = std::getenv("DISPLAY");
  // Copied because the pointer from getenv may not survive unsetenv.
  const std::string saved = display ? display : "";
  ::unsetenv("DISPLAY");
  {
    TrayWatch watch;
    EXPECT_FALSE(watch.watching());
  }
  if (display) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace velto
