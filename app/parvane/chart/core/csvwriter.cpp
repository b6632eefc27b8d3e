/*
 * Merges chart series by X into the rows of a UTF-16LE CSV file. WriteCsvFile opens a writer, puts
 * the heading row, lets WriteSeriesData produce the number rows and closes. CCSVWriter turns cells
 * into bytes with the separator, quotes, line end and decimal character that SetFormat has to set
 * first; FirstCell tells whether a separator is due. CCsvFile buffers the bytes for Replacement
 * and keeps a failure in Error until Close reports it.
 */
#include "csvwriter.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "chartpoints.h"
#include "qelxml/xfile.h"

namespace {
constexpr size_t kBufferSize = 256 * 1024;
}

CCsvFile::CCsvFile(const std::filesystem::path& path) : Replacement(path) {
  // A FIFO or device is no file to replace: refused, never waited on.
  Error = !Replacement.Good();
  Buffer.reserve(kBufferSize);
}

void CCsvFile::Write(const void* data, size_t size) {
  if (Closed) {
    Error = true;
    return;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  Buffer.insert(Buffer.end(), bytes, bytes + size);
  if (Buffer.size() >= kBufferSize) {
    Flush();
  }
}

void CCsvFile::Flush() {
  // After a failure the bytes are dropped but the buffer is still emptied, so a long export
  // doesn't pile up in memory.
  if (!Error && !Replacement.Write(Buffer.data(), Buffer.size())) {
    Error = true;
  }
  Buffer.clear();
}

bool CCsvFile::Close() {
  if (Closed) {
    return !Error;
  }
  Closed = true;
  // The last bytes are still in the buffer and have to reach Replacement before the commit.
  Flush();
  if (Replacement.Commit() != XFILE_OK) {
    Error = true;
  }
  // Swapping with an empty vector gives the storage back, which clear() would not do.
  std::vector<uint8_t>().swap(Buffer);
  return !Error;
}

CCSVWriter::CCSVWriter(std::unique_ptr<CCsvFile> file) : File(std::move(file)) {}

CCSVWriter::~CCSVWriter() = default;

void CCSVWriter::Put(std::u16string_view text) {
  // UTF-16LE whatever the host's byte order.
  uint8_t bytes[512];
  size_t n = 0;
  for (char16_t c : text) {
    bytes[n++] = static_cast<uint8_t>(c & 0xFF);
    bytes[n++] = static_cast<uint8_t>(c >> 8);
    // The size is even and bytes go in by pairs, so the buffer fills exactly at the end of a code
    // unit.
    if (n == sizeof bytes) {
      File->Write(bytes, n);
      n = 0;
    }
  }
  File->Write(bytes, n);
}

void CCSVWriter::PutAscii(std::string_view text) {
  uint8_t bytes[512];
  size_t n = 0;
  for (char c : text) {
    // Each '.' is replaced, so text passed here must not hold one that means anything but a
    // decimal point.
    const char16_t u = (c == '.') ? DecimalChar : static_cast<char16_t>(static_cast<unsigned char>(c));
    bytes[n++] = static_cast<uint8_t>(u & 0xFF);
    bytes[n++] = static_cast<uint8_t>(u >> 8);
    if (n == sizeof bytes) {
      File->Write(bytes, n);
      n = 0;
    }
  }
  File->Write(bytes, n);
}

void CCSVWriter::WriteMark() { Put(u"\uFEFF"); }

void CCSVWriter::WriteText(std::u16string_view text) {
  if (!FirstCell) {
    Put(Separator);
  }
  Put(OpenQuote);
  Put(text);
  Put(CloseQuote);
  FirstCell = false;
}

void CCSVWriter::WriteNumber(std::string_view text) {
  if (!FirstCell) {
    Put(Separator);
  }
  PutAscii(text);
  FirstCell = false;
}

void CCSVWriter::WriteNumbers(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    WriteNumber(text);
  }
  EndRow();
}

void CCSVWriter::WriteNumberRow(const double* values, size_t count) {
  // Formatted straight into one row text: the export of millions of rows
  // spends its time here.
  std::string row;
  row.reserve(count * 16);
  std::string separator;
  for (char16_t c : Separator) {
    separator.push_back(static_cast<char>(c));
  }
  // The fast path sends separators through PutAscii together with the numbers. A '.' would come
  // out as DecimalChar there, and a character from 0x80 up could be lost in the narrowing to char,
  // so such separators go cell by cell.
  const bool asciiSeparator = Separator.size() == 1 && Separator[0] < 0x80 && Separator[0] != u'.';
  if (!asciiSeparator) {
    for (size_t i = 0; i < count; ++i) {
      WriteNumber(FormatCsvNumber(values[i]));
    }
    EndRow();
    return;
  }
  if (!FirstCell) {
    row += separator;
  }
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      row += separator;
    }
    row += FormatCsvNumber(values[i]);
  }
  FirstCell = false;
  PutAscii(row);
  EndRow();
}

void CCSVWriter::EndRow() {
  Put(LineEnd);
  FirstCell = true;
}

bool CCSVWriter::Close() { return File->Close(); }

void CCSVWriterComma::SetFormat() {
  Separator = u",";
  OpenQuote = u"\"";
  CloseQuote = u"\"";
  LineEnd = u"\n";
  DecimalChar = u'.';
}

std::unique_ptr<CCSVWriter> CCSVWriterComma::CCSVWriterCommaFactory::Create(
    std::unique_ptr<CCsvFile> file) const {
  return std::make_unique<CCSVWriterComma>(std::move(file));
}

std::unique_ptr<CCSVWriter> OpenCsvFile(const std::filesystem::path& path,
                                        const CCSVWriter::CCSVWriterFactory& factory) {
  auto file = std::make_unique<CCsvFile>(path);
  if (!file->IsOpen()) {
    return nullptr;
  }
  std::unique_ptr<CCSVWriter> writer = factory.Create(std::move(file));
  writer->SetFormat();
  writer->WriteMark();
  return writer;
}

std::string FormatCsvNumber(double value) {
  // to_chars never looks at the locale, unlike printf's "%lf", which prints
  // a decimal comma in a Czech session. Its fixed form with precision 6 is
  // the same text as "%lf", also for infinities and NaN ("inf", "-nan").
  char buffer[400];
  // The largest double has 309 digits before the point; with sign, point and six decimals that
  // makes 317 characters, so the buffer is large enough.
  std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (std::isnan(value)) {
    return std::signbit(value) ? "-nan" : "nan";
  }
  return std::string(buffer, r.ptr);
}

// A merge over one read position per series: each row takes the smallest X not yet written, and
// series without a point there repeat their last Y. Points (1, 10), (3, 30) and (2, 5) give the
// rows 1,10,5 then 2,10,5 then 3,30,5.
bool WriteSeriesData(CCSVWriter* writer, const std::vector<const CChartPoints*>& series) {
  if (writer == nullptr) {
    return false;
  }
  const size_t n = series.size();
  std::vector<size_t> next(n, 0);
  std::vector<double> row(n + 1, 0.0);
  bool any = false;
  for (size_t s = 0; s < n; ++s) {
    if (!series[s]->Empty()) {
      // Until its own first point is reached, a series shows that point's Y; a series without
      // points stays at 0.
      row[s + 1] = series[s]->Y(0);
      any = true;
    }
  }
  if (!any) {
    return true;
  }
  for (;;) {
    size_t giver = n;
    double x = 0;
    for (size_t s = 0; s < n; ++s) {
      if (next[s] < series[s]->Size()) {
        const double sx = series[s]->X(next[s]);
        // Strictly less, so on equal X the earlier series remains the giver.
        if (giver == n || sx < x) {
          x = sx;
          giver = s;
        }
      }
    }
    if (giver == n) {
      break;
    }
    row[0] = x;
    for (size_t s = 0; s < n; ++s) {
      // The series that gave X always moves on, so that an X that equals
      // nothing (NaN) cannot stall the merge.
      if (next[s] < series[s]->Size() && (s == giver || series[s]->X(next[s]) == x)) {
        row[s + 1] = series[s]->Y(next[s]);
        // One step per row: two points of a series with the same X get two rows, and neither is
        // lost.
        ++next[s];
      }
    }
    writer->WriteNumberRow(row.data(), row.size());
  }
  return true;
}

bool WriteCsvFile(const std::filesystem::path& path, const std::vector<std::u16string>& descriptions,
                  const std::vector<const CChartPoints*>& series) {
  CCSVWriterComma::CCSVWriterCommaFactory factory;
  std::unique_ptr<CCSVWriter> writer = OpenCsvFile(path, factory);
  if (!writer) {
    return false;
  }
  // The empty first heading stands over the X column.
  writer->WriteText(u"");
  for (const std::u16string& description : descriptions) {
    writer->WriteText(description);
  }
  writer->EndRow();
  const bool ok = WriteSeriesData(writer.get(), series);
  // Close comes first in the condition so that it runs even when ok is false.
  return writer->Close() && ok;
}
