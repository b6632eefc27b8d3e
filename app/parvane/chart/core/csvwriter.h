// CSV export of chart series: a writer family that puts cells into a UTF-16LE
// file through a buffer, and the merge of several series into rows of one
// common, ascending X column.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qelxml/xfile.h"

class CChartPoints;

// The file the writer fills: its bytes go, through a buffer, to a temporary
// file beside it that takes its place at Close, once the export is whole, so
// an export that fails part way leaves the old file as it was. It remembers
// the first error so that the export can tell the user at the end.
class CCsvFile {
 public:
  explicit CCsvFile(const std::filesystem::path& path);
  // Without Close nothing is written.
  ~CCsvFile() = default;
  CCsvFile(const CCsvFile&) = delete;
  CCsvFile& operator=(const CCsvFile&) = delete;

  // True until Close.
  bool IsOpen() const { return !Closed; }
  // Appends bytes.
  void Write(const void* data, size_t size);
  // Replaces the file with the bytes; false when that or a write failed (the
  // old file then stays). Once only; later calls answer the same.
  bool Close();
  bool Failed() const { return Error; }

 private:
  void Flush();

  CXFileReplacement Replacement;
  bool Closed = false;
  bool Error = false;
  std::vector<uint8_t> Buffer;
};

class CCSVWriter {
 public:
  // Makes the writer of one flavour around an open file.
  class CCSVWriterFactory {
   public:
    virtual ~CCSVWriterFactory() = default;
    // A new writer that owns the file.
    virtual std::unique_ptr<CCSVWriter> Create(std::unique_ptr<CCsvFile> file) const = 0;
  };

  explicit CCSVWriter(std::unique_ptr<CCsvFile> file);
  virtual ~CCSVWriter();
  CCSVWriter(const CCSVWriter&) = delete;
  CCSVWriter& operator=(const CCSVWriter&) = delete;

  // Sets separator, quotes, line end and decimal character.
  virtual void SetFormat() = 0;

  // A quoted text cell; quotes inside the text are written as they are.
  void WriteText(std::u16string_view text);
  // A number cell: the text with every '.' replaced by the decimal character.
  void WriteNumber(std::string_view text);
  // WriteNumber for each, then EndRow.
  void WriteNumbers(const std::vector<std::string>& texts);
  // "%lf" of each value (C locale whatever the user's), then EndRow.
  void WriteNumberRow(const double* values, size_t count);
  void EndRow();
  // Writes the byte-order mark.
  void WriteMark();

  // Flushes and closes the file; false when anything failed to be written.
  bool Close();

 protected:
  std::u16string Separator;
  std::u16string OpenQuote;
  std::u16string CloseQuote;
  std::u16string LineEnd;
  char16_t DecimalChar = u'.';

 private:
  void Put(std::u16string_view text);
  void PutAscii(std::string_view text);

  std::unique_ptr<CCsvFile> File;
  bool FirstCell = true;
};

// Comma-separated flavour: ",", '"' quotes, "\n" line ends, '.' decimal point.
class CCSVWriterComma : public CCSVWriter {
 public:
  class CCSVWriterCommaFactory : public CCSVWriterFactory {
   public:
    std::unique_ptr<CCSVWriter> Create(std::unique_ptr<CCsvFile> file) const override;
  };

  using CCSVWriter::CCSVWriter;
  void SetFormat() override;
};

// Creates (or truncates) the file, makes the writer, sets its format and
// writes the byte-order mark. Null when the file cannot be created.
std::unique_ptr<CCSVWriter> OpenCsvFile(const std::filesystem::path& path,
                                        const CCSVWriter::CCSVWriterFactory& factory);

// "%lf" of a value in the C locale: fixed, six digits after the point.
std::string FormatCsvNumber(double value);

// The merge: one row per distinct X of all series (ascending when every
// series is), X first, then each series' value at that X or, when it has no
// point there, its value of the previous row (its first value before its
// first point; 0 for a series without points). A series whose points are all
// taken keeps its last value. Nothing is written when no series has a point.
// False only when there is no writer.
bool WriteSeriesData(CCSVWriter* writer, const std::vector<const CChartPoints*>& series);

// The whole export: open, header row (an empty X cell, then the
// descriptions), the merged rows, close. True when every byte was written.
bool WriteCsvFile(const std::filesystem::path& path, const std::vector<std::u16string>& descriptions,
                  const std::vector<const CChartPoints*>& series);
