// Intel HEX records: the pieces CDataStore::ReadHex and CDataStore::WriteHex
// are built of. Reading accepts uppercase hex digits only and skips anything
// before each ':'; writing uses uppercase digits and CR LF line ends.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>

// Thrown by the record reader and by NibbleToHexChar; ReadHex catches it.
class CDSException : public std::exception {
 public:
  // Codes and the situations that raise them.
  enum : int {
    NumberTooHigh = 2,  // a value above 15 to be written as one hex digit
    InvalidChar = 3,    // not '0'-'9' or 'A'-'F' where a hex digit belongs
    InvalidCrc = 4,     // the record's bytes do not sum to 0
    NoEndRecord = 5,    // the text ends before an end record
    ShortAddress = 6,   // an 0x02 or 0x04 record with fewer than two data bytes
  };

  CDSException(std::string text, int code) : Text(std::move(text)), Code(code) {}
  const char* what() const noexcept override { return Text.c_str(); }

  std::string Text;
  int Code;
};

// One parsed record.
struct HexRecord {
  uint8_t Count = 0;     // data bytes
  uint16_t Address = 0;  // load offset
  uint8_t Type = 0;      // record type
  uint8_t Data[255] = {};
};

// '0'-'9' and 'A'-'F' to 0-15; anything else throws InvalidChar.
uint8_t HexCharToNibble(int ch);
// 0-15 to '0'-'9', 'A'-'F'; above 15 throws NumberTooHigh.
char NibbleToHexChar(unsigned nibble);

// Reads records from a stream through its own buffer (the stream's position
// afterwards is undefined).
class CHexReader {
 public:
  explicit CHexReader(std::istream& input);

  // Two hex digits as one byte; throws InvalidChar (also at the end of input).
  uint8_t ReadHexByte();
  // Skips to the next ':' and reads one record; throws NoEndRecord when the
  // input ends first, InvalidChar or InvalidCrc for a bad record.
  void ReadHexRecord(HexRecord& record);

 private:
  int Get();  // next character, or -1 at the end
  bool Fill();

  std::streambuf* Source;
  char Buffer[1 << 16];
  size_t Pos = 0;
  size_t Len = 0;
};

// Appends a data record (count 1-255, never 0) with CR LF.
void WriteHexDataRecord(std::string& out, uint16_t address, uint8_t count, const uint8_t* bytes);
// Appends an extended linear address record for the upper 16 address bits.
void WriteHexExtAddress(std::string& out, uint16_t upper);
// Appends the end record ":00000001FF".
void WriteHexEndRecord(std::string& out);
