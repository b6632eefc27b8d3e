// The chart configuration file: which parameters a pane charts, in which
// colour and on which value axis. An XML document with the root
// "ChartConfig" and one "Serie" element per series ("Param", "Color", "Axis").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One series of the file.
struct ChartConfigSerie {
  std::u16string Path;  // parameter path, any text on reading
  uint32_t Color = 0;   // COLORREF: 0x00BBGGRR
  int Side = 0;         // 0 left value axis, 1 right
};

// Writes the file (UTF-16LE with byte-order mark), replacing an existing one;
// false when it cannot be written.
bool SaveChartConfig(const std::filesystem::path& path, const std::vector<ChartConfigSerie>& series);

// Reads and checks the whole file into series (file order); false, with
// series left empty and error set to a short reason, when the file cannot be
// read or breaks a rule of the format.
bool LoadChartConfig(const std::filesystem::path& path, std::vector<ChartConfigSerie>& series,
                     std::string* error = nullptr);

// "Color" as the file's writer meant it: an unsigned decimal number in the
// range of a 32-bit unsigned long, read as the C library reads one (leading
// white space, an optional sign, a negative number wrapping, a number too
// large giving 4294967295) that must end at the end of the text; an empty
// text is 0. False when the text is not such a number.
bool ParseChartColor(std::u16string_view text, uint32_t& color);
