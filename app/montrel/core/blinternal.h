// What the bootloader master's source files share and nobody else uses: the
// states of its machines and its fixed request settings.
#pragma once

#include <cstdint>

#include "blmaster.h"
#include "stmachine.h"

namespace montrel::bl {

// Main-machine states (0 is the library's finished state, 1 its restart).
enum : stmachine_t {
  kMsDisconnected = 0,
  kMsRestart = 1,
  kMsWaiting = 3,
  kMsRunBoot = 4,
  kMsProbe = 5,
  kMsReadInfo = 6,
  kMsDescriptors = 7,
  kMsReady = 8,
  kMsRead = 9,
  kMsWrite = 10,
  kMsAfterWrite = 11,
  kMsErase = 12,
  kMsVerify = 13,
  kMsBlankCheck = 14,
  kMsEraseFile = 15,
  kMsRunApp = 16,
  kMsReadConfig = 17,
  kMsWriteConfig = 18,
  kMsVerifyConfig = 19,
  kMsCommand = 20,
  kMsReprobe = 21
};

// States of every operation machine.
enum : stmachine_t { kSubStart = 1, kSubLoop = 3, kSubFinish = 6 };

// End-of-operation codes.
enum : uint8_t { kEoRead = 0, kEoWrite = 1, kEoErase = 2 };

constexpr uint16_t kProbeTimeout = 500;
constexpr uint8_t kRetries = 2;
constexpr uint16_t kTimeout = CBLoaderMaster::kTryTicks;
// A slow memory's erases and writes wait this many times longer per try.
constexpr uint32_t kSlowFactor = 5;

// Characters of a board-configuration failure's text that are kept.
constexpr size_t kErrorTextMax = 127;

}  // namespace montrel::bl
