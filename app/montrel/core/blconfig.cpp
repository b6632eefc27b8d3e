// The bootloader master's board-configuration operations: read the board's
// configuration image into a data file, write a data file's image, verify
// the board against a data file. They run in the shared operation skeleton
// and end without an end-of-operation message.
#include <algorithm>
#include <cstring>

#include "blinternal.h"
#include "blmaster.h"
#include "boardconfig.h"
#include "mtext.h"

namespace montrel {

using namespace bl;

// Three operations, each with its own machine, give RunOperation a start function that checks and
// prepares, a step function that takes up the last reply and queues the next request, and
// FinishConfig. ConfigStart resets the offset, phase and flag they share, so it has to run before
// the first step. The bytes pass through mCfgImage: a read fills it from mRecv and has mConfig
// save it as a file, while write and verify fill it from the file and then send it or compare it
// with mRecv.
void CBLoaderMaster::ReadConfigTick() {
  static const OperationSteps kSteps{&CBLoaderMaster::StartReadConfig, &CBLoaderMaster::ReadConfigStep,
                                     &CBLoaderMaster::FinishConfig};
  RunOperation(&mCfgReadStm, kSteps);
}

void CBLoaderMaster::WriteConfigTick() {
  static const OperationSteps kSteps{&CBLoaderMaster::StartWriteConfig, &CBLoaderMaster::WriteConfigStep,
                                     &CBLoaderMaster::FinishConfig};
  RunOperation(&mCfgWriteStm, kSteps);
}

void CBLoaderMaster::VerifyConfigTick() {
  static const OperationSteps kSteps{&CBLoaderMaster::StartVerifyConfig, &CBLoaderMaster::VerifyConfigStep,
                                     &CBLoaderMaster::FinishConfig};
  RunOperation(&mCfgVerifyStm, kSteps);
}

// The cut comes after the conversion, so the limit counts UTF-16 units: a message of 200 plain
// letters keeps its first 127.
void CBLoaderMaster::SetConfigError(const std::string &message) {
  mConfigError = Utf8ToUtf16(message.c_str()).substr(0, kErrorTextMax);
}

// Steps return this function's false directly. The message is kept for kErrConfig alone, the one
// code whose text GetErrorText takes from mConfigError; for other codes it is dropped.
bool CBLoaderMaster::ConfigFail(STMACHINE *stm, const std::string &message, uint32_t error) {
  mError = error;
  if (error == kErrConfig) {
    SetConfigError(message);
  }
  mResult = kAnswered;
  (void)stmGoTo(stm, kSubFinish);
  return false;
}

bool CBLoaderMaster::ConfigStart() {
  // Newer versions are refused as well as older ones: 2.5 and 4.0 both end here, before a request
  // is queued.
  if (mBootInfo.VerMajor != 3) {
    mError = kErrVersion;
    return false;
  }
  // The read and verify steps ask for at most Transfer() bytes; with 0 their offset would never
  // advance.
  if (Transfer() == 0) {
    mError = kErrInternal;
    return false;
  }
  mCfgOffset = 0;
  mCfgPhase = 0;
  mProgress = 0.0f;
  // A flag left set by a verification cut short would make the next one compare a reply it never
  // asked for.
  mReadSent = false;
  return true;
}

// Loads a data file for writing or verifying into the image buffer.
bool CBLoaderMaster::LoadConfigFile(const std::filesystem::path &file) {
  try {
    mConfig = CBoardConfig::FromXmlFile(file);
    if (!mConfig) {
      mError = kErrConfigUnknown;
      return false;
    }
    // Another board's configuration would be taken for this one.
    if (mConfig->GetHwId() != mBootInfo.HwId) {
      mError = kErrHardware;
      return false;
    }
    mCfgSize = (uint32_t)mConfig->GetImageSize();
    // Zero-filled, so a byte WriteImage leaves alone does not carry over from an earlier image.
    mCfgImage.assign(mCfgSize, 0);
    mConfig->WriteImage(mCfgImage.data());
  } catch (const CBoardConfigExcp &e) {
    mError = kErrConfig;
    SetConfigError(e.GetMessage());
    return false;
  }
  return true;
}

void CBLoaderMaster::FinishConfig() { mConfig.reset(); }

// ---- read ----

bool CBLoaderMaster::StartReadConfig() {
  if (!ConfigStart()) {
    return false;
  }
  // The image's version byte first: it chooses the template's Config.
  mAsked = 1;
  // The reply callback sets mLength to the bytes it kept, so a 0 still here in the step means that
  // no data came.
  mLength = 0;
  Ask([this] { RequestBLReadCfg(2, 1); });
  return true;
}

bool CBLoaderMaster::ReadConfigStep(STMACHINE *stm) {
  if (mLength == 0) {
    return ConfigFail(stm, {}, kErrInternal);
  }
  if (mCfgPhase == 0) {
    try {
      mConfig = CBoardConfig::FromTemplate((uint8_t)mBootInfo.HwId, mRecv[0]);
      if (!mConfig) {
        return ConfigFail(stm, {}, kErrConfigUnknown);
      }
      mCfgSize = (uint32_t)mConfig->GetImageSize();
    } catch (const CBoardConfigExcp &e) {
      return ConfigFail(stm, e.GetMessage(), kErrConfig);
    }
    // The version byte read first is not stored; the image is read from offset 0, that byte
    // included.
    mCfgImage.assign(mCfgSize, 0);
    mCfgPhase = 1;
  } else {
    // This cannot run past the image: the callback cuts a reply to mAsked, which was limited to
    // the bytes still missing. A shorter reply just moves the offset less, and the rest is asked
    // for again.
    std::memcpy(mCfgImage.data() + mCfgOffset, mRecv.data(), mLength);
    mCfgOffset += mLength;
    mProgress = (float)mCfgOffset / (float)mCfgSize;
  }
  if (mCfgOffset < mCfgSize) {
    // With an image of 100 bytes and a transfer of 64, this asks for 64 bytes at 0, then 36 at 64.
    uint32_t off = mCfgOffset, n = std::min(Transfer(), mCfgSize - mCfgOffset);
    mAsked = n;
    mLength = 0;
    Ask([this, off, n] { RequestBLReadCfg(off, n); }, 8 + n);
    return false;
  }
  try {
    mConfig->ReadImage(mCfgImage.data());
    mConfig->SaveXmlFile(mCfgOut, Utf16ToUtf8(GetBoardName(mBootInfo.HwId)));
  } catch (const CBoardConfigExcp &e) {
    return ConfigFail(stm, e.GetMessage(), kErrConfig);
  }
  mProgress = 1.0f;
  return EndQuietly(stm);
}

// ---- write ----

bool CBLoaderMaster::StartWriteConfig() { return ConfigStart() && LoadConfigFile(mCfgIn); }

bool CBLoaderMaster::WriteConfigStep(STMACHINE *stm) {
  // The offset already counts the block queued last, so the end is found one call after that
  // block.
  if (mCfgOffset >= mCfgSize) {
    mProgress = 1.0f;
    return stmGoTo(stm, kSubFinish);
  }
  uint32_t off = mCfgOffset;
  uint32_t n = std::min({(uint32_t)mBootInfo.BlockSize, kMaxConfigWrite, LineLimit(), mCfgSize - off});
  // The block is copied into the request because Ask may hold it back until the proxy is idle,
  // after this function has returned.
  std::vector<uint8_t> data(mCfgImage.begin() + off, mCfgImage.begin() + off + n);
  mCfgOffset += n;
  mProgress = (float)mCfgOffset / (float)mCfgSize;
  Ask([this, off, data] { RequestBLWriteCfg(off, data.data(), (uint32_t)data.size()); }, 4 + n);
  return false;
}

// ---- verify ----

bool CBLoaderMaster::StartVerifyConfig() { return ConfigStart() && LoadConfigFile(mCfgVerify); }

bool CBLoaderMaster::VerifyConfigStep(STMACHINE *stm) {
  // False on the first call, when no block has been read yet and there is nothing to compare.
  if (mReadSent) {
    mReadSent = false;
    if (mLength == 0) {
      return ConfigFail(stm, {}, kErrInternal);
    }
    for (uint32_t i = 0; i < mLength; i++) {
      if (mRecv[i] != mCfgImage[mCfgOffset + i]) {
        // The address is an offset in the image: a difference at byte 3 of the block read at 64 is
        // reported as 67. The first difference ends the verification.
        mVerifyError = VerifyErrorInfo{mCfgOffset + i, mCfgImage[mCfgOffset + i], mRecv[i]};
        return ConfigFail(stm, {}, kErrVerify);
      }
    }
    mCfgOffset += mLength;
    mProgress = (float)mCfgOffset / (float)mCfgSize;
  }
  if (mCfgOffset >= mCfgSize) {
    mProgress = 1.0f;
    return EndQuietly(stm);
  }
  uint32_t off = mCfgOffset, n = std::min(Transfer(), mCfgSize - mCfgOffset);
  mAsked = n;
  mLength = 0;
  mReadSent = true;
  Ask([this, off, n] { RequestBLReadCfg(off, n); }, 8 + n);
  return false;
}

}  // namespace montrel
