// Loading a file into a document and saving a document to a file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "qelxml/xdom.h"

// Status of XLoadFile and XSaveFile.
enum XFileStatus : int {
  XFILE_OK = 0,           // loaded or saved
  XFILE_NO_UNICODE = 1,   // internal step of a load; never returned
  XFILE_OPEN_ERROR = 2,   // the file cannot be opened, read or written
  XFILE_FORMAT_ERROR = 3, // the text is not well-formed XML
  XFILE_READ_ERROR = 4,   // XLoadFileBytes: the file opened, but a read failed
  XFILE_NOT_SYNCED = 5,   // a save replaced the file, but its folder could not
                          // be put on the disk (errno tells why): a power loss
                          // may still bring back the old file
};

// Loads a regular file (anything else, a FIFO among them, is an open error
// at once): UTF-16LE when it begins with the byte-order mark FF FE (the
// text ends at a NUL character), otherwise 8-bit text ending at a NUL byte,
// read as UTF-8 when it is valid UTF-8 (a UTF-8 byte-order mark is dropped)
// and as Windows-1250 otherwise. Parses it with the default factory and info
// (null: default options). Returns the document, owned by the caller, or null;
// status is XFILE_OK, XFILE_OPEN_ERROR or XFILE_FORMAT_ERROR (the parse error
// report stays in info when one was given).
std::unique_ptr<CXDocument> XLoadFile(const std::filesystem::path& path, int& status,
                                      CXParseInfo* info = nullptr);

// Reads the whole of a regular file into bytes (anything else, a FIFO among
// them, is refused at once without waiting). Returns XFILE_OK,
// XFILE_OPEN_ERROR when it is no regular file or cannot be opened, or
// XFILE_READ_ERROR when a read fails (or the file is larger than memory
// holds); bytes are empty after an error.
int XLoadFileBytes(const std::filesystem::path& path, std::string& bytes);

// Saves the document's XML text as UTF-16LE after the byte-order mark FF FE.
// The file is replaced as a whole: the text goes to a temporary file in the
// same folder that then takes the file's place, so a failed save leaves the
// old file untouched. The new file keeps the old one's permissions and, where
// the saver may give them, its owner and group. A path that is a symbolic
// link saves to the file the link names, and the link stays. Returns
// XFILE_OK, XFILE_OPEN_ERROR when the file cannot be written (it is no
// regular file, or a chain of links does not end), or XFILE_NOT_SYNCED when
// it was replaced but its folder could not be put on the disk. After a
// failure errno tells why (as CXFileReplacement::Error does).
int XSaveFile(const std::filesystem::path& path, const CXDocument& document);

// Replaces a file with the given bytes the way XSaveFile does (temporary
// file, then rename; permissions, owner, group and links kept), for files
// that are not XML documents, with XSaveFile's results.
int XSaveFileBytes(const std::filesystem::path& path, const void* data, size_t size);

// The file a save of path replaces: the path itself, or the file at the end
// of its chain of symbolic links (each link's text taken from the link's own
// folder), which need not exist yet. False for a chain that does not end (a
// loop or a link that cannot be read).
bool XSaveTarget(const std::filesystem::path& path, std::filesystem::path& target);

// A file's new content written in pieces, which takes the file's place only
// once it is whole, as XSaveFileBytes does with one piece: for content too
// large to hold in memory first. The temporary file is made at once beside
// the file (at the end of its chain of links) and removed again when the
// replacement is dropped without Commit.
class CXFileReplacement {
public:
  explicit CXFileReplacement(const std::filesystem::path& path);
  ~CXFileReplacement();
  CXFileReplacement(const CXFileReplacement&) = delete;
  CXFileReplacement& operator=(const CXFileReplacement&) = delete;

  // False once the temporary file could not be made or a write failed.
  bool Good() const { return Fd >= 0 && Ok; }
  // Appends bytes; false when they, or anything before, failed to be written.
  bool Write(const void* data, size_t size);
  // Puts what was written on the disk and closes the temporary file, which
  // then waits for Commit: many files can be made whole this way before any
  // of them takes its file's place. False when this or anything before
  // failed; the temporary file is then removed. Commit calls it when it was
  // not called.
  bool Finish();
  // Replaces the file with what was written and puts it on the disk:
  // XFILE_OK; XFILE_OPEN_ERROR when it failed before the replacement (the
  // old file stays); XFILE_NOT_SYNCED when the file was replaced but its
  // folder could not be put on the disk (see XSyncFolderOf). Once only.
  int Commit();
  // The errno of the first failure: 0 while none, and also when the path
  // names something other than a regular file (a folder, a FIFO).
  int Error() const { return ErrorNumber; }

 private:
  void Fail(int error);

  std::filesystem::path Target;
  std::string TmpPath;
  int Fd = -1;
  bool Ok = false;
  bool Finished = false;  // the temporary file is whole and waits for Commit
  int ErrorNumber = 0;
};

// Puts the folder that holds path on the disk, so that a file made or
// renamed there is found after a power loss. A file system that keeps no
// folder syncs needs none; a folder that may not be opened for reading is
// put on the disk with its whole file system, through the file. False when
// that failed, with the errno in `error` when one is given.
bool XSyncFolderOf(const std::filesystem::path& path, int* error = nullptr);

// Reads a file's text as XLoadFile does, without parsing it. False (and the
// text empty) when it is no regular file or cannot be read; unicode tells
// whether it began with the byte-order mark FF FE.
bool XReadFileText(const std::filesystem::path& path, XString& text, bool& unicode);

// Decodes the bytes of a file as XLoadFile does (without parsing).
XString XDecodeFileText(std::string_view bytes);
