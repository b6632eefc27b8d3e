// Wrappers of fsync, syncfs, open and rename that fail where a test armed them.
#include "xsyncfault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
// With the linker's wrap option, a call to fsync in the linked objects lands in __wrap_fsync, and
// __real_fsync reaches the system's own function; the other three pairs work alike. C linkage
// keeps these names unmangled so that the linker can match them.
int __real_fsync(int fd);
int __real_syncfs(int fd);
int __real_open(const char* path, int flags, ...);
int __wrap_fsync(int fd);
int __wrap_syncfs(int fd);
int __wrap_open(const char* path, int flags, ...);
int __real_rename(const char* from, const char* to);
int __wrap_rename(const char* from, const char* to);
}

namespace {

std::atomic<int> gFolderSyncError{0};
std::atomic<int> gFolderSyncSkip{0};
std::atomic<int> gFolderSyncs{0};
std::atomic<int> gFileSystemSyncError{0};
std::atomic<int> gFileSystemSyncs{0};
std::atomic<int> gFolderOpenError{0};
std::atomic<int> gRenameError{0};
std::atomic<int> gRenameSkip{0};
// Guards gFolderOpenPath, since a string can't be read while another thread assigns it.
std::mutex gFolderOpenMutex;
std::string gFolderOpenPath;

bool IsFolder(int fd)
{
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int __wrap_fsync(int fd)
{
  if (IsFolder(fd)) {
    // Counted before the fault is decided, so failed calls count too.
    gFolderSyncs++;
    const int error = gFolderSyncError.load();
    // fetch_sub returns the value before the subtraction: with a skip of 2 it gives 2 and 1, which
    // pass, then 0, -1 and so on, which fail. An unarmed call stops at the first test and uses up
    // no skip.
    if (error != 0 && gFolderSyncSkip.fetch_sub(1) <= 0) {
      errno = error;
      return -1;
    }
  }
  return __real_fsync(fd);
}

int __wrap_syncfs(int fd)
{
  gFileSystemSyncs++;
  if (const int error = gFileSystemSyncError.load(); error != 0) {
    errno = error;
    return -1;
  }
  return __real_syncfs(fd);
}

int __wrap_open(const char* path, int flags, ...)
{
  mode_t mode = 0;
  // The mode argument exists only with these flags. O_TMPFILE contains the O_DIRECTORY bit, so the
  // whole mask is compared; otherwise a plain folder open would read a missing argument.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
  }
  if ((flags & O_DIRECTORY) != 0 && gFolderOpenError.load() != 0) {
    const std::lock_guard<std::mutex> hold(gFolderOpenMutex);
    // Compares text only: "a/./b" matches "a/b", but symbolic links aren't resolved and a relative
    // path doesn't match its absolute form.
    if (std::filesystem::path(path).lexically_normal() ==
        std::filesystem::path(gFolderOpenPath).lexically_normal()) {
      errno = gFolderOpenError.load();
      return -1;
    }
  }
  return __real_open(path, flags, mode);
}

int __wrap_rename(const char* from, const char* to) {
  const int error = gRenameError.load();
  if (error != 0 && gRenameSkip.fetch_sub(1) <= 0) {
    errno = error;
    return -1;
  }
  return __real_rename(from, to);
}

namespace xsyncfault {

void FailFolderSyncs(int error, int skip)
{
  // Stored before the error, which arms the fault, so a concurrent fsync can't see the new error
  // with the old skip.
  gFolderSyncSkip = skip;
  gFolderSyncError = error;
}

void FailFolderOpens(const std::filesystem::path& folder, int error)
{
  const std::lock_guard<std::mutex> hold(gFolderOpenMutex);
  gFolderOpenPath = folder.string();
  gFolderOpenError = error;
}

void FailFileSystemSyncs(int error) { gFileSystemSyncError = error; }

void FailRenames(int error, int skip) {
  gRenameSkip = skip;
  gRenameError = error;
}

void Reset()
{
  gFolderSyncError = 0;
  gFolderSyncSkip = 0;
  gFolderSyncs = 0;
  gFileSystemSyncError = 0;
  gFileSystemSyncs = 0;
  gRenameError = 0;
  gRenameSkip = 0;
  FailFolderOpens({}, 0);
}

int FolderSyncs() { return gFolderSyncs.load(); }
int FileSystemSyncs() { return gFileSystemSyncs.load(); }

} // namespace xsyncfault
