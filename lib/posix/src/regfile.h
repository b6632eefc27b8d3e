/*
 * Opening the files a tool keeps in its working folder (reports, logs),
 * where anyone who can write that folder may have planted something in the
 * file's place.
 */
#ifndef QEL_REGFILE_H
#define QEL_REGFILE_H

#include <sys/types.h>

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens _path as open(2) does with _flags (and _mode when they create it),
 * but never through a symbolic link in the file's own place and never
 * blocking on a FIFO or a device: anything there but a regular file gives -1
 * and stays as it was. The descriptor is closed on exec and, once open,
 * blocks as usual. */
int RegularFileOpen(const char_t *_path, int _flags, mode_t _mode);

#ifdef __cplusplus
}
#endif

#endif
