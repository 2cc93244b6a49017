/*
 * Runs a private 1600x1200 Xvfb server with one xcb connection to it, and acts on its windows as a
 * window manager or a keyboard would: it sends a close request, types Ctrl+Q, moves and resizes,
 * opens a window above all others and checks which top-level window shows. The constructor leaves
 * name() empty when the server did not start or the connection failed, with error() saying why.
 * Each public action checks that name first and then returns false or 0 without touching the
 * connection. Each action either flushes its requests or waits on a reply, so the server has them
 * before the call returns.
 */
#include "x11_test_display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace orvel::test {

// _name is set only after both the server and the connection are up, so an empty name marks either
// failure; a connection in error is kept and the destructor still releases it.
X11TestDisplay::X11TestDisplay() : _server(QSize(1600, 1200)) {
  if (_server.name().isEmpty()) {
    _error = _server.error();
    return;
  }
  const QString display = _server.name();
  _connection = xcb_connect(display.toLatin1().constData(), nullptr);
  if (xcb_connection_has_error(_connection)) {
    _error = QStringLiteral("cannot connect to %1").arg(display);
    return;
  }
  _name = display;
}

X11TestDisplay::~X11TestDisplay() {
  if (_connection) xcb_disconnect(_connection);
}

// only_if_exists is 0, so the server creates the atom if it has none; a failed reply gives
// XCB_ATOM_NONE, and the reply xcb allocates is freed here.
std::uint32_t X11TestDisplay::atom(const char *name) {
  auto *reply = xcb_intern_atom_reply(_connection,
                                      xcb_intern_atom(_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const std::uint32_t value = reply->atom;
  std::free(reply);
  return value;
}

// Sent with propagate 0 and an empty event mask, X delivers the client message to the client that
// created the window, as a window manager's close request would be.
bool X11TestDisplay::closeWindow(std::uint32_t window) {
  if (_name.isEmpty()) return false;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
  // A positive flush result means the requests were written to the server, not that the host
  // reacted to them.
  return xcb_flush(_connection) > 0;
}

bool X11TestDisplay::pressCtrlQ(std::uint32_t window) {
  if (_name.isEmpty()) return false;
  const xcb_setup_t *setup = xcb_get_setup(_connection);
  const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
  // The keycode that carries q in the server's keymap.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto *mapping = xcb_get_keyboard_mapping_reply(
      _connection, xcb_get_keyboard_mapping(_connection, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  if (!mapping) return false;
  const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping);
  xcb_keycode_t keycode = 0;
  // The keysyms come as count rows of keysyms_per_keycode entries; only the first column of each
  // row is compared, and the first matching keycode wins.
  for (int i = 0; i < count && !keycode; ++i) {
    if (symbols[i * mapping->keysyms_per_keycode] == 0x71) // XK_q
      keycode = static_cast<xcb_keycode_t>(setup->min_keycode + i);
  }
  std::free(mapping);
  if (!keycode) return false;

  // Focus is moved to the window first so the synthetic key events arrive where keyboard input is
  // expected; POINTER_ROOT is where focus reverts if the window goes away.
  xcb_set_input_focus(_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
    xcb_key_press_event_t event{};
    event.response_type = type;
    event.detail = keycode;
    event.time = XCB_CURRENT_TIME;
    event.root = screen->root;
    event.event = window;
    event.child = XCB_NONE;
    event.event_x = 10;
    event.event_y = 10;
    // Control comes only from the modifier state, with no separate Control key event; the press is
    // sent before the release.
    event.state = XCB_MOD_MASK_CONTROL;
    event.same_screen = 1;
    xcb_send_event(_connection, 0, window, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                   reinterpret_cast<const char *>(&event));
  }
  return xcb_flush(_connection) > 0;
}

bool X11TestDisplay::setGeometry(std::uint32_t window, const QRect &geometry) {
  if (_name.isEmpty()) return false;
  // The values must follow the order of the mask bits: x, y, width, height.
  const uint32_t values[] = {uint32_t(geometry.x()), uint32_t(geometry.y()), uint32_t(geometry.width()),
                             uint32_t(geometry.height())};
  xcb_configure_window(_connection, window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  return xcb_flush(_connection) > 0;
}

std::uint32_t X11TestDisplay::openWindowOnTop(const QRect &geometry) {
  if (_name.isEmpty()) return 0;
  const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data;
  const std::uint32_t window = xcb_generate_id(_connection);
  // XCB_CW_BACK_PIXEL is the only attribute set, so values holds just the background pixel.
  const uint32_t values[] = {screen->white_pixel};
  xcb_create_window(_connection, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(geometry.x()),
                    static_cast<int16_t>(geometry.y()), static_cast<uint16_t>(geometry.width()),
                    static_cast<uint16_t>(geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL, values);
  xcb_map_window(_connection, window);
  const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
  // STACK_MODE_ABOVE with no sibling given raises the window above all of the root's other
  // children.
  xcb_configure_window(_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
  // A round trip: the window is mapped and on top when this returns.
  std::free(xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr));
  return window;
}

bool X11TestDisplay::isOnTop(std::uint32_t window) {
  if (_name.isEmpty()) return false;
  const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data;
  auto *tree = xcb_query_tree_reply(_connection, xcb_query_tree(_connection, screen->root), nullptr);
  if (!tree) return false;
  // Children come bottom to top; the topmost mapped one is what shows.
  const xcb_window_t *children = xcb_query_tree_children(tree);
  std::uint32_t top = 0;
  // Walks from the last child down and stops at the first viewable one, so unmapped windows higher
  // in the stack are skipped; a child whose attributes cannot be read is passed over.
  for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && !top; --i) {
    auto *attributes = xcb_get_window_attributes_reply(_connection, xcb_get_window_attributes(_connection, children[i]), nullptr);
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) top = children[i];
    std::free(attributes);
  }
  std::free(tree);
  // If no child is viewable, top stays 0 and the result is false for any real window id.
  return top == window;
}

} // namespace orvel::test
