/*
 * Owns the program's one MTCore and puts the windows' calls through to it. The constructor starts
 * the tick source, creates the core and registers CoreTickCallback, which reaches the core through
 * gCore from then until Shutdown. If the tick source does not start, core_ stays null and the
 * calls that need a core give a fallback result instead. The Take calls hold the core's lock while
 * Drain empties a queue into a vector that the caller then owns. Shutdown ends things in a fixed
 * order: close, stop the ticks, clear gCore, destroy the core.
 */
#include "mtcorelink.h"

#include <atomic>
#include <mutex>

#include "mtcore.h"
#include "platform.h"
#include "ticktimer.h"
#include "timetick.h"
#include "uart.h"

namespace montrel {

namespace {

// The tick thread reaches the core through this pointer only; it is null
// before the core exists and after the tick source has stopped.
std::atomic<MTCore *> gCore{nullptr};

// Loads the pointer once, so the null test and the call work on the same value even if gCore
// changes in between. That does not keep the core alive: Shutdown has to stop the ticks before it
// destroys the core.
void CoreTickCallback() {
  MTCore *core = gCore.load();
  if (core != nullptr) {
    core->Tick();
  }
}

// Empties the queue in one step under FastLock, so an item added under the same lock lands either
// in the result or in the emptied queue. With three lines queued, the vector gets those three in
// order and the queue is left with none. The items are moved, and the clear drops the husks.
// Callers here already hold the core's lock, so the order is core lock first, fast lock inside it.
template <typename T>
std::vector<T> Drain(std::deque<T> &queue) {
  flock_t lock = FastLock();
  std::vector<T> out(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
  queue.clear();
  FastUnlock(lock);
  return out;
}

}  // namespace

MTCoreLink::MTCoreLink() {
  // Each serial-port open leaves its outcome in comm.txt in the working
  // folder, for whoever has to find out why a port does not answer.
  UartSetReportFile("comm.txt");
  // The test stops at the first failure, so TimeTickInitialize is not tried unless SyncInitialize
  // succeeded. Returning here leaves ticking_ false and core_ null, and Shutdown then finds
  // nothing to stop.
  if (!SyncInitialize() || !TimeTickInitialize()) {
    return;
  }
  TimeTickSetFastSpeed(1);
  if (!TimeTicksHWInitialize(1)) {
    // Undone on the spot, because Shutdown calls TimeTickFinalize only when ticking_ is set.
    TimeTickFinalize();
    return;
  }
  ticking_ = true;
  core_ = std::make_unique<MTCore>();
  gCore.store(core_.get());
  // Registered last: by the first callback the core is fully built and gCore points to it.
  TimeTickSetFastTick(&CoreTickCallback);
}

MTCoreLink::~MTCoreLink() { Shutdown(); }

bool MTCoreLink::IsInitialized() const { return core_ != nullptr; }

bool MTCoreLink::Open(const CoreOpenArgs &a) {
  return core_ != nullptr &&
         core_->Open(a.Port, a.Baud, a.DataBits, a.Parity, a.StopBits, a.Pipe, a.Text, a.Tcp, a.Xor8, 0, 10);
}

std::string MTCoreLink::OpenFailure() const { return core_ != nullptr ? core_->OpenFailure() : std::string(); }

bool MTCoreLink::Close() { return core_ != nullptr && core_->Close(); }

// May run twice, as when the destructor follows an explicit call: the second time core_ is null
// and ticking_ is false, so both blocks are skipped. The port is closed while the core still
// exists and may still be ticked; the core is destroyed only after the ticks have stopped.
void MTCoreLink::Shutdown() {
  if (core_ != nullptr && core_->IsOpen()) {
    core_->Close();
  }
  if (ticking_) {
    // No tick runs after this, so the core can go.
    TimeTicksHWFinalize();
    TimeTickResetFastTick();
    TimeTickFinalize();
    ticking_ = false;
  }
  gCore.store(nullptr);
  core_.reset();
}

bool MTCoreLink::IsOpen() const { return core_ != nullptr && core_->IsOpen(); }

bool MTCoreLink::IsDeviceConnected() const { return core_ != nullptr && core_->IsDeviceConnected(); }

// A number below kDbgWindows picks that scroll window's queue; every number from there up picks
// the all-communication queue, so no number is refused.
std::vector<std::u16string> MTCoreLink::TakeScrollLines(unsigned window) {
  if (core_ == nullptr) {
    return {};
  }
  // The mutex is recursive, so a core call that takes the same lock again on this thread does not
  // deadlock.
  std::lock_guard<std::recursive_mutex> g(core_->Lock());
  CDbgwMaster &m = core_->Dbgw();
  std::vector<DbgwTextLine> lines = Drain(window < kDbgWindows ? m.ScrollQueue(window) : m.AllCommQueue());
  std::vector<std::u16string> out;
  out.reserve(lines.size());
  for (DbgwTextLine &l : lines) {
    // Only the text goes on to the window; it can be moved out because the drained lines are local
    // to this call.
    out.push_back(std::move(l.Text));
  }
  return out;
}

std::vector<std::u16string> MTCoreLink::TakeErrorLines() {
  if (core_ == nullptr) {
    return {};
  }
  std::lock_guard<std::recursive_mutex> g(core_->Lock());
  std::vector<std::u16string> out;
  for (DbgwTextLine &l : Drain(core_->Dbgw().ErrorQueue())) {
    out.push_back(std::move(l.Text));
  }
  return out;
}

// Unlike TakeScrollLines, a number from kDbgWindows up has no queue to fall back on and gives an
// empty result.
std::vector<DbgwXYEntry> MTCoreLink::TakeXYEntries(unsigned window) {
  if (core_ == nullptr || window >= kDbgWindows) {
    return {};
  }
  std::lock_guard<std::recursive_mutex> g(core_->Lock());
  // The result is built before the guard is destroyed, so the whole drain happens under the core's
  // lock.
  return Drain(core_->Dbgw().XYQueue(window));
}

bool MTCoreLink::SendKeyboardText(uint8_t keyboard, const std::u16string &text) {
  if (core_ == nullptr || !core_->IsOpen()) {
    return false;
  }
  std::lock_guard<std::recursive_mutex> g(core_->Lock());
  return core_->Key().SendText(keyboard, text.c_str());
}

bool MTCoreLink::IsGroupCountKnown() const { return core_ != nullptr && core_->Dbgw().IsGroupCountKnown(); }

bool MTCoreLink::IsGroupListLoaded() const { return core_ != nullptr && core_->Dbgw().IsGroupListLoaded(); }

// Without a core dst is left as it was, so the caller should pass a table that already holds
// something sensible.
void MTCoreLink::CopyTable(DbgwTable &dst) const {
  if (core_ != nullptr) {
    std::lock_guard<std::recursive_mutex> g(core_->Lock());
    core_->Dbgw().CopyTable(dst);
  }
}

unsigned MTCoreLink::GroupCount() const {
  if (core_ == nullptr) {
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(core_->Lock());
  return core_->Dbgw().GroupCount();
}

void MTCoreLink::SetGroupActive(unsigned group, bool active) {
  if (core_ != nullptr) {
    core_->Dbgw().SetGroupActive(group, active ? 1 : 0);
  }
}

void MTCoreLink::SetGroupRefresh(unsigned group, unsigned value) {
  if (core_ != nullptr) {
    core_->Dbgw().SetGroupRefresh(group, value);
  }
}

// A closed port gives the same value-initialized block as a missing core.
SwInfoBlock MTCoreLink::SwInfo() const {
  return core_ != nullptr && core_->IsOpen() ? core_->GetSwInfo() : SwInfoBlock{};
}

bool MTCoreLink::IsSwInfoValid() const { return core_ != nullptr && core_->SwInfo().IsSwInfoValid(); }

bool MTCoreLink::RequestSwInfo() {
  if (core_ == nullptr) {
    return false;
  }
  std::lock_guard<std::recursive_mutex> g(core_->Lock());
  return core_->SwInfo().RequestSwInfo();
}

// The filled-in info is dropped; only whether the call succeeded counts.
bool MTCoreLink::HasBootInfo() const {
  CBLoaderMaster::BootInfo info;
  return core_ != nullptr && core_->Bootloader().GetBootInfo(info);
}

void MTCoreLink::ResetBootloader() {
  if (core_ != nullptr) {
    core_->ResetBootloader();
  }
}

// The bootloader master takes the core's lock in each of its calls.
void MTCoreLink::AttachBootloader(uint16_t pollPeriod) {
  if (core_ != nullptr) {
    core_->AttachBootloader(pollPeriod);
  }
}

void MTCoreLink::AttachBootloaderNoPoll() {
  if (core_ != nullptr) {
    core_->AttachBootloaderNoPoll();
  }
}

bool MTCoreLink::BlIsReady() const { return core_ != nullptr && core_->Bootloader().IsReady(); }
// With no core this is true, where the neighbouring queries give false or zero: nothing can be in
// progress, so a caller waiting for idle is not held up.
bool MTCoreLink::BlIsIdle() const { return core_ == nullptr || core_->Bootloader().IsIdle(); }
uint32_t MTCoreLink::BlStatus() const { return core_ != nullptr ? core_->Bootloader().GetStatus() : 0; }
float MTCoreLink::BlProgress() const { return core_ != nullptr ? core_->Bootloader().GetProgress() : 0.0f; }
uint32_t MTCoreLink::BlError() const { return core_ != nullptr ? core_->Bootloader().GetError() : 0; }

std::string MTCoreLink::BlPartialFile() const {
  return core_ != nullptr ? core_->Bootloader().GetPartialFile().string() : std::string();
}

std::u16string MTCoreLink::BlErrorText() const {
  if (core_ == nullptr) {
    return {};
  }
  std::lock_guard<std::recursive_mutex> g(core_->Lock());
  return core_->Bootloader().GetErrorText();
}

// Writes out only on success; on false it keeps its former contents.
bool MTCoreLink::BlBootInfo(BootView &out) const {
  CBLoaderMaster::BootInfo info;
  if (core_ == nullptr || !core_->Bootloader().GetBootInfo(info)) {
    return false;
  }
  // Filled by position, so this order must follow the order of the fields in BootView.
  out = {info.VerMajor,  info.VerMinor, info.HwId,       info.BlockSize,
         info.DescCount, info.BootSize, info.AppInfoAddr};
  return true;
}

uint32_t MTCoreLink::BlDescriptorCount() const {
  return core_ != nullptr ? core_->Bootloader().GetDescriptorCount() : 0;
}

bool MTCoreLink::BlDescriptor(uint8_t index, RegionView &out) const {
  CBLoaderMaster::MemDescriptor d;
  if (core_ == nullptr || !core_->Bootloader().GetDescriptor(index, d)) {
    return false;
  }
  // Also by position: a field moved in RegionView has to be moved here too.
  out = {d.Start, d.BlockSize, d.BlockCount, d.Flags, d.Kind, d.Index};
  return true;
}

// The three name lookups are static calls and work even when core_ is null.
std::u16string MTCoreLink::BlStatusName(uint32_t status) const {
  return CBLoaderMaster::GetStatusName(status);
}
std::u16string MTCoreLink::BlKindName(uint32_t kind) const { return CBLoaderMaster::GetMemoryKindName(kind); }
std::u16string MTCoreLink::BlBoardName(uint32_t hwId) const { return CBLoaderMaster::GetBoardName(hwId); }

// For this and the other requests, false can mean that there is no core or that the bootloader
// master returned false; the two are not told apart.
bool MTCoreLink::BlRequestRead(uint8_t index, const std::string &file) {
  return core_ != nullptr && core_->Bootloader().RequestRead(index, file);
}

bool MTCoreLink::BlRequestWrite(uint8_t index, const std::string &file, bool eraseFirst, bool appendCrc,
                                bool verify, bool runApp) {
  return core_ != nullptr &&
         core_->Bootloader().RequestWrite(index, file, eraseFirst, appendCrc, verify, runApp);
}

bool MTCoreLink::BlRequestErase(uint8_t index, bool blankCheck) {
  return core_ != nullptr && core_->Bootloader().RequestErase(index, blankCheck);
}

bool MTCoreLink::BlRequestVerify(uint8_t index, const std::string &file, bool appendCrc) {
  return core_ != nullptr && core_->Bootloader().RequestVerify(index, file, appendCrc);
}

bool MTCoreLink::BlRequestCommand(const std::u16string &text) {
  return core_ != nullptr && core_->Bootloader().RequestCommand(text);
}

bool MTCoreLink::BlRequestRunApplication() {
  return core_ != nullptr && core_->Bootloader().RequestRunApplication();
}

}  // namespace montrel
