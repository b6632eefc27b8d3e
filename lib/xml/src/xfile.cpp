// Loading and saving XML files.
#include "qelxml/xfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace {

std::atomic<unsigned> gSaveCounter{0};

// Closes a descriptor on every path out.
class FileHandle {
public:
  explicit FileHandle(int fd) : Fd(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle& operator=(FileHandle&& other) noexcept
  {
    std::swap(Fd, other.Fd);
    return *this;
  }
  ~FileHandle()
  {
    if (Fd >= 0) {
      ::close(Fd);
    }
  }
  int Get() const { return Fd; }
  // Hands the descriptor to the caller, who closes it.
  int Release()
  {
    const int fd = Fd;
    Fd = -1;
    return fd;
  }
  bool Close()
  {
    const int fd = Fd;
    Fd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

private:
  int Fd;
};

// Reads exactly size bytes unless the file ends first; false on an I/O error.
bool ReadFully(int fd, void* buffer, size_t size, size_t& got)
{
  got = 0;
  auto* p = static_cast<char*>(buffer);
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFully(int fd, const void* buffer, size_t size)
{
  const auto* p = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CutAtNul(XString& text)
{
  const size_t nul = text.find(u'\0');
  if (nul != XString::npos) {
    text.resize(nul);
  }
}

void SwapBytesIfBigEndian(XString& text)
{
  if constexpr (std::endian::native == std::endian::big) {
    for (XChar& ch : text) {
      ch = static_cast<XChar>((ch >> 8) | (ch << 8));
    }
  }
}

// 8-bit text up to its first NUL: UTF-8 when it is valid UTF-8, else CP1250.
XString DecodeNarrow(std::string_view bytes)
{
  const size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) {
    bytes = bytes.substr(0, nul);
  }
  if (XIsUtf8(bytes)) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
      bytes.remove_prefix(3);
    }
    return XFromUtf8(bytes);
  }
  return XFromCp1250(bytes);
}

} // namespace

namespace {

// Opens a regular file for reading, or gives -1. Without O_NONBLOCK the open
// of a FIFO waits for a writer that may never come; the type check then
// refuses it. Reads of a regular file ignore the flag.
int OpenRegularFile(const std::filesystem::path& path, struct stat& st)
{
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  return file.Release();
}

} // namespace

int XLoadFileBytes(const std::filesystem::path& path, std::string& bytes)
{
  bytes.clear();
  struct stat st {};
  FileHandle file(OpenRegularFile(path, st));
  if (file.Get() < 0) {
    return XFILE_OPEN_ERROR;
  }
  try {
    // The size is a hint only: the file is read to its end, whatever it says.
    bytes.reserve(static_cast<size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
      const ssize_t n = ::read(file.Get(), chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;
      }
      if (n == 0) {
        return XFILE_OK;
      }
      bytes.append(chunk, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  bytes.clear();
  bytes.shrink_to_fit();
  return XFILE_READ_ERROR;
}

XString XDecodeFileText(std::string_view bytes)
{
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    XString text((bytes.size() - 2) / 2, u'\0');
    std::memcpy(text.data(), bytes.data() + 2, text.size() * sizeof(XChar));
    SwapBytesIfBigEndian(text);
    CutAtNul(text);
    return text;
  }
  return DecodeNarrow(bytes);
}

std::unique_ptr<CXDocument> XLoadFile(const std::filesystem::path& path, int& status,
                                      CXParseInfo* info)
{
  status = XFILE_OPEN_ERROR;
  struct stat st {};
  FileHandle file(OpenRegularFile(path, st));
  if (file.Get() < 0) {
    return nullptr;
  }
  const auto length = static_cast<size_t>(st.st_size);

  unsigned char bom[2] = {};
  size_t got = 0;
  if (!ReadFully(file.Get(), bom, std::min<size_t>(2, length), got)) {
    return nullptr;
  }
  XString text;
  if (got == 2 && bom[0] == 0xFF && bom[1] == 0xFE) {
    // Read straight into the text's buffer: no second copy of a large file.
    text.resize((length - 2) / 2);
    if (!ReadFully(file.Get(), text.data(), text.size() * sizeof(XChar), got)) {
      return nullptr;
    }
    text.resize(got / sizeof(XChar));
    SwapBytesIfBigEndian(text);
    CutAtNul(text);
  } else {
    std::string bytes(length, '\0');
    std::memcpy(bytes.data(), bom, got);
    size_t rest = 0;
    if (!ReadFully(file.Get(), bytes.data() + got, length - got, rest)) {
      return nullptr;
    }
    bytes.resize(got + rest);
    status = XFILE_NO_UNICODE;
    text = DecodeNarrow(bytes);
  }
  file.Close();

  CXParseInfo defaults;
  std::unique_ptr<CXDocument> document =
      CXDocument::Parse(text, CXNodeFactory::GetDefault(), info != nullptr ? info : &defaults);
  status = document != nullptr ? XFILE_OK : XFILE_FORMAT_ERROR;
  return document;
}

namespace {

// The file a save replaces: the path itself, or at the end of its chain of
// symbolic links, so that the rename replaces the file the link names and
// the link stays. False for a chain that does not end (a loop).
bool SaveTarget(const std::filesystem::path& path, std::filesystem::path& target)
{
  constexpr int maxLinks = 40; // as the kernel allows in a path
  target = path;
  for (int hop = 0; hop <= maxLinks; ++hop) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return true;
    }
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink(target, error);
    if (error) {
      return false;
    }
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return false;
}

} // namespace

CXFileReplacement::CXFileReplacement(const std::filesystem::path& linkPath)
{
  if (!SaveTarget(linkPath, Target)) {
    return;
  }
  // An existing file that may not be written stays as it is, as an open for
  // writing would refuse it.
  struct stat st {};
  const bool exists = ::stat(Target.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || ::access(Target.c_str(), W_OK) != 0)) {
    return;
  }

  // The temporary file gets the usual permissions through the umask, or the
  // replaced file's own, and the replaced file's owner and group where the
  // saver may give them (root may; another user keeps the file's group when
  // it is one of theirs).
  for (int attempt = 0; attempt < 100 && Fd < 0; ++attempt) {
    TmpPath = Target.string() + ".tmp" + std::to_string(::getpid()) + "_" +
              std::to_string(gSaveCounter.fetch_add(1));
    Fd = ::open(TmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (Fd < 0) {
    return;
  }
  if (exists && ::fchown(Fd, st.st_uid, st.st_gid) != 0) {
    (void)::fchown(Fd, static_cast<uid_t>(-1), st.st_gid);
  }
  // After the change of owner, which clears the set-id bits.
  Ok = !exists || ::fchmod(Fd, st.st_mode & 07777) == 0;
}

CXFileReplacement::~CXFileReplacement()
{
  if (Fd >= 0) {
    ::close(Fd);
    ::unlink(TmpPath.c_str());
  }
}

bool CXFileReplacement::Write(const void* data, size_t size)
{
  Ok = Good() && WriteFully(Fd, data, size);
  return Ok;
}

int CXFileReplacement::Commit()
{
  if (Fd < 0) {
    return XFILE_OPEN_ERROR;
  }
  const bool written = Ok && ::fsync(Fd) == 0;
  const bool closed = ::close(Fd) == 0;
  Fd = -1;
  Ok = false;
  if (!written || !closed || ::rename(TmpPath.c_str(), Target.c_str()) != 0) {
    ::unlink(TmpPath.c_str());
    return XFILE_OPEN_ERROR;
  }
  return XFILE_OK;
}

int XSaveFileBytes(const std::filesystem::path& path, const void* data, size_t size)
{
  CXFileReplacement file(path);
  file.Write(data, size);
  return file.Commit();
}

int XSaveFile(const std::filesystem::path& path, const CXDocument& document)
{
  XString text(1, u'\xFEFF');
  document.AppendXml(text);
  SwapBytesIfBigEndian(text);
  return XSaveFileBytes(path, text.data(), text.size() * sizeof(XChar));
}
