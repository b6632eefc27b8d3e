// File load and save: encodings, statuses, and replacing files safely.
#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "xsyncfault.h"
#include "xtestutil.h"

namespace {

namespace fs = std::filesystem;

// While it lives, a file written past _bytes fails with EFBIG, as on a full
// disk, instead of raising SIGXFSZ.
class CFileSizeLimit {
public:
  explicit CFileSizeLimit(rlim_t bytes)
  {
    Set = ::getrlimit(RLIMIT_FSIZE, &Saved) == 0;
    struct rlimit limited = Saved;
    limited.rlim_cur = bytes;
    OldHandler = ::signal(SIGXFSZ, SIG_IGN);
    Set = Set && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~CFileSizeLimit()
  {
    if (Set) {
      ::setrlimit(RLIMIT_FSIZE, &Saved);
    }
    ::signal(SIGXFSZ, OldHandler);
  }
  bool Set = false;

private:
  struct rlimit Saved {};
  void (*OldHandler)(int) = SIG_DFL;
};

class XmlFile : public testing::Test {
protected:
  void SetUp() override
  {
    Dir = fs::temp_directory_path() /
          ("qelxml_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override
  {
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(Dir);
  }

  fs::path Write(const std::string& name, const std::string& bytes)
  {
    const fs::path path = Dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string Read(const fs::path& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::string Utf16le(XStringView text)
  {
    std::string out;
    for (XChar ch : text) {
      out.push_back(static_cast<char>(ch & 0xFF));
      out.push_back(static_cast<char>(ch >> 8));
    }
    return out;
  }

  static std::string Load(const fs::path& path, int& status)
  {
    auto document = XLoadFile(path, status);
    return document ? Dump(*document) : "null";
  }

  fs::path Dir;
};

struct LoadCase {
  const char* name;
  std::string bytes;
  int status;
  const char* tree;
};

TEST_F(XmlFile, LoadDecodesEachEncoding)
{
  const std::string bom = "\xFF\xFE";
  const LoadCase cases[] = {
    {"utf16", bom + Utf16le(u"<a v='\u20ac'>\u0142</a>"), XFILE_OK, "a[v=€]\"ł\""},
    {"utf16 odd byte count", bom + Utf16le(u"<a/>") + "x", XFILE_OK, "a[]"},
    {"utf16 cut at NUL", bom + Utf16le(u"<a>x") + std::string(2, '\0') + Utf16le(u"y</a>"), XFILE_OK,
     "a[]\"x\""},
    {"utf16 surrogates", bom + Utf16le(XString{u'<', u'a', u'>', 0xD83D, 0xDE00, 0xDC00, u'<', u'/', u'a', u'>'}),
     XFILE_OK, "a[]\"\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
    {"bom only", bom, XFILE_FORMAT_ERROR, "null"},
    {"truncated utf16", bom + Utf16le(u"<a><b x='1"), XFILE_FORMAT_ERROR, "null"},
    {"empty file", "", XFILE_FORMAT_ERROR, "null"},
    {"8-bit ascii", "<a/>", XFILE_OK, "a[]"},
    {"utf8", "<a v='\xE2\x82\xAC'>\xC5\x82</a>", XFILE_OK, "a[v=€]\"ł\""},
    {"utf8 with bom", "\xEF\xBB\xBF<a/>", XFILE_OK, "a[]"},
    {"cp1250", "<a v='\x80'>\xB3\x9A\xE8</a>", XFILE_OK, "a[v=€]\"łšč\""},
    {"8-bit cut at NUL", std::string("<a>x", 4) + '\0' + "</b>", XFILE_OK, "a[]\"x\""},
    {"one byte", "<", XFILE_FORMAT_ERROR, "null"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    EXPECT_EQ(Load(Write("in.xml", c.bytes), status), c.tree);
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(XmlFile, LoadReportsOpenErrors)
{
  int status = -1;
  EXPECT_EQ(XLoadFile(Dir / "missing.xml", status), nullptr);
  EXPECT_EQ(status, XFILE_OPEN_ERROR);
  status = -1;
  EXPECT_EQ(XLoadFile(Dir, status), nullptr);
  EXPECT_EQ(status, XFILE_OPEN_ERROR);
  // A FIFO without a writer: refused at once instead of waiting in the open,
  // also through a link, and a save leaves it alone.
  ASSERT_EQ(::mkfifo((Dir / "fifo.xml").c_str(), 0600), 0);
  fs::create_symlink("fifo.xml", Dir / "fifo-link.xml");
  for (const char* name : {"fifo.xml", "fifo-link.xml"}) {
    SCOPED_TRACE(name);
    status = -1;
    EXPECT_EQ(XLoadFile(Dir / name, status), nullptr);
    EXPECT_EQ(status, XFILE_OPEN_ERROR);
    EXPECT_EQ(XSaveFile(Dir / name, *CXDocument::Parse(u"<a/>")), XFILE_OPEN_ERROR);
    EXPECT_TRUE(fs::is_fifo(Dir / name));
  }
}

// The byte loader reads a regular file whole, refuses what is no regular
// file without waiting, and turns a failing read into an open error.
TEST_F(XmlFile, LoadBytesReadsRegularFilesWholeAndReportsReadErrors)
{
  std::string bytes(200000, 'x');
  bytes[199999] = 'y';
  std::string got = "stale";
  EXPECT_EQ(XLoadFileBytes(Write("big.bin", bytes), got), XFILE_OK);
  EXPECT_EQ(got, bytes);
  ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    fs::path path;
    int status;
  } cases[] = {{"missing", Dir / "missing.bin", XFILE_OPEN_ERROR},
               {"directory", Dir, XFILE_OPEN_ERROR},
               {"fifo", Dir / "fifo", XFILE_OPEN_ERROR},
               // a regular file whose every read fails (EIO), for root too
               {"read error", "/proc/self/mem", XFILE_READ_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    got = "stale";
    EXPECT_EQ(XLoadFileBytes(c.path, got), c.status);
    EXPECT_TRUE(got.empty());
  }
}

TEST_F(XmlFile, LoadLeavesTheParseErrorInTheGivenInfo)
{
  CXParseInfo info;
  int status = -1;
  EXPECT_EQ(XLoadFile(Write("bad.xml", "<a>x</b>"), status, &info), nullptr);
  EXPECT_EQ(status, XFILE_FORMAT_ERROR);
  EXPECT_EQ(info.ErrorCode, XPARSE_MISMATCH);
  EXPECT_EQ(info.ErrorPos, 7u);
}

TEST_F(XmlFile, SaveWritesUtf16WithByteOrderMarkAndLoadsBack)
{
  auto document = CXDocument::CreateEmpty();
  CXNode* root = CXNodeFactory::GetDefault()->MakeNode(u"r");
  document->SetRoot(root);
  root->AddChild(CXNodeFactory::GetDefault()->MakeNode(u"a", u"\u20ac"))->AsNode()->AddAttribute(u"q", u"x\"y");

  const fs::path path = Dir / "out.xml";
  ASSERT_EQ(XSaveFile(path, *document), XFILE_OK);
  EXPECT_EQ(Read(path), "\xFF\xFE" + Utf16le(document->GetXml()));
  EXPECT_EQ(Read(path).substr(0, 8), std::string("\xFF\xFE<\0?\0x\0", 8));

  int status = -1;
  auto loaded = XLoadFile(path, status);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(status, XFILE_OK);
  EXPECT_EQ(Dump(*loaded), Dump(*document));
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

TEST_F(XmlFile, SaveReplacesALongerFileAndKeepsItsMode)
{
  const fs::path path = Write("out.xml", std::string(10000, 'x'));
  ::chmod(path.c_str(), 0640);
  auto document = CXDocument::Parse(u"<a/>");
  ASSERT_EQ(XSaveFile(path, *document), XFILE_OK);
  EXPECT_EQ(Read(path), "\xFF\xFE" + Utf16le(u"\r\n<a/>"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(XmlFile, SaveThroughSymbolicLinksWritesTheirTargetAndKeepsTheLinks)
{
  // A link beside its file, a link from another folder by a relative path,
  // and a chain of two links.
  fs::create_directories(Dir / "real");
  fs::create_directories(Dir / "links");
  const fs::path file = Write("real/dev.xml", "<old/>");
  ::chmod(file.c_str(), 0640);
  fs::create_symlink("dev.xml", Dir / "real" / "beside.xml");
  fs::create_symlink("../real/dev.xml", Dir / "links" / "away.xml");
  fs::create_symlink(Dir / "links" / "away.xml", Dir / "chain.xml");
  int round = 0;
  for (const fs::path& link : {Dir / "real" / "beside.xml", Dir / "links" / "away.xml", Dir / "chain.xml"}) {
    SCOPED_TRACE(link.string());
    const std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(u'0' + round++));
    auto document = CXDocument::Parse(u"<" + name + u"/>");
    ASSERT_EQ(XSaveFile(link, *document), XFILE_OK);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(file), "\xFF\xFE" + Utf16le(u"\r\n<" + name + u"/>"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  // Only the file and the links: no temporary left anywhere.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(Dir), fs::recursive_directory_iterator()), 6);

  // A loop of links is no file to write.
  fs::create_symlink("loop-b.xml", Dir / "loop-a.xml");
  fs::create_symlink("loop-a.xml", Dir / "loop-b.xml");
  EXPECT_EQ(XSaveFile(Dir / "loop-a.xml", *CXDocument::Parse(u"<a/>")), XFILE_OPEN_ERROR);
  EXPECT_TRUE(fs::is_symlink(Dir / "loop-a.xml"));
}

TEST_F(XmlFile, SaveKeepsTheOwnerAndGroupOfTheReplacedFile)
{
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root may give a file to another user";
  }
  const fs::path path = Write("owned.xml", "<old/>");
  ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
  ::chmod(path.c_str(), 0664);
  ASSERT_EQ(XSaveFile(path, *CXDocument::Parse(u"<a/>")), XFILE_OK);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_EQ(Read(path), "\xFF\xFE" + Utf16le(u"\r\n<a/>"));
}

TEST_F(XmlFile, FailedSaveReportsOpenErrorAndKeepsTheOldFile)
{
  auto document = CXDocument::Parse(u"<a/>");
  EXPECT_EQ(XSaveFile(Dir / "no" / "such" / "dir.xml", *document), XFILE_OPEN_ERROR);
  EXPECT_EQ(XSaveFile(Dir, *document), XFILE_OPEN_ERROR);

  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not stop root";
  }
  const fs::path readOnly = Write("ro.xml", "old");
  ::chmod(readOnly.c_str(), 0444);
  EXPECT_EQ(XSaveFile(readOnly, *document), XFILE_OPEN_ERROR);
  EXPECT_EQ(Read(readOnly), "old");

  const fs::path locked = Write("locked.xml", "old");
  ::chmod(Dir.c_str(), 0555);
  EXPECT_EQ(XSaveFile(locked, *document), XFILE_OPEN_ERROR);
  EXPECT_EQ(Read(locked), "old");
}

TEST_F(XmlFile, WriteFailureMidwayKeepsTheOldFileAndLeavesNoTemporary)
{
  const fs::path path = Write("out.xml", "old");
  auto document = CXDocument::Parse(u"<a>" + XString(100000, u'x') + u"</a>");
  ASSERT_NE(document, nullptr);

  // A file size limit makes the write fail part way, as a full disk would.
  int status = XFILE_OK;
  int error = 0;
  {
    CFileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Set);
    status = XSaveFile(path, *document);
    error = errno;
  }

  EXPECT_EQ(status, XFILE_OPEN_ERROR);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

// Replacements made whole first take their files' places only at Commit,
// each on its own; one dropped after Finish leaves no temporary. A write
// that failed fails Finish with its error and leaves the old file.
TEST_F(XmlFile, ReplacementsFinishedFirstTakeTheirPlacesOnlyAtCommit) {
  const fs::path a = Write("a.txt", "old a");
  const fs::path b = Write("b.txt", "old b");
  auto entries = [&] { return std::distance(fs::directory_iterator(Dir), fs::directory_iterator()); };
  {
    CXFileReplacement dropped(a);
    EXPECT_TRUE(dropped.Write("x", 1));
    ASSERT_TRUE(dropped.Finish());
    EXPECT_EQ(entries(), 3);
  }
  EXPECT_EQ(entries(), 2);
  EXPECT_EQ(Read(a), "old a");

  CXFileReplacement newA(a);
  CXFileReplacement newB(b);
  EXPECT_TRUE(newA.Write("new a", 5));
  EXPECT_TRUE(newB.Write("new b", 5));
  ASSERT_TRUE(newA.Finish());
  ASSERT_TRUE(newB.Finish());
  EXPECT_EQ(Read(a), "old a");
  EXPECT_EQ(Read(b), "old b");
  EXPECT_EQ(newA.Commit(), XFILE_OK);
  EXPECT_EQ(Read(a), "new a");
  EXPECT_EQ(Read(b), "old b");
  EXPECT_EQ(newB.Commit(), XFILE_OK);
  EXPECT_EQ(Read(b), "new b");
  EXPECT_EQ(newA.Error(), 0);
  EXPECT_EQ(entries(), 2);

  bool finished = true;
  int error = 0;
  {
    CFileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Set);
    CXFileReplacement large(a);
    const std::string bytes(8192, 'x');
    large.Write(bytes.data(), bytes.size());
    finished = large.Finish();
    error = large.Error();
    EXPECT_EQ(large.Commit(), XFILE_OPEN_ERROR);
  }
  EXPECT_FALSE(finished);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(Read(a), "new a");
  EXPECT_EQ(entries(), 2);

  // What is no regular file has no error number of its own.
  CXFileReplacement folder(Dir);
  EXPECT_FALSE(folder.Finish());
  EXPECT_EQ(folder.Error(), 0);
}

// Content written in pieces replaces the file only at Commit: until then,
// and when the replacement is dropped, the old file stays and no temporary
// is left; through a link it replaces the link's file and keeps the link.
TEST_F(XmlFile, ReplacementInPiecesTakesThePlaceOnlyOnceCommitted)
{
  const fs::path file = Write("out.csv", "old");
  ::chmod(file.c_str(), 0640);
  fs::create_symlink("out.csv", Dir / "link.csv");
  {
    CXFileReplacement dropped(Dir / "link.csv");
    ASSERT_TRUE(dropped.Good());
    EXPECT_TRUE(dropped.Write("ne", 2));
  }
  EXPECT_EQ(Read(file), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 2);

  CXFileReplacement file2(Dir / "link.csv");
  EXPECT_TRUE(file2.Write("ne", 2));
  EXPECT_TRUE(file2.Write("w", 1));
  EXPECT_EQ(Read(file), "old");
  EXPECT_EQ(file2.Commit(), XFILE_OK);
  EXPECT_EQ(Read(file), "new");
  EXPECT_TRUE(fs::is_symlink(Dir / "link.csv"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 2);

  // What is no regular file is refused before anything is written.
  ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0600), 0);
  for (const fs::path& path : {Dir / "fifo", Dir}) {
    SCOPED_TRACE(path.string());
    CXFileReplacement refused(path);
    EXPECT_FALSE(refused.Good());
    EXPECT_FALSE(refused.Write("x", 1));
    EXPECT_EQ(refused.Commit(), XFILE_OPEN_ERROR);
  }
}

// Once the rename has replaced the file, a save fails only when its folder
// could not be put on the disk; a file system that keeps no folder syncs
// needs none, and a folder that may not be read is synced with its file
// system.
TEST_F(XmlFile, FolderSyncAfterTheRenameFailsOnlyWhenItCouldNotBeMade) {
  struct Case {
    const char* Name;
    int SyncError;        // of fsync on the folder
    int OpenError;        // of opening the folder
    int FileSystemError;  // of syncfs
    int Status;
    int FileSystemSyncs;
  };
  const Case cases[] = {
      {"synced", 0, 0, 0, XFILE_OK, 0},
      {"no folder syncs: EINVAL", EINVAL, 0, 0, XFILE_OK, 0},
      {"no folder syncs: ENOTSUP", ENOTSUP, 0, 0, XFILE_OK, 0},
      {"no folder syncs: EOPNOTSUPP", EOPNOTSUPP, 0, 0, XFILE_OK, 0},
      {"sync failed: EIO", EIO, 0, 0, XFILE_NOT_SYNCED, 0},
      {"sync failed: ENOSPC", ENOSPC, 0, 0, XFILE_NOT_SYNCED, 0},
      {"folder not readable", 0, EACCES, 0, XFILE_OK, 1},
      {"folder not readable, file system sync failed", 0, EACCES, EIO, XFILE_NOT_SYNCED, 1},
      {"folder not opened: EMFILE", 0, EMFILE, 0, XFILE_NOT_SYNCED, 0},
  };
  auto document = CXDocument::Parse(u"<new/>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path path = Write("out.xml", "old");
    const xsyncfault::CScope faults;
    xsyncfault::FailFolderSyncs(c.SyncError);
    xsyncfault::FailFolderOpens(Dir, c.OpenError);
    xsyncfault::FailFileSystemSyncs(c.FileSystemError);
    errno = 0;
    const int status = XSaveFile(path, *document);
    const int error = errno;
    EXPECT_EQ(status, c.Status);
    if (c.Status == XFILE_NOT_SYNCED) {
      EXPECT_EQ(error, c.FileSystemError != 0 ? c.FileSystemError
                       : c.SyncError != 0     ? c.SyncError
                                              : c.OpenError);
    }
    EXPECT_EQ(xsyncfault::FolderSyncs(), c.OpenError != 0 ? 0 : 1);
    EXPECT_EQ(xsyncfault::FileSystemSyncs(), c.FileSystemSyncs);
    // The file is replaced whatever became of the folder sync, and no
    // temporary file stays.
    EXPECT_EQ(Read(path), "\xFF\xFE" + Utf16le(u"\r\n<new/>"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);

    // A save before the rename fails as before: the old file stays.
    const fs::path missing = Dir / "no" / "out.xml";
    EXPECT_EQ(XSaveFile(missing, *document), XFILE_OPEN_ERROR);
  }
}

TEST(Cp1250, TableAgreesWithTheSystemConverter)
{
  iconv_t cd = ::iconv_open("UTF-16LE", "CP1250");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    GTEST_SKIP() << "no CP1250 converter";
  }
  int compared = 0;
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[4] = {};
    char* inp = &in;
    auto* outp = reinterpret_cast<char*>(out);
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) {
      // Undefined in the code page: kept as the C1 control of that value.
      EXPECT_EQ(XFromCp1250(std::string(1, in)), XString(1, static_cast<XChar>(b))) << b;
      continue;
    }
    const auto expected = static_cast<XChar>(out[0] | (out[1] << 8));
    EXPECT_EQ(XFromCp1250(std::string(1, in)), XString(1, expected)) << std::hex << b;
    ++compared;
  }
  ::iconv_close(cd);
  EXPECT_GE(compared, 123);
}

} // namespace
