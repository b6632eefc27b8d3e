// The bootloader master: brings the device into its boot loader, reads the
// boot information and the memory descriptors, and then runs one operation
// at a time on request: read a memory into an Intel HEX file, write a file
// into a memory (erasing first, appending the application CRC, verifying and
// starting the application as asked), erase with an optional blank check,
// verify against a file, send a command, start the application, re-read the
// boot information, and read, write or verify the board configuration.
//
// Everything runs as state machines stepped by Tick (the core's 1 ms tick);
// requests go through the protocol proxy, one at a time. The public calls
// and Tick all take the master's lock (the core's lock when the core set
// it), so the GUI thread never sees the machines half-way through a step.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datastore.h"
#include "qdpmclient.h"
#include "stmachine.h"

class CBoardConfig;

namespace montrel {

class CQdpMProxy;

class CBLoaderMaster final : private CQdpMProxyClient {
 public:
  // The boot information (the reply to 0xF8) as kept.
  struct BootInfo {
    uint16_t Reserved = 0;  // kept, not used
    uint8_t VerMajor = 0;   // boot-loader version
    uint8_t VerMinor = 0;
    uint32_t HwId = 0;         // hardware identifier of the board
    uint8_t Spare = 0;         // kept, not used
    uint16_t BlockSize = 0;    // most data bytes a transfer carries, as the device gives it
    uint16_t DescCount = 0;    // memory descriptors, as the device gives it
    uint16_t BootSize = 0;     // size of the boot loader, shown only
    uint32_t AppInfoAddr = 0;  // address of the 32-byte application-information block
  };
  // One memory of the device.
  struct MemDescriptor {
    uint32_t Start = 0;
    uint32_t BlockSize = 0;   // erase and page unit
    uint16_t BlockCount = 0;  // covers [Start, Start + BlockCount x BlockSize)
    uint16_t Flags = 0;       // kFlag* and the access field
    uint32_t Kind = 0;        // memory kind; 0 for a descriptor the master cannot use
    uint8_t Index = 0;        // the descriptor's index, the region byte of its requests
  };
  struct VerifyErrorInfo {
    uint32_t Address = 0;
    uint8_t Expected = 0;
    uint8_t InMemory = 0;
  };

  enum Status : uint32_t {
    kDisconnected = 0,
    kReady = 1,
    kReadInfo = 2,
    kReadMem = 3,
    kWriteMem = 4,
    kEraseMem = 5,
    kVerifyMem = 6,
    kRunApplication = 7,
    kMakeCommand = 8
  };
  enum Operation : uint32_t {
    kOpNone = 0,
    kOpRead = 1,
    kOpWrite = 2,
    kOpErase = 3,
    kOpVerify = 4,
    kOpCommand = 5,
    kOpRunApp = 6,
    kOpReadConfig = 7,
    kOpWriteConfig = 8,
    kOpVerifyConfig = 9,
    kOpReconnect = 10
  };
  enum Error : uint32_t {
    kErrNone = 0,
    kErrNoResponse = 1,
    kErrReply = 2,
    kErrVersion = 3,
    kErrInternal = 4,
    kErrMemory = 5,
    kErrMemoryType = 6,
    kErrAmbiguous = 7,
    kErrFile = 8,
    kErrCrc = 9,
    kErrLoadHex = 10,
    kErrSaveHex = 11,
    kErrVerify = 12,
    kErrAddress = 13,
    kErrDatastore = 14,
    kErrHardware = 15,
    kErrConfig = 16,
    kErrConfigUnknown = 17
  };
  enum Result : uint32_t { kPending = 0, kAnswered = 1, kErrorReply = 2, kNoReply = 3 };

  static constexpr uint16_t kFlagEraseFirst = 0x0001;
  static constexpr uint16_t kFlagBlankCheck = 0x0002;
  static constexpr uint16_t kFlagPaged = 0x0008;
  static constexpr uint16_t kFlagSlow = 0x0040;
  static constexpr uint16_t kFlagUnbounded = 0x0100;
  // Start or end: the descriptor's own.
  static constexpr uint32_t kWhole = 0xFFFFFFFFu;
  // The master's own boot-protocol version.
  static constexpr uint8_t kOwnMajor = 3, kOwnMinor = 0;
  // Most data bytes one request carries in a 2056-byte frame; a
  // configuration write has one byte more room.
  static constexpr uint32_t kMaxTransfer = 2048, kMaxConfigWrite = 2049;
  // Ticks each try of a request waits for its answer (normal setting).
  static constexpr uint16_t kTryTicks = 125;
  // Payload bytes of a request and its reply that carry no memory data
  // (boot information, descriptors, commands, end messages), at most.
  static constexpr uint32_t kSmallExchange = 96;

  CBLoaderMaster();
  ~CBLoaderMaster();
  CBLoaderMaster(const CBLoaderMaster &) = delete;
  CBLoaderMaster &operator=(const CBLoaderMaster &) = delete;

  // The line's rate: bits a second, and the bits one byte takes on it (start,
  // data, parity and stop bits). Each try then waits also for as long as the
  // request and its reply take on the line, and one request carries no more
  // data than a try can wait for. 0 (the default): a line without a rate of
  // its own (a pipe, TCP), whose tries are as set.
  void SetLineRate(uint32_t bitsPerSecond, uint32_t bitsPerByte = 10);

  // The lock the public calls and Tick take (recursive; the core's lock).
  // Set before the master is used from two threads.
  void SetLock(std::recursive_mutex *lock) { mLock = lock != nullptr ? lock : &mOwnLock; }

  // With status 0: attaches to the proxy with 2 retries of 125 ticks. Always:
  // auto-poll with the period; a finished main machine is restarted with the
  // error cleared. True.
  bool AttachPoll(CQdpMProxy *proxy, uint16_t pollPeriod);
  // Only with status 0 (false otherwise): attaches without auto-poll, clears
  // the error and restarts the main machine, which runs the boot loader at once.
  bool Attach(CQdpMProxy *proxy);
  void Restart();
  // Aborts the main machine (status 0, operation 0), unregisters, error 0.
  bool Reset();
  // Aborts and cancels what the master has in the proxy; before the proxy goes.
  bool Finalize();
  // One step of the main machine, then the client's tick. Every tick.
  void Tick();

  // Operation requests. The memory requests need status 1, an index below the
  // descriptor count whose descriptor is usable, and start <= end where both
  // are given (kWhole: the descriptor's start or end). False when refused.
  bool RequestRead(uint8_t index, const std::filesystem::path &file, uint32_t start = kWhole,
                   uint32_t end = kWhole);
  bool RequestWrite(uint8_t index, const std::filesystem::path &file, bool eraseFirst, bool appendCrc,
                    bool verify, bool runApp, uint32_t start = kWhole, uint32_t end = kWhole);
  bool RequestErase(uint8_t index, bool blankCheck, uint32_t start = kWhole, uint32_t end = kWhole);
  bool RequestVerify(uint8_t index, const std::filesystem::path &file, bool appendCrc,
                     uint32_t start = kWhole, uint32_t end = kWhole);
  bool RequestCommand(const std::u16string &text);
  bool RequestRunApplication();
  // Board configuration (boot loader 3.x): read into a data file, write a
  // data file (verifying it after when asked), verify against a data file.
  bool RequestReadConfig(const std::filesystem::path &file);
  bool RequestWriteConfig(const std::filesystem::path &file, bool verifyAfter);
  bool RequestVerifyConfig(const std::filesystem::path &file);
  // Re-reads the boot information (status 0 or 1, no other operation waiting).
  bool Reconnect();

  bool IsReady() const { return mStatus == kReady; }
  bool IsIdle() const { return mStatus == kDisconnected; }
  uint32_t GetStatus() const { return mStatus; }
  uint32_t GetError() const { return mError; }
  bool HasError() const { return mError != kErrNone; }
  uint32_t GetOperation() const { return mOperation; }
  float GetProgress() const { return mProgress; }
  VerifyErrorInfo GetVerifyError() const;
  // Where the last read saved what it got before it failed ("<file>.partial");
  // empty when the last operation saved none.
  std::filesystem::path GetPartialFile() const;
  // Copies of the boot information (false while the status is 0) and of a
  // descriptor (false without a table or for an index not below the count).
  bool GetBootInfo(BootInfo &out) const;
  bool GetDescriptor(uint8_t index, MemDescriptor &out) const;
  // Descriptors the master reads (the device's count, at most 256).
  uint32_t GetDescriptorCount() const;
  // The main machine waits for the answer to its run-boot-loader request.
  bool IsMachineInState4() const;

  static const char16_t *GetStatusName(uint32_t status);
  static const char16_t *GetMemoryKindName(uint32_t kind);
  static const char16_t *GetBoardName(uint32_t hwId);
  std::u16string GetErrorText() const { return GetErrorText(mError); }
  std::u16string GetErrorText(uint32_t error) const;

  // Access of a descriptor's memory (by the loader version's field layout).
  bool IsBlockAccess(uint8_t index) const;
  bool IsWordAccess(uint8_t index) const;
  bool IsHalfWordAccess(uint8_t index) const;
  static uint32_t PageShift(uint32_t blockSize);

 private:
  struct Range {
    uint8_t Index = 0;
    std::filesystem::path File;
    uint32_t Start = kWhole, End = kWhole;
    bool Flag = false;  // blank check, append CRC, ... by set
  };

  // reply callbacks (tick thread, proxy session lock held)
  void OnBLReadMemRsp(const uint8_t *data, uint32_t length) override;
  void OnBLWriteMemRsp() override { mResult = kAnswered; }
  void OnBLEraseMemRsp() override { mResult = kAnswered; }
  void OnBLGetDescRsp(uint32_t start, uint32_t blockSize, uint16_t count, uint16_t flags,
                      uint8_t kind) override;
  void OnBLGetInfoRsp(uint32_t, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, uint16_t,
                      uint32_t) override;
  void OnBLCommandRsp() override { mResult = kAnswered; }
  void OnBLRunAppRsp() override { mResult = kAnswered; }
  void OnBLRunBootRsp() override { mResult = kAnswered; }
  void OnBLEOMsgRsp(uint8_t, uint8_t, uint32_t) override { mResult = kAnswered; }
  void OnBLReadCfgRsp(const uint8_t *data, uint32_t length) override;
  void OnBLWriteCfgRsp() override { mResult = kAnswered; }
  void OnErrorRsp(uint16_t status, QDPBUFDESC *send, QDPBUFDESC *rcv) override;
  void OnUnexpectedRsp(QDPBUFDESC *send, QDPBUFDESC *rcv) override;
  void OnRequestTimeout(QDPBUFDESC *) override { mResult = kNoReply; }

  // main machine and its states
  void MainTick();
  bool SubState(STMACHINE *sub, void (CBLoaderMaster::*step)(), uint32_t status);
  void StartSub(STMACHINE *sub, void (CBLoaderMaster::*step)());
  void SetOperation(uint32_t op);
  bool MemoryRequestOk(uint8_t index, uint32_t start, uint32_t end) const;
  void FreeAll();
  void SaveTimeout();
  void RestoreTimeout();
  void WaitPoll();
  void AbortMain();
  void RestartOrAbort(STMACHINE *stm);
  void StartOver();
  bool Usable(const MemDescriptor &d) const;

  // The steps in which operations differ; RunOperation runs them in the
  // skeleton every operation shares: Start (false: refused, the error set),
  // Step once each request has been answered (true: go on in this tick),
  // then Finish (may be null) before the common finish, also after a
  // refused start.
  struct OperationSteps {
    bool (CBLoaderMaster::*Start)();
    bool (CBLoaderMaster::*Step)(STMACHINE *stm);
    void (CBLoaderMaster::*Finish)();
  };
  void RunOperation(STMACHINE *stm, const OperationSteps &steps);
  bool CommonStart(Range &set, bool alignment);
  void CommonEnd(STMACHINE *stm, uint8_t opCode);
  // To the finish without an end-of-operation message.
  bool EndQuietly(STMACHINE *stm);
  void CommonFinish(STMACHINE *stm);
  uint32_t RequestAddress(uint32_t address) const;
  uint32_t ReadChunkLength(uint32_t address, uint32_t left) const;
  bool Clip(uint32_t address, uint32_t length, uint32_t &clipAddress, uint32_t &clipLength) const;
  void SlowTimeout(bool on);
  void Advance(uint32_t length);
  bool VersionAbove20() const;
  bool VersionAtLeast25() const;
  uint32_t Transfer() const;

  // memory operations (one machine each; erase and verify share theirs)
  void ReadTick();
  void WriteTick();
  void EraseTick();
  void VerifyTick();
  void BlankCheckTick();
  void EraseFileAreasTick();
  bool StartRead();
  bool StartBlankCheck();
  bool ReadStep(STMACHINE *stm);
  bool BlankCheckStep(STMACHINE *stm);
  bool ReadReply(STMACHINE *stm, bool blankCheck);
  void FinishRead();
  bool PrepareWrite();
  bool StartWrite();
  bool StartEraseFile();
  bool WriteStep(STMACHINE *stm);
  bool EraseFileStep(STMACHINE *stm);
  bool FileChunkStep(STMACHINE *stm, bool erase);
  void FinishWrite();
  bool StartErase();
  bool EraseStep(STMACHINE *stm);
  void FinishErase();
  bool StartVerify();
  bool VerifyStep(STMACHINE *stm);
  void FinishVerify();
  bool LoadImage(const Range &set);
  void DropImage();
  bool AppendCrc(bool checkHardware);

  // board-configuration operations
  void ReadConfigTick();
  void WriteConfigTick();
  void VerifyConfigTick();
  bool StartReadConfig();
  bool StartWriteConfig();
  bool StartVerifyConfig();
  bool ReadConfigStep(STMACHINE *stm);
  bool WriteConfigStep(STMACHINE *stm);
  bool VerifyConfigStep(STMACHINE *stm);
  void FinishConfig();
  bool ConfigStart();
  bool ConfigFail(STMACHINE *stm, const std::string &message, uint32_t error);
  bool LoadConfigFile(const std::filesystem::path &file);
  void SetConfigError(const std::string &message);

  // Sends the request now, or once the client has nothing left in the proxy;
  // dataBytes: the payload of the request and its reply together, at most.
  bool Ask(std::function<void()> request, uint32_t dataBytes = kSmallExchange);
  // Retries and the ticks a try waits, before the line's time is added.
  void SetTry(uint8_t retries, uint16_t ticks);
  // Ticks a request and its reply carrying dataBytes take on the line.
  uint32_t LineTicks(uint32_t dataBytes) const;
  // The most data bytes one request may carry so that its try still fits.
  uint32_t LineLimit() const;
  // True when no request waits to be sent (the result then belongs to it).
  bool Asked();

  std::recursive_mutex mOwnLock;
  std::recursive_mutex *mLock = &mOwnLock;

  uint16_t mErrorCode = 0;
  BootInfo mBootInfo;
  std::vector<MemDescriptor> mDescriptors;  // empty until read
  bool mHaveTable = false;
  uint32_t mTotal = 0;
  std::atomic<float> mProgress{0.0f};
  std::unique_ptr<CDataStore> mImage;
  std::filesystem::path mPartialFile;  // where the last read saved what it got before failing
  std::atomic<uint32_t> mStatus{kDisconnected};
  std::atomic<uint32_t> mResult{kAnswered};
  std::atomic<uint32_t> mError{kErrNone};
  VerifyErrorInfo mVerifyError;
  std::atomic<uint32_t> mOperation{kOpNone};
  uint8_t mDescInFlight = 0;
  Range mRead, mWrite, mErase, mVerify, mBlank, mEraseFile;
  bool mWriteEraseFirst = false, mWriteCrc = false, mWriteVerify = false, mWriteRun = false;
  std::u16string mCommand;
  bool mAutoPoll = false;
  uint16_t mPollPeriod = 0;
  std::filesystem::path mCfgOut, mCfgIn, mCfgVerify;
  bool mCfgVerifyAfter = false;
  std::vector<uint8_t> mRecv;     // the last read reply (Transfer() bytes)
  std::vector<uint8_t> mCompare;  // the file's chunk being verified
  uint32_t mPageShift = 0;
  uint32_t mDone = 0;
  uint32_t mAddress = 0;
  uint32_t mLength = 0;        // bytes the last read reply brought
  uint32_t mAsked = 0;         // bytes the read request in flight asked for
  uint32_t mChunkAddress = 0;  // the file chunk in flight (write, verify)
  uint32_t mChunkLength = 0;
  uint32_t mClipAddress = 0, mClipLength = 0;
  bool mReadSent = false;  // a read request of the loop is out
  uint32_t mDescCounter = 0;
  lticks_t mPollDeadline = 0;
  uint8_t mSavedRetries = 0;
  uint16_t mSavedTimeout = 0;
  bool mSlowSaved = false;
  uint8_t mSlowRetries = 0;
  uint16_t mSlowTimeout = 0;
  Range *mActive = nullptr;  // the set of the memory machine running
  std::unique_ptr<CBoardConfig> mConfig;
  std::vector<uint8_t> mCfgImage;
  uint32_t mCfgSize = 0;
  uint32_t mCfgOffset = 0;
  uint8_t mCfgPhase = 0;           // 0: the version byte, 1: the image
  std::u16string mConfigError;     // a board-configuration failure's text (error 16)
  std::function<void()> mAsk;      // the request waiting for the client to be idle
  uint32_t mAskBytes = 0;          // its data bytes and those of its reply
  uint8_t mRetries = 2;            // tries of every request after the first
  uint16_t mTryTicks = kTryTicks;  // each try's wait, without the line's time
  uint32_t mLineRate = 0;          // bits a second; 0: no rate of its own
  uint32_t mLineBits = 10;         // bits a byte takes on the line
  bool mStartOver = false;         // the main machine begins again at its next step
  bool mRunBootMissed = false;     // the error is this run's unanswered run-boot-loader tries
  bool mChunkTaken = false;        // a file chunk is being verified

  STMACHINE mMain, mReadStm, mWriteStm, mEraseStm, mVerifyStm, mCfgReadStm, mCfgWriteStm, mCfgVerifyStm;
};

}  // namespace montrel
