// The bootloader master's memory operations: read a memory into an Intel HEX
// file, write a file into a memory (and erase the areas it covers), erase a
// range, verify against a file and blank-check; each runs in the shared
// operation skeleton with its own start, step and clean-up.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "blinternal.h"
#include "blmaster.h"
#include "crc16.h"
#include "mqdp.h"
#include "qelxml/xfile.h"

namespace montrel {

using namespace bl;

namespace {

uint32_t GetU32(const uint8_t *p) { return QdpGetU32(p); }
void PutU16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

// A read's target can take the result: a regular file the master may write,
// or a new name in a folder it may write. A link counts as the file at the
// end of its chain, where the save writes, so a link to a file not made yet
// needs that file's folder. Anything else (a FIFO, a folder, a device, a
// link into a folder that does not exist) is refused before the read begins.
bool WritableTarget(const std::filesystem::path &path) {
  std::filesystem::path target;
  if (!XSaveTarget(path, target)) {
    return false;
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    return S_ISREG(st.st_mode) && ::access(target.c_str(), W_OK) == 0;
  }
  if (errno != ENOENT) {
    return false;
  }
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

void CBLoaderMaster::ReadTick() {
  static const OperationSteps kSteps{&CBLoaderMaster::StartRead, &CBLoaderMaster::ReadStep,
                                     &CBLoaderMaster::FinishRead};
  RunOperation(&mReadStm, kSteps);
}

void CBLoaderMaster::BlankCheckTick() {
  static const OperationSteps kSteps{&CBLoaderMaster::StartBlankCheck, &CBLoaderMaster::BlankCheckStep,
                                     nullptr};
  RunOperation(&mVerifyStm, kSteps);
}

void CBLoaderMaster::WriteTick() {
  static const OperationSteps kSteps{&CBLoaderMaster::StartWrite, &CBLoaderMaster::WriteStep,
                                     &CBLoaderMaster::FinishWrite};
  RunOperation(&mWriteStm, kSteps);
}

void CBLoaderMaster::EraseFileAreasTick() {
  static const OperationSteps kSteps{&CBLoaderMaster::StartEraseFile, &CBLoaderMaster::EraseFileStep,
                                     &CBLoaderMaster::FinishErase};
  RunOperation(&mEraseStm, kSteps);
}

void CBLoaderMaster::EraseTick() {
  static const OperationSteps kSteps{&CBLoaderMaster::StartErase, &CBLoaderMaster::EraseStep,
                                     &CBLoaderMaster::FinishErase};
  RunOperation(&mEraseStm, kSteps);
}

void CBLoaderMaster::VerifyTick() {
  static const OperationSteps kSteps{&CBLoaderMaster::StartVerify, &CBLoaderMaster::VerifyStep,
                                     &CBLoaderMaster::FinishVerify};
  RunOperation(&mVerifyStm, kSteps);
}

// ---- the file image ----

// The file is read whole before it is parsed: only a regular file is
// opened (a FIFO would block the tick), and a failing read is a load error
// like a malformed record.
bool CBLoaderMaster::LoadImage(const Range &set) {
  const MemDescriptor &d = mDescriptors[set.Index];
  std::string text;
  int status = XLoadFileBytes(set.File, text);
  if (status != XFILE_OK) {
    mError = status == XFILE_READ_ERROR ? kErrLoadHex : kErrFile;
    return false;
  }
  if (IsBlockAccess(set.Index)) {
    mImage = std::make_unique<CSectorDataStore>();
  } else {
    mImage = std::make_unique<CByteDataStore>();
  }
  std::istringstream in(std::move(text));
  if (!mImage->AddRegion(d.Start, d.BlockSize, d.BlockCount) || !mImage->ReadHex(in)) {
    DropImage();
    mError = kErrLoadHex;
    return false;
  }
  return true;
}

void CBLoaderMaster::DropImage() { mImage.reset(); }

bool CBLoaderMaster::AppendCrc(bool checkHardware) {
  uint8_t b[32];
  uint32_t at = mBootInfo.AppInfoAddr;
  if (!mImage || mImage->Read(at, sizeof b, b) < sizeof b) {
    mError = kErrCrc;
    return false;
  }
  uint16_t hw = (uint16_t)(b[18] | (b[19] << 8));
  if (checkHardware && hw != 0 && hw != mBootInfo.HwId) {
    mError = kErrHardware;
    return false;
  }
  PutU16(b + 18, mImage->Crc16(GetU32(b + 4), GetU32(b + 8)));
  PutU16(b + 30, CalcBuffCrc16(CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START, b, 30));
  if (!mImage->Write(at, sizeof b, b, false)) {
    mError = kErrCrc;
    return false;
  }
  return true;
}

// ---- read and blank check ----

bool CBLoaderMaster::StartRead() {
  if (!CommonStart(mRead, false)) {
    return false;
  }
  const MemDescriptor &d = mDescriptors[mRead.Index];
  if (!WritableTarget(mRead.File)) {
    mError = kErrFile;
    return false;
  }
  if (IsBlockAccess(mRead.Index)) {
    mImage = std::make_unique<CSectorDataStore>();
  } else {
    mImage = std::make_unique<CByteDataStore>();
  }
  // Blocks appear as data arrive, so that a read that ends early saves
  // nothing it never read.
  (void)mImage->AddRegion(d.Start, d.BlockSize, d.BlockCount);
  mTotal = mRead.End - mRead.Start;
  mAddress = mRead.Start;
  return true;
}

bool CBLoaderMaster::StartBlankCheck() {
  if (!CommonStart(mBlank, false)) {
    return false;
  }
  mRecv.resize(Transfer());
  mTotal = mBlank.End - mBlank.Start;
  mAddress = mBlank.Start;
  return true;
}

bool CBLoaderMaster::ReadStep(STMACHINE *stm) { return ReadReply(stm, false); }

bool CBLoaderMaster::BlankCheckStep(STMACHINE *stm) { return ReadReply(stm, true); }

// Takes the reply to the read in flight (into the image, or checked to be
// blank), then asks for the next piece or ends.
bool CBLoaderMaster::ReadReply(STMACHINE *stm, bool blankCheck) {
  if (mReadSent) {
    mReadSent = false;
    // An empty answer would never advance the read.
    if (mLength == 0) {
      mError = kErrInternal;
      CommonEnd(stm, kEoRead);
      return false;
    }
    if (blankCheck) {
      for (uint32_t i = 0; i < mLength; i++) {
        if (mRecv[i] != 0xFF) {
          mVerifyError = VerifyErrorInfo{mAddress + i, 0xFF, mRecv[i]};
          mError = kErrVerify;
          CommonEnd(stm, kEoRead);
          return false;
        }
      }
    } else if (!mImage->Write(mAddress, mLength, mRecv.data(), true)) {
      mError = kErrInternal;
      CommonEnd(stm, kEoRead);
      return false;
    }
    mAddress += mLength;
    Advance(mLength);
  }
  if (mDone < mTotal) {
    uint32_t n = ReadChunkLength(mAddress, mTotal - mDone);
    uint32_t rq = RequestAddress(mAddress);
    uint8_t index = mActive->Index;
    mAsked = n;
    mReadSent = true;
    Ask([this, rq, n, index] { RequestBLReadMem(rq, n, index); }, 9 + n);
  } else {
    CommonEnd(stm, kEoRead);
  }
  return false;
}

// What was read is saved also when the read ended early: beside the target
// as "<name>.partial", so that the target keeps its old contents. Either
// file is replaced only once its new text is whole, keeping its mode, owner
// and links.
void CBLoaderMaster::FinishRead() {
  if (!mImage) {
    return;
  }
  std::ostringstream text;
  if (!mImage->WriteHex(text)) {
    mError = kErrSaveHex;
  }
  mImage.reset();
  bool complete = mResult == kAnswered && mError == kErrNone;
  std::filesystem::path to = mRead.File;
  if (!complete) {
    to += ".partial";
  }
  const std::string bytes = std::move(text).str();
  if (XSaveFileBytes(to, bytes.data(), bytes.size()) != XFILE_OK) {
    mError = kErrSaveHex;
  } else if (!complete) {
    mPartialFile = to;
  }
}

// ---- write and erasing the file's areas ----

// The file is loaded and its CRC appended before the write's erase, so
// that a file the write would refuse never costs the memory its contents.
bool CBLoaderMaster::PrepareWrite() {
  if (!CommonStart(mWrite, true) || !LoadImage(mWrite)) {
    return false;
  }
  if (mWriteCrc && !AppendCrc(true)) {
    DropImage();
    return false;
  }
  return true;
}

// Takes the image PrepareWrite made.
bool CBLoaderMaster::StartWrite() {
  if (!mImage) {
    mError = kErrInternal;
    return false;
  }
  if (!CommonStart(mWrite, true)) {
    return false;
  }
  mTotal = mImage->Count();
  mImage->Rewind();
  SlowTimeout(true);
  return true;
}

// Erases the areas of the write's image, which stays for the write.
bool CBLoaderMaster::StartEraseFile() {
  if (!mImage) {
    mError = kErrInternal;
    return false;
  }
  if (!CommonStart(mEraseFile, true)) {
    return false;
  }
  mTotal = mImage->Count();
  mImage->Rewind();
  SlowTimeout(true);
  return true;
}

bool CBLoaderMaster::WriteStep(STMACHINE *stm) { return FileChunkStep(stm, false); }

bool CBLoaderMaster::EraseFileStep(STMACHINE *stm) { return FileChunkStep(stm, true); }

// The next chunk of the file inside the range: written, or its area erased.
bool CBLoaderMaster::FileChunkStep(STMACHINE *stm, bool erase) {
  uint8_t endCode = erase ? kEoErase : kEoWrite;
  uint32_t address = 0, length = Transfer();
  mRecv.resize(length);
  if (!mImage->NextChunk(address, length, mRecv.data())) {
    CommonEnd(stm, endCode);
    return false;
  }
  if (length == 0) {
    mError = kErrDatastore;
    CommonEnd(stm, endCode);
    return false;
  }
  uint32_t ca = 0, cn = 0;
  Advance(length);
  if (Clip(address, length, ca, cn)) {
    uint32_t rq = RequestAddress(ca);
    uint8_t index = mActive->Index;
    if (erase) {
      Ask([this, rq, cn, index] { RequestBLEraseMem(rq, cn, index); });
    } else {
      std::vector<uint8_t> data(mRecv.begin() + (ca - address), mRecv.begin() + (ca - address) + cn);
      Ask([this, rq, index, data] { RequestBLWriteMem(rq, (uint32_t)data.size(), data.data(), index); },
          5 + cn);
    }
  }
  return false;
}

void CBLoaderMaster::FinishWrite() {
  SlowTimeout(false);
  DropImage();
}

// ---- erase ----

bool CBLoaderMaster::StartErase() {
  if (!CommonStart(mErase, true)) {
    return false;
  }
  mTotal = mErase.End - mErase.Start;
  mAddress = mErase.Start;
  SlowTimeout(true);
  return true;
}

// One piece per step, never across a block's end: the first and the last
// piece may be parts of a block.
bool CBLoaderMaster::EraseStep(STMACHINE *stm) {
  if (mDone >= mTotal) {
    CommonEnd(stm, kEoErase);
    return false;
  }
  const MemDescriptor &d = mDescriptors[mErase.Index];
  uint32_t n = std::min(d.BlockSize - mAddress % d.BlockSize, mTotal - mDone);
  uint32_t rq = RequestAddress(mAddress);
  uint8_t index = mErase.Index;
  mAddress += n;
  Advance(n);
  Ask([this, rq, n, index] { RequestBLEraseMem(rq, n, index); });
  return false;
}

void CBLoaderMaster::FinishErase() { SlowTimeout(false); }

// ---- verify ----

bool CBLoaderMaster::StartVerify() {
  if (!CommonStart(mVerify, false)) {
    return false;
  }
  mCompare.assign(Transfer(), 0);
  mRecv.resize(Transfer());
  if (!LoadImage(mVerify)) {
    return false;
  }
  if (mVerify.Flag && !AppendCrc(false)) {
    return false;
  }
  mTotal = mImage->Count();
  mImage->Rewind();
  return true;
}

// Compares the chunk just read back, then asks for the next one.
bool CBLoaderMaster::VerifyStep(STMACHINE *stm) {
  if (mChunkTaken) {
    mChunkTaken = false;
    uint32_t off = mClipAddress - mChunkAddress;
    for (uint32_t i = 0; i < mClipLength; i++) {
      // A short answer leaves the rest unread: the first byte missing is
      // reported as read 0.
      uint8_t dev = i < mLength ? mRecv[i] : 0;
      if (i >= mLength || dev != mCompare[off + i]) {
        mVerifyError = VerifyErrorInfo{mClipAddress + i, mCompare[off + i], dev};
        mError = kErrVerify;
        CommonEnd(stm, kEoRead);
        return false;
      }
    }
    Advance(mChunkLength);
  }
  if (mDone >= mTotal) {
    CommonEnd(stm, kEoRead);
    return false;
  }
  uint32_t address = 0, length = Transfer();
  if (!mImage->NextChunk(address, length, mCompare.data())) {
    CommonEnd(stm, kEoRead);
    return false;
  }
  if (length == 0) {
    mError = kErrDatastore;
    CommonEnd(stm, kEoRead);
    return false;
  }
  mChunkTaken = true;
  mChunkAddress = address;
  mChunkLength = length;
  if (Clip(address, length, mClipAddress, mClipLength)) {
    uint32_t rq = RequestAddress(mClipAddress);
    uint32_t n = mClipLength;
    uint8_t index = mActive->Index;
    mAsked = n;
    mLength = 0;
    Ask([this, rq, n, index] { RequestBLReadMem(rq, n, index); }, 9 + n);
  }
  return false;
}

void CBLoaderMaster::FinishVerify() {
  DropImage();
  mCompare.clear();
}

}  // namespace montrel
