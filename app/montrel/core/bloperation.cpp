// The skeleton every memory and board-configuration operation of the
// bootloader master runs in, and what the operations share: the range and
// version checks of their start, request addresses and lengths, the
// end-of-operation message and the common finish.
#include <algorithm>

#include "blinternal.h"
#include "blmaster.h"

namespace montrel {

using namespace bl;

// Drives an operation through kSubStart, kSubLoop and kSubFinish; further states run within the
// same tick as long as a transition or a Step leaves again true.
void CBLoaderMaster::RunOperation(STMACHINE *stm, const OperationSteps &steps) {
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case kSubStart:
        mResult = kAnswered;
        if (!(this->*steps.Start)()) {
          // A refused start does not reach kSubFinish, so mOperation is released here;
          // steps.Finish runs all the same and must cope with a start that stopped halfway.
          if (steps.Finish != nullptr) {
            (this->*steps.Finish)();
          }
          mOperation = kOpNone;
          stmFinish(stm);
          break;
        }
        again = stmGoTo(stm, kSubLoop);
        break;
      case kSubLoop:
        // Step runs only once the last request is settled and mResult is kAnswered; another result
        // skips the remaining steps.
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult != kAnswered) {
          again = stmGoTo(stm, kSubFinish);
          break;
        }
        again = (this->*steps.Step)(stm);
        break;
      case kSubFinish:
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (steps.Finish != nullptr) {
          (this->*steps.Finish)();
        }
        CommonFinish(stm);
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

uint32_t CBLoaderMaster::Transfer() const {
  // A reported BlockSize of 0 makes this 0, which CommonStart refuses, since chunks of 0 bytes
  // would not move mDone on.
  return std::min({(uint32_t)mBootInfo.BlockSize, kMaxTransfer, LineLimit()});
}

uint32_t CBLoaderMaster::RequestAddress(uint32_t address) const {
  const MemDescriptor &d = mDescriptors[mActive->Index];
  if ((d.Flags & kFlagPaged) == 0) {
    return address;
  }
  // With BlockSize 264 and mPageShift 9, address 600 is page 2, offset 72, and becomes (2 << 9) |
  // 72 = 1096.
  return ((address / d.BlockSize) << mPageShift) | (address % d.BlockSize);
}

uint32_t CBLoaderMaster::ReadChunkLength(uint32_t address, uint32_t left) const {
  const MemDescriptor &d = mDescriptors[mActive->Index];
  bool bounded = VersionAtLeast25() ? (d.Flags & kFlagUnbounded) == 0 : IsBlockAccess(mActive->Index);
  uint32_t n = Transfer();
  if (bounded) {
    // A bounded chunk stops at the block's end: at address 500 with 512-byte blocks at most 12
    // bytes are taken.
    n = std::min(n, d.BlockSize - address % d.BlockSize);
  }
  return std::min(n, left);
}

bool CBLoaderMaster::Clip(uint32_t address, uint32_t length, uint32_t &clipAddress,
                          uint32_t &clipLength) const {
  // The sum needs 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 and lose the overlap.
  uint64_t from = std::max<uint64_t>(address, mActive->Start);
  uint64_t to = std::min<uint64_t>(uint64_t{address} + length, mActive->End);
  if (from >= to) {
    clipLength = 0;
    return false;
  }
  clipAddress = (uint32_t)from;
  clipLength = (uint32_t)(to - from);
  return true;
}

void CBLoaderMaster::SlowTimeout(bool on) {
  if ((mDescriptors[mActive->Index].Flags & kFlagSlow) == 0) {
    return;
  }
  // mSlowSaved keeps a second call with on set from saving the stretched timeout as the normal
  // one.
  if (on && !mSlowSaved) {
    mSlowSaved = true;
    mSlowRetries = mRetries;
    mSlowTimeout = mTryTicks;
    SetTry(mSlowRetries, (uint16_t)std::min<uint32_t>(mSlowTimeout * kSlowFactor, 0xFFFFu));
  } else if (!on && mSlowSaved) {
    mSlowSaved = false;
    SetTry(mSlowRetries, mSlowTimeout);
  }
}

void CBLoaderMaster::Advance(uint32_t length) {
  mDone += length;
  // An empty operation counts as complete rather than dividing by 0.
  mProgress = mTotal != 0 ? (float)mDone / (float)mTotal : 1.0f;
}

bool CBLoaderMaster::CommonStart(Range &set, bool alignment) {
  mActive = &set;
  if (mBootInfo.VerMajor != 2 && mBootInfo.VerMajor != 3) {
    mError = kErrVersion;
    return false;
  }
  if (Transfer() == 0) {
    mError = kErrInternal;
    return false;
  }
  const MemDescriptor &d = mDescriptors[set.Index];
  uint32_t end = d.Start + d.BlockSize * d.BlockCount;
  // kWhole is replaced in the caller's Range itself, so later steps find real bounds through
  // mActive.
  if (set.Start == kWhole) {
    set.Start = d.Start;
  }
  if (set.End == kWhole) {
    set.End = end;
  }
  if (set.Start > set.End) {
    mError = kErrAddress;
    return false;
  }
  if (alignment) {
    uint32_t unit = IsBlockAccess(set.Index)      ? d.BlockSize
                    : IsWordAccess(set.Index)     ? 4u
                    : IsHalfWordAccess(set.Index) ? 2u
                                                  : 1u;
    if (set.Start % unit != 0 || (set.End - set.Start) % unit != 0) {
      mError = kErrAddress;
      return false;
    }
  }
  mPageShift = (d.Flags & kFlagPaged) != 0 ? PageShift(d.BlockSize) : 0;
  mDone = 0;
  mProgress = 0.0f;
  mLength = 0;
  mReadSent = false;
  mChunkTaken = false;
  return true;
}

void CBLoaderMaster::CommonEnd(STMACHINE *stm, uint8_t opCode) {
  mProgress = 1.0f;
  if (VersionAbove20()) {
    uint8_t index = mActive->Index;
    // The lambda holds copies of the index and opCode, so it does not depend on mActive when it
    // runs.
    Ask([this, index, opCode] { RequestBLEOMsg(index, opCode, 0); });
  } else {
    mResult = kAnswered;
  }
  (void)stmGoTo(stm, kSubFinish);
}

bool CBLoaderMaster::EndQuietly(STMACHINE *stm) {
  mResult = kAnswered;
  return stmGoTo(stm, kSubFinish);
}

void CBLoaderMaster::CommonFinish(STMACHINE *stm) {
  mOperation = kOpNone;
  uint32_t result = mResult;
  // An error reply by itself does not change mStatus; no reply counts as a lost device, which
  // leads to StartOver with polling and to AbortMain without it.
  if (result == kErrorReply) {
    mError = kErrReply;
    if (mStatus == kDisconnected) {
      AbortMain();
    }
  } else if (result == kNoReply) {
    mError = kErrNoResponse;
    mStatus = kDisconnected;
    if (mAutoPoll) {
      StartOver();
    } else {
      AbortMain();
    }
  }
  stmFinish(stm);
}

}  // namespace montrel
