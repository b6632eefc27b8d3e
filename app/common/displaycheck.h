// The window programs' first step: without a display to open they say so
// plainly instead of ending in the toolkit's own abort.
#ifndef QEL_APP_DISPLAYCHECK_H
#define QEL_APP_DISPLAYCHECK_H

#include <cstdio>
#include <cstdlib>

// True when a display session is at hand: DISPLAY or WAYLAND_DISPLAY is set,
// or QT_QPA_PLATFORM names a platform of its own (offscreen, vnc, ...),
// which needs no desktop session. Otherwise prints why _program cannot
// start to stderr and returns false.
inline bool EnsureDisplay(const char *_program) {
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char *value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      return true;
    }
  }
  std::fprintf(stderr,
               "%s: no graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
               "Start %s from a desktop session (or over ssh -X).\n",
               _program, _program);
  return false;
}

#endif
