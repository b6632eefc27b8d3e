// What a user's click asks of the window manager, for tests whose clicks
// reach the program straight through the platform: the manager never sees
// them. Under X (with MONTREL_TEST_XCB) requests go to the manager as its
// protocol has them; without a manager (the offscreen platform) the
// platform does what the manager would.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(MONTREL_TEST_XCB)
#include <xcb/xcb.h>

#include <qguiapplication_platform.h>
#endif

namespace windowmanager {

#if defined(MONTREL_TEST_XCB)
// The program's X connection; null on another platform.
inline xcb_connection_t *Connection() {
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr && QGuiApplication::platformName() == QLatin1String("xcb") ? x11->connection() : nullptr;
}

inline xcb_atom_t Atom(xcb_connection_t *c, const char *name) {
  xcb_intern_atom_reply_t *r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return atom;
}

// A request about _window, sent to the manager as the protocol asks.
inline void Send(xcb_connection_t *c, xcb_window_t window, xcb_atom_t type, const std::array<uint32_t, 5> &data) {
  xcb_client_message_event_t e;
  std::memset(&e, 0, sizeof e);
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = window;
  e.type = type;
  std::memcpy(e.data.data32, data.data(), sizeof e.data.data32);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char *>(&e));
  xcb_flush(c);
}

// Whether the event is the manager's answer on _window. Qt's xcb reader
// thread filled the event and Qt's own queue, whose locks ThreadSanitizer
// cannot see in the uninstrumented Qt, handed it to this thread: the reads
// are left out of the sanitizer's view.
#if defined(__clang__)
__attribute__((no_sanitize("thread")))
#endif
inline bool IsAnswer(const void *message, xcb_window_t _window, xcb_atom_t _atom) {
  const auto *e = static_cast<const xcb_generic_event_t *>(message);
  if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
    return false;
  }
  const auto *p = static_cast<const xcb_property_notify_event_t *>(message);
  return p->window == _window && p->atom == _atom;
}

// The manager's answers on a window of the test's own that is never shown:
// it sets the frame sizes a window would get each time it is asked for
// them, after all it was asked before.
class Answers : public QAbstractNativeEventFilter {
 public:
  explicit Answers(xcb_connection_t *c) : c_(c), extents_(Atom(c, "_NET_FRAME_EXTENTS")) {
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window_ = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
    if (type == "xcb_generic_event_t" && IsAnswer(message, window_, extents_)) {
      answered_++;
    }
    return false;
  }
  // True once the manager has dealt with every request sent before: the
  // events of what it did for them have all reached the program.
  bool CaughtUp() {
    const int before = answered_;
    Send(c_, window_, Atom(c_, "_NET_REQUEST_FRAME_EXTENTS"), {0, 0, 0, 0, 0});
    return QTest::qWaitFor([&] { return answered_ > before; }, 5000);
  }

 private:
  xcb_connection_t *c_;
  xcb_atom_t extents_;
  xcb_window_t window_ = 0;
  int answered_ = 0;
};
#endif

// The focus on _window's top-level as a user's click there gives it: the
// manager first finishes what the windows shown or hidden before asked of
// it (moving the focus among them), then focuses the clicked window. A
// program that the manager leaves without the focus for more than a moment
// closes its open menus, so a click that goes before the manager has
// caught up can close the menu it opens. False when the program does not
// get the focus from the window manager.
inline bool FocusAsAClickDoes(QWidget *window) {
  QWindow *target = window->window()->windowHandle();
  if (target == nullptr) {
    return false;
  }
#if defined(MONTREL_TEST_XCB)
  if (xcb_connection_t *c = Connection()) {
    static Answers *answers = new Answers(c);
    // Source 2: asked for by the user, which the manager does not weigh
    // against the program's last input time.
    Send(c, static_cast<xcb_window_t>(target->winId()), Atom(c, "_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME, 0, 0, 0});
    if (!answers->CaughtUp()) {
      qWarning("the window manager does not answer");
      return false;
    }
    // Where it left the focus: a menu stays open while any window of the
    // program has it (the manager may keep it on another one of them).
    xcb_get_input_focus_reply_t *f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t focus = f != nullptr ? f->focus : xcb_window_t{XCB_NONE};
    std::free(f);
    const QWindowList ours = QGuiApplication::allWindows();
    auto isFocus = [focus](QWindow *w) { return w->handle() != nullptr && w->winId() == focus; };
    if (std::none_of(ours.begin(), ours.end(), isFocus)) {
      qWarning("the window manager leaves the program without the focus");
      return false;
    }
    return QTest::qWaitFor([] { return QGuiApplication::focusWindow() != nullptr; }, 5000);
  }
#endif
  // Without a window manager nothing takes the focus from the program nor
  // closes its menus for that; which of its windows the platform activates
  // last (one just shown, on a busy machine) does not matter to a click.
  target->requestActivate();
  return true;
}

}  // namespace windowmanager
