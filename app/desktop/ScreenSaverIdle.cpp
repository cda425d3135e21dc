/*
 * Asks the X server over a private xcb connection how long the user has been idle, and can have it
 * announce the user's return. The constructor gives up early unless the screen saver extension is
 * there, then looks for the IDLETIME counter, without which only polling works. idleSeconds()
 * waits for a reply, while watchIdleBelow() arms one alarm. Both the socket notifier and
 * idleSeconds() lead into readEvents(), which looks for that alarm among the events and queues the
 * callback on the event loop.
 */
#include "app/desktop/ScreenSaverIdle.h"

#include <QSocketNotifier>
#include <xcb/screensaver.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace velto {

// Owns the xcb connection, so each early return in the constructor closes it through the
// destructor. A connection that xcb_connect() hands back in an error state has to be disconnected
// too.
struct ScreenSaverIdle::Connection {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_sync_counter_t idleTime = XCB_NONE;  // none: no return events
  xcb_sync_alarm_t alarm = XCB_NONE;
  // The server assigns extension event codes at run time, so the code is kept here for
  // readEvents() to compare with.
  uint8_t alarmNotify = 0;
  ~Connection() {
    if (connection) xcb_disconnect(connection);
  }
};

ScreenSaverIdle::ScreenSaverIdle() {
  const char* display = std::getenv("DISPLAY");
  // Leaving here or at a later return keeps mConnection null, which is what available() and the
  // other methods test.
  if (!display || !*display) return;
  auto c = std::make_unique<Connection>();
  int screenNumber = 0;
  c->connection = xcb_connect(display, &screenNumber);
  if (!c->connection || xcb_connection_has_error(c->connection)) return;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c->connection, &xcb_screensaver_id);
  if (!ext || !ext->present) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c->connection));
  // Walks to the screen named in the display string: ":0.1" gives screenNumber 1, so one step is
  // taken. Running out of screens leaves it.rem at 0.
  for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  c->root = it.data->root;
  // The SYNC extension's IDLETIME system counter (the milliseconds since the
  // last input), which an alarm can watch.
  const xcb_query_extension_reply_t* sync = xcb_get_extension_data(c->connection, &xcb_sync_id);
  // SYNC wants its version agreed before any other request of the extension, so the counter list
  // is asked for only after this reply.
  xcb_sync_initialize_reply_t* init =
      sync && sync->present ? xcb_sync_initialize_reply(c->connection, xcb_sync_initialize(c->connection, 3, 1), nullptr)
                            : nullptr;
  xcb_sync_list_system_counters_reply_t* list =
      init ? xcb_sync_list_system_counters_reply(c->connection, xcb_sync_list_system_counters(c->connection), nullptr)
           : nullptr;
  std::free(init);
  if (list) {
    // Read by hand: xcb's iterator takes the 14-byte entries as 16-byte ones
    // (the 64-bit resolution's alignment) and misses every name.
    const auto* data = reinterpret_cast<const uint8_t*>(list + 1);
    const size_t size = size_t(list->length) * 4;  // the bytes after the 32-byte header
    size_t at = 0;
    // The subtraction is unsigned and relies on at never passing size, which the std::min below
    // keeps true.
    for (uint32_t i = 0; i < list->counters_len && size - at >= 14; ++i) {
      uint32_t counter = 0;
      uint16_t nameLength = 0;
      std::memcpy(&counter, data + at, 4);
      std::memcpy(&nameLength, data + at + 12, 2);
      if (size - at - 14 < nameLength) break;
      const std::string_view name(reinterpret_cast<const char*>(data + at + 14), nameLength);
      if (name == "IDLETIME") {
        c->idleTime = counter;
        c->alarmNotify = uint8_t(sync->first_event + XCB_SYNC_ALARM_NOTIFY);
        break;
      }
      // Entries are padded to 4 bytes: an 8-letter name takes 14 + 8 = 22 bytes and the next entry
      // starts 24 further on, (22 + 3) / 4 * 4. The cap keeps a last entry without its padding
      // from moving past the end.
      at += std::min(size - at, (14 + size_t(nameLength) + 3) / 4 * 4);
    }
    std::free(list);
  }
  // Kept even when IDLETIME was not found: idleSeconds() needs only the screen saver extension.
  mConnection = std::move(c);
  if (mConnection->idleTime == XCB_NONE) return;
  mNotifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(mConnection->connection), QSocketNotifier::Read);
  QObject::connect(mNotifier.get(), &QSocketNotifier::activated, [this] { readEvents(false); });
}

// Defined here because Connection and QSocketNotifier are incomplete types in the header. The
// notifier is declared after the connection and so goes first, before its descriptor is closed.
ScreenSaverIdle::~ScreenSaverIdle() = default;

bool ScreenSaverIdle::available() const { return mConnection != nullptr; }

std::optional<qint64> ScreenSaverIdle::idleSeconds() {
  if (!mConnection || xcb_connection_has_error(mConnection->connection)) return std::nullopt;
  xcb_screensaver_query_info_cookie_t cookie = xcb_screensaver_query_info(mConnection->connection, mConnection->root);
  xcb_screensaver_query_info_reply_t* reply = xcb_screensaver_query_info_reply(mConnection->connection, cookie, nullptr);
  if (!reply) return std::nullopt;
  // Whole seconds, rounded down: 1999 ms gives 1.
  const qint64 seconds = qint64(reply->ms_since_user_input) / 1000;
  std::free(reply);
  readEvents(true);
  return seconds;
}

bool ScreenSaverIdle::watchIdleBelow(qint64 seconds) {
  if (!mConnection || mConnection->idleTime == XCB_NONE || xcb_connection_has_error(mConnection->connection))
    return false;
  Connection& c = *mConnection;
  const int64_t ms = int64_t(std::max<qint64>(0, seconds)) * 1000;
  xcb_sync_create_alarm_value_list_t values{};
  values.counter = c.idleTime;
  values.valueType = XCB_SYNC_VALUETYPE_ABSOLUTE;
  // The protocol carries the value as two 32-bit halves: 10 s is high 0, low 10000, and 5,000,000
  // s is high 1, low 705032704.
  values.value = xcb_sync_int64_t{int32_t(ms >> 32), uint32_t(ms & 0xffffffff)};
  // A comparison: it fires at once when the idle time already is below.
  values.testType = XCB_SYNC_TESTTYPE_NEGATIVE_COMPARISON;
  values.delta = xcb_sync_int64_t{0, 0};  // once, then inactive
  values.events = 1;
  const uint32_t mask = XCB_SYNC_CA_COUNTER | XCB_SYNC_CA_VALUE_TYPE | XCB_SYNC_CA_VALUE | XCB_SYNC_CA_TEST_TYPE |
                        XCB_SYNC_CA_DELTA | XCB_SYNC_CA_EVENTS;
  // One alarm serves all calls: a later call changes its threshold and arms it again, so
  // readEvents() has a single id to compare.
  if (c.alarm == XCB_NONE) {
    c.alarm = xcb_generate_id(c.connection);
    xcb_sync_create_alarm_aux(c.connection, c.alarm, mask, &values);
  } else {
    xcb_sync_change_alarm_value_list_t change{};
    change.counter = values.counter;
    change.valueType = values.valueType;
    change.value = values.value;
    change.testType = values.testType;
    change.delta = values.delta;
    change.events = values.events;
    xcb_sync_change_alarm_aux(c.connection, c.alarm, mask, &change);
  }
  // xcb buffers requests, so without the flush the alarm could stay unsent until something else
  // writes. True does not mean that the server accepted it.
  xcb_flush(c.connection);
  return true;
}

void ScreenSaverIdle::readEvents(bool queuedOnly) {
  if (!mConnection || !mNotifier) return;
  bool fell = false;
  // A reply waited for reads the events before it into xcb's queue, where the
  // socket notifier no longer sees them: those are taken after each request.
  auto next = [&] {
    return queuedOnly ? xcb_poll_for_queued_event(mConnection->connection) : xcb_poll_for_event(mConnection->connection);
  };
  while (xcb_generic_event_t* event = next()) {
    // The top bit marks events sent by another client and is masked off before the comparison.
    if ((event->response_type & 0x7f) == mConnection->alarmNotify) {
      const auto* notify = reinterpret_cast<const xcb_sync_alarm_notify_event_t*>(event);
      if (notify->alarm == mConnection->alarm) fell = true;
    }
    std::free(event);
  }
  // A broken connection can leave the socket readable for good, and the notifier would then fire
  // without end.
  if (xcb_connection_has_error(mConnection->connection)) mNotifier->setEnabled(false);
  // Told from the event loop: the caller may be the status machine itself.
  if (fell) {
    // Several alarms in one pass give one call. With the notifier as context, a call still waiting
    // is dropped when this object is destroyed.
    QMetaObject::invokeMethod(
        mNotifier.get(), [this] {
          if (onIdleFellBelow) onIdleFellBelow();
        },
        Qt::QueuedConnection);
  }
}

}  // namespace velto
