// The CSV export byte for byte: header, merged rows, the C locale, and
// files that cannot be created or written.
#include "csvwriter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chartpoints.h"

namespace {

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The expected file: byte-order mark, then the ASCII text as UTF-16LE.
std::string Utf16File(const std::string& text) {
  std::string bytes("\xFF\xFE", 2);
  for (char c : text) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

struct SeriesSpec {
  std::vector<std::pair<double, double>> points;
};

class CsvExport : public testing::Test {
 protected:
  // Each test has a folder of its own, so that test runs side by side (of
  // two builds, or two clones) never write each other's files.
  void SetUp() override {
    std::string tmpl = (std::filesystem::path(testing::TempDir()) / "qelchartXXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  std::filesystem::path Path() const {
    return dir_ / (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".csv");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

struct MergeCase {
  const char* name;
  std::vector<SeriesSpec> series;
  const char* rows;  // the rows after the header
};

TEST_F(CsvExport, MergesSeriesIntoRowsOfOneXColumn) {
  const MergeCase cases[] = {
      {"no series", {}, ""},
      {"only empty series", {{{}}, {{}}}, ""},
      {"shared and own X",
       {{{{1, 10}, {2, 20}}}, {{{1.5, 7}}}},
       "1.000000,10.000000,7.000000\n"
       "1.500000,10.000000,7.000000\n"
       "2.000000,20.000000,7.000000\n"},
      {"a series without points shows 0", {{{}}, {{{0.25, -3}}}}, "0.250000,0.000000,-3.000000\n"},
      {"common X gives one row",
       {{{{1, 1}, {2, 2}}}, {{{1, 5}, {2, 6}}}},
       "1.000000,1.000000,5.000000\n"
       "2.000000,2.000000,6.000000\n"},
      // X repeating inside one series: one row per point; the other series,
      // whose points are all taken, keeps its last value.
      {"repeated X",
       {{{{1, 1}, {1, 2}, {1, 3}}}, {{{1, 9}}}},
       "1.000000,1.000000,9.000000\n"
       "1.000000,2.000000,9.000000\n"
       "1.000000,3.000000,9.000000\n"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CChartPoints> stores(c.series.size());
    std::vector<const CChartPoints*> series;
    std::vector<std::u16string> descriptions;
    std::string header = "\"\"";
    for (size_t s = 0; s < c.series.size(); ++s) {
      for (auto [x, y] : c.series[s].points) {
        stores[s].Add(x, y, 0);
      }
      series.push_back(&stores[s]);
      descriptions.push_back(u"P" + std::u16string(1, static_cast<char16_t>(u'0' + s)));
      header += ",\"P" + std::to_string(s) + "\"";
    }
    ASSERT_TRUE(WriteCsvFile(Path(), descriptions, series));
    EXPECT_EQ(ReadBytes(Path()), Utf16File(header + "\n" + c.rows));
  }
}

TEST_F(CsvExport, TextCellsAreWrittenAsTheyAre) {
  CChartPoints points;
  points.Add(1, 2, 0);
  ASSERT_TRUE(WriteCsvFile(Path(), {u"Say \"hi\", \u010Cesky"}, {&points}));
  std::u16string expected = u"\uFEFF\"\",\"Say \"hi\", \u010Cesky\"\n1.000000,2.000000\n";
  std::string bytes;
  for (char16_t c : expected) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  EXPECT_EQ(ReadBytes(Path()), bytes);
}

TEST_F(CsvExport, NumbersUseADecimalPointInADecimalCommaLocale) {
  const std::string old = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "cs_CZ.UTF-8") == nullptr) {
    GTEST_SKIP() << "cs_CZ.UTF-8 is not installed";
  }
  CChartPoints points;
  points.Add(0.5, -1234.5678, 0);
  const bool ok = WriteCsvFile(Path(), {u"A"}, {&points});
  std::setlocale(LC_ALL, old.c_str());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ReadBytes(Path()), Utf16File("\"\",\"A\"\n0.500000,-1234.567800\n"));
}

TEST(CsvNumber, FormatsAsPrintfLf) {
  for (double v : {0.0, -0.0, 1.0 / 3, 1e20, -2.5e-7, 123456789.125, double(INFINITY), -double(INFINITY)}) {
    SCOPED_TRACE(v);
    char expected[400];
    std::snprintf(expected, sizeof expected, "%lf", v);
    EXPECT_EQ(FormatCsvNumber(v), expected);
  }
}

TEST_F(CsvExport, AFileThatCannotBeCreatedOrWrittenFails) {
  CChartPoints points;
  points.Add(1, 2, 0);
  EXPECT_FALSE(
      WriteCsvFile(dir_ / "no-such-dir" / "x.csv", {u"A"}, {&points}));
  // /dev/full accepts the open and refuses every write: the export must not
  // claim success.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(WriteCsvFile("/dev/full", {u"A"}, {&points}));
  }
  // A FIFO that nobody reads is refused rather than waited on for ever.
  const std::filesystem::path fifo = dir_ / "csv-fifo";
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(WriteCsvFile(fifo, {u"A"}, {&points}));
  std::filesystem::remove(fifo);
  EXPECT_FALSE(WriteSeriesData(nullptr, {&points}));
}

// A disk that fills up part way (a file-size limit here): the export fails
// and the file it was to replace keeps its old content, with nothing left
// beside it.
TEST_F(CsvExport, AFailedExportKeepsTheOldFile) {
  const std::string old = Utf16File("old export\n");
  {
    std::ofstream out(Path(), std::ios::binary);
    out << old;
  }
  CChartPoints points;
  for (int i = 0; i < 20000; i++) {
    points.Add(i, i * 0.5, 0);
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = WriteCsvFile(Path(), {u"A"}, {&points});
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadBytes(Path()), old);
  for (const auto& entry : std::filesystem::directory_iterator(Path().parent_path())) {
    EXPECT_EQ(entry.path().string().find(Path().string() + ".tmp"), std::string::npos) << entry.path();
  }
  // Without the limit the same export replaces it.
  EXPECT_TRUE(WriteCsvFile(Path(), {u"A"}, {&points}));
  EXPECT_EQ(ReadBytes(Path()).substr(0, 12), Utf16File("\"\",\"A\"").substr(0, 12));
}

}  // namespace
