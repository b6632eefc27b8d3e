// Failures of the calls that put a saved file in its place and its folder on
// the disk, armed by a test. The test program is linked with the system's
// fsync, syncfs, open and rename wrapped (the library target adds the linker
// options); unarmed, every call goes to the system unchanged.
#pragma once

#include <filesystem>

namespace xsyncfault {

// Every fsync of a folder after the first `skip` ones fails with `error`.
void FailFolderSyncs(int error, int skip = 0);
// Opening `folder` as a folder fails with `error`.
void FailFolderOpens(const std::filesystem::path& folder, int error);
// Every syncfs fails with `error`.
void FailFileSystemSyncs(int error);
// Every rename after the first `skip` ones fails with `error`.
void FailRenames(int error, int skip = 0);
// Disarms every failure and sets the counts to 0.
void Reset();
// The fsync calls on folders, and the syncfs calls, made since the last Reset.
int FolderSyncs();
int FileSystemSyncs();

// Disarms at the end of a scope, so that a failed check leaves no armed fault
// behind for the next test.
struct CScope {
  CScope() { Reset(); }
  ~CScope() { Reset(); }
  CScope(const CScope&) = delete;
  CScope& operator=(const CScope&) = delete;
};

} // namespace xsyncfault
