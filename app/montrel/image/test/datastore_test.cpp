// Memory images: chunks, counts, writes, CRC, and the jumps over gaps that
// must answer exactly as a walk over every address would.
#include <gtest/gtest.h>

#include <cstdarg>
#include <random>
#include <sstream>

#include "crc16.h"
#include "datastore.h"
#include "hexfile.h"
#include "imagetest.h"
#include "platform.h"

namespace {

std::vector<uint8_t> Bytes(uint32_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; i++) {
    v[i] = static_cast<uint8_t>(first + i);
  }
  return v;
}

struct Chunk {
  uint32_t Address;
  uint32_t Length;
  bool operator==(const Chunk&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Chunk& c) {
  return os << "(0x" << std::hex << c.Address << ", " << std::dec << c.Length << ")";
}

std::vector<Chunk> Chunks(CDataStore& image, uint32_t want, std::vector<uint8_t>* data = nullptr,
                          size_t most = 1000) {
  std::vector<Chunk> chunks;
  std::vector<uint8_t> buf(want);
  image.Rewind();
  uint32_t address = 0;
  uint32_t length = want;
  while (chunks.size() < most && image.NextChunk(address, length, buf.data())) {
    chunks.push_back({address, length});
    if (data) {
      data->insert(data->end(), buf.begin(), buf.begin() + length);
    }
    if (length == 0) {
      break;
    }
    length = want;
  }
  return chunks;
}

TEST(DataStoreChunks, ByteImageDeliversRunsOfSetBytes) {
  CByteDataStore image;
  image.AddRegion(0, 256, 4);
  ASSERT_TRUE(image.Write(0x10, 16, Bytes(16, 1).data(), true));
  ASSERT_TRUE(image.Write(0x30, 16, Bytes(16, 0x40).data(), true));
  std::vector<uint8_t> data;
  EXPECT_EQ(Chunks(image, 64, &data), (std::vector<Chunk>{{0x10, 16}, {0x30, 16}}));
  EXPECT_EQ(image.Count(), 32u);
  std::vector<uint8_t> expected = Bytes(16, 1);
  const auto second = Bytes(16, 0x40);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(data, expected);
}

TEST(DataStoreChunks, ByteRunCrossingBlocksIsOneChunkAndTheNextStartsBehindIt) {
  CByteDataStore image;
  image.AddRegion(0x1000, 16, 8);
  ASSERT_TRUE(image.Write(0x1008, 40, Bytes(40, 0).data(), true));  // blocks 0..3, ends inside block 3
  EXPECT_EQ(Chunks(image, 64), (std::vector<Chunk>{{0x1008, 40}}));
  // Asked for less, each chunk starts right behind the one before.
  EXPECT_EQ(Chunks(image, 12), (std::vector<Chunk>{{0x1008, 12}, {0x1014, 12}, {0x1020, 12}, {0x102C, 4}}));
  EXPECT_EQ(image.Count(), 40u);
}

TEST(DataStoreChunks, SectorImageDeliversWholeBlocksWithUnsetBytesAsFF) {
  CSectorDataStore image;
  image.AddRegion(0x2000, 32, 4);
  ASSERT_TRUE(image.Write(0x2044, 2, Bytes(2, 0xA0).data(), true));
  std::vector<uint8_t> data;
  EXPECT_EQ(Chunks(image, 64, &data), (std::vector<Chunk>{{0x2040, 32}}));
  ASSERT_EQ(data.size(), 32u);
  EXPECT_EQ(data[3], 0xFF);
  EXPECT_EQ(data[4], 0xA0);
  EXPECT_EQ(data[5], 0xA1);
  EXPECT_EQ(data[6], 0xFF);
  EXPECT_EQ(image.Count(), 32u);
  // Smaller chunks give the rest of the block each time.
  EXPECT_EQ(Chunks(image, 20), (std::vector<Chunk>{{0x2040, 20}, {0x2054, 12}}));
}

TEST(DataStoreChunks, SectorImageJoinsConsecutiveBlocks) {
  CSectorDataStore image;
  image.AddRegion(0, 16, 8);
  ASSERT_TRUE(image.Write(0x10, 1, Bytes(1, 1).data(), true));
  ASSERT_TRUE(image.Write(0x20, 1, Bytes(1, 1).data(), true));
  ASSERT_TRUE(image.Write(0x50, 1, Bytes(1, 1).data(), true));
  EXPECT_EQ(Chunks(image, 64), (std::vector<Chunk>{{0x10, 32}, {0x50, 16}}));
  EXPECT_EQ(image.Count(), 48u);
}

TEST(DataStoreChunks, SectorImageAskedForMoreThanABlockOffAlignmentGivesLengthZero) {
  CSectorDataStore image;
  image.AddRegion(8, 16, 4);  // blocks at 8, 24, ...: none on a multiple of 16
  ASSERT_TRUE(image.Write(8, 1, Bytes(1, 1).data(), true));
  EXPECT_EQ(Chunks(image, 32), (std::vector<Chunk>{{8, 0}}));
}

TEST(DataStoreChunks, NoChunkWithoutRegionsOrAfterTheLast) {
  uint8_t buf[16];
  uint32_t address = 0;
  uint32_t length = 16;
  CByteDataStore empty;
  empty.Rewind();
  EXPECT_FALSE(empty.NextChunk(address, length, buf));
  CSectorDataStore emptySectors;
  emptySectors.Rewind();
  EXPECT_FALSE(emptySectors.NextChunk(address, length, buf));

  // The newest region is visited first; it has no block, so the chunk comes
  // from the older one, and then the image is exhausted.
  CByteDataStore bytes;
  CSectorDataStore sectors;
  for (CDataStore* image : {static_cast<CDataStore*>(&bytes), static_cast<CDataStore*>(&sectors)}) {
    image->AddRegion(0, 16, 2);
    image->AddRegion(0x100, 16, 2);
    ASSERT_TRUE(image->Write(4, 4, Bytes(4, 9).data(), true));
    image->Rewind();
    length = 16;
    ASSERT_TRUE(image->NextChunk(address, length, buf));
    EXPECT_EQ(address, image == &bytes ? 4u : 0u);
    EXPECT_EQ(length, image == &bytes ? 4u : 16u);
    length = 16;
    EXPECT_FALSE(image->NextChunk(address, length, buf));
    length = 16;
    EXPECT_FALSE(image->NextChunk(address, length, buf));
  }
}

TEST(DataStoreChunks, FilledRegionHoldsEveryBlockUnset) {
  CSectorDataStore sectors;
  ASSERT_TRUE(sectors.AddFilledRegion(0x400, 64, 3));
  EXPECT_EQ(sectors.Count(), 192u);
  std::vector<uint8_t> data;
  EXPECT_EQ(Chunks(sectors, 256, &data), (std::vector<Chunk>{{0x400, 192}}));
  EXPECT_EQ(data, std::vector<uint8_t>(192, 0xFF));

  CByteDataStore bytes;
  ASSERT_TRUE(bytes.AddFilledRegion(0x400, 64, 3));
  EXPECT_EQ(bytes.Count(), 0u);
  // A read-back fills the existing blocks without the create flag.
  EXPECT_TRUE(bytes.Write(0x430, 0x20, Bytes(0x20, 0).data(), false));
  EXPECT_EQ(Chunks(bytes, 256), (std::vector<Chunk>{{0x430, 0x20}}));
}

TEST(DataStoreWrite, RefusesAddressesOutsideEveryRegionAndMissingBlocksWithoutCreate) {
  CByteDataStore image;
  image.AddRegion(0x100, 16, 2);
  const auto data = Bytes(8, 0);
  EXPECT_FALSE(image.Write(0x200, 8, data.data(), true));
  EXPECT_FALSE(image.Write(0x100, 8, data.data(), false));
  // Bytes stored before the failure stay stored.
  EXPECT_FALSE(image.Write(0x11C, 8, data.data(), true));
  EXPECT_EQ(image.Count(), 4u);
  uint8_t out[8] = {};
  EXPECT_EQ(image.Read(0x11C, 8, out), 4u);
  EXPECT_EQ(out[3], 3);
}

TEST(DataStoreWrite, ByteReadStopsAtTheFirstUnsetByteOrMissingBlock) {
  CByteDataStore image;
  image.AddRegion(0, 8, 4);
  ASSERT_TRUE(image.Write(2, 10, Bytes(10, 0).data(), true));
  uint8_t out[32];
  EXPECT_EQ(image.Read(2, 32, out), 10u);
  EXPECT_EQ(image.Read(0, 32, out), 0u);
  EXPECT_EQ(image.Read(10, 2, out), 2u);
  EXPECT_EQ(image.Read(16, 4, out), 0u);  // no block there
}

// Gives every assertion to the test and counts it.
int gAsserts = 0;
void CountAssert(const char_t*, const char_t*, int, const char_t*, ...) { gAsserts++; }

TEST(DataStoreRegions, RegionsBeyond32BitsAreRefusedAndReported) {
  RegisterAssert(CountAssert);
  gAsserts = 0;
  CByteDataStore image;
  EXPECT_FALSE(image.AddRegion(0, 0x10000000, 0x100));      // 2^36 bytes
  EXPECT_FALSE(image.AddRegion(0xFFFF0000, 0x100, 0x101));  // ends past 2^32
  EXPECT_TRUE(image.AddRegion(0xFFFF0000, 0x100, 0x100));   // ends exactly at 2^32
  UnregisterAssert();
  EXPECT_EQ(gAsserts, 2);
  EXPECT_EQ(image.GetRegions().size(), 1u);
  const auto data = Bytes(16, 0);
  EXPECT_TRUE(image.Write(0xFFFFFFF0, 16, data.data(), true));
  EXPECT_EQ(image.Count(), 16u);
  std::ostringstream hex;
  ASSERT_TRUE(image.WriteHex(hex));
  EXPECT_EQ(hex.str(), ":02000004FFFFFC\r\n:10FFF000000102030405060708090A0B0C0D0E0F89\r\n:00000001FF\r\n");
}

TEST(DataStoreRegions, FarRegionsAllocateOnlyWhatIsWritten) {
  CSectorDataStore image;
  image.AddRegion(0x08000000, 0x200, 0xFFFF);
  image.AddRegion(0x1FFF0000, 0x200, 0xFFFF);
  const auto data = Bytes(32, 0);
  ASSERT_TRUE(image.Write(0x08000000, 32, data.data(), true));
  ASSERT_TRUE(image.Write(0x1FFF7FF0, 32, data.data(), true));  // two blocks
  EXPECT_EQ(image.GetRegions()[0]->Blocks.size(), 2u);
  EXPECT_EQ(image.GetRegions()[1]->Blocks.size(), 1u);
  EXPECT_EQ(image.Count(), 3u * 0x200);
  // A walk over every address would take 2^32 steps here.
  const uint16_t all = image.Crc16(0, 0xFFFFFFFF);
  std::ostringstream hex;
  ASSERT_TRUE(image.WriteHex(hex));
  // Only the three blocks take part, in address order.
  std::vector<uint8_t> blocks(3 * 0x200);
  ASSERT_EQ(image.Read(0x08000000, 0x200, blocks.data()), 0x200u);
  ASSERT_EQ(image.Read(0x1FFF7E00, 0x400, blocks.data() + 0x200), 0x400u);
  EXPECT_EQ(all, CalcBuffCrc16(0x1021, FALSE, 0xFFFF, blocks.data(), static_cast<uint16_t>(blocks.size())));
  // One 0x04 record per 64 KiB page of both regions (0x200 pages each).
  const std::string text = hex.str();
  size_t ext = 0;
  for (size_t at = text.find(":02000004"); at != std::string::npos; at = text.find(":02000004", at + 1)) {
    ext++;
  }
  EXPECT_EQ(ext, 2u * 0x200);
}

TEST(DataStoreCrc, NoBlockInTheRangeGivesTheStartValue) {
  CByteDataStore image;
  image.AddRegion(0, 16, 4);
  ASSERT_TRUE(image.Write(0x20, 4, Bytes(4, 0).data(), true));
  EXPECT_EQ(image.Crc16(0, 0x20), 0xFFFF);
  EXPECT_EQ(image.Crc16(0x30, 0x1000), 0xFFFF);
  EXPECT_EQ(image.Crc16(0x25, 0x25), 0xFFFF);
}

// ---- The jumps over gaps against a walk over every address ----

// WriteHex as a scan of every address, 16 bytes a read (or the rest of a
// block where that gives nothing).
std::string WalkHex(const CDataStore& image) {
  std::string out;
  uint32_t upper = 0;
  uint8_t buf[16];
  for (const auto& region : image.GetRegions()) {
    for (uint64_t a = region->Start; a < region->End();) {
      if ((a >> 16) != upper) {
        upper = static_cast<uint32_t>(a >> 16);
        WriteHexExtAddress(out, static_cast<uint16_t>(upper));
      }
      uint32_t n = image.Read(static_cast<uint32_t>(a), 16, buf);
      if (n == 0) {
        // Off the block grid a sector image gives the rest of the block.
        const auto& regions = image.GetRegions();
        for (const auto& r : regions) {
          if (r->Contains(static_cast<uint32_t>(a))) {
            const auto it = r->Blocks.find(static_cast<uint32_t>((a - r->Start) / r->BlockSize));
            if (it != r->Blocks.end()) {
              const uint64_t rest = uint64_t{it->second->Start} + it->second->Size - a;
              n = image.Read(static_cast<uint32_t>(a), static_cast<uint32_t>(std::min<uint64_t>(rest, 16)),
                             buf);
            }
            break;
          }
        }
      }
      if (n > 0) {
        WriteHexDataRecord(out, static_cast<uint16_t>(a), static_cast<uint8_t>(n), buf);
        a += n;
      } else {
        a++;
      }
    }
  }
  WriteHexEndRecord(out);
  return out;
}

// Crc16 as a walk over every address through the region list.
uint16_t WalkCrc(const CDataStore& image, uint32_t from, uint32_t to) {
  uint16_t crc = 0xFFFF;
  for (uint64_t a = from; a < to; a++) {
    for (const auto& region : image.GetRegions()) {
      if (region->Contains(static_cast<uint32_t>(a))) {
        const auto it = region->Blocks.find(static_cast<uint32_t>((a - region->Start) / region->BlockSize));
        if (it != region->Blocks.end()) {
          crc = CalcCrc16Msb(0x1021, crc, it->second->Bytes[a - it->second->Start]);
        }
        break;
      }
    }
  }
  return crc;
}

template <class Store>
void CheckAgainstWalk(unsigned seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  static const uint32_t sizes[] = {1, 7, 10, 16, 24, 100, 512, 0x3000};
  Store image;
  const uint32_t regions = 1 + pick(3);
  for (uint32_t r = 0; r < regions; r++) {
    const uint32_t size = sizes[pick(8)];
    const uint32_t count = 1 + pick(std::max<uint32_t>(1, 0x30000 / size / 2));
    // Regions may overlap and start off any alignment.
    image.AddRegion(0x8000 * pick(5) + pick(40), size,
                    static_cast<uint16_t>(std::min<uint32_t>(count, 0xFFFF)));
  }
  const uint32_t writes = pick(12);
  for (uint32_t w = 0; w < writes; w++) {
    const uint32_t length = 1 + pick(pick(2) ? 40 : 3000);
    image.Write(pick(0x40000), length, Bytes(length, static_cast<uint8_t>(pick(256))).data(), true);
  }
  std::ostringstream hex;
  ASSERT_TRUE(image.WriteHex(hex));
  EXPECT_EQ(hex.str(), WalkHex(image));
  for (int i = 0; i < 4; i++) {
    const uint32_t from = pick(0x40000);
    const uint32_t to = from + pick(0x40000);
    EXPECT_EQ(image.Crc16(from, to), WalkCrc(image, from, to)) << std::hex << from << ".." << to;
  }
}

// One test per seed: the walk over every address is slow under the
// sanitizers, and each seed stands on its own.
class DataStoreWalk : public ::testing::TestWithParam<unsigned> {};

TEST_P(DataStoreWalk, WriteHexAndCrcMatchAWalkOverEveryAddress) {
  CheckAgainstWalk<CByteDataStore>(GetParam());
  CheckAgainstWalk<CSectorDataStore>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, DataStoreWalk, ::testing::Range(1u, 26u));

TEST(DataStoreJumps, EmptyPagesStillGetTheirExtendedAddressRecords) {
  CByteDataStore image;
  image.AddRegion(0xFFF0, 0x1000, 0x40);                            // pages 0 to 4
  ASSERT_TRUE(image.Write(0xFFF8, 16, Bytes(16, 0).data(), true));  // crosses into page 1
  ASSERT_TRUE(image.Write(0x40000, 2, Bytes(2, 0x80).data(), true));
  std::ostringstream hex;
  ASSERT_TRUE(image.WriteHex(hex));
  EXPECT_EQ(hex.str(),
            ":10FFF800000102030405060708090A0B0C0D0E0F81\r\n"
            ":020000040001F9\r\n"
            ":020000040002F8\r\n"
            ":020000040003F7\r\n"
            ":020000040004F6\r\n"
            ":020000008081FD\r\n"
            ":00000001FF\r\n");
  EXPECT_EQ(hex.str(), WalkHex(image));
}

TEST(DataStoreJumps, ManyBlocksWrittenBackwardsLoadAndSaveInOrder) {
  // Block look-up is indexed: 32768 blocks written from the top down take no
  // quadratic walk, and the chunks still come in address order.
  CSectorDataStore image;
  image.AddRegion(0, 0x200, 0x8000);
  const auto data = Bytes(0x200, 0);
  for (uint32_t b = 0x8000; b-- > 0;) {
    ASSERT_TRUE(image.Write(b * 0x200, 0x200, data.data(), true));
  }
  EXPECT_EQ(image.Count(), 0x1000000u);
  const auto chunks = Chunks(image, 0x200, nullptr, 0x10000);
  ASSERT_EQ(chunks.size(), 0x8000u);
  EXPECT_EQ(chunks[1], (Chunk{0x200, 0x200}));
  EXPECT_EQ(chunks.back(), (Chunk{0xFFFE00, 0x200}));
}

}  // namespace
