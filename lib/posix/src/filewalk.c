/*
 * Directory walk on POSIX. One path buffer serves the whole recursion: each
 * level appends its entry's name and cuts it off again.
 */
#include "filewalk.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include "platform.h"

typedef struct _FILEWALK {
  char_t Path[FILEWALK_PATH_SIZE];
  bool_t Recurse;
  FOREACHFILE_FUNC Callback;
  void *UserData;
} FILEWALK;

static bool_t IsDotEntry(const char *_name) { return strcmp(_name, ".") == 0 || strcmp(_name, "..") == 0; }

/* Classifies an entry; d_type is only a hint, some file systems leave it unknown. */
static void EntryKind(const FILEWALK *_walk, const struct dirent *_entry, bool_t *_isFile, bool_t *_isDir) {
  struct stat st;
  *_isFile = FALSE;
  *_isDir = FALSE;
  if (_entry->d_type == DT_REG) {
    *_isFile = TRUE;
  } else if (_entry->d_type == DT_DIR) {
    *_isDir = TRUE;
  } else if (_entry->d_type == DT_LNK) {
    /* A link counts as the file it points to; linked directories are not walked. */
    *_isFile = stat(_walk->Path, &st) == 0 && S_ISREG(st.st_mode);
  } else if (_entry->d_type == DT_UNKNOWN && lstat(_walk->Path, &st) == 0) {
    *_isDir = S_ISDIR(st.st_mode);
    *_isFile =
        S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && stat(_walk->Path, &st) == 0 && S_ISREG(st.st_mode));
  }
}

/* Walks the directory whose path fills _walk->Path up to _len. */
static bool_t WalkDirectory(FILEWALK *_walk, size_t _len) {
  DIR *dir = opendir(_walk->Path);
  if (dir == NULL) {
    return TRUE;
  }
  if (_len == 0 || _walk->Path[_len - 1] != '/') {
    _walk->Path[_len++] = '/';
    _walk->Path[_len] = '\0';
  }
  bool_t r = TRUE;
  struct dirent *entry;
  while (r && (entry = readdir(dir)) != NULL) {
    if (IsDotEntry(entry->d_name)) {
      continue;
    }
    size_t nameLen = strlen(entry->d_name);
    /* Keep room for the '/' a subdirectory's walk appends. */
    if (_len + nameLen + 1 >= sizeof _walk->Path) {
      DebugMessage("filewalk::ForEachFile 'path too long: %s%s'\n", _walk->Path, entry->d_name);
      r = FALSE;
      break;
    }
    memcpy(_walk->Path + _len, entry->d_name, nameLen + 1);
    bool_t isFile;
    bool_t isDir;
    EntryKind(_walk, entry, &isFile, &isDir);
    if (isFile) {
      r = _walk->Callback(_walk->Path, _walk->UserData);
    } else if (isDir && _walk->Recurse) {
      r = WalkDirectory(_walk, _len + nameLen);
    }
    _walk->Path[_len] = '\0';
  }
  closedir(dir);
  return r;
}

bool_t ForEachFile(const char_t *_path, bool_t _recurse, FOREACHFILE_FUNC _callback, void *_userData) {
  FILEWALK walk;
  QEL_ASSERT(_path != NULL && _callback != NULL);
  if (_path == NULL || _callback == NULL) {
    return FALSE;
  }
  size_t len = strlen(_path);
  /* Room for the directory, a '/' and at least one character of a name. */
  if (len + 2 >= sizeof walk.Path) {
    DebugMessage("filewalk::ForEachFile 'path too long: %s'\n", _path);
    return FALSE;
  }
  memcpy(walk.Path, _path, len + 1);
  walk.Recurse = _recurse;
  walk.Callback = _callback;
  walk.UserData = _userData;
  return WalkDirectory(&walk, len);
}
