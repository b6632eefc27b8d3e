// A click on a window's close box. Under a window manager the manager is
// asked to close the window, as its title bar's close button does: it sends
// the window WM_DELETE_WINDOW, which the platform turns into a close event.
// Without one (the offscreen platform) the platform's close request goes to
// the window itself.
#pragma once

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#if defined(MONTREL_TEST_XCB)
#include <xcb/xcb.h>

#include <qguiapplication_platform.h>
#endif

namespace closebox {

inline void Click(QWidget *window) {
#if defined(MONTREL_TEST_XCB)
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t *c =
      x11 != nullptr && QGuiApplication::platformName() == QLatin1String("xcb") ? x11->connection() : nullptr;
  if (c != nullptr) {
    const char name[] = "_NET_CLOSE_WINDOW";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (atom != nullptr) {
      xcb_client_message_event_t e;
      std::memset(&e, 0, sizeof e);
      e.response_type = XCB_CLIENT_MESSAGE;
      e.format = 32;
      e.window = static_cast<xcb_window_t>(window->winId());
      e.type = atom->atom;
      e.data.data32[0] = XCB_CURRENT_TIME;
      e.data.data32[1] = 2;  // asked for by the user
      std::free(atom);
      const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char *>(&e));
      xcb_flush(c);
      return;
    }
  }
#endif
  QCloseEvent close;
  QCoreApplication::sendEvent(window->windowHandle(), &close);
}

}  // namespace closebox
