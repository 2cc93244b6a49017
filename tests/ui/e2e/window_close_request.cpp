/*
 * Sends one X window the same WM_DELETE_WINDOW client message a window manager sends when its
 * close button is clicked, over a fresh XCB connection to the named display. The two atoms are
 * interned first, the send is checked, and success needs both atoms resolved and no error back.
 */
#include "ui/e2e/window_close_request.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace orvel::test {

namespace {

// Gives XCB_ATOM_NONE when no reply comes; only_if_exists 0 creates the atom if absent.
xcb_atom_t atom(xcb_connection_t *c, const char *name) {
  xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t a = reply->atom;
  std::free(reply);
  return a;
}

} // namespace

bool requestWindowClose(const QString &display, const QString &window) {
  bool ok = false;
  // Base 0 takes decimal or hex: "0x3039" and "12345" both give 12345.
  const xcb_window_t id = window.toUInt(&ok, 0);
  if (!ok) return false;
  xcb_connection_t *c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return false;
  }
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = atom(c, "WM_PROTOCOLS");
  event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // An empty event mask sends the event to the client that created the window.
  const xcb_void_cookie_t sent =
      xcb_send_event_checked(c, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
  xcb_generic_error_t *error = xcb_request_check(c, sent);
  const bool delivered = !error && event.type != XCB_ATOM_NONE && event.data.data32[0] != XCB_ATOM_NONE;
  std::free(error);
  xcb_disconnect(c);
  return delivered;
}

} // namespace orvel::test
