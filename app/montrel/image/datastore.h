// Sparse memory images of one device memory, addressed by the device's own
// 32-bit addresses. An image knows which bytes are set, so that only what a
// file really holds goes to the device and a read-back is saved without
// invented data.
//
// CByteDataStore delivers runs of set bytes (memories written byte-wise);
// CSectorDataStore delivers whole blocks with unset bytes as 0xFF (memories
// written page by page). An image is used by one thread at a time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <vector>

// One block of a region: `Size` cells, each a byte value or "not set".
struct DataBlock {
  uint32_t Start = 0;                // region start + k x block size
  uint32_t Size = 0;                 // the region's block size
  std::unique_ptr<uint8_t[]> Bytes;  // cell values; 0xFF while a cell is not set
  std::unique_ptr<uint8_t[]> IsSet;  // 1 where the cell is set, else 0
  uint32_t SetCount = 0;             // cells set so far
  DataBlock* Next = nullptr;         // next block of the region by address
};

// One memory range of the device: [Start, Start + TotalSize).
struct DataRegion {
  uint32_t Start = 0;       // first address
  uint32_t BlockSize = 0;   // bytes per block
  uint32_t BlockCount = 0;  // from the 16-bit count of the memory descriptor
  uint32_t TotalSize = 0;   // BlockCount x BlockSize
  // Blocks by their index (address - Start) / BlockSize; only blocks written
  // (or all, for a read-back image) exist.
  std::map<uint32_t, std::unique_ptr<DataBlock>> Blocks;
  DataBlock* First = nullptr;            // lowest block, the head of the Next chain
  mutable DataBlock* LastHit = nullptr;  // last block found, for sequential access

  // One past the last address; up to 2^32, so it needs 64 bits.
  uint64_t End() const { return uint64_t{Start} + TotalSize; }
  bool Contains(uint32_t address) const { return address >= Start && address < End(); }
};

class CDataStore {
 public:
  // Data bytes in each record WriteHex writes.
  static constexpr uint32_t HexRecordBytes = 16;

  CDataStore() = default;
  CDataStore(const CDataStore&) = delete;
  CDataStore& operator=(const CDataStore&) = delete;
  virtual ~CDataStore();

  // Adds a region without blocks at the head of the region list (later regions
  // are searched and written first). A region whose size does not fit 32 bits
  // or whose end lies past 2^32 is reported through the assertion handler and
  // not added; the result says whether the region was added.
  virtual bool AddRegion(uint32_t start, uint32_t blockSize, uint16_t blockCount);
  // As AddRegion, with every block created and every cell unset; for an image
  // that receives a device read-out.
  bool AddFilledRegion(uint32_t start, uint32_t blockSize, uint16_t blockCount);

  // Stores length bytes from address on. With create, missing blocks inside a
  // region are made on the way. False when an address lies outside every
  // region, or its block is missing without create; bytes stored before the
  // failure stay stored.
  bool Write(uint32_t address, uint32_t length, const uint8_t* data, bool create);

  // Copies bytes from address into out (room for length bytes) and returns how
  // many count; unset cells are copied as 0xFF. Byte image: the run of set
  // bytes from address (it may span consecutive blocks). Sector image: the
  // rest of the block (length up to one block size), or whole consecutive
  // blocks from an address that is a multiple of the block size. Never fails.
  virtual uint32_t Read(uint32_t address, uint32_t length, uint8_t* out) const = 0;

  // Puts the chunk cursor on the first block of the first region.
  virtual void Rewind();
  // The next chunk of at most `length` bytes (the largest wanted) into out:
  // on return address and length describe it. False when the image is
  // exhausted. A sector image may deliver a chunk of length 0 when more than
  // one block is asked for at an address that is not a multiple of the block
  // size; the cursor then does not move.
  virtual bool NextChunk(uint32_t& address, uint32_t& length, uint8_t* out) = 0;
  // How many bytes NextChunk delivers from a rewind: set bytes (byte image) or
  // the sizes of all existing blocks (sector image).
  virtual uint32_t Count() const = 0;

  // CRC-16/CCITT-FALSE over [from, to): existing blocks feed their cells
  // (unset ones as 0xFF), addresses without a block take no part. 0xFFFF when
  // no address has a block. Time grows with the data, not with the range.
  uint16_t Crc16(uint32_t from, uint32_t to) const;

  // Loads an Intel HEX text into the image, creating blocks where the file
  // has data. False when the text is malformed or a byte lies outside every
  // region (reading goes on then); bytes stored stay stored either way.
  bool ReadHex(std::istream& input);
  // Writes the image as Intel HEX (16 bytes a record, a 0x04 record for every
  // 64 KiB page the scan enters, CR LF line ends). False when the stream
  // fails.
  bool WriteHex(std::ostream& output) const;

  // Regions, most recently added first.
  const std::vector<std::unique_ptr<DataRegion>>& GetRegions() const { return Regions; }

 protected:
  // The first region in list order holding the address, or null.
  DataRegion* FindRegion(uint32_t address) const;
  // The block of FindRegion(address) holding the address, or null; when
  // found, length is cut so that [address, address + length) stays inside it.
  DataBlock* FindBlock(uint32_t address, uint32_t& length) const;
  // Makes the block with the given index of the region (cells unset).
  DataBlock* CreateBlock(DataRegion& region, uint32_t index);
  // Copies n cells from the block's offset to out (unset ones as 0xFF).
  static void CopyCellsToBytes(const DataBlock& block, uint32_t offset, uint32_t n, uint8_t* out);
  // Sets n cells from the block's offset.
  static void CopyBytesToCells(DataBlock& block, uint32_t offset, uint32_t n, const uint8_t* data);

  // The lowest address above `address` (at most `limit`) where the block of
  // FindRegion, or the region itself, can change; FindRegion and FindBlock
  // answer alike for every address in between.
  uint64_t NextBoundary(uint32_t address, uint64_t limit) const;
  // What WriteHex takes where Read of HexRecordBytes gave nothing: Read of
  // the rest of the block (at most HexRecordBytes) into out, 0 without a
  // block there.
  uint32_t ReadRestOfBlock(uint32_t address, uint8_t* out) const;
  // The lowest address in [address, limit) from which Read of HexRecordBytes
  // or ReadRestOfBlock can return more than 0 (never past one that does), or
  // limit; the scan of WriteHex jumps there.
  virtual uint64_t NextReadable(uint32_t address, uint64_t limit) const = 0;

  // Steps the cursor to the first block of the next region with a block;
  // false (cursor at the end) when there is none.
  bool CursorNextRegion();

  std::vector<std::unique_ptr<DataRegion>> Regions;  // head (newest) first
  size_t CursorRegion = 0;                           // index into Regions; Regions.size() at the end
  DataBlock* CursorBlock = nullptr;  // block NextChunk is in; null when the region has none left
  uint32_t CursorOffset = 0;         // byte offset inside the cursor block
};

// Image of a byte-wise memory: chunks are runs of set bytes.
class CByteDataStore : public CDataStore {
 public:
  uint32_t Read(uint32_t address, uint32_t length, uint8_t* out) const override;
  bool NextChunk(uint32_t& address, uint32_t& length, uint8_t* out) override;
  uint32_t Count() const override;

 protected:
  uint64_t NextReadable(uint32_t address, uint64_t limit) const override;
};

// Image of a memory written in blocks: chunks are whole blocks.
class CSectorDataStore : public CDataStore {
 public:
  uint32_t Read(uint32_t address, uint32_t length, uint8_t* out) const override;
  bool NextChunk(uint32_t& address, uint32_t& length, uint8_t* out) override;
  uint32_t Count() const override;

 protected:
  uint64_t NextReadable(uint32_t address, uint64_t limit) const override;
};
