#include "app/desktop/ScreenSaverIdle.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace velto {

struct ScreenSaverIdle::Connection {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  ~Connection() {
    if (connection) xcb_disconnect(connection);
  }
};

ScreenSaverIdle::ScreenSaverIdle() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  auto c = std::make_unique<Connection>();
  int screenNumber = 0;
  c->connection = xcb_connect(display, &screenNumber);
  if (!c->connection || xcb_connection_has_error(c->connection)) return;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c->connection, &xcb_screensaver_id);
  if (!ext || !ext->present) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c->connection));
  for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  c->root = it.data->root;
  mConnection = std::move(c);
}

ScreenSaverIdle::~ScreenSaverIdle() = default;

bool ScreenSaverIdle::available() const { return mConnection != nullptr; }

std::optional<qint64> ScreenSaverIdle::idleSeconds() {
  if (!mConnection || xcb_connection_has_error(mConnection->connection)) return std::nullopt;
  xcb_screensaver_query_info_cookie_t cookie = xcb_screensaver_query_info(mConnection->connection, mConnection->root);
  xcb_screensaver_query_info_reply_t* reply = xcb_screensaver_query_info_reply(mConnection->connection, cookie, nullptr);
  if (!reply) return std::nullopt;
  const qint64 seconds = qint64(reply->ms_since_user_input) / 1000;
  std::free(reply);
  return seconds;
}

}  // namespace velto
