// The windows' view of the program's one core: the tick source that drives
// it, and every window call made under the core's lock, with copies handed
// out so windows draw after the lock is released.
#pragma once

#include <memory>

#include "corelink.h"

namespace montrel {

class MTCore;

class MTCoreLink final : public CoreLink {
 public:
  // Starts the tick module and its 1 ms source, creates the core and lets
  // the tick drive it.
  MTCoreLink();
  ~MTCoreLink() override;
  MTCoreLink(const MTCoreLink &) = delete;
  MTCoreLink &operator=(const MTCoreLink &) = delete;

  bool IsInitialized() const override;
  bool Open(const CoreOpenArgs &args) override;
  std::string OpenFailure() const override;
  bool Close() override;
  void Shutdown() override;
  bool IsOpen() const override;
  bool IsDeviceConnected() const override;
  std::vector<std::u16string> TakeScrollLines(unsigned window) override;
  std::vector<std::u16string> TakeErrorLines() override;
  std::vector<DbgwXYEntry> TakeXYEntries(unsigned window) override;
  bool SendKeyboardText(uint8_t keyboard, const std::u16string &text) override;
  bool IsGroupCountKnown() const override;
  bool IsGroupListLoaded() const override;
  void CopyTable(DbgwTable &dst) const override;
  unsigned GroupCount() const override;
  void SetGroupActive(unsigned group, bool active) override;
  void SetGroupRefresh(unsigned group, unsigned value) override;
  SwInfoBlock SwInfo() const override;
  bool IsSwInfoValid() const override;
  bool RequestSwInfo() override;
  bool HasBootInfo() const override;
  void ResetBootloader() override;
  void AttachBootloader(uint16_t pollPeriod) override;
  void AttachBootloaderNoPoll() override;
  bool BlIsReady() const override;
  bool BlIsIdle() const override;
  uint32_t BlStatus() const override;
  float BlProgress() const override;
  uint32_t BlError() const override;
  std::u16string BlErrorText() const override;
  std::string BlPartialFile() const override;
  bool BlBootInfo(BootView &out) const override;
  uint32_t BlDescriptorCount() const override;
  bool BlDescriptor(uint8_t index, RegionView &out) const override;
  std::u16string BlStatusName(uint32_t status) const override;
  std::u16string BlKindName(uint32_t kind) const override;
  std::u16string BlBoardName(uint32_t hwId) const override;
  bool BlRequestRead(uint8_t index, const std::string &file) override;
  bool BlRequestWrite(uint8_t index, const std::string &file, bool eraseFirst, bool appendCrc, bool verify,
                      bool runApp) override;
  bool BlRequestErase(uint8_t index, bool blankCheck) override;
  bool BlRequestVerify(uint8_t index, const std::string &file, bool appendCrc) override;
  bool BlRequestCommand(const std::u16string &text) override;
  bool BlRequestRunApplication() override;

 private:
  std::unique_ptr<MTCore> core_;
  bool ticking_ = false;
};

}  // namespace montrel
