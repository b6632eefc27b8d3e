// The bootloader master's main machine: bringing the device into its boot
// loader, probing it, reading the boot information and the memory
// descriptors, and calling the operation the user asked for from Ready.
#include <algorithm>

#include "blinternal.h"
#include "blmaster.h"
#include "boardconfig.h"

namespace montrel {

using namespace bl;

// MainTick drives the connection as a state machine, and one tick can pass through several states
// as long as a transition sets again. A state queues its request with Ask on its first pass, then
// waits until the reply callbacks have changed mResult from kPending. Once boot information and
// descriptors are read, Ready looks at mOperation and calls the matching state, which ticks an
// operation machine of its own or sends a single request and then returns to Ready. Outcomes
// travel in mError and the visible progress in mStatus, both shared with the request functions and
// the operations.
bool CBLoaderMaster::IsMachineInState4() const { return stmGetState(&mMain) == kMsRunBoot; }

// Clearing mHaveTable along with the descriptors makes the queries report no table and a late
// descriptor reply end as an error reply. The receive and compare buffers also give back their
// capacity, which clear() alone would keep.
void CBLoaderMaster::FreeAll() {
  mImage.reset();
  mRecv.clear();
  mRecv.shrink_to_fit();
  mDescriptors.clear();
  mHaveTable = false;
  mCompare.clear();
  mCompare.shrink_to_fit();
  mCfgImage.clear();
  mConfig.reset();
}

// There is one saved pair, so a second save before the restore overwrites the first. The boot
// information callback restores from it too.
void CBLoaderMaster::SaveTimeout() {
  mSavedRetries = mRetries;
  mSavedTimeout = mTryTicks;
}

void CBLoaderMaster::RestoreTimeout() { SetTry(mSavedRetries, mSavedTimeout); }

void CBLoaderMaster::WaitPoll() { stmWait(&mMain, mPollPeriod); }

void CBLoaderMaster::AbortMain() { stmReqAbort(&mMain); }

// A boot information or descriptor request that failed: a polling master
// asks again a poll period later, any other ends with the error.
void CBLoaderMaster::RestartOrAbort(STMACHINE *stm) {
  // Only silence is worth another try. A device that answers with an error ends the run with
  // kErrReply even when the master polls.
  if (mAutoPoll && mResult == kNoReply) {
    WaitPoll();
    (void)stmGoTo(stm, kMsRestart);
  } else {
    mError = mResult == kErrorReply ? kErrReply : kErrNoResponse;
    AbortMain();
  }
}

// Sets a flag and nothing else: the machine is reset at the start of the next MainTick, not in the
// middle of a pass that is still using it.
void CBLoaderMaster::StartOver() { mStartOver = true; }

// The tick between the two requests lets the operation machine take up the abort before it is
// asked to restart. Its new run begins with the first SubState call.
void CBLoaderMaster::StartSub(STMACHINE *sub, void (CBLoaderMaster::*step)()) {
  stmReqAbort(sub);
  (this->*step)();
  stmReqRestart(sub);
}

// True means that the operation has ended, not that it succeeded; mError tells that.
bool CBLoaderMaster::SubState(STMACHINE *sub, void (CBLoaderMaster::*step)(), uint32_t status) {
  mStatus = status;
  (this->*step)();
  return stmFinished(sub);
}

void CBLoaderMaster::MainTick() {
  STMACHINE *stm = &mMain;
  if (mStartOver) {
    // finished with an empty return stack, then a new run from state 1
    mStartOver = false;
    // A request still held back for a busy proxy belongs to the old run and must not go out in the
    // new one.
    mAsk = nullptr;
    stmInitialize(stm);
    stmReqRestart(stm);
  }
  bool again = stmTickBegin(stm);
  while (again) {
    // Kept in a local because a transition changes stm->State, while stmPassEnd needs the state
    // this pass has run.
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case kMsDisconnected:
      case kMsWaiting:
        if (stm->FirstPass) {
          mStatus = kDisconnected;
          mOperation = kOpNone;
          mAsk = nullptr;
        }
        if (mOperation == kOpReconnect) {
          again = stmGoTo(stm, kMsReprobe);
        }
        break;
      case kMsRestart:
        FreeAll();
        mStatus = kDisconnected;
        // A polling master first probes whether a device is there at all; any other asks for the
        // boot loader straight away.
        again = stmGoTo(stm, mAutoPoll ? kMsProbe : kMsRunBoot);
        break;
      case kMsRunBoot:
        if (stm->FirstPass) {
          Ask([this] { RequestBLRunBoot(); });
        }
        // Asked() has to be tested first: while it returns false the request has not left, and
        // mResult still holds the outcome of the one before.
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult == kAnswered) {
          // The boot loader answers after all (the device was still busy
          // with the requests of a run cut short, or starting its boot
          // loader): the earlier tries' silence is no outcome of this run.
          if (mRunBootMissed) {
            mRunBootMissed = false;
            mError = kErrNone;
          }
          again = stmGoTo(stm, kMsReadInfo);
        } else if (mAutoPoll && mResult == kNoReply) {
          // The result of the transition is dropped on purpose in these waiting branches: again
          // stays false, so the tick ends here.
          WaitPoll();
          (void)stmGoTo(stm, kMsRestart);
        } else {
          mError = mResult == kErrorReply ? kErrReply : kErrNoResponse;
          // A refusal stays the run's outcome; only silence can be made up for.
          mRunBootMissed = mResult == kNoReply;
          // After silence, the probe can lead back to kMsRunBoot. If that try is answered, the
          // kErrNoResponse set here is cleared; a kErrReply stays.
          again = stmGoTo(stm, kMsProbe);
        }
        break;
      case kMsProbe:
        if (stm->FirstPass) {
          SaveTimeout();
          // No retries and a short timeout, so that an absent device does not hold up the machine
          // for the full set of tries.
          SetTry(0, kProbeTimeout);
          Ask([this] { RequestBLGetInfo(); });
        }
        if (!Asked() || mResult == kPending) {
          break;
        }
        // Restored for both outcomes, before a following state queues a request that would
        // otherwise run with the probe's short setting.
        RestoreTimeout();
        if (mResult == kAnswered) {
          again = stmGoTo(stm, kMsRunBoot);
        } else {
          WaitPoll();
          (void)stmGoTo(stm, kMsRestart);
        }
        break;
      case kMsReadInfo:
        mStatus = kReadInfo;
        if (stm->FirstPass) {
          // The timeout is not changed here, but OnBLGetInfoRsp sets it from the saved pair, which
          // therefore has to hold the current values.
          SaveTimeout();
          Ask([this] { RequestBLGetInfo(); });
        }
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult == kAnswered) {
          // Without room for a single byte a transfer would never advance.
          if (mBootInfo.BlockSize == 0) {
            mError = kErrInternal;
            mOperation = kOpNone;
            AbortMain();
            break;
          }
          mRecv.assign(Transfer(), 0);
          // The descriptor index is one byte: more than 256 cannot be asked for.
          mDescriptors.assign(std::min<uint32_t>(mBootInfo.DescCount, 256u), MemDescriptor{});
          mHaveTable = true;
          mDescCounter = 0;
          again = stmGoTo(stm, kMsDescriptors);
        } else {
          RestartOrAbort(stm);
        }
        break;
      case kMsDescriptors:
        // On entry nothing is queued and mResult is still kAnswered from the boot information,
        // which starts the first descriptor request. With two descriptors, the passes queue index
        // 0, then index 1, then go to Ready.
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult == kAnswered) {
          if (mDescCounter < mDescriptors.size()) {
            // Tells OnBLGetDescRsp which slot to fill, since the counter has moved on by the time
            // the reply comes.
            mDescInFlight = (uint8_t)mDescCounter;
            uint8_t index = (uint8_t)mDescCounter;
            mDescCounter++;
            Ask([this, index] { RequestBLGetDesc(index); });
          } else {
            // A Reconnect accepted while the status was still kDisconnected may have left its
            // operation here; Ready would answer it with a needless re-read.
            mOperation = kOpNone;
            again = stmGoTo(stm, kMsReady);
          }
        } else {
          // A half-read table is dropped whole, so the queries never offer slots that were not
          // filled.
          mDescriptors.clear();
          mHaveTable = false;
          mRecv.clear();
          RestartOrAbort(stm);
        }
        break;
      case kMsReady: {
        // Returning from an operation keeps the old deadline, so after a long one the next probe
        // may be due at once.
        if (stm->FirstPass && !stm->ReturnPass && mAutoPoll) {
          mPollDeadline = ltmTimeout(mPollPeriod);
        }
        mStatus = kReady;
        uint32_t op = mOperation;
        static const struct {
          uint32_t Op;
          stmachine_t State;
        } kCalls[] = {{kOpRead, kMsRead},
                      {kOpWrite, kMsWrite},
                      {kOpErase, kMsErase},
                      {kOpVerify, kMsVerify},
                      {kOpCommand, kMsCommand},
                      {kOpRunApp, kMsRunApp},
                      {kOpReadConfig, kMsReadConfig},
                      {kOpWriteConfig, kMsWriteConfig},
                      {kOpVerifyConfig, kMsVerifyConfig}};
        for (const auto &c : kCalls) {
          if (c.Op == op) {
            again = stmCall(stm, c.State);
          }
        }
        if (op == kOpReconnect) {
          again = stmGoTo(stm, kMsReprobe);
        } else if (op == kOpNone && mAutoPoll && ltmElapsed(mPollDeadline)) {
          again = stmGoTo(stm, kMsReprobe);
        }
        break;
      }
      case kMsReprobe:
        if (stm->FirstPass) {
          if (CQdpMProxyClient::IsIdle()) {
            SaveTimeout();
            SetTry(0, kProbeTimeout);
            Ask([this] { RequestBLGetInfo(); });
          } else {
            // A busy proxy counts as silence: nothing is queued, and this same pass goes on to the
            // branch for no reply.
            mResult = kNoReply;
          }
        }
        if (!Asked() || mResult == kPending) {
          break;
        }
        RestoreTimeout();
        if (mResult == kAnswered) {
          // The re-read is done: back in Ready it must not start another.
          if (mOperation == kOpReconnect) {
            mOperation = kOpNone;
          }
          // mStatus still tells where the probe came from. From Ready the descriptor table is kept
          // and used on; from a disconnected state the device is first brought into its boot
          // loader.
          again = stmGoTo(stm, mStatus == kDisconnected ? kMsRunBoot : kMsReady);
        } else {
          mStatus = kDisconnected;
          WaitPoll();
          (void)stmGoTo(stm, kMsWaiting);
        }
        break;
      case kMsRead:
        if (stm->FirstPass) {
          StartSub(&mReadStm, &CBLoaderMaster::ReadTick);
        }
        if (SubState(&mReadStm, &CBLoaderMaster::ReadTick, kReadMem)) {
          again = stmReturn(stm);
        }
        break;
      case kMsWrite:
        if (stm->FirstPass) {
          // When an erase comes first, the break below leaves the restarted write machine unticked
          // until that erase has returned.
          StartSub(&mWriteStm, &CBLoaderMaster::WriteTick);
          mStatus = kWriteMem;
          // Whatever can refuse the write is checked before anything is
          // erased: a refused write sends no request and leaves the memory
          // as it was.
          if (!PrepareWrite()) {
            // Ready calls whatever mOperation names, so leaving it set would start the refused
            // write over and over.
            mOperation = kOpNone;
            again = stmReturn(stm);
            break;
          }
          const MemDescriptor &d = mDescriptors[mWrite.Index];
          if (mWriteEraseFirst) {
            // The last field is the erase's blank-check flag, so a write that is to be verified
            // also has its erase checked. An erase the user asked for takes precedence over the
            // one the memory's flags demand.
            mErase = Range{mWrite.Index, {}, mWrite.Start, mWrite.End, mWriteVerify};
            again = stmCall(stm, kMsErase);
            break;
          }
          if ((d.Flags & kFlagEraseFirst) != 0) {
            mEraseFile = Range{mWrite.Index, mWrite.File, mWrite.Start, mWrite.End, mWriteVerify};
            again = stmCall(stm, kMsEraseFile);
            break;
          }
        }
        // Back from an erase that failed: the write is given up before its first block, and the
        // image PrepareWrite loaded is let go.
        if (stm->ReturnPass && mError != kErrNone) {
          DropImage();
          again = stmReturn(stm);
          break;
        }
        if (SubState(&mWriteStm, &CBLoaderMaster::WriteTick, kWriteMem)) {
          again = stmGoTo(stm, kMsAfterWrite);
        }
        break;
      case kMsAfterWrite:
        if (stm->FirstPass && mWriteVerify) {
          // The write's CRC choice is passed on, so the verification expects the same CRC in
          // memory that the write appended.
          mVerify = Range{mWrite.Index, mWrite.File, mWrite.Start, mWrite.End, mWriteCrc};
          // A call, not a transition: the machine comes back to this state, where the check below
          // then decides whether the application is started.
          again = stmCall(stm, kMsVerify);
          break;
        }
        // An application whose write or verification failed is not started.
        if (mWriteRun && mError == kErrNone) {
          again = stmGoTo(stm, kMsRunApp);
        } else {
          again = stmReturn(stm);
        }
        break;
      case kMsErase:
      case kMsEraseFile: {
        STMACHINE *sub = &mEraseStm;
        auto step = s == kMsErase ? &CBLoaderMaster::EraseTick : &CBLoaderMaster::EraseFileAreasTick;
        if (stm->FirstPass) {
          StartSub(sub, step);
        }
        if (SubState(sub, step, kEraseMem)) {
          const Range &set = s == kMsErase ? mErase : mEraseFile;
          const MemDescriptor &d = mDescriptors[set.Index];
          // An erase that failed or never ran is not blank-checked: the check
          // would report the old contents in place of the erase's own error.
          if (set.Flag && (d.Flags & kFlagBlankCheck) != 0 && mError == kErrNone) {
            mBlank = Range{set.Index, {}, set.Start, set.End, false};
            // A transition adds no return level, so the blank check's own return goes to whoever
            // called the erase: Ready, or the write that is waiting for it.
            again = stmGoTo(stm, kMsBlankCheck);
          } else {
            again = stmReturn(stm);
          }
        }
        break;
      }
      case kMsVerify:
      case kMsBlankCheck: {
        // Both kinds of check share mVerifyStm, as both kinds of erase share mEraseStm; the main
        // machine is in one state at a time, so they do not overlap.
        auto step = s == kMsVerify ? &CBLoaderMaster::VerifyTick : &CBLoaderMaster::BlankCheckTick;
        if (stm->FirstPass) {
          StartSub(&mVerifyStm, step);
        }
        if (SubState(&mVerifyStm, step, kVerifyMem)) {
          again = stmReturn(stm);
        }
        break;
      }
      case kMsReadConfig:
      case kMsWriteConfig:
      case kMsVerifyConfig: {
        STMACHINE *sub = s == kMsReadConfig    ? &mCfgReadStm
                         : s == kMsWriteConfig ? &mCfgWriteStm
                                               : &mCfgVerifyStm;
        auto step = s == kMsReadConfig    ? &CBLoaderMaster::ReadConfigTick
                    : s == kMsWriteConfig ? &CBLoaderMaster::WriteConfigTick
                                          : &CBLoaderMaster::VerifyConfigTick;
        uint32_t status = s == kMsReadConfig ? kReadMem : s == kMsWriteConfig ? kWriteMem : kVerifyMem;
        if (stm->FirstPass) {
          StartSub(sub, step);
        }
        if (SubState(sub, step, status)) {
          if (s == kMsWriteConfig && mError == kErrNone && mCfgVerifyAfter) {
            // The verification loads the written file again and reads the board back. A failed
            // write skips it and keeps its own error.
            mCfgVerify = mCfgIn;
            again = stmGoTo(stm, kMsVerifyConfig);
          } else {
            again = stmReturn(stm);
          }
        }
        break;
      }
      case kMsRunApp:
      case kMsCommand:
        mStatus = s == kMsRunApp ? kRunApplication : kMakeCommand;
        if (stm->FirstPass) {
          if (s == kMsRunApp) {
            Ask([this] { RequestBLRunApp(); });
          } else {
            Ask([this] { RequestBLCommand(mCommand.c_str()); });
          }
        }
        if (!Asked() || mResult == kPending) {
          break;
        }
        // Cleared for every outcome, since Ready would otherwise send the same request again after
        // the return.
        mOperation = kOpNone;
        if (mResult == kAnswered) {
          if (s == kMsRunApp) {
            // the device leaves its boot loader
            AbortMain();
          } else {
            again = stmReturn(stm);
          }
        } else if (mResult == kErrorReply) {
          mError = kErrReply;
          // An error reply shows that the boot loader is still there, so the connection stays up;
          // silence, below, ends the run as disconnected.
          again = stmReturn(stm);
        } else {
          mError = kErrNoResponse;
          mStatus = kDisconnected;
          AbortMain();
        }
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

}  // namespace montrel
