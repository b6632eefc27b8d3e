// The debug-window master: turns the device's debug-window messages into
// text lines queued for the scroll, XY and all-communication windows, and
// reads the device's watch table (group count, group names and item counts,
// then item values), re-reading the items of the groups that open windows
// show, each group at its own period.
//
// Message handlers and reply callbacks run on the tick thread and take the
// fast lock around each update; windows take the same lock to drain a queue
// or copy the table. The group settings the windows make are atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "qdpmclient.h"
#include "stmachine.h"

namespace montrel {

struct DbgwTextLine {
  std::u16string Text;
};

struct DbgwXYEntry {
  uint8_t X = 0;
  uint8_t Y = 0;
  std::u16string Text;
};

struct DbgwItem {
  std::u16string Name;
  uint8_t Type = 0;
  uint64_t Value = 0;
  std::u16string TypeText;   // "u16 fn()", ...
  std::u16string ValueText;  // at most 60 characters
};

struct DbgwGroup {
  uint8_t ActiveGroup = 0;         // an open window shows the group (atomic access)
  uint32_t RefreshPeriodSq = 100;  // ticks between reads (atomic access)
  uint32_t NextRefresh = 0;        // 32-bit tick count at which the group is due (atomic access)
  std::u16string Name;
  uint8_t ItemCount = 0;
  std::array<DbgwItem, 256> Items;
};

struct DbgwTable {
  uint8_t GroupCount = 0;
  std::array<DbgwGroup, 256> Groups;
  uint32_t CurrentGroup = 0;  // group the refresh machine reads
  uint32_t CurrentItem = 0;   // item the refresh machine reads
  // Empties every group and item, all groups inactive with period 100, due now.
  void Reset();
};

// Lines a queue keeps: before a line is added, a queue holding more than 100
// drops its oldest.
constexpr size_t kQueueKeep = 100;
constexpr unsigned kDbgWindows = 16;

class CDbgwMaster final : private CQdpMProxyClient {
 public:
  CDbgwMaster();
  ~CDbgwMaster();

  // Copies what the windows read, under the fast lock: the group count, the
  // groups below it and the items below each group's item count, and the
  // refresh cursor. Entries of _dst past those counts keep what they held.
  void CopyTable(DbgwTable &dst) const;
  // What CopyTable copies, without the lock.
  static void CopyUsed(const DbgwTable &src, DbgwTable &dst);
  // Any thread.
  void SetGroupActive(uint32_t group, uint8_t active);
  // The period becomes value squared; NextRefresh is moved to now only when
  // the period changes.
  void SetGroupRefresh(uint32_t group, uint32_t value);
  bool IsGroupListLoaded() const { return mGroupListLoaded != 0; }
  bool IsGroupCountKnown() const { return mGroupCountKnown != 0; }
  // The table's group count, read under the fast lock.
  uint8_t GroupCount() const;

  void Attach(CQdpMProxy *proxy);
  // Restarts the reading from the group count with an empty table.
  void Reload();
  // One step of the refresh machine (while the device is connected).
  void Refresh();
  void Detach();
  void Stop();
  // The client's tick, every tick.
  void ClientTick() { CQdpMProxyClient::Tick(); }

  // Queues; take the fast lock to use them.
  std::deque<DbgwTextLine> &AllCommQueue() { return mAllComm; }
  std::deque<DbgwTextLine> &ScrollQueue(unsigned window) { return mScroll[window]; }
  std::deque<DbgwXYEntry> &XYQueue(unsigned window) { return mXY[window]; }
  std::deque<DbgwTextLine> &ErrorQueue() { return mError; }
  uint32_t GetResult() const { return mResult; }

  // The value text of an unsigned value by its width and format byte.
  static std::u16string FormatUnsigned(uint32_t value, uint8_t width, uint8_t format);

 private:
  void OnGetDbgwGroupCountRsp(uint8_t count) override;
  void OnGetDbgwGroupRsp(uint8_t group, const char16_t *name, uint8_t itemCount) override;
  void OnGetDbgwItemRsp(uint8_t group, uint8_t item, const char16_t *name, uint8_t type,
                        uint64_t value) override;
  void OnRequestTimeout(QDPBUFDESC *send) override;
  void OnErrorRsp(uint16_t status, QDPBUFDESC *send, QDPBUFDESC *rcv) override;
  void OnUnexpectedRsp(QDPBUFDESC *send, QDPBUFDESC *rcv) override;
  void OnSetDbgScrWin(uint8_t window, const char16_t *text) override;
  void OnSetDbgScrWinU(uint8_t window, uint32_t value, uint8_t width, uint8_t format) override;
  void OnSetDbgScrWinI(uint8_t window, int32_t value, uint8_t width) override;
  void OnSetDbgScrWinF(uint8_t window, float value, uint8_t width, uint8_t precision) override;
  void OnSetDbgXYWin(uint8_t window, uint8_t x, uint8_t y, const char16_t *text) override;
  void OnSetDbgXYWinU(uint8_t window, uint8_t x, uint8_t y, uint32_t value, uint8_t width,
                      uint8_t format) override;
  void OnSetDbgXYWinI(uint8_t window, uint8_t x, uint8_t y, int32_t value, uint8_t width) override;
  void OnSetDbgXYWinF(uint8_t window, uint8_t x, uint8_t y, float value, uint8_t width,
                      uint8_t precision) override;
  void OnErrorMsg(QDPBUFDESC *send, QDPBUFDESC *rcv) override;

  void ScrollLine(uint8_t window, const std::u16string &text, const std::u16string &all);
  void XYLine(uint8_t window, uint8_t x, uint8_t y, const std::u16string &text, const std::u16string &all);
  enum class SendStep { kWaiting, kSendNow, kSent };
  SendStep SendWhenIdle();
  void Step();

  std::deque<DbgwTextLine> mAllComm;
  std::array<std::deque<DbgwTextLine>, kDbgWindows> mScroll;
  std::array<std::deque<DbgwXYEntry>, kDbgWindows> mXY;
  std::deque<DbgwTextLine> mError;
  std::atomic<uint8_t> mEnabled{1};
  std::unique_ptr<DbgwTable> mTable;
  STMACHINE mStm;
  uint32_t mResult = 0;
  bool mSend = false;
  std::atomic<uint8_t> mGroupListLoaded{0};
  std::atomic<uint8_t> mGroupCountKnown{0};
};

}  // namespace montrel
