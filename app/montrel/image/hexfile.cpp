#include "hexfile.h"

#include <algorithm>
#include <array>
#include <istream>
#include <ostream>
#include <string>

#include "datastore.h"

namespace {

constexpr char Digits[] = "0123456789ABCDEF";
constexpr uint8_t NotHex = 0xFF;

// Nibble of every character, NotHex for the ones the format does not allow.
constexpr std::array<uint8_t, 256> MakeNibbleTable() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) {
    v = NotHex;
  }
  for (int i = 0; i < 10; i++) {
    table['0' + i] = static_cast<uint8_t>(i);
  }
  for (int i = 0; i < 6; i++) {
    table['A' + i] = static_cast<uint8_t>(10 + i);
  }
  return table;
}
constexpr std::array<uint8_t, 256> NibbleTable = MakeNibbleTable();

[[noreturn]] void ThrowInvalidChar() {
  throw CDSException("Invalid hex character", CDSException::InvalidChar);
}

void AppendByte(std::string& out, uint8_t value) {
  out.push_back(Digits[value >> 4]);
  out.push_back(Digits[value & 0x0F]);
}

// Writes the collected text once it is large enough, so a big image never
// sits in memory twice.
constexpr size_t FlushSize = 1 << 16;

}  // namespace

uint8_t HexCharToNibble(int ch) {
  const uint8_t v = (ch >= 0 && ch < 256) ? NibbleTable[static_cast<size_t>(ch)] : NotHex;
  if (v == NotHex) {
    ThrowInvalidChar();
  }
  return v;
}

char NibbleToHexChar(unsigned nibble) {
  if (nibble > 15) {
    throw CDSException("Number " + std::to_string(nibble) + " too high for hex conversion",
                       CDSException::NumberTooHigh);
  }
  return Digits[nibble];
}

CHexReader::CHexReader(std::istream& input) : Source(input.rdbuf()) {}

bool CHexReader::Fill() {
  if (!Source) {
    return false;
  }
  const std::streamsize got = Source->sgetn(Buffer, sizeof Buffer);
  Pos = 0;
  Len = got > 0 ? static_cast<size_t>(got) : 0;
  return Len > 0;
}

int CHexReader::Get() {
  if (Pos == Len && !Fill()) {
    return -1;
  }
  return static_cast<unsigned char>(Buffer[Pos++]);
}

uint8_t CHexReader::ReadHexByte() {
  const uint8_t high = HexCharToNibble(Get());
  return static_cast<uint8_t>(high << 4 | HexCharToNibble(Get()));
}

void CHexReader::ReadHexRecord(HexRecord& record) {
  for (;;) {
    const int ch = Get();
    if (ch == ':') {
      break;
    }
    if (ch < 0) {
      throw CDSException("Invalid HEX file - end record not found\n", CDSException::NoEndRecord);
    }
  }
  record.Count = ReadHexByte();
  const uint8_t high = ReadHexByte();
  const uint8_t low = ReadHexByte();
  record.Address = static_cast<uint16_t>(high << 8 | low);
  record.Type = ReadHexByte();
  unsigned sum = record.Count + high + low + record.Type;
  for (unsigned i = 0; i < record.Count; i++) {
    record.Data[i] = ReadHexByte();
    sum += record.Data[i];
  }
  sum += ReadHexByte();
  if ((sum & 0xFF) != 0) {
    throw CDSException("Invalid line CRC\n", CDSException::InvalidCrc);
  }
}

void WriteHexDataRecord(std::string& out, uint16_t address, uint8_t count, const uint8_t* bytes) {
  const uint8_t high = static_cast<uint8_t>(address >> 8);
  const uint8_t low = static_cast<uint8_t>(address);
  unsigned sum = count + high + low;
  out.push_back(':');
  AppendByte(out, count);
  AppendByte(out, high);
  AppendByte(out, low);
  out += "00";
  for (unsigned i = 0; i < count; i++) {
    AppendByte(out, bytes[i]);
    sum += bytes[i];
  }
  AppendByte(out, static_cast<uint8_t>(0x100 - (sum & 0xFF)));
  out += "\r\n";
}

void WriteHexExtAddress(std::string& out, uint16_t upper) {
  const uint8_t high = static_cast<uint8_t>(upper >> 8);
  const uint8_t low = static_cast<uint8_t>(upper);
  out += ":02000004";
  AppendByte(out, high);
  AppendByte(out, low);
  AppendByte(out, static_cast<uint8_t>(0x100 - ((6 + high + low) & 0xFF)));
  out += "\r\n";
}

void WriteHexEndRecord(std::string& out) { out += ":00000001FF\r\n"; }

bool CDataStore::ReadHex(std::istream& input) {
  bool result = true;
  try {
    CHexReader reader(input);
    HexRecord record;
    uint32_t base = 0;
    reader.ReadHexRecord(record);
    while (record.Type != 0x01) {
      switch (record.Type) {
        case 0x00:
          if (!Write(base + record.Address, record.Count, record.Data, true)) {
            result = false;
          }
          break;
        case 0x02:
        case 0x04:
          // Without both bytes the base would come from a previous record's
          // leftovers and place the following data at a wrong address.
          if (record.Count < 2) {
            throw CDSException("Invalid extended address record\n", CDSException::ShortAddress);
          }
          base = static_cast<uint32_t>(record.Data[0] << 8 | record.Data[1])
                 << (record.Type == 0x02 ? 4 : 16);
          break;
        default:
          break;
      }
      reader.ReadHexRecord(record);
    }
  } catch (const CDSException&) {
    return false;
  } catch (const std::ios_base::failure&) {
    // a stream whose reads fail (a directory, an I/O error) holds no records
    return false;
  }
  return result;
}

bool CDataStore::WriteHex(std::ostream& output) const {
  std::string text;
  text.reserve(FlushSize + 64);
  uint8_t bytes[HexRecordBytes];
  uint32_t upper = 0;
  for (const auto& region : Regions) {
    const uint64_t end = region->End();
    uint64_t address = region->Start;
    while (address < end) {
      if ((address >> 16) != upper) {
        upper = static_cast<uint32_t>(address >> 16);
        WriteHexExtAddress(text, static_cast<uint16_t>(upper));
      }
      uint32_t n = Read(static_cast<uint32_t>(address), HexRecordBytes, bytes);
      if (n == 0) {
        // A sector image reads more than one small block only from a
        // multiple of the block size; off that grid it would return
        // nothing, and the bytes up to the next multiple would be lost.
        n = ReadRestOfBlock(static_cast<uint32_t>(address), bytes);
      }
      if (n > 0) {
        WriteHexDataRecord(text, static_cast<uint16_t>(address), static_cast<uint8_t>(n), bytes);
        address += n;
      } else {
        // Jump over unset bytes and missing blocks, announcing every 64 KiB
        // page on the way as a byte-by-byte scan would.
        const uint64_t next =
            address + 1 < end ? NextReadable(static_cast<uint32_t>(address + 1), end) : end;
        for (uint64_t page = (address >> 16) + 1; page <= ((next - 1) >> 16); page++) {
          upper = static_cast<uint32_t>(page);
          WriteHexExtAddress(text, static_cast<uint16_t>(upper));
        }
        address = next;
      }
      if (text.size() >= FlushSize) {
        output.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
      }
    }
  }
  WriteHexEndRecord(text);
  output.write(text.data(), static_cast<std::streamsize>(text.size()));
  output.flush();
  return static_cast<bool>(output);
}
