// A click on a window's close box. Under a window manager the manager is
// asked to close the window, as its title bar's close button does: it sends
// the window WM_DELETE_WINDOW, which the platform turns into a close event.
// Without one (the offscreen platform) the platform's close request goes to
// the window itself.
#pragma once

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

#include "windowmanager.h"

namespace closebox {

inline void Click(QWidget *window) {
#if defined(MONTREL_TEST_XCB)
  if (xcb_connection_t *c = windowmanager::Connection()) {
    const xcb_atom_t close = windowmanager::Atom(c, "_NET_CLOSE_WINDOW");
    if (close != XCB_ATOM_NONE) {
      // Source 2: asked for by the user.
      windowmanager::Send(c, static_cast<xcb_window_t>(window->winId()), close, {XCB_CURRENT_TIME, 2, 0, 0, 0});
      return;
    }
  }
#endif
  QCloseEvent close;
  QCoreApplication::sendEvent(window->windowHandle(), &close);
}

}  // namespace closebox
