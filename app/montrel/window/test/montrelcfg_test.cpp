// The configuration file: its exact bytes, the way back, histories, damage
// and the places it is kept.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "montrelcfg.h"

#include <signal.h>
#include <sys/resource.h>

using namespace montrel;

namespace {

// A configuration in which every value differs from its neighbours, with
// texts CP1250 holds (Czech letters, quotes inside) and histories.
MontrelCfg SampleCfg() {
  MontrelCfg c;
  c.Main = {{-8, 10, 500, 400}, 1, 0, 2, 14, 1, 0, 1, 1, "Lum\"etra\" ř"};
  for (unsigned i = 0; i < kCfgScrollWindows; i++) {
    const int32_t n = static_cast<int32_t>(i);
    c.Scroll[i] = {{n, 2 * n, 300 + n, 200 + n},
                   static_cast<int32_t>(i % 2),
                   static_cast<int32_t>(i % 3 != 0),
                   static_cast<int32_t>(i == 4)};
    c.XY[i] = {{10 + n, 20, 30, 40 - n}, static_cast<int32_t>(i == 2), static_cast<int32_t>(i == 3)};
    c.Keyboard[i].Rect = {100, 100 + n, 400, 180 + n};
    c.Keyboard[i].Visible = i == 1;
  }
  c.Keyboard[0].History = {"reset", "  indented", "žluťoučký kůň"};
  c.Keyboard[5].History = {"x"};
  c.AllComm = {{1, 2, 3, 4}, 0, 1, 1};
  c.Screen = {{5, 6, 7, 8}, 1, 0};
  for (unsigned i = 0; i < kCfgDebugWindows; i++) {
    c.Debug[i] = {{0, 0, 280 + static_cast<int32_t>(i), 100}, static_cast<int32_t>(10 * i + 1), i == 6};
  }
  c.Bootloader = {
      {50, 60, 718, 554}, 1, {CfgHistory{"cmd 1", "cmd 2"}, {}, {"/tmp/a.hex"}, {"/tmp/b.hex", "/c.hex"}}};
  c.AppInfo = {{9, 9, 99, 99}, 1};
  c.Error = {{11, 12, 13, 14}, 1, 0, 0};
  return c;
}

std::vector<std::string> Lines(const std::string &bytes) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t lf = bytes.find("\r\n", pos);
    lines.push_back(bytes.substr(pos, lf - pos));
    pos = lf == std::string::npos ? bytes.size() : lf + 2;
  }
  return lines;
}

TEST(CfgFile, WrittenByteForByte) {
  const std::string bytes = CfgToBytes(SampleCfg());
  // Every line ends in CR LF: no bare line feed, no stray CR.
  size_t lf = 0;
  size_t crlf = 0;
  for (size_t i = 0; i < bytes.size(); i++) {
    lf += bytes[i] == '\n';
    crlf += bytes[i] == '\n' && i > 0 && bytes[i - 1] == '\r';
  }
  EXPECT_EQ(lf, crlf);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");

  const std::string head =
      "VerInfo\r\n32769 5926 3 2 1 1 1\r\nMain window\r\n-8 10 500 400 1 0 2 14 1 0 1 1\r\n"
      "\"Lum\"etra\" \xF8\"\r\n Scroll windows\r\n0 0 300 200 0 0 0\r\n1 2 301 201 1 1 0\r\n";
  EXPECT_EQ(bytes.substr(0, head.size()), head);

  const std::vector<std::string> lines = Lines(bytes);
  auto at = [&](const std::string &title) {
    for (size_t i = 0; i < lines.size(); i++) {
      if (lines[i] == title) {
        return i;
      }
    }
    ADD_FAILURE() << "no line " << title;
    return lines.size();
  };
  const size_t keyb = at("Keyb windows");
  // The count follows the visible flag on the number line; entries in
  // CP1250, one a line.
  EXPECT_EQ(lines[keyb + 1], "100 100 400 180 0 3");
  EXPECT_EQ(lines[keyb + 2], "reset");
  EXPECT_EQ(lines[keyb + 3], "  indented");
  EXPECT_EQ(lines[keyb + 4], "\x9Elu\x9Dou\xE8k\xFD k\xF9\xF2");
  EXPECT_EQ(lines[keyb + 5], "100 101 400 181 1 0");
  const size_t boot = at("BootLoader window");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + boot + 1, lines.begin() + boot + 10),
            (std::vector<std::string>{"50 60 718 554 1", "2", "cmd 1", "cmd 2", "0", "1", "/tmp/a.hex", "2",
                                      "/tmp/b.hex"}));
  EXPECT_EQ(lines[at("Dbg windows") + 7], "0 0 286 100 61 1");
  EXPECT_EQ(lines[at("Screen windows") + 1], "5 6 7 8 1 0");
  EXPECT_EQ(lines[at("SW info window") + 1], "9 9 99 99 1");
  EXPECT_EQ(lines.back(), "11 12 13 14 1 0 0");
}

TEST(CfgFile, RoundTripsByteForByte) {
  const std::string first = CfgToBytes(SampleCfg());
  MontrelCfg read;
  const CfgReadResult r = CfgFromBytes(first, read);
  ASSERT_EQ(r.Status, CfgStatus::kOk) << r.Description();
  EXPECT_EQ(r.Records, kCfgRecCount);
  EXPECT_EQ(r.Offset, first.size());
  EXPECT_EQ(read.Main.PipeText, "Lum\"etra\" ř");
  EXPECT_EQ(read.Keyboard[0].History, SampleCfg().Keyboard[0].History);
  EXPECT_EQ(CfgToBytes(read), first);
}

TEST(CfgFile, NumbersIgnoreTheUsersLocale) {
  const char *old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old != nullptr ? old : "C";
  if (std::setlocale(LC_ALL, "cs_CZ.UTF-8") == nullptr) {
    GTEST_SKIP() << "no cs_CZ.UTF-8 locale";
  }
  MontrelCfg c = SampleCfg();
  c.Main.Rect = {-1234567, 2000000, 3, 4};
  const std::string bytes = CfgToBytes(c);
  MontrelCfg read;
  const CfgReadResult r = CfgFromBytes(bytes, read);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_NE(bytes.find("-1234567 2000000 3 4 "), std::string::npos);
  ASSERT_EQ(r.Status, CfgStatus::kOk);
  EXPECT_EQ(read.Main.Rect.Left, -1234567);
}

TEST(CfgFile, CharactersCp1250LacksBecomeQuestionMarks) {
  MontrelCfg c;
  c.Main.PipeText = "a日本€b";
  c.Keyboard[2].History = {"→x"};
  const std::string bytes = CfgToBytes(c);
  EXPECT_NE(bytes.find("\"a??\x80"
                       "b\"\r\n"),
            std::string::npos);
  EXPECT_NE(bytes.find("\r\n?x\r\n"), std::string::npos);
}

TEST(CfgFile, LoadingTwiceDoublesTheHistories) {
  const std::string bytes = CfgToBytes(SampleCfg());
  MontrelCfg c;
  ASSERT_EQ(CfgFromBytes(bytes, c).Status, CfgStatus::kOk);
  ASSERT_EQ(CfgFromBytes(bytes, c).Status, CfgStatus::kOk);
  EXPECT_EQ(c.Keyboard[0].History,
            (CfgHistory{"reset", "  indented", "žluťoučký kůň", "reset", "  indented", "žluťoučký kůň"}));
  EXPECT_EQ(c.Keyboard[5].History, (CfgHistory{"x", "x"}));
  EXPECT_EQ(c.Bootloader.Histories[3].size(), 4u);
  // The file keeps the first twenty.
  c.Keyboard[5].History.assign(25, "y");
  MontrelCfg again;
  ASSERT_EQ(CfgFromBytes(CfgToBytes(c), again).Status, CfgStatus::kOk);
  EXPECT_EQ(again.Keyboard[5].History.size(), kCfgHistoryMax);
}

TEST(CfgFile, EmptyEntryIsWrittenAsOneSpace) {
  MontrelCfg c;
  c.Keyboard[0].History = {"", "b"};
  const std::string bytes = CfgToBytes(c);
  EXPECT_NE(bytes.find(" 2\r\n \r\nb\r\n"), std::string::npos);
  MontrelCfg read;
  ASSERT_EQ(CfgFromBytes(bytes, read).Status, CfgStatus::kOk);
  EXPECT_EQ(read.Keyboard[0].History, (CfgHistory{" ", "b"}));
  EXPECT_EQ(read.Keyboard[1].Rect.Left, c.Keyboard[1].Rect.Left);
}

TEST(CfgFile, OverlongHistorySkipsItsEntries) {
  MontrelCfg c = SampleCfg();
  std::string bytes = CfgToBytes(c);
  // Keyboard 0's list claims 25 entries and carries them.
  const std::string from =
      "100 100 400 180 0 3\r\nreset\r\n  indented\r\n\x9Elu\x9Dou\xE8k\xFD k\xF9\xF2\r\n";
  std::string to = "100 100 400 180 0 25\r\n";
  for (int i = 0; i < 25; i++) {
    to += std::to_string(1000 + i) + "\r\n";
  }
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, from.size(), to);
  MontrelCfg read;
  const CfgReadResult r = CfgFromBytes(bytes, read);
  ASSERT_EQ(r.Status, CfgStatus::kOk) << r.Description();
  EXPECT_TRUE(read.Keyboard[0].History.empty());
  EXPECT_EQ(read.Keyboard[1].Rect.Top, 101);
  EXPECT_EQ(read.Keyboard[5].History, (CfgHistory{"x"}));
  EXPECT_EQ(read.Error.Rect.Left, 11);
}

struct VersionCase {
  int index;
  const char *value;
  bool accepted;
};

TEST(CfgFile, VersionNumbersThatMustMatch) {
  const VersionCase cases[] = {{0, "32770", false}, {1, "1", true},  {2, "4", false}, {3, "9", true},
                               {4, "7", true},      {5, "2", false}, {6, "0", false}};
  for (const VersionCase &vc : cases) {
    SCOPED_TRACE(vc.index);
    std::vector<std::string> ver{"32769", "5926", "3", "2", "1", "1", "1"};
    ver[vc.index] = vc.value;
    std::string line;
    for (const std::string &v : ver) {
      line += (line.empty() ? "" : " ") + v;
    }
    std::string bytes = CfgToBytes(SampleCfg());
    bytes.replace(9, std::string("32769 5926 3 2 1 1 1").size(), line);
    MontrelCfg read;
    const CfgReadResult r = CfgFromBytes(bytes, read);
    EXPECT_EQ(r.Status, vc.accepted ? CfgStatus::kOk : CfgStatus::kVersion);
    EXPECT_EQ(r.Records, vc.accepted ? kCfgRecCount : 0u);
    EXPECT_EQ(read.Main.Rect.Left, vc.accepted ? -8 : 0);
  }
}

// A damaged file is read as far as it is valid: the records before the
// damage are taken whole, the damaged one and everything after it not.
TEST(CfgFile, DamagedFileIsReadAsFarAsValid) {
  const std::string good = CfgToBytes(SampleCfg());
  struct Case {
    const char *name;
    std::string bytes;
    CfgStatus status;
    unsigned records;
  };
  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string b = good;
    const size_t at = b.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return b.replace(at, from.size(), to);
  };
  const Case cases[] = {
      {"empty", "", CfgStatus::kEndOfFile, 0},
      {"title only", "VerInfo\r\n", CfgStatus::kEndOfFile, 0},
      {"text in the main window", replaced("-8 10 500 400 1", "-8 10 abc 400 1"), CfgStatus::kBadNumber, 0},
      {"number glued to text", replaced("-8 10 500 400 1", "-8 10 500x 400 1"), CfgStatus::kBadNumber, 0},
      {"out of range", replaced("-8 10 500 400 1", "-8 10 99999999999 400 1"), CfgStatus::kBadNumber, 0},
      {"ends in the text line", good.substr(0, good.find("\"Lum")), CfgStatus::kEndOfFile, kCfgRecMain + 1},
      {"scroll window 1", replaced("1 2 301 201 1 1 0", "1 2 301 201 ? 1 0"), CfgStatus::kBadNumber,
       kCfgRecScroll0 + 1},
      {"ends in XY window 3", good.substr(0, good.find("13 20 30 37")), CfgStatus::kEndOfFile,
       kCfgRecXY0 + 3},
      {"keyboard list cut", good.substr(0, good.find("  indented")), CfgStatus::kEndOfFile, kCfgRecKeyboard0},
      {"negative count", replaced("100 101 400 181 1 0", "100 101 400 181 1 -1"), CfgStatus::kBadNumber,
       kCfgRecKeyboard0 + 1},
      {"last number missing", good.substr(0, good.size() - 3), CfgStatus::kEndOfFile, kCfgRecError},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MontrelCfg read;
    const CfgReadResult r = CfgFromBytes(c.bytes, read);
    EXPECT_EQ(r.Status, c.status) << r.Description();
    EXPECT_EQ(r.Records, c.records);
    // Applied records carry the file's values, the rest stay as they were.
    const MontrelCfg fresh;
    EXPECT_EQ(read.Main.Rect.Left, r.Records > kCfgRecMain ? -8 : fresh.Main.Rect.Left);
    EXPECT_EQ(read.Scroll[0].Rect.Right, r.Records > kCfgRecScroll0 ? 300 : 0);
    EXPECT_EQ(read.Scroll[1].AutoTop, r.Records > kCfgRecScroll0 + 1 ? 1 : 0);
    EXPECT_EQ(read.XY[3].Rect.Left, r.Records > kCfgRecXY0 + 3 ? 13 : 0);
    EXPECT_EQ(read.Keyboard[0].History.size(), r.Records > kCfgRecKeyboard0 ? 3u : 0u);
    EXPECT_EQ(read.Keyboard[1].Visible, r.Records > kCfgRecKeyboard0 + 1 ? 1 : 0);
    EXPECT_EQ(read.Error.Rect.Left, r.Records > kCfgRecError ? 11 : 0);
  }
}

// Windows never shown are listed after the records, in a section readers
// that know only the records never reach: the records are written as
// before, and a layout of windows that were all shown is the same file.
TEST(CfgFile, WindowsNeverShownAreMarkedAfterTheRecords) {
  const std::string shown = CfgToBytes(SampleCfg());
  MontrelCfg c = SampleCfg();
  c.XY[9].Rect.Own = false;
  c.Keyboard[4].Rect.Own = false;
  c.Debug[0].Rect.Own = false;
  c.Bootloader.Rect.Own = false;
  c.Error.Rect.Own = false;
  const std::string bytes = CfgToBytes(c);
  ASSERT_EQ(bytes.substr(0, shown.size()), shown);
  EXPECT_EQ(bytes.substr(shown.size()),
            "Placed windows\r\n"
            "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\r\n"
            "1\r\n"
            "1 1 1 1 1 1 1 1 1 0 1 1 1 1 1 1\r\n"
            "1 1 1 1 0 1 1 1 1 1 1 1 1 1 1 1\r\n"
            "1\r\n"
            "0 1 1 1 1 1 1 1\r\n"
            "0\r\n"
            "1\r\n"
            "0\r\n");

  MontrelCfg read;
  const CfgReadResult r = CfgFromBytes(bytes, read);
  ASSERT_EQ(r.Status, CfgStatus::kOk) << r.Description();
  EXPECT_EQ(r.Records, kCfgRecCount);
  EXPECT_EQ(r.Offset, bytes.size());
  EXPECT_EQ(CfgToBytes(read), bytes);
  EXPECT_FALSE(read.XY[9].Rect.Own);
  EXPECT_TRUE(read.XY[8].Rect.Own);
  EXPECT_FALSE(read.Keyboard[4].Rect.Own);
  EXPECT_FALSE(read.Debug[0].Rect.Own);
  EXPECT_TRUE(read.AppInfo.Rect.Own);
  // The rectangles are there for a reader that takes them all.
  EXPECT_EQ(read.XY[9].Rect.Left, 19);
  EXPECT_EQ(read.Keyboard[4].Rect.Top, 104);
}

// What follows the records decides which places are the windows' own only
// when it reads whole; otherwise every place is, as in a file written
// before the section existed.
TEST(CfgFile, PlacedWindowsSectionThatDoesNotReadWhole) {
  MontrelCfg c = SampleCfg();
  c.XY[9].Rect.Own = false;
  const std::string records = CfgToBytes(SampleCfg());
  const std::string marked = CfgToBytes(c);
  const std::string section = marked.substr(records.size());
  struct Case {
    const char *name;
    std::string bytes;
    CfgStatus status;
    bool xy9Own;
  };
  std::string text = marked;
  text.replace(text.find("1 0 1", records.size()), 5, "1 x 1");
  const Case cases[] = {
      {"written before the section existed", records, CfgStatus::kOk, true},
      {"white space after the records", records + "\r\n  \r\n", CfgStatus::kOk, true},
      {"whole", marked, CfgStatus::kOk, false},
      {"title only", records + "Placed windows\r\n", CfgStatus::kEndOfFile, true},
      {"cut half way", marked.substr(0, records.size() + section.size() / 2), CfgStatus::kEndOfFile, true},
      {"text for a number", text, CfgStatus::kBadNumber, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Marks a record carried before stay only where the file says so.
    MontrelCfg read;
    read.XY[9].Rect.Own = false;
    read.Scroll[0].Rect.Own = false;
    const CfgReadResult r = CfgFromBytes(k.bytes, read);
    EXPECT_EQ(r.Status, k.status) << r.Description();
    EXPECT_EQ(r.Records, kCfgRecCount);
    EXPECT_EQ(read.XY[9].Rect.Own, k.xy9Own);
    EXPECT_TRUE(read.Scroll[0].Rect.Own);
    EXPECT_EQ(read.XY[9].Rect.Left, 19);
  }
}

class CfgPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/montrel-cfg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/prog").c_str(), 0700), 0);
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    oldXdg_ = xdg != nullptr ? xdg : "";
    hadXdg_ = xdg != nullptr;
    setenv("XDG_CONFIG_HOME", (dir_ + "/xdg").c_str(), 1);
  }
  void TearDown() override {
    if (hadXdg_) {
      setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  std::string dir_;
  std::string oldXdg_;
  bool hadXdg_ = false;
};

// One rule for both: a start reads the file the next save writes, and the
// other place's file only while that one does not exist.
TEST_F(CfgPlaceTest, ReadsWhereTheNextSaveWrites) {
  const std::string prog = dir_ + "/prog";
  const std::string user = dir_ + "/xdg/Montrel/Montrel.cfg";
  EXPECT_EQ(CfgSavePath(prog), prog + "/Montrel.cfg");
  EXPECT_EQ(CfgLoadPath(prog), prog + "/Montrel.cfg");

  // A program folder that cannot be written (here: one that is gone, which
  // holds for root too) sends the file to the per-user folder, created.
  const std::string gone = dir_ + "/gone";
  EXPECT_EQ(CfgSavePath(gone), user);
  struct stat st {};
  EXPECT_EQ(stat((dir_ + "/xdg/Montrel").c_str(), &st), 0);
  EXPECT_FALSE(CfgSaveFile(gone + "/Montrel.cfg", SampleCfg()));
  MontrelCfg older;
  older.Main.Rect.Left = 11;
  ASSERT_TRUE(CfgSaveFile(user, older));
  EXPECT_EQ(CfgLoadPath(gone), user);

  // The program folder writable again: its file is read as long as there
  // is none, the per-user one, older, is read...
  EXPECT_EQ(CfgLoadPath(prog), user);
  // ...and once the program folder holds a saved layout, that one is read
  // whatever the per-user folder holds.
  ASSERT_TRUE(CfgSaveFile(CfgSavePath(prog), SampleCfg()));
  EXPECT_EQ(CfgLoadPath(prog), prog + "/Montrel.cfg");
  MontrelCfg read;
  EXPECT_EQ(CfgLoadFile(CfgLoadPath(prog), read).Status, CfgStatus::kOk);
  EXPECT_EQ(CfgToBytes(read), CfgToBytes(SampleCfg()));

  // A program folder that cannot be written but holds a file (one that came
  // with the program) is read until the per-user file exists.
  if (getuid() != 0) {
    const std::string shipped = dir_ + "/shipped";
    ASSERT_EQ(mkdir(shipped.c_str(), 0700), 0);
    ASSERT_TRUE(CfgSaveFile(shipped + "/Montrel.cfg", SampleCfg()));
    ASSERT_EQ(chmod(shipped.c_str(), 0500), 0);
    ASSERT_EQ(unlink(user.c_str()), 0);
    EXPECT_EQ(CfgLoadPath(shipped), shipped + "/Montrel.cfg");
    ASSERT_TRUE(CfgSaveFile(CfgSavePath(shipped), older));
    EXPECT_EQ(CfgLoadPath(shipped), user);
    chmod(shipped.c_str(), 0700);
  }
}

// Whatever stands in the file's place, reading it ends at once with the
// read status and leaves the configuration as it was.
TEST_F(CfgPlaceTest, OnlyARegularFileIsRead) {
  const std::string path = dir_ + "/prog/Montrel.cfg";
  struct Case {
    const char *what;
    int (*make)(const char *);
  };
  const Case cases[] = {
      {"FIFO without a writer", [](const char *_p) { return mkfifo(_p, 0600); }},
      {"folder", [](const char *_p) { return mkdir(_p, 0700); }},
      // Opens, but every read fails.
      {"file whose read fails", [](const char *_p) { return symlink("/proc/self/mem", _p); }},
      // Does not open (for anyone but root).
      {"file without read permission",
       [](const char *_p) {
         const int fd = open(_p, O_WRONLY | O_CREAT, 0200);
         return fd >= 0 ? close(fd) : -1;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(std::system(("rm -rf '" + path + "'").c_str()), 0);
    ASSERT_EQ(c.make(path.c_str()), 0);
    EXPECT_EQ(CfgLoadPath(dir_ + "/prog"), path);
    MontrelCfg read = SampleCfg();
    const CfgStatus status = CfgLoadFile(path, read).Status;
    if (std::string(c.what) == "file without read permission" && getuid() == 0) {
      EXPECT_EQ(status, CfgStatus::kEndOfFile) << "root reads it: an empty file";
    } else {
      EXPECT_EQ(status, CfgStatus::kCannotOpen);
      EXPECT_EQ(CfgToBytes(read), CfgToBytes(SampleCfg()));
    }
  }
}

TEST_F(CfgPlaceTest, ASaveThatFailsHalfWayKeepsTheOldFile) {
  const std::string path = dir_ + "/Montrel.cfg";
  ASSERT_TRUE(CfgSaveFile(path, SampleCfg()));
  const std::string before = CfgToBytes(SampleCfg());
  // A file-size limit below the file's length stands in for a full disk:
  // the write stops part of the way through.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved_ok = CfgSaveFile(path, MontrelCfg{});
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_FALSE(saved_ok);
  MontrelCfg read;
  ASSERT_EQ(CfgLoadFile(path, read).Status, CfgStatus::kOk);
  EXPECT_EQ(CfgToBytes(read), before);
}

TEST_F(CfgPlaceTest, MissingFileIsReportedAndChangesNothing) {
  MontrelCfg read = SampleCfg();
  EXPECT_EQ(CfgLoadFile(dir_ + "/none.cfg", read).Status, CfgStatus::kCannotOpen);
  EXPECT_EQ(CfgToBytes(read), CfgToBytes(SampleCfg()));
}

}  // namespace
