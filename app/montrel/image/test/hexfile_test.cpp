// Intel HEX reading and writing, against srecord (srec_cat, srec_cmp,
// srec_info) and python's intelhex. Memory contents are compared, never file
// bytes: the peers lay out their records differently.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "datastore.h"
#include "hexfile.h"
#include "imagetest.h"

namespace {

using imagetest::Segments;

// Folder with objcopy.hex and srec_cat.hex, the peer files that the tests at the end load.
const std::filesystem::path Fixtures = MONTREL_IMAGE_FIXTURES;

// A byte image that takes any address below 0xFFFF0000.
std::unique_ptr<CByteDataStore> WideByteImage() {
  auto image = std::make_unique<CByteDataStore>();
  // 0xFFFF blocks of 64 KiB end at 0xFFFF0000, so the top 64 KiB of the address space stay
  // outside. The wide region is cheap because memory is taken only for blocks that get written.
  image->AddRegion(0, 0x10000, 0xFFFF);
  return image;
}

// The result is ReadHex's verdict alone. After false the image may still hold the bytes stored
// before the failure, and tests compare those too.
bool LoadText(CDataStore& image, const std::string& text) {
  std::istringstream in(text);
  return image.ReadHex(in);
}

// Both loops over bytes use unsigned char: a plain char of 0x80 or more can be negative, and its
// shifted value would then be no nibble. 0xAB gives "AB".
std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out += NibbleToHexChar(c >> 4);
    out += NibbleToHexChar(c & 15);
  }
  return out;
}

// One record from its fields, the checksum computed here.
std::string Record(uint8_t type, uint16_t address, const std::string& data) {
  std::string bytes;
  // The length field is one byte, so data may have at most 255 bytes. The address follows with its
  // high byte first.
  bytes += static_cast<char>(data.size());
  bytes += static_cast<char>(address >> 8);
  bytes += static_cast<char>(address);
  bytes += static_cast<char>(type);
  bytes += data;
  unsigned sum = 0;
  for (unsigned char c : bytes) {
    sum += c;
  }
  // The checksum brings the sum of all record bytes to 0 modulo 256. For one data byte 01 at
  // address 0 the sum is 01 + 01 = 2, so it is FE and the record reads :0100000001FE. A sum of 0
  // gives 0x100, which the cast cuts to 00.
  bytes += static_cast<char>(0x100 - (sum & 0xFF));
  return ":" + Hex(bytes) + "\r\n";
}

const std::string End = ":00000001FF\r\n";

// One input text with the verdict and the memory it must leave. Expected also holds for failed
// loads, where it lists what was stored before the failure.
struct ReadCase {
  const char* Name;
  std::string Text;
  bool Ok;
  Segments Expected;
  bool PeersAgree;  // python's intelhex reads the same address map
  // srec_cmp finds the file equal to our saved copy (where PeersAgree; it
  // refuses a file without data)
  bool SrecAgrees = true;
};

std::vector<ReadCase> ReadCases() {
  const std::string lower = Record(0, 0x1A, "\xAB\xCD");
  // Only the data and checksum digits hold letters here: :02001A00ABCD6C becomes :02001a00abcd6c.
  // The checksum stays right, so the case of the digits is the only reason to refuse it.
  std::string lowered = lower;
  for (char& c : lowered) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Payloads with a zero byte pass their length, since a plain literal would end at the first
  // \x00. A segment base counts in units of 16, so 0x1000 means 0x10000, and offset 0xFFFE lands
  // at 0x1FFFE. The bad checksum is one off: 01 + 55 = 56 asks for AA, not AB. A record with one
  // data byte has 13 characters before its line end, so substr(0, 13) strips just the CR LF and
  // lets the case put its own ending there.
  return {
      {"end record alone", End, true, {}, true, false},
      {"no end record", Record(0, 0, "\x01"), false, {{0, {1}}}, false},
      {"uppercase record", lower + End, true, {{0x1A, {0xAB, 0xCD}}}, true},
      {"lowercase digits refused", lowered + End, false, {}, false},
      {"linear base 0x0001",
       Record(4, 0, std::string("\x00\x01", 2)) + Record(0, 0, "\x55") + End,
       true,
       {{0x10000, {0x55}}},
       true},
      {"segment base 0x1000",
       Record(2, 0, std::string("\x10\x00", 2)) + Record(0, 0, "\x55") + End,
       true,
       {{0x10000, {0x55}}},
       true},
      // srec_cat wraps this record to the start of the segment.
      {"segment record crossing offset 0xFFFF runs on",
       Record(2, 0, std::string("\x10\x00", 2)) + Record(0, 0xFFFE, "\x01\x02\x03\x04") + End,
       true,
       {{0x1FFFE, {1, 2, 3, 4}}},
       true,
       false},
      {"linear record crossing 64 KiB runs on",
       Record(4, 0, std::string("\x00\x02", 2)) + Record(0, 0xFFFF, "\x07\x08") + End,
       true,
       {{0x2FFFF, {7, 8}}},
       true},
      {"address record without data", Record(4, 0, "") + Record(0, 0, "\x55") + End, false, {}, false},
      {"address record with one byte", Record(2, 0, "\x10") + Record(0, 0, "\x55") + End, false, {}, false},
      {"longer address record takes its first two bytes",
       Record(4, 0, std::string("\x00\x03\x77", 3)) + Record(0, 4, "\x55") + End,
       true,
       {{0x30004, {0x55}}},
       false},
      {"bad checksum", ":0100000055AB\r\n" + End, false, {}, false},
      {"type 03 skipped",
       Record(3, 0, std::string("\x00\x00\x12\x34", 4)) + Record(0, 8, "\x09") + End,
       true,
       {{8, {9}}},
       true},
      {"type 05 skipped",
       Record(5, 0, std::string("\x00\x00\x01\x00", 4)) + Record(0, 8, "\x09") + End,
       true,
       {{8, {9}}},
       true},
      {"any line ends and text between records",
       "junk " + Record(0, 0, "\x01").substr(0, 13) + "\n" + Record(0, 1, "\x02").substr(0, 13) + "\r" + End,
       true,
       {{0, {1, 2}}},
       false},
      {"data after the end record ignored",
       Record(0, 0, "\x01") + End + Record(0, 1, "\x02"),
       true,
       {{0, {1}}},
       true},
      {"a later record overwrites",
       Record(0, 0, "\x01\x02") + Record(0, 1, "\x09") + End,
       true,
       {{0, {1, 9}}},
       false},
  };
}

TEST(HexRead, Cases) {
  imagetest::ScratchDir dir("read");
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.Name);
    auto image = WideByteImage();
    EXPECT_EQ(LoadText(*image, c.Text), c.Ok);
    // Checked whatever the verdict, so a refused file must not leave more or less than expected.
    EXPECT_EQ(imagetest::SegmentsOf(*image), c.Expected);
    if (c.PeersAgree) {
      imagetest::WriteText(dir / "case.hex", c.Text);
      EXPECT_EQ(imagetest::PythonSegments(dir / "case.hex"), c.Expected);
      {
        // The inner scope closes the stream, so the file is complete on disk before srec_cmp opens
        // it.
        std::ofstream out(dir / "ours.hex");
        ASSERT_TRUE(image->WriteHex(out));
      }
      const int cmp = imagetest::Run({"srec_cmp", (dir / "case.hex").string(), "-intel",
                                      (dir / "ours.hex").string(), "-intel"})
                          .Status;
      // Any status but 0 counts as disagreement, which covers both a real difference and the
      // refusal of a file without data.
      EXPECT_EQ(cmp == 0, c.SrecAgrees);
    }
  }
}

TEST(HexRead, ByteOutsideEveryRegionFailsButReadingGoesOn) {
  CByteDataStore image;
  image.AddRegion(0x100, 16, 1);
  // The first record lies below the region and makes the load fail; the second must still be
  // stored at 0x100.
  EXPECT_FALSE(LoadText(image, Record(0, 0, "\x01") + Record(0, 0x100, "\x02") + End));
  EXPECT_EQ(imagetest::SegmentsOf(image), (Segments{{0x100, {2}}}));
}

// A stream whose reads fail (a file stream opened on a folder throws from
// its buffer) is a failed load, never an exception for the caller.
TEST(HexRead, AStreamWhoseReadsFailIsAFailedLoad) {
  CByteDataStore image;
  image.AddRegion(0, 16, 1);
  std::ifstream folder(std::filesystem::temp_directory_path());
  ASSERT_TRUE(folder.is_open()) << "a folder opens as a file stream";
  // Starts as true so that the last check can only pass if ReadHex really returned false.
  bool loaded = true;
  EXPECT_NO_THROW(loaded = image.ReadHex(folder));
  EXPECT_FALSE(loaded);
}

TEST(HexRead, DigitsAndNibbles) {
  const std::string digits = "0123456789ABCDEF";
  for (unsigned i = 0; i < 16; i++) {
    EXPECT_EQ(HexCharToNibble(digits[i]), i);
    EXPECT_EQ(NibbleToHexChar(i), digits[i]);
  }
  // 0xC1 is 'A' with the top bit set, so a check that drops high bits would wrongly take it. -1 is
  // what a stream's get() commonly returns at its end.
  for (int bad : std::vector<int>{'a', 'f', 'G', 'g', ' ', ':', -1, 0xC1}) {
    SCOPED_TRACE(bad);
    try {
      HexCharToNibble(bad);
      ADD_FAILURE() << "accepted";
    } catch (const CDSException& e) {
      EXPECT_EQ(e.Code, 3);
      EXPECT_EQ(e.Text, "Invalid hex character");
    }
  }
  // 16 is the first value that no longer fits one hex digit.
  try {
    NibbleToHexChar(16);
    ADD_FAILURE() << "accepted";
  } catch (const CDSException& e) {
    EXPECT_EQ(e.Code, 2);
    EXPECT_EQ(e.Text, "Number 16 too high for hex conversion");
  }
}

TEST(HexRead, ExceptionCodesOfBrokenRecords) {
  struct Case {
    std::string Text;
    int Code;
  } cases[] = {{"", 5}, {"\r\n\r\n", 5}, {":0100000055AB", 4}, {":01000000", 3}, {":01000000g5AA", 3}};
  // Code 5 means the input ended before any record began, 4 a checksum that does not match, and 3
  // a character that is no hex digit. Input that ends inside a record also gives 3, as ":01000000"
  // shows, where the data byte is missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::istringstream in(c.Text);
    // The reader is used directly because ReadHex of an image turns these exceptions into a plain
    // false.
    CHexReader reader(in);
    HexRecord record;
    try {
      reader.ReadHexRecord(record);
      ADD_FAILURE() << "accepted";
    } catch (const CDSException& e) {
      EXPECT_EQ(e.Code, c.Code);
    }
  }
}

TEST(HexWrite, ByteImageBelow64KiBHasNoExtendedRecord) {
  CByteDataStore image;
  image.AddRegion(0, 0x100, 0x100);
  std::string data;
  for (int i = 0; i < 20; i++) {
    data += static_cast<char>(i);
  }
  ASSERT_TRUE(image.Write(0x800, 20, reinterpret_cast<const uint8_t*>(data.data()), true));
  std::ostringstream out;
  ASSERT_TRUE(image.WriteHex(out));
  // The 20 bytes split into 16 at 0x800 and 4 at 0x810. The upper address half starts as 0, so no
  // 04 record is due.
  EXPECT_EQ(out.str(), Record(0, 0x800, data.substr(0, 16)) + Record(0, 0x810, data.substr(16)) + End);
}

TEST(HexWrite, SectorBlocksNotAMultipleOf16AreWrittenWhole) {
  for (uint32_t size : {10u, 24u, 100u}) {
    SCOPED_TRACE(size);
    // The region starts off the block size's multiples, as 0x1000 does for
    // 10, 24 and 100.
    CSectorDataStore image;
    image.AddRegion(0x1000, size, 5);
    const uint8_t one = 0x42;
    // Blocks 0, 2 and 4 get one byte in their middle, for size 10 at 0x1005, 0x1019 and 0x102D.
    // Blocks 1 and 3 stay missing and keep the three segments apart.
    for (uint32_t b = 0; b < 5; b += 2) {
      ASSERT_TRUE(image.Write(0x1000 + b * size + size / 2, 1, &one, true));
    }
    std::ostringstream out;
    ASSERT_TRUE(image.WriteHex(out));
    // A byte image counts only bytes that the file really set, so 3 * size shows that the unset
    // bytes were written as well.
    CByteDataStore back;
    back.AddRegion(0x1000, size, 5);
    ASSERT_TRUE(LoadText(back, out.str()));
    EXPECT_EQ(back.Count(), 3 * size);
    const Segments segments = imagetest::SegmentsOf(back);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments.begin()->first, 0x1000u);
    EXPECT_EQ(segments.begin()->second[0], 0xFF);
    EXPECT_EQ(segments.begin()->second[size / 2], 0x42);
  }
}

TEST(HexWrite, StreamFailureIsReported) {
  CByteDataStore image;
  image.AddRegion(0, 16, 1);
  std::ostringstream out;
  // With badbit set every insertion fails, so WriteHex must report it even for an image without
  // data.
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(image.WriteHex(out));
}

// ---- Files of the peers, and files we write, under the peers ----

struct PeerFile {
  // Also names the copy written back, as in objcopy.out.hex.
  const char* Name;
  std::filesystem::path Path;
};

std::vector<PeerFile> PeerFiles() {
  return {{"objcopy", Fixtures / "objcopy.hex"}, {"srec_cat", Fixtures / "srec_cat.hex"}};
}

TEST(HexPeers, PeerFilesLoadIntoTheBytesBothPeersSee) {
  imagetest::ScratchDir dir("peers");
  for (const PeerFile& f : PeerFiles()) {
    SCOPED_TRACE(f.Name);
    ASSERT_TRUE(std::filesystem::exists(f.Path));
    auto image = WideByteImage();
    std::ifstream in(f.Path);
    ASSERT_TRUE(image->ReadHex(in));
    const Segments ours = imagetest::SegmentsOf(*image);
    EXPECT_EQ(ours, imagetest::PythonSegments(f.Path));
    // Without a gap the files would not test how separate segments are read and written.
    EXPECT_GE(ours.size(), 2u);  // the fixtures have a gap

    const auto written = dir / (std::string(f.Name) + ".out.hex");
    {
      std::ofstream out(written);
      ASSERT_TRUE(image->WriteHex(out));
    }
    EXPECT_EQ(imagetest::Run({"srec_info", written.string(), "-intel"}).Status, 0);
    EXPECT_EQ(imagetest::Run({"srec_cmp", f.Path.string(), "-intel", written.string(), "-intel"}).Status, 0);
    EXPECT_EQ(imagetest::PythonSegments(written), ours);
  }
}

// srec_cat's -fill arguments for the existing blocks of an image.
std::vector<std::string> FillBlocks(const CDataStore& image) {
  std::vector<std::string> args;
  for (const auto& region : image.GetRegions()) {
    // Follows the linked list of existing blocks, so missing blocks get no fill. The end is
    // exclusive and computed in 64 bits, because a block that ends at 2^32 would wrap to 0 in 32
    // bits.
    for (const DataBlock* b = region->First; b; b = b->Next) {
      args.insert(args.end(),
                  {"-fill", "0xFF", std::to_string(b->Start), std::to_string(uint64_t{b->Start} + b->Size)});
    }
  }
  return args;
}

TEST(HexPeers, SectorImageIsTheInputFilledOverItsBlocks) {
  imagetest::ScratchDir dir("sector");
  for (const PeerFile& f : PeerFiles()) {
    SCOPED_TRACE(f.Name);
    CSectorDataStore image;
    image.AddRegion(0, 0x200, 0x8000);
    image.AddRegion(0x08000000, 0x200, 0x8000);
    image.AddRegion(0x1FFF0000, 0x200, 0x8000);
    std::ifstream in(f.Path);
    ASSERT_TRUE(image.ReadHex(in));
    const auto written = dir / "sector.hex";
    {
      std::ofstream out(written);
      ASSERT_TRUE(image.WriteHex(out));
    }
    // The parentheses bind the fill filters to the peer's file alone. Filling touches only holes,
    // so data that differs still shows.
    std::vector<std::string> cmp = {"srec_cmp", written.string(), "-intel", "(", f.Path.string(), "-intel"};
    // Must come after the load, which creates the blocks.
    const auto fill = FillBlocks(image);
    cmp.insert(cmp.end(), fill.begin(), fill.end());
    cmp.push_back(")");
    EXPECT_EQ(imagetest::Run(cmp).Status, 0);
    // Without the fill the partly set blocks differ.
    EXPECT_NE(imagetest::Run({"srec_cmp", written.string(), "-intel", f.Path.string(), "-intel"}).Status, 0);
  }
}

// srec_cat's CRC-16/CCITT-FALSE of [from, to) of a file, after the filters.
uint16_t PeerCrc(const std::filesystem::path& file, uint32_t from, uint32_t to,
                 const std::vector<std::string>& filters, const imagetest::ScratchDir& dir) {
  const auto out = dir / "crc.hex";
  std::vector<std::string> args = {"srec_cat", file.string(), "-intel"};
  args.insert(args.end(), filters.begin(), filters.end());
  // The crop follows the caller's filters, so filled bytes outside the range are cut off again.
  // The CRC is stored at 0x10 with its low byte first; from must lie above 0x11 so that no cropped
  // data shares those addresses.
  args.insert(args.end(), {"-crop", std::to_string(from), std::to_string(to), "-crc16-l-e", "0x10", "-broken",
                           "-o", out.string(), "-intel"});
  if (imagetest::Run(args).Status != 0) {
    ADD_FAILURE() << "srec_cat failed";
    return 0;
  }
  auto image = WideByteImage();
  std::ifstream in(out);
  EXPECT_TRUE(image->ReadHex(in));
  uint8_t crc[2] = {};
  EXPECT_EQ(image->Read(0x10, 2, crc), 2u);
  // Bytes 34 12 give 0x1234.
  return static_cast<uint16_t>(crc[0] | crc[1] << 8);
}

TEST(HexPeers, Crc16EqualsSrecCatOnFullySetBlocks) {
  imagetest::ScratchDir dir("crc");
  const auto file = Fixtures / "objcopy.hex";
  // 8-byte blocks: the fixture's data starts and ends on 8-byte boundaries, so
  // every block is fully set and both CRC rules agree.
  CByteDataStore image;
  image.AddRegion(0x08000000, 8, 0xFFFF);
  std::ifstream in(file);
  ASSERT_TRUE(image.ReadHex(in));
  // The first range runs past the region's end at 0x0807FFF8, where nothing is added to the CRC.
  // The second crosses a 64 KiB page, and the last is exactly one block.
  const std::pair<uint32_t, uint32_t> ranges[] = {
      {0x08000000, 0x08100000}, {0x0800FF00, 0x08011288}, {0x08010000, 0x08035000}, {0x08030010, 0x08030018}};
  for (const auto& [from, to] : ranges) {
    SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
    EXPECT_EQ(image.Crc16(from, to), PeerCrc(file, from, to, {}, dir));
  }
}

TEST(HexPeers, Crc16FeedsUnsetCellsOfExistingBlocksAsFF) {
  // One block of 64 bytes with 4 set; a second block missing. srec_cat skips
  // every hole, so only after filling exactly the existing blocks do the two
  // agree.
  imagetest::ScratchDir dir("crcdiff");
  CByteDataStore image;
  image.AddRegion(0x4000, 64, 4);
  ASSERT_TRUE(LoadText(image, Record(0, 0x4010, "\x01\x02\x03\x04") + End));
  const auto file = dir / "partial.hex";
  {
    std::ofstream out(file);
    ASSERT_TRUE(image.WriteHex(out));
  }
  // The range spans all four blocks, but only the first exists: 64 bytes are fed, 60 of them as
  // FF. The file holds just the 4 set bytes, so the plain peer CRC differs until 0x4000 to 0x4040
  // is filled.
  const uint16_t ours = image.Crc16(0x4000, 0x4100);
  EXPECT_NE(ours, PeerCrc(file, 0x4000, 0x4100, {}, dir));
  EXPECT_EQ(ours, PeerCrc(file, 0x4000, 0x4100, FillBlocks(image), dir));
}

}  // namespace
