/*
 * Watches the X server for a system tray that starts later than the program. The constructor opens
 * a connection, looks up the two atoms and selects events on the root window; only if all of that
 * works is the connection kept and a socket notifier set on it. readEvents() then empties the
 * queue at each wake-up and signals when a matching message was among the events.
 */
#include "app/desktop/TrayWatch.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <xcb/xcb.h>

#include <cstdlib>

namespace velto {

struct TrayWatch::Connection {
  xcb_connection_t* connection = nullptr;
  xcb_atom_t manager = XCB_ATOM_NONE;
  xcb_atom_t selection = XCB_ATOM_NONE;
  // Closes the connection on the constructor's early returns as well.
  ~Connection() {
    if (connection) xcb_disconnect(connection);
  }
};

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const QByteArray& name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

TrayWatch::TrayWatch(QObject* parent) : QObject(parent) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  auto c = std::make_unique<Connection>();
  int screenNumber = 0;
  c->connection = xcb_connect(display, &screenNumber);
  // A failed connect still gives an object, so the error has to be asked for.
  if (!c->connection || xcb_connection_has_error(c->connection)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c->connection));
  for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  c->manager = internAtom(c->connection, QByteArrayLiteral("MANAGER"));
  c->selection = internAtom(c->connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
  if (c->manager == XCB_ATOM_NONE || c->selection == XCB_ATOM_NONE) return;
  // The announcement goes to the root window's structure listeners.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Event masks are kept per client, so this leaves the masks of other connections to the same
  // window alone.
  xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(c->connection, it.data->root, XCB_CW_EVENT_MASK, &mask);
  if (xcb_generic_error_t* error = xcb_request_check(c->connection, cookie)) {
    std::free(error);
    return;
  }
  mConnection = std::move(c);
  mNotifier = new QSocketNotifier(xcb_get_file_descriptor(mConnection->connection), QSocketNotifier::Read, this);
  connect(mNotifier, &QSocketNotifier::activated, this, &TrayWatch::readEvents);
}

TrayWatch::~TrayWatch() = default;

bool TrayWatch::watching() const { return mConnection != nullptr; }

void TrayWatch::readEvents() {
  if (!mConnection) return;
  bool appeared = false;
  // Read until empty: the notifier reports new socket data, not events already queued.
  while (xcb_generic_event_t* event = xcb_poll_for_event(mConnection->connection)) {
    // The top bit only says that the event was sent by a client, as such announcements are.
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if (message->type == mConnection->manager && message->format == 32 &&
          message->data.data32[1] == mConnection->selection)
        appeared = true;
    }
    std::free(event);
  }
  if (xcb_connection_has_error(mConnection->connection)) {
    // The server went: nothing more will come.
    mNotifier->setEnabled(false);
    mConnection.reset();
  }
  // Once per batch, however many matching messages it held.
  if (appeared) emit trayAppeared();
}

}  // namespace velto
