// Board configuration: template and data-file checks, the binary image, the
// round trip between the three forms, and numbers in the C locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>

#include "boardconfig.h"
#include "crc16.h"
#include "imagetest.h"

namespace {

using imagetest::ScratchDir;
using imagetest::WriteText;

// Runs the action and returns the kind of the configuration exception it throws, or "none" when it
// returns normally. Any other exception passes through and fails the test.
std::string Kind(const std::function<void()>& action, std::string* detail = nullptr) {
  try {
    action();
  } catch (const CBoardConfigExcp& e) {
    // The caller's string changes only when an exception was caught. After a "none" it still holds
    // the detail of an earlier call, so check the kind first.
    if (detail) {
      *detail = e.GetDetail();
    }
    return e.GetKind();
  }
  return "none";
}

// Index counts the children of Config from 0, in template order. The text is converted to UTF-8 so
// that it compares with plain string literals.
std::string ItemText(const CBoardConfig& config, int index) {
  return XToUtf8(config.GetConfig().GetChild(index)->GetOwnText());
}

// Puts a text straight into an item, past the name, type and count checks of MergeValues, so that
// WriteImage is the one to judge the value. The cast is needed because GetConfig hands out a const
// node.
void SetItemText(CBoardConfig& config, int index, const char* text) {
  const_cast<CXNode&>(config.GetConfig()).GetChild(index)->SetText(XFromUtf8(text));
}

// Sizes the buffer with GetImageSize before WriteImage fills it, since WriteImage gets a bare
// pointer and no length. Both calls throw for an item without a Type, so use this only on a
// configuration that should write.
std::vector<uint8_t> Image(const CBoardConfig& config) {
  std::vector<uint8_t> image(static_cast<size_t>(config.GetImageSize()));
  config.WriteImage(image.data());
  return image;
}

// The attributes go in verbatim, so the caller supplies the quotes, as in HWID="7".
std::string Board(const std::string& attributes, const std::string& configs) {
  return "<Board " + attributes + ">" + configs + "</Board>";
}

// Same names, types and order as the items of board 1, version 3 in the template beside the
// program, so the data-file cases can merge them. The values take 1 + 2 + 4 = 7 bytes of an image.
const std::string Items3 =
    "<Gain Type=\"uint8_t\">10</Gain><Offset Type=\"int16_t\">-5</Offset><Scale Type=\"float_t\">1.5</Scale>";

std::string Template(const std::string& boards) {
  return "<?xml version=\"1.0\"?><BoardConfig>" + boards + "</BoardConfig>";
}

// ---- Template ----

struct TemplateCase {
  // Shown by SCOPED_TRACE, to tell which row of the table failed.
  const char* Name;
  std::string Text;  // empty: no file at all
  // Plain int for easy comparison and printing; the test narrows it to uint8_t for the call, so
  // keep it within 0 to 255.
  int HwId;
  int Version;
  std::string Result;  // "found", "empty", or "<kind>: <detail>"
};

// The search takes boards and configs in document order and stops at the first match. That is why
// the same stray element is an error before the match and goes unnoticed after it. An id or
// version that isn't there gives an empty pointer, while a malformed template throws.
TEST(BoardConfigTemplate, Cases) {
  const std::string config3 = "<Config Version=\"3\">" + Items3 + "</Config>";
  const TemplateCase cases[] = {
      {"match", Template(Board("HWID=\"7\"", config3)), 7, 3, "found"},
      {"no such board", Template(Board("HWID=\"7\"", config3)), 8, 3, "empty"},
      {"no such version", Template(Board("HWID=\"7\"", config3)), 7, 4, "empty"},
      {"leading zero never matches", Template(Board("HWID=\"07\"", config3)), 7, 3, "empty"},
      {"other element after the match", Template(Board("HWID=\"7\"", config3) + "<Other/>"), 7, 3, "found"},
      {"other element before the match", Template("<Other/>" + Board("HWID=\"7\"", config3)), 7, 3,
       "Template error: Error searching hardware identification element"},
      {"board without HWID before the match",
       Template(Board("Name=\"x\"", config3) + Board("HWID=\"7\"", config3)), 7, 3,
       "Template error: Missing hardware identification attribute"},
      {"attribute names are case-sensitive", Template(Board("hwid=\"7\"", config3)), 7, 3,
       "Template error: Missing hardware identification attribute"},
      {"other element before the config", Template(Board("HWID=\"7\"", "<Other/>" + config3)), 7, 3,
       "Template error: Error searching version identification element"},
      {"config without Version", Template(Board("HWID=\"7\"", "<Config/>" + config3)), 7, 3,
       "Template error: Missing version identification attribute"},
      {"element names in any case",
       "<boardconfig><BOARD HWID=\"7\"><config Version=\"3\"><Gain Type=\"UINT8_T\">1</Gain></config></BOARD>"
       "</boardconfig>",
       7, 3, "found"},
      {"wrong root", "<Boards>" + Board("HWID=\"7\"", config3) + "</Boards>", 7, 3,
       "Template error: Invalid root element"},
      {"no root", "</BoardConfig>", 7, 3, "Template error: Invalid root element"},
      {"not well-formed", "<BoardConfig><Board></BoardConfig>", 7, 3,
       "Template error: Error loading XML, code: 3"},
      {"no file", "", 7, 3, "Template error: Error loading XML, code: 2"},
  };
  ScratchDir dir("template");
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto path = dir / "bloader.xml";
    // All cases share one path. Without the removal, the "no file" case would load the text left
    // by the case before it and report code 3 instead of 2.
    std::filesystem::remove(path);
    if (!c.Text.empty()) {
      WriteText(path, c.Text);
    }
    std::string result;
    try {
      const auto config =
          CBoardConfig::FromTemplate(path, static_cast<uint8_t>(c.HwId), static_cast<uint8_t>(c.Version));
      result = config ? "found" : "empty";
      if (config) {
        // The configuration must report the id it was asked for.
        EXPECT_EQ(config->GetHwId(), c.HwId);
      }
    } catch (const CBoardConfigExcp& e) {
      // GetMessage joins kind and detail as "<kind>: <detail>", the form used in the Result
      // column.
      result = e.GetMessage();
    }
    EXPECT_EQ(result, c.Result);
  }
}

TEST(BoardConfigTemplate, DefaultTemplateLiesBesideTheProgram) {
  // On Linux /proc/self/exe links to the running program, so the expected path does not depend on
  // the directory the test is started from.
  EXPECT_EQ(CBoardConfig::TemplatePath(),
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bloader.xml");
  const auto config = CBoardConfig::FromTemplate(1, 3);
  ASSERT_TRUE(config);
  // 3 header bytes, 1 + 2 + 4 bytes of values and 2 bytes of CRC.
  EXPECT_EQ(config->GetImageSize(), 12);
  EXPECT_EQ(ItemText(*config, 1), "-5");
  // Board 1 exists without a version 5, and there is no board 3 with version 1: both are plain
  // "not found" results, not exceptions.
  EXPECT_FALSE(CBoardConfig::FromTemplate(1, 5));
  EXPECT_FALSE(CBoardConfig::FromTemplate(3, 1));
}

// The last entry, Double_T, is spelled in mixed case on purpose: type names match in any case.
TEST(BoardConfigTemplate, TypeSizes) {
  const std::pair<const char16_t*, int> sizes[] = {
      {u"uint8_t", 1}, {u"int8_t", 1},   {u"uint16_t", 2}, {u"int16_t", 2}, {u"uint32_t", 4},
      {u"int32_t", 4}, {u"uint64_t", 8}, {u"int64_t", 8},  {u"float_t", 4}, {u"Double_T", 8}};
  for (const auto& [name, size] : sizes) {
    EXPECT_EQ(CBoardConfig::GetTypeSize(name), size);
  }
  std::string detail;
  // An unknown type must throw, because a made-up size would shift each item after it in the
  // image.
  EXPECT_EQ(Kind([] { CBoardConfig::GetTypeSize(u"char"); }, &detail), "Template error");
  EXPECT_EQ(detail, "Undefined type: char");
}

// FromTemplate accepts an item without a Type; the error appears only once the size or the image
// is needed. The same object therefore loads first and fails in the calls that follow.
TEST(BoardConfigTemplate, ItemWithoutTypeOrConfigWithoutVersionAreTemplateErrors) {
  ScratchDir dir("notype");
  const auto path = dir / "bloader.xml";
  WriteText(path, Template(Board("HWID=\"7\"", "<Config Version=\"3\"><Gain>1</Gain></Config>")));
  const auto config = CBoardConfig::FromTemplate(path, 7, 3);
  ASSERT_TRUE(config);
  std::string detail;
  EXPECT_EQ(Kind([&] { config->GetImageSize(); }, &detail), "Template error");
  EXPECT_EQ(detail, "Type attribute not found in element Gain");
  // Large enough for the one-item configuration further down, whose image would take 3 + 1 + 2 = 6
  // bytes.
  uint8_t buffer[16];
  EXPECT_EQ(Kind([&] { config->WriteImage(buffer); }, &detail), "Template error");
  EXPECT_EQ(detail, "Type attribute not found in element Gain");

  WriteText(path,
            Template(Board("HWID=\"7\"", "<Config Version=\"3\"><Gain Type=\"uint8_t\">1</Gain></Config>")));
  const auto other = CBoardConfig::FromTemplate(path, 7, 3);
  ASSERT_TRUE(other);
  // The template search already refuses a Config without Version, so the attribute is taken away
  // after loading to reach the check in WriteImage.
  const_cast<CXNode&>(other->GetConfig()).DeleteAttribute(other->GetConfig().FindAttribute(u"Version"));
  EXPECT_EQ(Kind([&] { other->WriteImage(buffer); }, &detail), "Template error");
  EXPECT_EQ(detail, "Version attribute missing");
}

// ---- Data file ----

struct DataCase {
  const char* Name;
  // Unlike in TemplateCase, the text is always written to the file; a missing file is tested after
  // the loop.
  std::string Text;
  std::string Result;  // "found", "empty", or "<kind>: <detail>"
};

// The rows follow the stages of loading: the root and its HWID, the Config and its version, the
// lookup in the template, then the merge item by item. Id and version must lie in 1 to 255. A
// valid pair the template lacks gives an empty pointer, and items that differ from the template's
// give a "Template mismatch".
TEST(BoardConfigDataFile, Cases) {
  const std::string config3 = "<Config Version=\"3\">" + Items3 + "</Config>";
  // A data file has Board as its root, without the BoardConfig element that encloses the boards of
  // a template.
  auto file = [](const std::string& board, const std::string& configs) {
    return "<?xml version=\"1.0\"?><Board " + board + ">" + configs + "</Board>";
  };
  const DataCase cases[] = {
      {"match", file("HWID=\"1\"", config3), "found"},
      {"HWID followed by letters", file("HWID=\"1abc\"", config3), "found"},
      {"HWID 0", file("HWID=\"0\"", config3), "XML error: Invalid HW number"},
      {"HWID 256", file("HWID=\"256\"", config3), "XML error: Invalid HW number"},
      {"HWID -1", file("HWID=\"-1\"", config3), "XML error: Invalid HW number"},
      {"no HWID", file("Name=\"x\"", config3), "XML error: HW identification attribute not found"},
      {"no such board", file("HWID=\"9\"", config3), "empty"},
      {"no such version", file("HWID=\"1\"", "<Config Version=\"9\">" + Items3 + "</Config>"), "empty"},
      {"version 0", file("HWID=\"1\"", "<Config Version=\"0\"/>"), "XML error: Invalid version number"},
      {"version 256", file("HWID=\"1\"", "<Config Version=\"256\"/>"), "XML error: Invalid version number"},
      {"no version", file("HWID=\"1\"", "<Config/>"), "XML error: Missing version attribute"},
      {"no config", file("HWID=\"1\"", ""), "XML error: Missing configuration element"},
      {"first child not config", file("HWID=\"1\"", "<Other/>" + config3),
       "XML error: Missing configuration element"},
      {"wrong root", "<Boards HWID=\"1\">" + config3 + "</Boards>",
       "XML error: HW configuration element not found"},
      {"not well-formed", "<Board HWID=\"1\"><Config></Board>", "XML error: Error loading XML, code: 3"},
      {"items in another order",
       file("HWID=\"1\"",
            "<Config Version=\"3\"><Offset Type=\"int16_t\">-5</Offset><Gain Type=\"uint8_t\">10</Gain>"
            "<Scale Type=\"float_t\">1.5</Scale></Config>"),
       "Template mismatch: Element order mismatch"},
      {"one item fewer",
       file("HWID=\"1\"",
            "<Config Version=\"3\"><Gain Type=\"uint8_t\">10</Gain>"
            "<Offset Type=\"int16_t\">-5</Offset></Config>"),
       "Template mismatch: Configuration items count mismatch"},
      {"other type",
       file("HWID=\"1\"",
            "<Config Version=\"3\"><Gain Type=\"uint16_t\">10</Gain>"
            "<Offset Type=\"int16_t\">-5</Offset><Scale Type=\"float_t\">1.5</Scale></Config>"),
       "Template mismatch: Type mismatch"},
      {"missing type",
       file("HWID=\"1\"",
            "<Config Version=\"3\"><Gain>10</Gain>"
            "<Offset Type=\"int16_t\">-5</Offset><Scale Type=\"float_t\">1.5</Scale></Config>"),
       "Template mismatch: Type mismatch"},
  };
  ScratchDir dir("data");
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto path = dir / "board.xml";
    WriteText(path, c.Text);
    std::string result;
    try {
      // The template beside the test program.
      result = CBoardConfig::FromXmlFile(path) ? "found" : "empty";
    } catch (const CBoardConfigExcp& e) {
      result = e.GetMessage();
    }
    EXPECT_EQ(result, c.Result);
  }
  // A missing data file is an exception, not the empty pointer that stands for an unknown board or
  // version.
  EXPECT_EQ(Kind([&] { CBoardConfig::FromXmlFile(dir / "missing.xml"); }), "XML error");
}

// The id is looked up in the template by its text: 7 is sought as "7", which is not equal to "07".
// The empty result comes from the id alone, since version and item agree in both files.
TEST(BoardConfigDataFile, HwIdSevenFindsNoBoardWrittenWithALeadingZero) {
  ScratchDir dir("leadingzero");
  WriteText(dir / "bloader.xml",
            Template(Board("HWID=\"07\"", "<Config Version=\"3\"><G Type=\"uint8_t\">1</G></Config>")));
  WriteText(dir / "board.xml",
            "<Board HWID=\"7\"><Config Version=\"3\"><G Type=\"uint8_t\">2</G></Config></Board>");
  EXPECT_FALSE(CBoardConfig::FromXmlFile(dir / "board.xml", dir / "bloader.xml"));
}

// Merging goes item by item and does not roll back. Both sides have three items, so the count
// check passes; Gain becomes 20 and Offset 7, then Other meets Scale and throws, leaving Scale at
// 1.5. Names and types match in any case. The version 9 and the Extra attribute of the data are
// not taken over.
TEST(BoardConfigDataFile, MergeTakesOnlyTextsAndKeepsEarlierItemsOnFailure) {
  auto config = CBoardConfig::FromTemplate(1, 3);
  ASSERT_TRUE(config);
  const auto data = CXDocument::Parse(
      u"<Config Version=\"9\" Comment=\"other\"><gain Type=\"UINT8_T\" Extra=\"x\">20</gain>"
      u"<Offset Type=\"int16_t\">7</Offset><Other Type=\"float_t\">2</Other></Config>");
  ASSERT_TRUE(data);
  std::string detail;
  EXPECT_EQ(Kind([&] { config->MergeValues(*data->GetRoot()); }, &detail), "Template mismatch");
  EXPECT_EQ(detail, "Element order mismatch");
  EXPECT_EQ(ItemText(*config, 0), "20");
  EXPECT_EQ(ItemText(*config, 1), "7");
  EXPECT_EQ(ItemText(*config, 2), "1.5");
  EXPECT_EQ(config->GetConfig().GetAttribute(u"Version"), u"3");
  EXPECT_EQ(config->GetConfig().GetChild(0)->FindAttribute(u"Extra"), nullptr);
}

// ---- Binary image ----

TEST(BoardConfigImage, LayoutOfThreeItems) {
  auto config = CBoardConfig::FromTemplate(1, 3);
  ASSERT_TRUE(config);
  const auto image = Image(*config);
  ASSERT_EQ(image.size(), 12u);
  // The CRC covers what precedes it: 3 header bytes and 7 value bytes, 10 in all.
  const uint16_t crc = CalcBuffCrc16(0x1021, FALSE, 0xFFFF, image.data(), 10);
  // Magic A6 15, version 3, then the values without padding, low byte first: 10 is 0A, -5 is
  // 0xFFFB and so FB FF, 1.5 is 0x3FC00000 and so 00 00 C0 3F. The CRC follows, also low byte
  // first.
  EXPECT_EQ(image, (std::vector<uint8_t>{0xA6, 0x15, 3, 10, 0xFB, 0xFF, 0x00, 0x00, 0xC0, 0x3F,
                                         static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}));
}

// Integers of 8 and 16 bits throw when out of range, while those of 32 and 64 bits are clamped:
// 99999999999 in a uint32_t gives FF FF FF FF, not its low 32 bits. A -1 in an unsigned 32- or
// 64-bit item becomes all ones. Leading blanks and trailing characters are tolerated, a text
// without a leading number counts as 0, and a float accepts either comma or point.
TEST(BoardConfigImage, ValuesOutOfRangeAreDataErrors) {
  struct Case {
    // Version of board 1 in the template beside the program, which decides what the item index
    // refers to.
    int Version;
    int Item;
    const char* Text;
    const char* Detail;  // null: written
    // Expected bytes of this item alone, low byte first; left empty when an error is expected.
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {3, 0, "300", "Data error - uint8_t at Gain error (300)", {}},
      {3, 0, "-1", "Data error - uint8_t at Gain error (-1)", {}},
      {3, 0, "255", nullptr, {0xFF}},
      {3, 0, " +12abc", nullptr, {12}},
      {3, 0, "abc", nullptr, {0}},
      {3, 1, "-32769", "Data error - int16_t at Offset error (-32769)", {}},
      {3, 1, "32768", "Data error - int16_t at Offset error (32768)", {}},
      {3, 1, "-32768", nullptr, {0x00, 0x80}},
      {4, 1, "128", "Data error - int8_t at I8 error (128)", {}},
      {4, 1, "-129", "Data error - int8_t at I8 error (-129)", {}},
      {4, 2, "65536", "Data error - uint16_t at U16 error (65536)", {}},
      {4, 2, "-1", "Data error - uint16_t at U16 error (-1)", {}},
      {4, 4, "-1", nullptr, {0xFF, 0xFF, 0xFF, 0xFF}},
      {4, 4, "99999999999", nullptr, {0xFF, 0xFF, 0xFF, 0xFF}},
      {4, 5, "99999999999", nullptr, {0xFF, 0xFF, 0xFF, 0x7F}},
      {4, 5, "-99999999999", nullptr, {0x00, 0x00, 0x00, 0x80}},
      {4, 6, "-1", nullptr, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4, 7, "99999999999999999999", nullptr, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {4, 8, "1,5", nullptr, {0x00, 0x00, 0xC0, 0x3F}},
      {4, 8, "1.5", nullptr, {0x00, 0x00, 0xC0, 0x3F}},
      {4, 8, " -2.5e1x", nullptr, {0x00, 0x00, 0xC8, 0xC1}},
      {4, 8, "x", nullptr, {0, 0, 0, 0}},
      {4, 8, "0x10", nullptr, {0, 0, 0, 0}},
      {4, 9, "1,5", nullptr, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Version) + "/" + std::to_string(c.Item) + " " + c.Text);
    // A fresh configuration for each case, so that a bad text from one row cannot make the next
    // one throw.
    auto config = CBoardConfig::FromTemplate(1, static_cast<uint8_t>(c.Version));
    ASSERT_TRUE(config);
    SetItemText(*config, c.Item, c.Text);
    std::vector<uint8_t> image(static_cast<size_t>(config->GetImageSize()));
    std::string detail;
    const std::string kind = Kind([&] { config->WriteImage(image.data()); }, &detail);
    if (c.Detail) {
      EXPECT_EQ(kind, "Data error");
      EXPECT_EQ(detail, c.Detail);
      continue;
    }
    ASSERT_EQ(kind, "none");
    // Values start after the magic and the version byte and are packed, so an item's offset is 3
    // plus the sizes of the items before it. For item 1 of version 3 that is 3 + 1 = 4.
    size_t at = 3;
    for (int i = 0; i < c.Item; i++) {
      at += static_cast<size_t>(
          CBoardConfig::GetTypeSize(config->GetConfig().GetChild(i)->GetAttribute(u"Type")));
    }
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + static_cast<long>(at),
                                   image.begin() + static_cast<long>(at + c.Bytes.size())),
              c.Bytes);
  }
}

// The magic is checked before the CRC, and the version is taken from an image that passes both.
TEST(BoardConfigImage, ReadChecksMagicAndCrcAndTakesTheVersion) {
  auto config = CBoardConfig::FromTemplate(1, 3);
  ASSERT_TRUE(config);
  const auto good = Image(*config);
  std::string detail;
  auto swapped = good;
  std::swap(swapped[0], swapped[1]);
  EXPECT_EQ(Kind([&] { config->ReadImage(swapped.data()); }, &detail), "Invalid binary data");
  EXPECT_EQ(detail, "Magic number not found");
  // Starts at 2 because a change in the first two bytes would be reported as a missing magic
  // number. The last two rounds alter the stored CRC itself, which must be caught as well.
  for (size_t i = 2; i < good.size(); i++) {
    SCOPED_TRACE(i);
    auto flipped = good;
    flipped[i] ^= 0x01;
    EXPECT_EQ(Kind([&] { config->ReadImage(flipped.data()); }, &detail), "Invalid binary data");
    EXPECT_EQ(detail, "CRC mismatch");
  }
  // An image of version 4 read into the version-3 configuration.
  auto other = good;
  // Byte 2 is the version and byte 3 the Gain value; the rest stays as written from version 3.
  other[2] = 4;
  other[3] = 77;
  // Needs recomputing after the edits, or ReadImage would stop with "CRC mismatch" before it looks
  // at the version.
  const uint16_t crc = CalcBuffCrc16(0x1021, FALSE, 0xFFFF, other.data(), 10);
  other[10] = static_cast<uint8_t>(crc);
  other[11] = static_cast<uint8_t>(crc >> 8);
  config->ReadImage(other.data());
  // Only the attribute changes to 4: the items remain those of version 3, and their sizes fit the
  // image.
  EXPECT_EQ(config->GetConfig().GetAttribute(u"Version"), u"4");
  EXPECT_EQ(ItemText(*config, 0), "77");
  EXPECT_EQ(ItemText(*config, 1), "-5");
  // The text was "1.5" before; reading an image replaces it with one formatted from the bits.
  EXPECT_EQ(ItemText(*config, 2), "1.500000");
}

// The text made from an image must give the same bits when written again. Six decimals do for 1.5,
// but would turn 1e-7 into 0.000000, hence the exponent form there. The -0 case guards the sign
// bit, which a comparison of numbers would miss.
TEST(BoardConfigImage, FloatTextsReadBackToTheSameBits) {
  struct Case {
    int Item;  // 8 float_t, 9 double_t
    const char* Text;
    // Null where the exact text is not pinned down and only the bits have to agree.
    const char* Back;
  } cases[] = {
      {8, "1.5", "1.500000"},
      {8, "1e-7", "1e-07"},
      {8, "-0", "-0.000000"},
      {8, "3.4e38", nullptr},
      {8, "0.1", "0.100000"},
      {8, "123456.7", "123456.703125"},
      {9, "1.5", "1.500000"},
      {9, "1e-7", "1e-07"},
      {9, "-2.5e-300", "-2.5e-300"},
      {9, "0.1", "0.100000"},
      {9, "1.7976931348623157e308", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    auto config = CBoardConfig::FromTemplate(1, 4);
    ASSERT_TRUE(config);
    SetItemText(*config, c.Item, c.Text);
    const auto first = Image(*config);
    config->ReadImage(first.data());
    if (c.Back) {
      EXPECT_EQ(ItemText(*config, c.Item), c.Back);
    }
    // Compares the whole image, so the other items and the CRC must survive the trip too.
    EXPECT_EQ(Image(*config), first);
  }
}

// ---- Round trip, files and locale ----

TEST(BoardConfigRoundTrip, TemplateToDataFileToImageToDataFile) {
  // Follows the values through template, data file, image and data file again. Each load starts
  // from a new object, and the images are compared at each stage.
  ScratchDir dir("roundtrip");
  auto defaults = CBoardConfig::FromTemplate(1, 4);
  ASSERT_TRUE(defaults);
  defaults->SaveXmlFile(dir / "first.xml", "Controller \xC5\x99");  // a non-ASCII name survives

  auto loaded = CBoardConfig::FromXmlFile(dir / "first.xml");
  ASSERT_TRUE(loaded);
  const auto image = Image(*loaded);

  auto fromImage = CBoardConfig::FromTemplate(1, 4);
  ASSERT_TRUE(fromImage);
  fromImage->ReadImage(image.data());
  EXPECT_EQ(Image(*fromImage), image);
  fromImage->SaveXmlFile(dir / "second.xml", "Controller \xC5\x99");

  auto again = CBoardConfig::FromXmlFile(dir / "second.xml");
  ASSERT_TRUE(again);
  EXPECT_EQ(Image(*again), image);
  // The largest uint32_t and, in the next check, the smallest int64_t: a conversion through a
  // narrower type or one of the wrong signedness would spoil them.
  EXPECT_EQ(ItemText(*again, 4), "4294967295");
  EXPECT_EQ(ItemText(*again, 7), "-9223372036854775808");
  EXPECT_EQ(ItemText(*again, 8), "1e-07");

  // The file: UTF-16LE with a byte-order mark, HWID before Name, the Config
  // with all the template's attributes.
  int status = -1;
  const auto document = XLoadFile(dir / "second.xml", status);
  ASSERT_EQ(status, 0);
  // The parsed document no longer shows the encoding, so the byte-order mark is checked on the raw
  // bytes.
  const std::string bytes = imagetest::ReadText(dir / "second.xml");
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const CXNode* root = document->GetRoot();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetName(), u"Board");
  // Stops the test here if the count is wrong, as the checks below index both attributes.
  ASSERT_EQ(root->GetAttributes().size(), 2u);
  EXPECT_EQ(root->GetAttributes()[0]->GetName(), u"HWID");
  EXPECT_EQ(root->GetAttributes()[0]->GetValue(), u"1");
  EXPECT_EQ(root->GetAttributes()[1]->GetName(), u"Name");
  EXPECT_EQ(XToUtf8(root->GetAttributes()[1]->GetValue()), "Controller \xC5\x99");
  ASSERT_EQ(root->GetChildCount(), 1);
  EXPECT_EQ(root->GetChild(0)->GetAttribute(u"Version"), u"4");
  EXPECT_EQ(root->GetChild(0)->GetChildCount(), 10);
}

// Comment is an attribute the template puts on its Config; saving copies it along with the items.
// Merging goes the other way and drops the attributes of a data file.
TEST(BoardConfigRoundTrip, TemplateAttributesStayInTheDataFile) {
  ScratchDir dir("attributes");
  auto config = CBoardConfig::FromTemplate(1, 3);
  ASSERT_TRUE(config);
  config->SaveXmlFile(dir / "board.xml", "B");
  int status = -1;
  const auto document = XLoadFile(dir / "board.xml", status);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->GetRoot()->GetChild(0)->GetAttribute(u"Comment"), u"three items");
}

// The directory does not exist, so the file cannot be created and the failed save must surface as
// an exception.
TEST(BoardConfigRoundTrip, UnwritableDataFileIsReported) {
  auto config = CBoardConfig::FromTemplate(1, 3);
  ASSERT_TRUE(config);
  std::string detail;
  EXPECT_EQ(Kind([&] { config->SaveXmlFile("/nonexistent-dir/board.xml", "B"); }, &detail), "XML error");
  EXPECT_EQ(detail, "Error saving XML, code: 2");
}

// The C library's number functions follow the process locale, and in cs_CZ they use a decimal
// comma. Texts in the configuration must come out with a point all the same, while a comma is
// still accepted on input.
TEST(BoardConfigRoundTrip, NumbersIgnoreADecimalCommaLocale) {
  // Copied into a string because the buffer setlocale returns may be overwritten by the next call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "cs_CZ.UTF-8"), nullptr) << "the locale cs_CZ.UTF-8 is not installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the locale is really in force

  auto config = CBoardConfig::FromTemplate(1, 4);
  ASSERT_TRUE(config);
  SetItemText(*config, 8, "1.5");
  SetItemText(*config, 9, "-2,25");
  const auto image = Image(*config);
  // Item 8 begins at 3 header bytes plus 30 bytes for the eight items before it. Had reading
  // stopped at the point, the value would be 1 and the last two bytes 80 3F.
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 33, image.begin() + 37),
            (std::vector<uint8_t>{0, 0, 0xC0, 0x3F}));
  config->ReadImage(image.data());
  EXPECT_EQ(ItemText(*config, 8), "1.500000");
  EXPECT_EQ(ItemText(*config, 9), "-2.250000");
  // The locale belongs to the whole process; without restoring it, tests that run later would
  // format numbers with a comma.
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
