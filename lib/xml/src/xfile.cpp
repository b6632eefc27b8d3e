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
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "xarena.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Characters before the first NUL. Several a step: a large file is
// scanned whole.
size_t LengthBeforeNul(const XChar* data, size_t size)
{
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; at + 8 <= size; at += 8) {
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(chars, zero)) != 0) {
      break;
    }
  }
#endif
  for (; at + 4 <= size; at += 4) {
    uint64_t word = 0;
    std::memcpy(&word, data + at, sizeof(word));
    if (((word - 0x0001000100010001u) & ~word & 0x8000800080008000u) != 0) {
      break;
    }
  }
  while (at < size && data[at] != u'\0') {
    ++at;
  }
  return at;
}

void CutAtNul(XString& text)
{
  text.resize(LengthBeforeNul(text.data(), text.size()));
}

void SwapBytesIfBigEndian(XChar* data, size_t size)
{
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < size; ++i) {
      data[i] = static_cast<XChar>((data[i] >> 8) | (data[i] << 8));
    }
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

namespace {

// An open regular file with its length and first two bytes.
struct OpenedText {
  FileHandle File{-1};
  size_t Length = 0;
  unsigned char Bom[2] = {};
  size_t Got = 0; // bytes of Bom read
  bool Unicode() const { return Got == 2 && Bom[0] == 0xFF && Bom[1] == 0xFE; }
};

// False when the path is no regular file or cannot be read.
bool OpenText(const std::filesystem::path& path, OpenedText& opened)
{
  struct stat st {};
  opened.File = FileHandle(OpenRegularFile(path, st));
  if (opened.File.Get() < 0) {
    return false;
  }
  opened.Length = static_cast<size_t>(st.st_size);
  return ReadFully(opened.File.Get(), opened.Bom, std::min<size_t>(2, opened.Length), opened.Got);
}

// The rest of a file without the byte-order mark, as 8-bit text.
bool ReadNarrow(OpenedText& opened, XString& text)
{
  std::string bytes(opened.Length, '\0');
  std::memcpy(bytes.data(), opened.Bom, opened.Got);
  size_t rest = 0;
  if (!ReadFully(opened.File.Get(), bytes.data() + opened.Got, opened.Length - opened.Got, rest)) {
    return false;
  }
  bytes.resize(opened.Got + rest);
  text = DecodeNarrow(bytes);
  return true;
}

} // namespace

bool XReadFileText(const std::filesystem::path& path, XString& text, bool& unicode)
{
  text.clear();
  unicode = false;
  OpenedText opened;
  if (!OpenText(path, opened)) {
    return false;
  }
  if (!opened.Unicode()) {
    return ReadNarrow(opened, text);
  }
  // Read straight into the text's buffer: no second copy of a large file.
  unicode = true;
  text.resize((opened.Length - 2) / 2);
  size_t got = 0;
  if (!ReadFully(opened.File.Get(), text.data(), text.size() * sizeof(XChar), got)) {
    text.clear();
    return false;
  }
  text.resize(got / sizeof(XChar));
  SwapBytesIfBigEndian(text.data(), text.size());
  CutAtNul(text);
  return true;
}

std::unique_ptr<CXDocument> XLoadFile(const std::filesystem::path& path, int& status,
                                      CXParseInfo* info)
{
  status = XFILE_OPEN_ERROR;
  OpenedText opened;
  if (!OpenText(path, opened)) {
    return nullptr;
  }
  CXParseInfo defaults;
  CXParseInfo* parseInfo = info != nullptr ? info : &defaults;
  std::unique_ptr<CXDocument> document;
  if (opened.Unicode()) {
    // Into a buffer that nothing fills first, which the document then keeps.
    const size_t room = (opened.Length - 2) / 2;
    std::unique_ptr<XChar[]> buffer(new XChar[room]);
    size_t got = 0;
    if (!ReadFully(opened.File.Get(), buffer.get(), room * sizeof(XChar), got)) {
      return nullptr;
    }
    opened.File.Close();
    const size_t size = got / sizeof(XChar);
    SwapBytesIfBigEndian(buffer.get(), size);
    const size_t length = LengthBeforeNul(buffer.get(), size);
    document = XArena::Parse(XArena::Create(std::move(buffer), length), CXNodeFactory::GetDefault(), parseInfo);
  } else {
    XString text;
    if (!ReadNarrow(opened, text)) {
      return nullptr;
    }
    opened.File.Close();
    document = CXDocument::Parse(std::move(text), CXNodeFactory::GetDefault(), parseInfo);
  }
  status = document != nullptr ? XFILE_OK : XFILE_FORMAT_ERROR;
  return document;
}

// The rename replaces the file at the end of the chain, so that the link
// stays.
bool XSaveTarget(const std::filesystem::path& path, std::filesystem::path& target)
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

CXFileReplacement::CXFileReplacement(const std::filesystem::path& linkPath)
{
  if (!XSaveTarget(linkPath, Target)) {
    Fail(ELOOP);
    return;
  }
  // An existing file that may not be written stays as it is, as an open for
  // writing would refuse it.
  struct stat st {};
  const bool exists = ::stat(Target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    return;
  }
  if (exists && ::access(Target.c_str(), W_OK) != 0) {
    Fail(errno);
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
    Fail(errno);
    return;
  }
  if (exists && ::fchown(Fd, st.st_uid, st.st_gid) != 0) {
    (void)::fchown(Fd, static_cast<uid_t>(-1), st.st_gid);
  }
  // After the change of owner, which clears the set-id bits.
  Ok = true;
  if (exists && ::fchmod(Fd, st.st_mode & 07777) != 0) {
    Fail(errno);
  }
}

CXFileReplacement::~CXFileReplacement()
{
  if (Fd >= 0) {
    ::close(Fd);
    ::unlink(TmpPath.c_str());
  } else if (Finished) {
    ::unlink(TmpPath.c_str());
  }
}

void CXFileReplacement::Fail(int error) {
  if (ErrorNumber == 0) {
    ErrorNumber = error;
  }
  Ok = false;
}

bool CXFileReplacement::Write(const void* data, size_t size)
{
  if (Good() && !WriteFully(Fd, data, size)) {
    Fail(errno);
  }
  return Good();
}

bool CXFileReplacement::Finish() {
  if (Finished || Fd < 0) {
    return Finished;
  }
  if (Ok && ::fsync(Fd) != 0) {
    Fail(errno);
  }
  if (::close(Fd) != 0) {
    Fail(errno);
  }
  Fd = -1;
  Finished = Ok;
  if (!Finished) {
    ::unlink(TmpPath.c_str());
  }
  return Finished;
}

int CXFileReplacement::Commit()
{
  if (!Finish()) {
    return XFILE_OPEN_ERROR;
  }
  Finished = false;
  if (::rename(TmpPath.c_str(), Target.c_str()) != 0) {
    Fail(errno);
    ::unlink(TmpPath.c_str());
    return XFILE_OPEN_ERROR;
  }
  // The new name lives in the folder: until the folder is on the disk, a
  // power loss can bring back the old file. The file is replaced either way.
  int error = 0;
  if (!XSyncFolderOf(Target, &error)) {
    Fail(error);
    errno = error;
    return XFILE_NOT_SYNCED;
  }
  return XFILE_OK;
}

namespace {

// An fsync error that says the file system keeps no syncs of folders (its
// entries reach the disk by its own means), not that a sync failed.
bool FolderSyncUnsupported(int error)
{
#if EOPNOTSUPP != ENOTSUP
  if (error == EOPNOTSUPP) {
    return true;
  }
#endif
  return error == EINVAL || error == ENOTSUP || error == ENOSYS;
}

// Puts the whole file system that holds the file on the disk: the way to its
// folder's entries when the folder may not be opened for reading.
int SyncFileSystemOf(const std::filesystem::path& path)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) {
    return errno;
  }
  const int error = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

} // namespace

bool XSyncFolderOf(const std::filesystem::path& path, int* error)
{
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  int failure = 0;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    failure = errno == EACCES ? SyncFileSystemOf(path) : errno;
  } else {
    if (::fsync(fd) != 0 && !FolderSyncUnsupported(errno)) {
      failure = errno;
    }
    ::close(fd);
  }
  if (error != nullptr) {
    *error = failure;
  }
  return failure == 0;
}

int XSaveFileBytes(const std::filesystem::path& path, const void* data, size_t size)
{
  CXFileReplacement file(path);
  file.Write(data, size);
  const int status = file.Commit();
  if (status != XFILE_OK) {
    errno = file.Error();
  }
  return status;
}

int XSaveFile(const std::filesystem::path& path, const CXDocument& document)
{
  XString text(1, u'\xFEFF');
  document.AppendXml(text);
  SwapBytesIfBigEndian(text);
  return XSaveFileBytes(path, text.data(), text.size() * sizeof(XChar));
}
