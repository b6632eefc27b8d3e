/*
 * Holds the bytes of a device memory sparsely: regions describe address ranges, and blocks of
 * cells with a set flag per byte are allocated inside them, on the first write or up front. A
 * block is owned by its region's index map and also linked into an address-ordered chain, so the
 * same data can be looked up by address or walked in order. FindBlock stands behind reads, writes,
 * the checksum and the scans; it cuts a request to one block, and callers loop over the pieces.
 * The chunk cursor is separate state: call Rewind after the writes and before the first NextChunk.
 */
#include "datastore.h"

#include <algorithm>
#include <cstring>

#include "crc16.h"
#include "platform.h"

namespace {

constexpr uint64_t AddressSpace = uint64_t{1} << 32;

// Offset of the first cell in [offset, offset + n) whose set flag equals
// `flag`, or offset + n.
uint32_t FindCell(const DataBlock& block, uint32_t offset, uint32_t n, uint8_t flag) {
  // memchr can search the flags because each is exactly 0 or 1. The result counts from the block's
  // start, not from `offset`: with offset 4 and n 8, a first match in cell 6 gives 6, and no match
  // gives 12.
  const void* hit = std::memchr(block.IsSet.get() + offset, flag, n);
  return hit ? static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - block.IsSet.get()) : offset + n;
}

}  // namespace

CDataStore::~CDataStore() = default;

bool CDataStore::AddRegion(uint32_t start, uint32_t blockSize, uint16_t blockCount) {
  // Computed in 64 bits so that a region may end exactly at 2^32: start 0xFFFFF000 with 4 blocks
  // of 1024 bytes is accepted, with 5 it is refused.
  const uint64_t total = uint64_t{blockSize} * blockCount;
  // Such a region cannot be addressed with 32 bits; every walk over it would
  // wrap, so it is refused rather than clipped.
  if (total > 0xFFFFFFFFu || start + total > AddressSpace) {
    QEL_ASSERT_MSG(total <= 0xFFFFFFFFu && start + total <= AddressSpace,
                   "region 0x%08X, %u blocks of %u bytes does not fit 32 bits", static_cast<unsigned>(start),
                   static_cast<unsigned>(blockCount), static_cast<unsigned>(blockSize));
    return false;
  }
  auto region = std::make_unique<DataRegion>();
  region->Start = start;
  region->BlockSize = blockSize;
  region->BlockCount = blockCount;
  region->TotalSize = static_cast<uint32_t>(total);
  Regions.insert(Regions.begin(), std::move(region));
  // The cursor counts regions from the head; keep it on the region it was in
  // (or at the end).
  CursorRegion++;
  return true;
}

bool CDataStore::AddFilledRegion(uint32_t start, uint32_t blockSize, uint16_t blockCount) {
  if (!AddRegion(start, blockSize, blockCount)) {
    return false;
  }
  // AddRegion inserts at the head, so the front region is the one just added.
  DataRegion& region = *Regions.front();
  if (blockSize > 0) {
    for (uint32_t i = 0; i < blockCount; i++) {
      CreateBlock(region, i);
    }
  }
  return true;
}

DataRegion* CDataStore::FindRegion(uint32_t address) const {
  for (const auto& region : Regions) {
    if (region->Contains(address)) {
      return region.get();
    }
  }
  return nullptr;
}

DataBlock* CDataStore::FindBlock(uint32_t address, uint32_t& length) const {
  DataRegion* region = FindRegion(address);
  if (!region) {
    return nullptr;
  }
  DataBlock* block = region->LastHit;
  // The distance from Start is compared with Size because Start + Size would wrap to 0 for a block
  // ending at 2^32. LastHit changes even in const calls.
  if (!block || address < block->Start || address - block->Start >= block->Size) {
    // The divisor cannot be 0: a region with block size 0 has an empty range, so FindRegion does
    // not return it.
    const auto it = region->Blocks.find((address - region->Start) / region->BlockSize);
    if (it == region->Blocks.end()) {
      return nullptr;
    }
    block = it->second.get();
    region->LastHit = block;
  }
  // For a block at 0x1000 of 0x100 bytes, address 0x10F0 leaves 16 bytes, so a length of 64
  // becomes 16. When no block is found, length stays as it was.
  const uint32_t rest = block->Size - (address - block->Start);
  length = std::min(length, rest);
  return block;
}

DataBlock* CDataStore::CreateBlock(DataRegion& region, uint32_t index) {
  auto block = std::make_unique<DataBlock>();
  block->Start = region.Start + index * region.BlockSize;
  block->Size = region.BlockSize;
  block->Bytes = std::make_unique<uint8_t[]>(block->Size);
  // Unset cells must hold 0xFF, since the checksum and the sector image use Bytes without looking
  // at IsSet.
  std::memset(block->Bytes.get(), 0xFF, block->Size);
  block->IsSet = std::make_unique<uint8_t[]>(block->Size);  // value-initialised: all unset
  DataBlock* raw = block.get();
  // The index must still be free: for a taken one, emplace keeps the old block, the new one is
  // destroyed and raw dangles. Write therefore creates a block only after a failed lookup.
  const auto it = region.Blocks.emplace(index, std::move(block)).first;
  if (it == region.Blocks.begin()) {
    raw->Next = region.First;
    region.First = raw;
  } else {
    // The map is sorted by index, so the entry before the new one is its neighbour by address and
    // the chain stays in order.
    DataBlock* before = std::prev(it)->second.get();
    raw->Next = before->Next;
    before->Next = raw;
  }
  return raw;
}

void CDataStore::CopyCellsToBytes(const DataBlock& block, uint32_t offset, uint32_t n, uint8_t* out) {
  std::memcpy(out, block.Bytes.get() + offset, n);
}

void CDataStore::CopyBytesToCells(DataBlock& block, uint32_t offset, uint32_t n, const uint8_t* data) {
  std::memcpy(block.Bytes.get() + offset, data, n);
  // In a full block no flag or count can change, so storing the bytes is enough.
  if (block.SetCount == block.Size) {
    return;
  }
  uint8_t* set = block.IsSet.get() + offset;
  uint32_t added = 0;
  for (uint32_t i = 0; i < n; i++) {
    // Adds 1 for a cell that was unset and 0 for one already set, so overwriting does not count a
    // byte twice.
    added += set[i] ^ 1u;
    set[i] = 1;
  }
  block.SetCount += added;
}

bool CDataStore::Write(uint32_t address, uint32_t length, const uint8_t* data, bool create) {
  while (length > 0) {
    uint32_t n = length;
    DataBlock* block = FindBlock(address, n);
    if (!block) {
      DataRegion* region = create ? FindRegion(address) : nullptr;
      if (!region) {
        return false;
      }
      block = CreateBlock(*region, (address - region->Start) / region->BlockSize);
      region->LastHit = block;
      // The failed FindBlock left n uncut, so it is limited to the new block here.
      n = std::min(length, block->Size - (address - block->Start));
    }
    CopyBytesToCells(*block, address - block->Start, n, data);
    address += n;
    data += n;
    length -= n;
  }
  return true;
}

void CDataStore::Rewind() {
  CursorRegion = 0;
  // Null when the first region has no blocks; CursorNextRegion then moves on, so blocks created
  // there afterwards are missed until the next Rewind.
  CursorBlock = Regions.empty() ? nullptr : Regions.front()->First;
  CursorOffset = 0;
}

bool CDataStore::CursorNextRegion() {
  while (!CursorBlock) {
    if (CursorRegion >= Regions.size()) {
      return false;
    }
    if (++CursorRegion >= Regions.size()) {
      return false;
    }
    CursorBlock = Regions[CursorRegion]->First;
    CursorOffset = 0;
  }
  return true;
}

uint64_t CDataStore::NextBoundary(uint32_t address, uint64_t limit) const {
  uint64_t next = limit;
  // A region starting above the address may come earlier in the list and take over from there, so
  // its start counts as a boundary.
  for (const auto& r : Regions) {
    if (r->Start > address) {
      next = std::min<uint64_t>(next, r->Start);
    }
  }
  const DataRegion* region = FindRegion(address);
  if (region) {
    next = std::min(next, region->End());
    // Finds the next existing block, skipping the gap in one step: with blocks of 0x100 from
    // 0x1000 and only index 8 present, address 0x1010 leads to 0x1800.
    const auto it = region->Blocks.upper_bound((address - region->Start) / region->BlockSize);
    if (it != region->Blocks.end()) {
      next = std::min<uint64_t>(next, it->second->Start);
    }
    const auto here = region->Blocks.find((address - region->Start) / region->BlockSize);
    if (here != region->Blocks.end()) {
      next = std::min(next, uint64_t{here->second->Start} + here->second->Size);
    }
  }
  return next;
}

uint16_t CDataStore::Crc16(uint32_t from, uint32_t to) const {
  crc16_t crc = CRC16_CCITT_START;
  uint64_t address = from;
  while (address < to) {
    uint32_t n = static_cast<uint32_t>(to - address);
    const DataBlock* block = FindBlock(static_cast<uint32_t>(address), n);
    if (!block) {
      // Addresses without a block take no part; jump to where one may begin.
      address = NextBoundary(static_cast<uint32_t>(address), to);
      continue;
    }
    // Unset cells hold 0xFF, so the stored bytes are exactly what is fed.
    const uint8_t* bytes = block->Bytes.get() + (address - block->Start);
    for (uint32_t done = 0; done < n;) {
      // The length is passed as 16 bits, so a block of 70000 bytes is fed as 65535 and 4465, with
      // crc carried between the calls.
      const uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(n - done, 0xFFFF));
      crc = CalcBuffCrc16(CRC16_CCITT_POLYNOMIAL, FALSE, crc, bytes + done, piece);
      done += piece;
    }
    address += n;
  }
  return crc;
}

uint32_t CDataStore::ReadRestOfBlock(uint32_t address, uint8_t* out) const {
  // FindBlock cuts n to the block, which lets a sector image answer: with 8-byte blocks, Read of
  // 16 bytes at address 4 gives 0, but the 4 bytes left can be read.
  uint32_t n = HexRecordBytes;
  return FindBlock(address, n) ? Read(address, n, out) : 0;
}

// ---- Byte image ----

uint32_t CByteDataStore::Read(uint32_t address, uint32_t length, uint8_t* out) const {
  uint32_t copied = 0;
  // The 64-bit sum ends the run at 2^32 instead of wrapping to address 0.
  while (copied < length && uint64_t{address} + copied < AddressSpace) {
    const uint32_t at = address + copied;
    uint32_t n = length - copied;
    const DataBlock* block = FindBlock(at, n);
    if (!block) {
      return copied;
    }
    const uint32_t offset = at - block->Start;
    // Copied before the flags are checked, so out may be written beyond the returned count, though
    // within length.
    CopyCellsToBytes(*block, offset, n, out + copied);
    if (block->SetCount != block->Size) {
      const uint32_t unset = FindCell(*block, offset, n, 0);
      if (unset < offset + n) {
        return copied + (unset - offset);
      }
    }
    copied += n;
  }
  return copied;
}

bool CByteDataStore::NextChunk(uint32_t& address, uint32_t& length, uint8_t* out) {
  if (CursorRegion >= Regions.size()) {
    return false;
  }
  for (;;) {
    if (!CursorNextRegion()) {
      CursorRegion = Regions.size();
      return false;
    }
    if (CursorOffset < CursorBlock->Size) {
      // Skips the unset cells ahead of the next run; a block with none left is passed over.
      const uint32_t set = FindCell(*CursorBlock, CursorOffset, CursorBlock->Size - CursorOffset, 1);
      if (set < CursorBlock->Size) {
        CursorOffset = set;
        break;
      }
    }
    CursorBlock = CursorBlock->Next;
    CursorOffset = 0;
  }
  address = CursorBlock->Start + CursorOffset;
  // The caller's limit is replaced by the run's size, so it must be set again before each call.
  length = Read(address, length, out);
  CursorOffset += length;
  // The run may reach into the following blocks: with blocks of 256, offset 250 plus 16 bytes
  // gives 266, which is offset 10 in the next block.
  while (CursorBlock && CursorOffset >= CursorBlock->Size) {
    CursorOffset -= CursorBlock->Size;
    CursorBlock = CursorBlock->Next;
  }
  if (!CursorBlock) {
    CursorOffset = 0;
  }
  return true;
}

uint32_t CByteDataStore::Count() const {
  uint32_t count = 0;
  for (const auto& region : Regions) {
    for (const DataBlock* b = region->First; b; b = b->Next) {
      count += b->SetCount;
    }
  }
  return count;
}

uint64_t CByteDataStore::NextReadable(uint32_t address, uint64_t limit) const {
  uint64_t at = address;
  while (at < limit) {
    // A scan from 0 to 2^32 has a distance that would become 0 in 32 bits, hence the cap.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(limit - at, 0xFFFFFFFFu));
    const DataBlock* block = FindBlock(static_cast<uint32_t>(at), n);
    if (!block) {
      at = NextBoundary(static_cast<uint32_t>(at), limit);
      continue;
    }
    const uint32_t offset = static_cast<uint32_t>(at - block->Start);
    const uint32_t set = FindCell(*block, offset, n, 1);
    if (set < offset + n) {
      return block->Start + uint64_t{set};
    }
    at += n;
  }
  return limit;
}

// ---- Sector image ----

uint32_t CSectorDataStore::Read(uint32_t address, uint32_t length, uint8_t* out) const {
  const DataRegion* region = FindRegion(address);
  if (!region) {
    return 0;
  }
  // A short request stays in one block: with blocks of 256, repeated requests for 100 bytes
  // deliver 100, 100 and 56.
  if (length <= region->BlockSize) {
    uint32_t n = length;
    const DataBlock* block = FindBlock(address, n);
    if (!block) {
      return 0;
    }
    CopyCellsToBytes(*block, address - block->Start, n, out);
    return n;
  }
  if (address % region->BlockSize != 0) {
    return 0;
  }
  uint32_t copied = 0;
  // Whole blocks only: a request for 600 bytes with blocks of 256 returns at most 512, and less
  // when a block is missing.
  while (length - copied >= region->BlockSize && uint64_t{address} + copied < AddressSpace) {
    const uint32_t at = address + copied;
    uint32_t n = region->BlockSize;
    const DataBlock* block = FindBlock(at, n);
    if (!block) {
      break;
    }
    CopyCellsToBytes(*block, at - block->Start, n, out + copied);
    copied += n;
  }
  return copied;
}

bool CSectorDataStore::NextChunk(uint32_t& address, uint32_t& length, uint8_t* out) {
  if (CursorRegion >= Regions.size()) {
    return false;
  }
  // The step past delivered blocks is made at the start of the next call; a multi-block chunk
  // moves the cursor over several at once.
  while (CursorBlock && CursorOffset >= CursorBlock->Size) {
    CursorOffset -= CursorBlock->Size;
    CursorBlock = CursorBlock->Next;
  }
  if (!CursorBlock) {
    CursorOffset = 0;
    if (!CursorNextRegion()) {
      CursorRegion = Regions.size();
      return false;
    }
  }
  address = CursorBlock->Start + CursorOffset;
  length = Read(address, length, out);
  CursorOffset += length;
  return true;
}

uint32_t CSectorDataStore::Count() const {
  uint32_t count = 0;
  for (const auto& region : Regions) {
    for (const DataBlock* b = region->First; b; b = b->Next) {
      // Counts the full size whatever SetCount says, because unset cells are delivered too.
      count += b->Size;
    }
  }
  return count;
}

uint64_t CSectorDataStore::NextReadable(uint32_t address, uint64_t limit) const {
  // Every address with a block reads, through Read or ReadRestOfBlock.
  uint64_t at = address;
  while (at < limit) {
    // One byte is enough, as only the block's existence matters here.
    uint32_t n = 1;
    if (FindBlock(static_cast<uint32_t>(at), n)) {
      return at;
    }
    at = NextBoundary(static_cast<uint32_t>(at), limit);
  }
  return limit;
}
