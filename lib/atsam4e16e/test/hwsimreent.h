/*
 * Host stand-in for the runtime library's reentrancy block: the simulator
 * build of the port switches these instead of newlib's.
 */
#ifndef QEL_HWSIMREENT_H
#define QEL_HWSIMREENT_H

#ifdef __cplusplus
extern "C" {
#endif

struct _reent {
  int _errno;
};

extern struct _reent *_impure_ptr;

#ifdef __cplusplus
}
#endif

#endif
