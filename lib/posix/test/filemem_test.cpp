// Non-volatile memory in a file: erased tail, growth, range rule, reopen, and
// the failing memory left by a file that can't be opened or is no regular file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../qel/test/qel_test_support.h"
#include "filemem.h"
#include "platform.h"

namespace {

// Global because the handler has no context argument; SetUp clears it for each test.
std::vector<std::string> gAsserts;
void RecordAssert(const char_t *_expr, const char_t *, int, const char_t *, ...) { gAsserts.push_back(_expr); }

// Gives each test its own temporary folder, a zeroed descriptor and a recording assert handler.
// The memory file does not exist until a test writes it or opens it through FileMemInitialize.
class FileMemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/filememXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/fram.bin";
    gAsserts.clear();
    RegisterAssert(RecordAssert);
  }
  void TearDown() override {
    // Runs even when the test has already finalized the descriptor or its start failed, so
    // FileMemFinalize has to accept both.
    FileMemFinalize(&fm_);
    UnregisterAssert();
    unlink(path_.c_str());
    // rmdir removes only an empty folder, so a test that makes further files there must delete
    // them itself.
    rmdir(dir_.c_str());
  }
  void WriteFile(const std::vector<uint8_t> &_bytes) {
    FILE *f = fopen(path_.c_str(), "wb");
    // A failing ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_NE(f, nullptr);
    fwrite(_bytes.data(), 1, _bytes.size(), f);
    fclose(f);
  }
  std::vector<uint8_t> ReadFile() { return ReadFile(path_); }
  // A missing file gives an empty vector, just as an empty file does.
  static std::vector<uint8_t> ReadFile(const std::string &_path) {
    std::vector<uint8_t> bytes;
    FILE *f = fopen(_path.c_str(), "rb");
    if (f == nullptr) {
      return bytes;
    }
    // An int keeps EOF apart from the byte 0xFF, which erased areas are full of.
    int c;
    while ((c = fgetc(f)) != EOF) {
      bytes.push_back((uint8_t)c);
    }
    fclose(f);
    return bytes;
  }
  // Byte i holds i modulo 256, so data that lands at a wrong offset shows.
  static std::vector<uint8_t> Counting(size_t _n) {
    std::vector<uint8_t> v(_n);
    for (size_t i = 0; i < _n; i++) {
      v[i] = (uint8_t)i;
    }
    return v;
  }
  std::string dir_, path_;
  FILEMEMDESC fm_{};
};

TEST_F(FileMemTest, ReadAcrossEndOfFileGivesErasedBytes) {
  WriteFile(Counting(100));
  ASSERT_TRUE(FileMemInitialize(&fm_, path_.c_str(), 2048, 0));
  EXPECT_EQ(fm_.Parent.NvMemType, MEM_TYPE_FILE);
  EXPECT_TRUE(fm_.Parent.flRunning);
  uint8_t buf[8];
  fm_.Parent.MemRead(&fm_.Parent, buf, 96, 8);
  EXPECT_EQ(fm_.Parent.Status, NVMEM_OK);
  // The file ends at 100: addresses 96 to 99 come from it, and 100 to 103 read as erased 0xFF.
  // Running past the end of the file is no error while the range stays within the memory size.
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{96, 97, 98, 99, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(FileMemTest, WriteBeyondEndGrowsFileWithErasedGap) {
  WriteFile(Counting(100));
  ASSERT_TRUE(FileMemInitialize(&fm_, path_.c_str(), 2048, 0));
  const uint8_t data[2] = {0x12, 0x34};
  fm_.Parent.MemWrite(&fm_.Parent, 200, data, 2);
  EXPECT_EQ(fm_.Parent.Status, NVMEM_OK);
  std::vector<uint8_t> file = ReadFile();
  // The file grows only to the end of the write, 200 + 2, not to the full 2048.
  ASSERT_EQ(file.size(), 202u);
  for (size_t i = 100; i < 200; i++) {
    // The gap has to be filled explicitly, since a plain seek past the end would leave zeros
    // there.
    ASSERT_EQ(file[i], 0xFF) << i;
  }
  EXPECT_EQ(file[200], 0x12);
  EXPECT_EQ(file[201], 0x34);
  EXPECT_EQ(file[99], 99);
}

TEST_F(FileMemTest, VerifyAgainstErasedTail) {
  WriteFile(Counting(100));
  ASSERT_TRUE(FileMemInitialize(&fm_, path_.c_str(), 2048, 0));
  std::vector<uint8_t> erased(8, 0xFF);
  fm_.Parent.MemVerify(&fm_.Parent, erased.data(), 500, 8);
  EXPECT_EQ(fm_.Parent.Status, NVMEM_OK);
  // Only the last of the eight bytes differs, so the comparison must run to the end to notice it.
  erased[7] = 0xFE;
  fm_.Parent.MemVerify(&fm_.Parent, erased.data(), 500, 8);
  EXPECT_EQ(fm_.Parent.Status, NVMEM_VERIFY_ERROR);
  std::vector<uint8_t> head = Counting(4);
  fm_.Parent.MemVerify(&fm_.Parent, head.data(), 0, 4);
  // The status belongs to the latest operation; the earlier mismatch does not stick.
  EXPECT_EQ(fm_.Parent.Status, NVMEM_OK);
}

// Transfers up to the maximum (the memory size) are allowed; one byte more,
// or a range past the end, is refused without touching anything.
TEST_F(FileMemTest, RangeRule) {
  ASSERT_TRUE(FileMemInitialize(&fm_, path_.c_str(), 256, 0));
  // One byte more than the memory, so the buffer covers even the refused 257-byte requests.
  std::vector<uint8_t> buf(257, 0);
  struct Case {
    nvptr_t addr, size;
    uint8_t status;
  } cases[] = {{0, 256, NVMEM_OK}, {0, 255, NVMEM_OK}, {0, 257, NVMEM_RANGE_ERROR},
               {255, 1, NVMEM_OK}, {255, 2, NVMEM_RANGE_ERROR}, {0xFFFFFFFFu, 2, NVMEM_RANGE_ERROR}};
  // The last case guards against wrap-around: in 32-bit arithmetic 0xFFFFFFFF + 2 is 1, which
  // would pass a plain comparison with 256.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.addr << "+" << c.size);
    gAsserts.clear();
    fm_.Parent.MemRead(&fm_.Parent, buf.data(), c.addr, c.size);
    EXPECT_EQ(fm_.Parent.Status, c.status);
    fm_.Parent.MemWrite(&fm_.Parent, c.addr, buf.data(), c.size);
    EXPECT_EQ(fm_.Parent.Status, c.status);
    // A refused range asserts once for the read and once for the write, hence two.
    EXPECT_EQ(gAsserts.size(), c.status == NVMEM_OK ? 0u : 2u);
  }
  gAsserts.clear();
  fm_.Parent.MemWrite(&fm_.Parent, 0, buf.data(), 257);
  ASSERT_EQ(gAsserts.size(), 1u);
  // The text is the asserted expression itself, so rewording that assertion or renaming its
  // variables fails this test.
  EXPECT_EQ(gAsserts[0], "((_memPtr + _size) <= ctx->Parent.NvMemSize) && (_size <= ctx->Parent.MaxWriteSize)");
  // The accepted writes filled the file to exactly 256 bytes, and the refused ones added nothing.
  EXPECT_EQ(ReadFile().size(), 256u);
}

TEST_F(FileMemTest, ReopenReadsBackEveryWrittenByte) {
  ASSERT_TRUE(FileMemInitialize(&fm_, path_.c_str(), 2048, 0));
  std::vector<uint8_t> a = Counting(64), b(10, 0x5A);
  fm_.Parent.MemWrite(&fm_.Parent, 70, a.data(), 64);
  // 2038 + 10 is 2048, so this write ends on the very last byte.
  fm_.Parent.MemWrite(&fm_.Parent, 2038, b.data(), 10);
  // Overwrites addresses 80 to 82, inside the first block.
  fm_.Parent.MemWrite(&fm_.Parent, 80, b.data(), 3);
  FileMemFinalize(&fm_);
  ASSERT_TRUE(FileMemInitialize(&fm_, path_.c_str(), 2048, 0));
  std::vector<uint8_t> image(2048);
  fm_.Parent.MemRead(&fm_.Parent, image.data(), 0, 2048);
  ASSERT_EQ(fm_.Parent.Status, NVMEM_OK);
  // Starts as erased memory and takes the blocks in the order they were written, so the later one
  // wins where they overlap. Addresses 0 to 69 and 134 to 2037 stay 0xFF.
  std::vector<uint8_t> expect(2048, 0xFF);
  std::copy(a.begin(), a.end(), expect.begin() + 70);
  std::copy(b.begin(), b.end(), expect.begin() + 2038);
  std::copy(b.begin(), b.begin() + 3, expect.begin() + 80);
  EXPECT_EQ(image, expect);
}

TEST_F(FileMemTest, ASecondUserOfTheFileIsRefusedAndTheFirstKeepsItsData) {
  ASSERT_TRUE(FileMemInitialize(&fm_, path_.c_str(), 2048, 0));
  std::vector<uint8_t> a = Counting(64), b(64, 0x5A);
  fm_.Parent.MemWrite(&fm_.Parent, 70, a.data(), 64);
  // A second device started on the same file.
  FILEMEMDESC second{};
  // Both descriptors live in one process, so the exclusion must work there too; a classic fcntl
  // record lock belongs to the process and would not refuse this.
  EXPECT_FALSE(FileMemInitialize(&second, path_.c_str(), 2048, 0));
  second.Parent.MemWrite(&second.Parent, 70, b.data(), 64);
  EXPECT_EQ(second.Parent.Status, NVMEM_WRITE_ERROR);
  // Finalizing the refused descriptor must not release the first one's hold on the file; the write
  // below shows that the first still works.
  FileMemFinalize(&second);
  fm_.Parent.MemWrite(&fm_.Parent, 140, a.data(), 4);
  EXPECT_EQ(fm_.Parent.Status, NVMEM_OK);
  std::vector<uint8_t> file = ReadFile();
  // The last write ends at 140 + 4.
  ASSERT_EQ(file.size(), 144u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 70, file.begin() + 134), a);
  // Once the first has gone, the file is free again.
  FileMemFinalize(&fm_);
  ASSERT_TRUE(FileMemInitialize(&second, path_.c_str(), 2048, 0));
  FileMemFinalize(&second);
}

TEST_F(FileMemTest, UnopenableFileLeavesAnErroringMemory) {
  std::string bad = dir_ + "/missing/fram.bin";
  EXPECT_FALSE(FileMemInitialize(&fm_, bad.c_str(), 2048, 0));
  EXPECT_FALSE(fm_.Parent.flRunning);
  uint8_t buf[4] = {1, 2, 3, 4};
  fm_.Parent.MemRead(&fm_.Parent, buf, 0, 4);
  // A memory without a file reports NVMEM_WRITE_ERROR for reads and verifies too, not just for
  // writes.
  EXPECT_EQ(fm_.Parent.Status, NVMEM_WRITE_ERROR);
  fm_.Parent.MemWrite(&fm_.Parent, 0, buf, 4);
  EXPECT_EQ(fm_.Parent.Status, NVMEM_WRITE_ERROR);
  fm_.Parent.MemVerify(&fm_.Parent, buf, 0, 4);
  EXPECT_EQ(fm_.Parent.Status, NVMEM_WRITE_ERROR);
  // Still ready, so a caller that waits for readiness gets on and finds the error in Status.
  EXPECT_TRUE(NvMemReady(&fm_.Parent));
}

// Something planted in the memory file's place (by anyone who may write the
// working folder) is refused like a file that can't be opened: nothing is
// written where a link points, and a FIFO does not hold the start.
TEST_F(FileMemTest, OnlyARegularFileServesAsTheMemory) {
  const std::string victim = dir_ + "/victim";
  struct Case {
    const char *name;
    mode_t type;  // of what stays in the memory file's place
    void (*plant)(const std::string &path, const std::string &victim);
  } cases[] = {
      {"link to a file", S_IFLNK,
       [](const std::string &path, const std::string &target) {
         ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
       }},
      {"dangling link", S_IFLNK,
       [](const std::string &path, const std::string &target) {
         // The target name never exists, so an open that followed the link and created files would
         // leave one there for the access check to find.
         ASSERT_EQ(symlink((target + ".new").c_str(), path.c_str()), 0);
       }},
      {"FIFO", S_IFIFO,
       [](const std::string &path, const std::string &) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"folder", S_IFDIR,
       [](const std::string &path, const std::string &) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case, so damage in one round cannot carry over into the next.
    FILE *f = fopen(victim.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("keep", f);
    fclose(f);
    c.plant(path_, victim);
    // Must exist before the call whose message it collects.
    qeltest::DebugCapture debug;
    EXPECT_FALSE(FileMemInitialize(&fm_, path_.c_str(), 2048, 0));
    EXPECT_EQ(debug.Text(), "filemem::FileMemInitialize 'cannot open " + path_ + "'\n");
    EXPECT_FALSE(fm_.Parent.flRunning);
    const uint8_t data[4] = {1, 2, 3, 4};
    fm_.Parent.MemWrite(&fm_.Parent, 0, data, 4);
    EXPECT_EQ(fm_.Parent.Status, NVMEM_WRITE_ERROR);
    FileMemFinalize(&fm_);
    struct stat st;
    // lstat looks at the planted object itself, not at a link's target, and so shows that it was
    // neither replaced nor removed.
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_EQ(ReadFile(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_NE(access((victim + ".new").c_str(), F_OK), 0) << "the dangling link made a file";
    // The name must be free again, or the next symlink, mkfifo or mkdir would fail; unlink cannot
    // remove a folder.
    ASSERT_EQ(c.type == S_IFDIR ? rmdir(path_.c_str()) : unlink(path_.c_str()), 0);
  }
  unlink(victim.c_str());
  // A regular file in its place serves again.
  ASSERT_TRUE(FileMemInitialize(&fm_, path_.c_str(), 2048, 0));
  EXPECT_TRUE(fm_.Parent.flRunning);
}

}  // namespace
