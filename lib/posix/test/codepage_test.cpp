/*
 * Exercises conversion between character sets and between 32-bit and 64-bit times. Each code page
 * test opens a CODEPAGEDESC by index or by name, destination first and source second, converts
 * through it and finalizes it. A conversion returns the bytes produced, or 0 on failure, and
 * leaves the error and the stopping point in the descriptor. The time tests need no descriptor and
 * look at range checks, calendar fields and local time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codepage.h"
#include "platform.h"
#include "timeconv.h"

namespace {

struct AssertLog {
  // Static because the handler gets no context argument; the list outlives a test, so a user
  // clears it first.
  static inline std::vector<std::string> expressions;
  static void Handler(const char_t *expr, const char_t *, int, const char_t *, ...) {
    expressions.push_back(expr);
  }
};

TEST(CodePage, IndexOutOfRangeLeavesRecordClosed) {
  CODEPAGEDESC conv;
  // Garbage makes open read as true beforehand, so the checks below prove that a refused call
  // writes the field.
  memset(&conv, 0xA5, sizeof conv);
  EXPECT_FALSE(CodePageInitialize(&conv, CODEPAGE_COUNT, CODEPAGE_UCS2LE));
  EXPECT_FALSE(conv.open);
  EXPECT_FALSE(CodePageInitialize(&conv, CODEPAGE_CP1250, 7));
  EXPECT_FALSE(conv.open);
  CodePageFinalize(&conv);  // nothing to close
  EXPECT_FALSE(conv.open);
  char out[4];
  EXPECT_EQ(CodePageConvert(&conv, out, sizeof out, "a", 1), 0u);
}

TEST(CodePage, CzechLettersFromUcs2ToCp1250) {
  CODEPAGEDESC conv;
  ASSERT_TRUE(CodePageInitialize(&conv, CODEPAGE_CP1250, CODEPAGE_UCS2LE));
  const uint8_t in[] = {0x0D, 0x01, 0x59, 0x01};  // U+010D c-caron, U+0159 r-caron
  uint8_t out[8] = {};
  // UCS-2LE puts the low byte first, so 0x0D, 0x01 is U+010D. Four input bytes make two characters
  // of one CP1250 byte each.
  ASSERT_EQ(CodePageConvert(&conv, out, sizeof out, in, sizeof in), 2u);
  EXPECT_EQ(out[0], 0xE8);
  EXPECT_EQ(out[1], 0xF8);
  CodePageFinalize(&conv);
  EXPECT_FALSE(conv.open);
}

TEST(CodePage, OutputTooSmallRecordsWhereItStopped) {
  CODEPAGEDESC conv;
  ASSERT_TRUE(CodePageInitialize(&conv, CODEPAGE_CP1250, CODEPAGE_UTF8));
  const char in[] = "abcd";
  char out[3];
  // A partial conversion counts as a failure: three bytes are written, yet the result is 0 and
  // only the fields tell how far it got.
  EXPECT_EQ(CodePageConvert(&conv, out, sizeof out, in, 4), 0u);
  EXPECT_EQ(conv.error, E2BIG);
  EXPECT_EQ(conv.inUsed, 3u);
  EXPECT_EQ(conv.outProduced, 3u);
  // Both positions point just past the last byte handled, here at the unread 'd'.
  EXPECT_EQ(conv.inPos, reinterpret_cast<const uint8_t *>(in) + 3);
  EXPECT_EQ(conv.outPos, reinterpret_cast<uint8_t *>(out) + 3);
  // The shift state was reset: the converter is usable again.
  char big[8];
  EXPECT_EQ(CodePageConvert(&conv, big, sizeof big, in, 4), 4u);
  EXPECT_EQ(conv.error, 0);
  CodePageFinalize(&conv);
}

TEST(CodePage, UnrepresentableCharacterStopsAtIt) {
  CODEPAGEDESC conv;
  ASSERT_TRUE(CodePageInitializeEx(&conv, "1250", "UTF-8"));
  const char in[] =
      "ab\xE2\x82\xAC"
      "c";  // the euro sign exists in CP1250
  char out[16];
  // The euro sign takes three bytes in UTF-8 and one in CP1250, so six bytes in give four out.
  EXPECT_EQ(CodePageConvert(&conv, out, sizeof out, in, strlen(in)), 4u);
  const char bad[] =
      "ab\xD0\x96"
      "c";  // Cyrillic Zhe does not
  EXPECT_EQ(CodePageConvert(&conv, out, sizeof out, bad, strlen(bad)), 0u);
  EXPECT_EQ(conv.error, EILSEQ);
  // The stop is at the first byte of the refused character, after "ab", not in the middle of its
  // two bytes.
  EXPECT_EQ(conv.inUsed, 2u);
  EXPECT_EQ(conv.outProduced, 2u);
  CodePageFinalize(&conv);
}

TEST(CodePage, NamesAreCheckedAndMapped) {
  CODEPAGEDESC conv;
  EXPECT_FALSE(CodePageInitializeEx(&conv, "NO-SUCH-CHARSET", "UTF-8"));
  EXPECT_FALSE(conv.open);
  EXPECT_FALSE(CodePageInitializeEx(&conv, "", "UTF-8"));
  EXPECT_FALSE(CodePageInitializeEx(&conv, std::string(CODEPAGE_NAME_MAX + 1, '1').c_str(), "UTF-8"));
  ASSERT_TRUE(CodePageInitializeEx(&conv, "UCS-2LE", "1251"));
  const char in[] = "\xC0";  // Cyrillic A in CP1251
  uint8_t out[2];
  // 0xC0 becomes U+0410, stored low byte first as 0x10, 0x04.
  ASSERT_EQ(CodePageConvert(&conv, out, sizeof out, in, 1), 2u);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[1], 0x04);
  CodePageFinalize(&conv);
}

TEST(CodePage, OneConverterServesSeveralThreads) {
  CODEPAGEDESC conv;
  ASSERT_TRUE(CodePageInitialize(&conv, CODEPAGE_UCS2LE, CODEPAGE_CP1250));
  // Each thread uses its own letter, so output mixed up between threads shows as a wrong letter.
  // Each also has its own failure counter, read after the join, so the counters need no lock.
  auto work = [&conv](uint8_t letter, int *failures) {
    for (int i = 0; i < 2000; i++) {
      const uint8_t in[3] = {letter, 0xE8, letter};  // 0xE8 is c-caron
      uint8_t out[6] = {};
      if (CodePageConvert(&conv, out, sizeof out, in, sizeof in) != 6 || out[0] != letter || out[2] != 0x0D ||
          out[3] != 0x01 || out[4] != letter) {
        (*failures)++;
      }
    }
  };
  int failuresA = 0;
  int failuresB = 0;
  std::thread a(work, 'a', &failuresA);
  std::thread b(work, 'b', &failuresB);
  a.join();
  b.join();
  EXPECT_EQ(failuresA, 0);
  EXPECT_EQ(failuresB, 0);
  CodePageFinalize(&conv);
}

TEST(TimeConv, WidenAndNarrow) {
  int64_t wide = 0;
  EXPECT_TRUE(TimeToTime64(&wide, -5));
  EXPECT_EQ(wide, -5);
  int32_t narrow = 0;
  // The low half of 2^32 is zero, so plain truncation would give a believable 0; the call fails
  // and stores -1 instead.
  EXPECT_FALSE(Time64ToTime(&narrow, INT64_C(1) << 32));
  EXPECT_EQ(narrow, -1);
  EXPECT_TRUE(Time64ToTime(&narrow, 1337));
  EXPECT_EQ(narrow, 1337);
  // Narrowing refuses negative times even where 32 bits could hold them, while widening accepts
  // -5.
  EXPECT_FALSE(Time64ToTime(&narrow, -1));  // upper half not zero
  EXPECT_EQ(narrow, -1);
}

TEST(TimeConv, GmtRoundTripsAndCalendar) {
  int64_t wide = 0;
  EXPECT_TRUE(TimeToTime64Gmt(&wide, 1359714030));
  EXPECT_EQ(wide, 1359714030);
  int32_t narrow = 0;
  EXPECT_TRUE(Time64ToTimeGmt(&narrow, 1359714030));
  EXPECT_EQ(narrow, 1359714030);
  struct tm tm {};
  const int32_t t = 1359714030;  // 1 February 2013 10:20:30 UTC
  TimeGmTime(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 113 and 1 mean February 2013.
  EXPECT_EQ(tm.tm_year, 113);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_hour, 10);
  EXPECT_EQ(tm.tm_min, 20);
  EXPECT_EQ(tm.tm_sec, 30);
  struct tm local {};
  TimeLocalTime(&t, &local);
  EXPECT_EQ(local.tm_min, 20);  // every zone of interest is a whole hour (or half) off
}

TEST(TimeConv, LocalNowIsLocalWallClockAsUtc) {
  int32_t out = 0;
  time_t before = time(nullptr);
  int64_t now = TimeLocalNow(&out);
  struct tm tm {};
  localtime_r(&before, &tm);
  // timegm reads the local fields as if they were UTC: one hour east of UTC the result is time()
  // plus 3600.
  int64_t expect = timegm(&tm);
  EXPECT_LE(expect, now);
  EXPECT_LE(now - expect, 5);
  EXPECT_EQ(out, static_cast<int32_t>(now));
  EXPECT_EQ(TimeLocalNow(nullptr) >= now, true);
}

TEST(CodePage, FailingCloseIsReported) {
  AssertLog::expressions.clear();
  RegisterAssert(&AssertLog::Handler);
  CODEPAGEDESC conv;
  ASSERT_TRUE(CodePageInitialize(&conv, CODEPAGE_ASCII, CODEPAGE_UTF8));
  // The real handle is closed here, since overwriting it below would leak it.
  iconv_close(conv.converter);
  conv.converter = (iconv_t)-1;  // a handle iconv_close rejects
  CodePageFinalize(&conv);
  // Comes before the ASSERT below, which may leave the test early with the handler still
  // registered.
  UnregisterAssert();
  ASSERT_EQ(AssertLog::expressions.size(), 1u);
  EXPECT_EQ(AssertLog::expressions[0], "result == 0");
  EXPECT_FALSE(conv.open);
}

}  // namespace
