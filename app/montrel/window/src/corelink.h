// What Montrel's windows read from the core and ask of it. Every call takes
// the core's lock itself and hands out copies, so a window draws what it
// copied without holding the lock. The program's implementation forwards to
// the one core object; tests pass their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbgwmaster.h"
#include "mqdp.h"

namespace montrel {

// The main dialog's port settings, as the core's Open takes them.
struct CoreOpenArgs {
  uint8_t Port = 0;  // COM port number; 0 with a pipe pair or TCP
  uint32_t Baud = 0;
  uint8_t DataBits = 8;  // 7 or 8 (the COM link always runs 8)
  uint8_t Parity = 0;    // 0 none, 1 even, 2 odd
  uint8_t StopBits = 0;  // 0 one, 1 two
  bool Pipe = false;     // the pipe pair named by Text
  bool Tcp = false;      // host:port in Text
  std::u16string Text;
  bool Xor8 = false;  // xor8 link layer instead of CRC-16
};

// The boot loader's information as the bootloader window shows it.
struct BootView {
  uint8_t VerMajor = 0;
  uint8_t VerMinor = 0;
  uint32_t HwId = 0;
  uint16_t BlockSize = 0;
  uint16_t DescCount = 0;
  uint16_t BootSize = 0;
  uint32_t AppInfoAddr = 0;
  bool operator==(const BootView &) const = default;
};

// One memory region of the device.
struct RegionView {
  uint32_t Start = 0;
  uint32_t BlockSize = 0;
  uint16_t BlockCount = 0;
  uint16_t Flags = 0;
  uint32_t Kind = 0;  // 0: not listed
  uint8_t Index = 0;
  bool operator==(const RegionView &) const = default;
};

class CoreLink {
 public:
  virtual ~CoreLink() = default;

  // The core was made; without it Open fails.
  virtual bool IsInitialized() const = 0;
  virtual bool Open(const CoreOpenArgs &args) = 0;
  // Why the last Open failed, in the words of the port that refused it;
  // empty when it gave none.
  virtual std::string OpenFailure() const = 0;
  // False when not open.
  virtual bool Close() = 0;
  // Closes an open link and stops the tick source: nothing of the core runs
  // after it returns. Every way out of the program ends here.
  virtual void Shutdown() = 0;
  virtual bool IsOpen() const = 0;
  virtual bool IsDeviceConnected() const = 0;

  // Takes what is queued, oldest first: scroll windows 0-15, 16 the
  // all-communication window (a higher number counts as 16).
  virtual std::vector<std::u16string> TakeScrollLines(unsigned window) = 0;
  virtual std::vector<std::u16string> TakeErrorLines() = 0;
  virtual std::vector<DbgwXYEntry> TakeXYEntries(unsigned window) = 0;
  // False when the keyboard master cannot send now (no link, or busy).
  virtual bool SendKeyboardText(uint8_t keyboard, const std::u16string &text) = 0;

  virtual bool IsGroupCountKnown() const = 0;
  virtual bool IsGroupListLoaded() const = 0;
  virtual void CopyTable(DbgwTable &dst) const = 0;
  virtual unsigned GroupCount() const = 0;
  virtual void SetGroupActive(unsigned group, bool active) = 0;
  virtual void SetGroupRefresh(unsigned group, unsigned value) = 0;

  // The core's software-information block (all zeros while not open).
  virtual SwInfoBlock SwInfo() const = 0;
  virtual bool IsSwInfoValid() const = 0;
  // False while the master is busy.
  virtual bool RequestSwInfo() = 0;

  // The device talks to its boot loader.
  virtual bool HasBootInfo() const = 0;
  virtual void ResetBootloader() = 0;

  // The bootloader master, for the bootloader window.
  virtual void AttachBootloader(uint16_t pollPeriod) = 0;
  virtual void AttachBootloaderNoPoll() = 0;
  virtual bool BlIsReady() const = 0;
  virtual bool BlIsIdle() const = 0;
  virtual uint32_t BlStatus() const = 0;
  virtual float BlProgress() const = 0;
  virtual uint32_t BlError() const = 0;
  virtual std::u16string BlErrorText() const = 0;
  // Where the last read saved what it got before it failed; empty when none.
  virtual std::string BlPartialFile() const = 0;
  virtual bool BlBootInfo(BootView &out) const = 0;
  // Descriptors the master holds (at most 256).
  virtual uint32_t BlDescriptorCount() const = 0;
  virtual bool BlDescriptor(uint8_t index, RegionView &out) const = 0;
  virtual std::u16string BlStatusName(uint32_t status) const = 0;
  virtual std::u16string BlKindName(uint32_t kind) const = 0;
  virtual std::u16string BlBoardName(uint32_t hwId) const = 0;
  virtual bool BlRequestRead(uint8_t index, const std::string &file) = 0;
  virtual bool BlRequestWrite(uint8_t index, const std::string &file, bool eraseFirst, bool appendCrc,
                              bool verify, bool runApp) = 0;
  virtual bool BlRequestErase(uint8_t index, bool blankCheck) = 0;
  virtual bool BlRequestVerify(uint8_t index, const std::string &file, bool appendCrc) = 0;
  virtual bool BlRequestCommand(const std::u16string &text) = 0;
  virtual bool BlRequestRunApplication() = 0;
};

}  // namespace montrel
