/*
 * Walk over the files below a directory (host only: devices have no file
 * system). Paths are UTF-8 with '/' separators.
 */
#ifndef QEL_FILEWALK_H
#define QEL_FILEWALK_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest full path the walk builds, terminating NUL included. */
#define FILEWALK_PATH_SIZE 4096

/* Called with a file's full path (the directory path, '/', the name); return
 * false to stop the whole walk. */
typedef bool_t (*FOREACHFILE_FUNC)(const char_t *_path, void *_userData);

/* Calls _callback for every regular file in the directory _path and, when
 * _recurse is true, in every directory below it (symbolic links to
 * directories are not followed, so the walk cannot loop). Entries come in the
 * order the file system lists them. Returns true when the walk went through:
 * an empty or missing directory gives true; false when the callback stopped
 * it, when a full path would not fit FILEWALK_PATH_SIZE (reported through
 * DebugMessage, the walk stops there), or when _path or _callback is NULL
 * (asserted). The walk keeps one path buffer of FILEWALK_PATH_SIZE on the
 * caller's stack. */
bool_t ForEachFile(const char_t *_path, bool_t _recurse, FOREACHFILE_FUNC _callback, void *_userData);

#ifdef __cplusplus
}
#endif

#endif
