// Platform services of the host port: debug output, assertion handler,
// timing, number formatting, reset, console and file checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "../../qel/test/qel_test_support.h"
#include "platform.h"
#include "posixport.h"

namespace {

// These tests drive the host port through its public calls and check the captured log, the
// recorded assertions, return values or output. Much of what they touch is shared by the whole
// process: the pause switch, the assertion handler, the counter frequency and the reset hook. A
// test that changes one of these therefore puts it back, or leaves the frequency at zero, before
// the next one runs.
TEST(DebugMessage, FormatsIntoTheLogFile) {
  qeltest::DebugCapture debug;
  DebugMessage("mod::Fn '%s %d %04x'\n", "text", -7, 0xAB);
  // No line break is added between messages, so this text directly follows the first one's own
  // newline.
  DebugMessage("%s", "second");
  EXPECT_EQ(debug.Text(), "mod::Fn 'text -7 00ab'\nsecond");
}

TEST(DebugMessage, LongTextIsCutTo159Characters) {
  qeltest::DebugCapture debug;
  std::string longText(400, 'x');
  // Index 158 is the 159th character; the terminating NUL takes the last place of
  // DEBUG_MESSAGE_SIZE.
  longText[158] = 'L';  // the last character that fits
  DebugMessage("%s", longText.c_str());
  std::string written = debug.Text();
  ASSERT_EQ(written.size(), static_cast<size_t>(DEBUG_MESSAGE_SIZE - 1));
  EXPECT_EQ(written.back(), 'L');
}

TEST(DebugMessage, PauseSwitchStillWrites) {
  qeltest::DebugCapture debug;
  DebugSetPause(TRUE);
  DebugMessage("paused");
  DebugSetPause(FALSE);
  EXPECT_EQ(debug.Text(), "paused");
}

// What a caller shows as the reason its own call failed: the last message of
// its thread only, never one another thread printed meanwhile.
TEST(DebugMessage, LastMessageIsTheCallingThreadsOwn) {
  qeltest::DebugCapture debug;
  DebugClearLast();
  EXPECT_STREQ(DebugLastMessage(), "");
  DebugMessage("'mod::Open %s is in use'\n", "pipeA");
  std::thread other([] {
    EXPECT_STREQ(DebugLastMessage(), "");
    DebugMessage("'mod::Reader hang-up'\n");
  });
  // Joining first makes sure the other thread's message is already out when this thread looks up
  // its own.
  other.join();
  EXPECT_STREQ(DebugLastMessage(), "'mod::Open pipeA is in use'\n");
  DebugClearLast();
  EXPECT_STREQ(DebugLastMessage(), "");
}

TEST(Assert, MacroPassesExpressionPositionAndMessage) {
  qeltest::AssertRecorder asserts;
  int value = 3;
  QEL_ASSERT(value == 3);
  EXPECT_EQ(asserts.Count(), 0u);
  // This assertion and the next must stay on adjacent lines, with nothing put between them,
  // because the test expects their recorded line numbers to differ by exactly one.
  QEL_ASSERT(value == 4);
  QEL_ASSERT_MSG(value < 0, "value %d", value);
  ASSERT_EQ(asserts.Count(), 2u);
  EXPECT_EQ(asserts.Records()[0].Expr, "value == 4");
  EXPECT_EQ(asserts.Records()[0].Message, "");
  EXPECT_NE(asserts.Records()[0].File.find("test_platform"), std::string::npos);
  EXPECT_EQ(asserts.Records()[1].Line, asserts.Records()[0].Line + 1);
  EXPECT_EQ(asserts.Records()[1].Expr, "value < 0");
  EXPECT_EQ(asserts.Records()[1].Message, "value 3");
}

TEST(Assert, UnregisterRestoresTheDefaultThatReportsAndReturns) {
  {
    qeltest::AssertRecorder asserts;
    // While the recorder lives, its own handler is installed; the end of the block brings the
    // default back.
    EXPECT_NE(AssertFunc, &_hwmodel_assert_C_func);
  }
  EXPECT_EQ(AssertFunc, &_hwmodel_assert_C_func);
  // The default handler returns to the caller after its report.
  ::testing::internal::CaptureStderr();
  QEL_ASSERT_MSG(1 + 1 == 3, "sum %d", 2);
  QEL_ASSERT(2 + 2 == 5);
  std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("1 + 1 == 3"), std::string::npos);
  EXPECT_NE(report.find("sum 2"), std::string::npos);
  EXPECT_NE(report.find("2 + 2 == 5"), std::string::npos);
  EXPECT_NE(report.find("test_platform"), std::string::npos);
}

TEST(Hrc, WithoutFrequencyEveryMeasurementIsZero) {
  HrcSetFrequency(0);
  hrccnt_t cnt = 1234;
  HrcStartMeasure(&cnt);
  EXPECT_EQ(cnt, 1234u);  // left alone
  EXPECT_EQ(HrcGetUsMeasure(&cnt), 0u);
}

TEST(Hrc, MeasuresMicrosecondsOnTheMonotonicClock) {
  ASSERT_TRUE(HrcInitialize());
  EXPECT_EQ(HrcGetFrequency(), 1000000000u);
  hrccnt_t cnt = 0;
  HrcStartMeasure(&cnt);
  EXPECT_NE(cnt, 0u);
  // At 1 GHz a tick is one nanosecond, so 2500000 ticks make 2500 microseconds. The upper bound
  // below allows ten seconds more for a slow machine.
  cnt -= 2500000;  // as if started 2.5 ms ago
  hrctime_t us = HrcGetUsMeasure(&cnt);
  EXPECT_GE(us, 2500u);
  EXPECT_LT(us, 2500u + 10000000u);
  HrcSetFrequency(0);
}

TEST(Hrc, LongMeasurementDoesNotOverflow) {
  // A counter of 10 MHz started 30 000 years ago: (diff * 1e6) alone would
  // not fit 64 bits.
  HrcSetFrequency(10000000u);
  hrccnt_t cnt = 0;
  HrcStartMeasure(&cnt);
  uint64_t years = 30000;
  // This is about 9.46e18 ticks, which still fits 64 bits (limit about 1.8e19), while a million
  // times as much does not. At 10 ticks per microsecond the expected result is diff / 10, with a
  // minute of slack.
  uint64_t diff = years * 365 * 24 * 3600 * 10000000u;
  cnt -= diff;
  hrctime_t us = HrcGetUsMeasure(&cnt);
  EXPECT_GE(us, diff / 10);
  EXPECT_LT(us, diff / 10 + 60000000u);
  HrcSetFrequency(0);
}

TEST(DtoStrF, FormatsWithWidthAndPrecision) {
  struct Case {
    double Value;
    uint8_t Width, Prec;
    // Size is the capacity told to the function, NUL included: 12345.678 with two decimals would
    // be "12345.68", but a size of 5 keeps only "1234".
    uint16_t Size;
    const char *Text;
  } cases[] = {
      {3.14159, 0, 2, 32, "3.14"}, {3.14159, 8, 3, 32, "   3.142"}, {-2.5, 6, 1, 32, "  -2.5"},
      {1e6, 0, 0, 32, "1000000"},  {12345.678, 0, 2, 5, "1234"},    {0.0, 4, 2, 32, "0.00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Text);
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(dtostrf_C(c.Value, c.Width, c.Prec, buf, c.Size), buf);
    EXPECT_STREQ(buf, c.Text);
  }
  char untouched[2] = {'#', '#'};
  // With size 0 not even a NUL may be written, yet the buffer is still returned.
  EXPECT_EQ(dtostrf_C(1.0, 0, 0, untouched, 0), untouched);
  EXPECT_EQ(untouched[0], '#');
}

TEST(WideToNarrow, CopiesLowBytesUpToCapacity) {
  const uint16_t source[] = {'a', 'b', 'c', 'd', 'e', 'f', 0};
  struct Case {
    size_t Capacity;
    const char *Expected;  // the bytes written, '#' where nothing was
    size_t Written;
  } cases[] = {
      {4, "abcd", 4},      // cut: no NUL added
      {7, "abcdef\0", 7},  // NUL copied at the last place
      {10, "abcdef\0###", 7}, {1, "a", 1}, {0, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Capacity);
    char dst[12];
    std::memset(dst, '#', sizeof dst);
    WideToNarrow(dst, source, c.Capacity);
    // Both strings are built with an explicit length, since the expected bytes may contain a NUL
    // that would end a plain string comparison early.
    EXPECT_EQ(std::string(dst, c.Written), std::string(c.Expected, c.Written));
    // The byte after the last one written must keep its filler, which also shows that spare
    // capacity is not padded with NULs.
    EXPECT_EQ(dst[c.Written], '#');
  }
  // 0x0141 becomes 0x41 and 0x20AC becomes 0xAC; the high bytes are dropped.
  const uint16_t wide[] = {0x0141, 0x20AC, 0};  // only the low bytes survive
  char dst[4];
  WideToNarrow(dst, wide, sizeof dst);
  EXPECT_EQ(static_cast<unsigned char>(dst[0]), 0x41);
  EXPECT_EQ(static_cast<unsigned char>(dst[1]), 0xAC);
  EXPECT_EQ(dst[2], '\0');
}

int gResets;
void CountReset() { gResets++; }

TEST(Machine, ResetGoesThroughTheHook) {
  gResets = 0;
  // Setting a hook returns the one it replaces, which is how the test restores the earlier hook at
  // its end.
  hwResetHook previous = hwSetResetHook(CountReset);
  hwReset();
  EXPECT_EQ(gResets, 1);
  EXPECT_EQ(hwSetResetHook(previous), &CountReset);
}

TEST(MachineDeathTest, ResetWithoutHookEndsTheProcessWithCodeZero) {
  // In this style the child process runs the test binary afresh instead of going on from a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stream uses this buffer until the process ends, so it must be static. Its 256 bytes hold
  // the whole text, which therefore appears only if the exit flushes it.
  static char buffer[256];
  EXPECT_EXIT(
      {
        hwSetResetHook(nullptr);
        // Output still in a stream's buffer is written before the end.
        setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        fprintf(stderr, "pending output");
        hwReset();
      },
      ::testing::ExitedWithCode(0), "pending output");
}

TEST(Machine, WatchdogCallsDoNothing) {
  // There is nothing to compare; the test passes when all three calls return.
  wdtEnable(1280);
  wdtReset();
  wdtDisable();
}

TEST(Machine, ConsoleWriteGoesToStandardOutput) {
  // Text still buffered from before must go out first, or it would end up in the capture.
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  ConsoleWrite("console \xC3\xA4 text\n");
  // Neither an empty nor a null text may add anything to the output.
  ConsoleWrite("");
  ConsoleWrite(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "console \xC3\xA4 text\n");
}

TEST(Machine, FileExistsForFilesAndFolders) {
  char path[] = "/tmp/qel_file_exists_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the file's existence matters, so the descriptor mkstemp opened is closed at once.
  close(fd);
  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(FileExists("/tmp"));
  unlink(path);
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists(nullptr));
}

}  // namespace
