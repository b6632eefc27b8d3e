/*
 * Polls a device's watch table with a state machine and turns its debug-window messages into
 * queued text lines. Step sends one request at a time and returns; the reply callback writes the
 * answer into the table under the fast lock and then sets mResult, which a later Step reads to
 * choose the next request. Errors and timeouts come back through the same mResult, so a lost reply
 * leads to a new request and not to a stall. The message handlers stay outside this cycle: they
 * format a value and push it to a window's queue and to the all-communication queue.
 */
#include "dbgwmaster.h"

#include <cinttypes>

#include "dbgw.h"
#include "mtmasters.h"
#include "mtext.h"
#include "platform.h"
#include "timetick.h"

namespace montrel {

namespace {

// Step handles these in one switch with the STM_ states, so their numbers must differ from those.
enum : stmachine_t { kStGroupCount = 3, kStGroups = 4, kStItems = 5 };

// The fields are plain integers accessed through atomic_ref, which keeps DbgwGroup copyable;
// std::atomic members would not. Relaxed order makes just the one value atomic and orders no other
// data around it. The const_cast is there because the reference is formed on a non-const type.
template <class T>
T Load(const T &field) {
  return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_relaxed);
}
template <class T>
void Store(T &field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// Widens byte by byte without decoding, so the text must be 7-bit ASCII.
std::u16string Ascii(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// The check comes before the insertion, so a full queue levels off at 101 entries: 101 drops to
// 100, then the new one is added. Callers hold the fast lock.
template <class Q, class E>
void Push(Q &queue, E entry) {
  if (queue.size() > kQueueKeep) {
    queue.pop_front();
  }
  queue.push_back(std::move(entry));
}

}  // namespace

// Takes no lock itself: Step holds the fast lock around it, and the constructor calls it before
// the object is shared.
void DbgwTable::Reset() {
  lticks_t now = ltmTicks();
  GroupCount = 0;
  for (DbgwGroup &g : Groups) {
    Store<uint8_t>(g.ActiveGroup, 0);
    Store<uint32_t>(g.RefreshPeriodSq, 100);
    Store<uint32_t>(g.NextRefresh, now);
    g.Name.clear();
    g.ItemCount = 0;
    for (DbgwItem &i : g.Items) {
      i.Name.clear();
      i.Type = 0;
      i.Value = 0;
      i.TypeText.clear();
      i.ValueText.clear();
    }
  }
  CurrentGroup = 0;
  CurrentItem = 0;
}

CDbgwMaster::CDbgwMaster() : mTable(std::make_unique<DbgwTable>()) {
  mTable->Reset();
  stmInitialize(&mStm);
}

CDbgwMaster::~CDbgwMaster() { mEnabled = 0; }

void CDbgwMaster::CopyTable(DbgwTable &dst) const {
  flock_t lock = FastLock();
  CopyUsed(*mTable, dst);
  FastUnlock(lock);
}

uint8_t CDbgwMaster::GroupCount() const {
  flock_t lock = FastLock();
  const uint8_t count = mTable->GroupCount;
  FastUnlock(lock);
  return count;
}

// The tick thread waits for the fast lock meanwhile: only what the windows
// read is copied, not the whole 256 x 256 table.
void CDbgwMaster::CopyUsed(const DbgwTable &src, DbgwTable &dst) {
  dst.GroupCount = src.GroupCount;
  dst.CurrentGroup = src.CurrentGroup;
  dst.CurrentItem = src.CurrentItem;
  for (unsigned g = 0; g < src.GroupCount; g++) {
    const DbgwGroup &s = src.Groups[g];
    DbgwGroup &d = dst.Groups[g];
    // Windows change these settings without taking the fast lock, so even under it they have to be
    // read atomically.
    d.ActiveGroup = Load(s.ActiveGroup);
    d.RefreshPeriodSq = Load(s.RefreshPeriodSq);
    d.NextRefresh = Load(s.NextRefresh);
    d.Name = s.Name;
    d.ItemCount = s.ItemCount;
    for (unsigned i = 0; i < s.ItemCount; i++) {
      d.Items[i] = s.Items[i];
    }
  }
}

void CDbgwMaster::SetGroupActive(uint32_t group, uint8_t active) {
  if (group < mTable->Groups.size()) {
    Store(mTable->Groups[group].ActiveGroup, active);
  }
}

// A value of 10 gives 100, the period Reset sets. Leaving NextRefresh alone when nothing changes
// means that repeated calls with the same value don't force extra reads. The square is taken in 32
// bits, which holds values up to 65535.
void CDbgwMaster::SetGroupRefresh(uint32_t group, uint32_t value) {
  if (group >= mTable->Groups.size()) {
    return;
  }
  DbgwGroup &g = mTable->Groups[group];
  uint32_t sq = value * value;
  if (sq != Load(g.RefreshPeriodSq)) {
    Store(g.RefreshPeriodSq, sq);
    Store<uint32_t>(g.NextRefresh, ltmTicks());
  }
}

void CDbgwMaster::Attach(CQdpMProxy *proxy) {
  CQdpMProxyClient::Attach(proxy);
  SetTimeout(2, 125);
  Reload();
}

// The Refresh between the two requests gives Step a pass to act on the abort before the restart is
// asked for. The restart itself waits for the next Refresh.
void CDbgwMaster::Reload() {
  stmReqAbort(&mStm);
  Refresh();
  stmReqRestart(&mStm);
}

// Refresh runs while the client is still registered, so the machine can act on the abort before
// Unregister.
void CDbgwMaster::Detach() {
  stmReqAbort(&mStm);
  Refresh();
  Unregister();
}

void CDbgwMaster::Stop() {
  stmReqAbort(&mStm);
  CQdpMProxyClient::Stop();
}

// mEnabled is 1 from construction until the destructor clears it.
void CDbgwMaster::Refresh() {
  if (mEnabled) {
    Step();
  }
}

// A sending state asks once on entering, and again whenever the send flag is
// set, as soon as nothing of this client is in the proxy; only then is the
// result of its request read.
CDbgwMaster::SendStep CDbgwMaster::SendWhenIdle() {
  if (mStm.FirstPass) {
    mSend = true;
  }
  // kSent only says that nothing is left to send; the answer may still be outstanding, so callers
  // go on to check mResult.
  if (!mSend) {
    return SendStep::kSent;
  }
  // mSend stays set here, so the next Step tries again.
  if (!IsIdle()) {
    return SendStep::kWaiting;
  }
  mSend = false;
  // Cleared before the caller issues the request, so the result of the previous one can't be taken
  // for its answer.
  mResult = kResultPending;
  return SendStep::kSendNow;
}

// Only the restart state asks for another pass at once. The other transitions discard stmGoTo's
// result, so the state they enter gets its turn in the next Step.
void CDbgwMaster::Step() {
  STMACHINE *stm = &mStm;
  DbgwTable &t = *mTable;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case STM_FINISHED:
      case STM_DUMMY:
        // Emptying 256 x 256 items under the fast lock is done once on entry, not on every tick
        // spent in this state.
        if (stm->FirstPass) {
          // An emptied table is no loaded one.
          mGroupListLoaded = 0;
          mGroupCountKnown = 0;
          flock_t lock = FastLock();
          t.Reset();
          FastUnlock(lock);
        }
        break;
      case STM_RESTART: {
        mSend = false;
        mGroupListLoaded = 0;
        mGroupCountKnown = 0;
        flock_t lock = FastLock();
        t.Reset();
        FastUnlock(lock);
        again = stmGoTo(stm, kStGroupCount);
        break;
      }
      case kStGroupCount: {
        SendStep step = SendWhenIdle();
        if (step == SendStep::kSendNow) {
          RequestGetDbgwGroupCount();
        }
        if (step != SendStep::kSent) {
          break;
        }
        if (mResult == kResultReply) {
          // The callback has already stored the count. Making every group due now lets each shown
          // group be read as soon as its turn comes.
          lticks_t now = ltmTicks();
          for (DbgwGroup &g : t.Groups) {
            Store<uint32_t>(g.NextRefresh, now);
          }
          t.CurrentGroup = 0;
          mGroupCountKnown = 1;
          (void)stmGoTo(stm, kStGroups);
        } else if (mResult == kResultError || mResult == kResultTimeout) {
          // The machine stays in this state, where FirstPass no longer raises the flag, so it has
          // to be set by hand to ask again.
          mSend = true;
        }
        break;
      }
      case kStGroups: {
        SendStep step = SendWhenIdle();
        if (step == SendStep::kSendNow) {
          RequestGetDbgwGroup((uint8_t)t.CurrentGroup);
        }
        if (step != SendStep::kSent) {
          break;
        }
        if (mResult == kResultReply) {
          // With a GroupCount of 2, the reply for group 0 moves the cursor to 1 and asks again;
          // the next moves it to 2, which ends the list and starts the items at group 0.
          t.CurrentGroup++;
          // A group count of 0 still asks for group 0 once.
          if (t.CurrentGroup >= t.GroupCount) {
            t.CurrentGroup = 0;
            t.CurrentItem = 0;
            mGroupListLoaded = 1;
            (void)stmGoTo(stm, kStItems);
          } else {
            mSend = true;
          }
        } else if (mResult == kResultError || mResult == kResultTimeout) {
          mSend = true;
          (void)stmGoTo(stm, kStGroupCount);
        }
        break;
      }
      // On entry group 0 is read whether or not a window shows it, and a group with no items is
      // still asked for item 0. An error or timeout goes back to kStGroupCount without emptying
      // the table or lowering the loaded flags, so windows keep the last values meanwhile.
      case kStItems: {
        SendStep step = SendWhenIdle();
        if (step == SendStep::kSendNow) {
          DbgwGroup &g = t.Groups[t.CurrentGroup & 0xFFu];
          // Set again with every item request, so the period runs from the sending of the group's
          // last item.
          Store<uint32_t>(g.NextRefresh, ltmTicks() + Load(g.RefreshPeriodSq));
          RequestGetDbgwItem((uint8_t)t.CurrentGroup, (uint8_t)t.CurrentItem);
        }
        if (step != SendStep::kSent) {
          break;
        }
        if (mResult == kResultReply) {
          if (t.CurrentItem + 1 < t.Groups[t.CurrentGroup & 0xFFu].ItemCount) {
            t.CurrentItem++;
            mSend = true;
            break;
          }
          // The next shown group that is due, starting after the current one.
          lticks_t now = ltmTicks();
          unsigned count = t.GroupCount;
          // Starting one past the current group gives the others their turn first; the current one
          // is tried last. With 3 groups and group 1 current, the order is 2, 0, 1. A count of 0
          // skips the loop and so the modulo. If no group is due, mResult stays a reply and the
          // search is repeated on the next Step.
          for (unsigned k = 1; k <= count; k++) {
            unsigned g = (t.CurrentGroup + k) % count;
            const DbgwGroup &grp = t.Groups[g];
            // The signed difference survives the wrap of the 32-bit tick count: with now at 5 and
            // NextRefresh at 0xFFFFFFFB it is 10, so the group is due.
            if (Load(grp.ActiveGroup) != 0 && (int32_t)(now - Load(grp.NextRefresh)) >= 0) {
              t.CurrentGroup = g;
              t.CurrentItem = 0;
              mSend = true;
              break;
            }
          }
        } else if (mResult == kResultError || mResult == kResultTimeout) {
          (void)stmGoTo(stm, kStGroupCount);
        }
        break;
      }
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

void CDbgwMaster::OnGetDbgwGroupCountRsp(uint8_t count) {
  flock_t lock = FastLock();
  mTable->GroupCount = count;
  FastUnlock(lock);
  mResult = kResultReply;
}

// The reply's own group number selects the slot, not the cursor; being 8 bits wide, it can't pass
// the 256 entries.
void CDbgwMaster::OnGetDbgwGroupRsp(uint8_t group, const char16_t *name, uint8_t itemCount) {
  flock_t lock = FastLock();
  DbgwGroup &g = mTable->Groups[group];
  g.Name = name;
  g.ItemCount = itemCount;
  FastUnlock(lock);
  mResult = kResultReply;
}

void CDbgwMaster::OnGetDbgwItemRsp(uint8_t group, uint8_t item, const char16_t *name, uint8_t type,
                                   uint64_t value) {
  char typeText[32];
  char valueText[64];
  DbgwTypeName(type, typeText, sizeof typeText);
  {
    // A float's value text follows the C locale, whatever the user's.
    CLocaleScope c;
    DbgwValueText(value, type, valueText, sizeof valueText);
  }
  // All conversion is finished before the lock is taken, so the tick thread's lock covers only the
  // assignments.
  std::u16string typeU = Utf8ToUtf16(typeText);
  std::u16string valueU = Utf8ToUtf16(valueText);
  flock_t lock = FastLock();
  DbgwItem &i = mTable->Groups[group].Items[item];
  i.Name = name;
  i.Type = type;
  i.Value = value;
  i.TypeText = std::move(typeU);
  i.ValueText = std::move(valueU);
  FastUnlock(lock);
  mResult = kResultReply;
}

void CDbgwMaster::OnRequestTimeout(QDPBUFDESC *) { mResult = kResultTimeout; }
void CDbgwMaster::OnErrorMsg(QDPBUFDESC *, QDPBUFDESC *) { mResult = kResultError; }
// An error reply or a reply of another kind ends the request like an error
// message (the machine would otherwise wait for ever).
void CDbgwMaster::OnErrorRsp(uint16_t, QDPBUFDESC *, QDPBUFDESC *) { mResult = kResultError; }
void CDbgwMaster::OnUnexpectedRsp(QDPBUFDESC *, QDPBUFDESC *) { mResult = kResultError; }

// A window number of 16 or more has no queue of its own, but its line still reaches the
// all-communication queue.
void CDbgwMaster::ScrollLine(uint8_t window, const std::u16string &text, const std::u16string &all) {
  flock_t lock = FastLock();
  if (window < kDbgWindows) {
    Push(mScroll[window], DbgwTextLine{text});
  }
  Push(mAllComm, DbgwTextLine{all});
  FastUnlock(lock);
}

void CDbgwMaster::XYLine(uint8_t window, uint8_t x, uint8_t y, const std::u16string &text,
                         const std::u16string &all) {
  flock_t lock = FastLock();
  if (window < kDbgWindows) {
    Push(mXY[window], DbgwXYEntry{x, y, text});
  }
  Push(mAllComm, DbgwTextLine{all});
  FastUnlock(lock);
}

void CDbgwMaster::OnSetDbgScrWin(uint8_t window, const char16_t *text) {
  ScrollLine(window, text, Ascii(FormatC("DbgScr[%u]: ", (unsigned)window)) + text);
}

void CDbgwMaster::OnSetDbgScrWinU(uint8_t window, uint32_t value, uint8_t width, uint8_t format) {
  std::u16string v = FormatUnsigned(value, width, format);
  ScrollLine(window, v, Ascii(FormatC("DbgScrU[%u]: ", (unsigned)window)) + v);
}

// The width pads on the left and never cuts: 42 with width 5 gives three spaces and 42.
void CDbgwMaster::OnSetDbgScrWinI(uint8_t window, int32_t value, uint8_t width) {
  ScrollLine(window, Ascii(FormatC("%*" PRId32, (int)width, value)),
             Ascii(FormatC("DbgScrI[%u]: %*" PRId32, (unsigned)window, (int)width, value)));
}

// With width 8 and precision 2, 3.14159 becomes four spaces and 3.14.
void CDbgwMaster::OnSetDbgScrWinF(uint8_t window, float value, uint8_t width, uint8_t precision) {
  ScrollLine(
      window, Ascii(FormatC("%*.*f", (int)width, (int)precision, (double)value)),
      Ascii(FormatC("DbgScrF[%u]: %*.*f", (unsigned)window, (int)width, (int)precision, (double)value)));
}

void CDbgwMaster::OnSetDbgXYWin(uint8_t window, uint8_t x, uint8_t y, const char16_t *text) {
  XYLine(window, x, y, text,
         Ascii(FormatC("DbgXY[%u]: [%u:%u]", (unsigned)window, (unsigned)x, (unsigned)y)) + text);
}

void CDbgwMaster::OnSetDbgXYWinU(uint8_t window, uint8_t x, uint8_t y, uint32_t value, uint8_t width,
                                 uint8_t format) {
  std::u16string v = FormatUnsigned(value, width, format);
  XYLine(window, x, y, v,
         Ascii(FormatC("DbgXYU[%u]: [%u:%u] ", (unsigned)window, (unsigned)x, (unsigned)y)) + v);
}

void CDbgwMaster::OnSetDbgXYWinI(uint8_t window, uint8_t x, uint8_t y, int32_t value, uint8_t width) {
  XYLine(window, x, y, Ascii(FormatC("%*" PRId32, (int)width, value)),
         Ascii(FormatC("DbgXYI[%u]: [%u:%u] %*" PRId32, (unsigned)window, (unsigned)x, (unsigned)y,
                       (int)width, value)));
}

void CDbgwMaster::OnSetDbgXYWinF(uint8_t window, uint8_t x, uint8_t y, float value, uint8_t width,
                                 uint8_t precision) {
  XYLine(window, x, y, Ascii(FormatC("%*.*f", (int)width, (int)precision, (double)value)),
         Ascii(FormatC("DbgXYF[%u]: [%u:%u] %*.*f", (unsigned)window, (unsigned)x, (unsigned)y, (int)width,
                       (int)precision, (double)value)));
}

// The top three bits of format choose the notation, the low three the longest text kept, and bits
// 3 and 4 the digit grouping. The text is cut, then grouped, then padded, so the grouping spaces
// count towards width but not towards the cut. 1234567 with format 0x0E and width 12 becomes "1
// 234 567" with three spaces in front.
std::u16string CDbgwMaster::FormatUnsigned(uint32_t value, uint8_t width, uint8_t format) {
  std::u16string text;
  unsigned group = 0;
  unsigned bits34 = format & 0x18u;
  switch (format & 0xE0u) {
    case 0x00:
      text = Ascii(FormatC("%" PRId32, (int32_t)value));
      group = bits34 == 0x08 ? 3 : bits34 == 0x10 ? 6 : 0;
      break;
    case 0x20:
      text = Ascii(FormatC("%" PRIX32, value));
      group = bits34 == 0x08 ? 2 : bits34 == 0x10 ? 4 : 0;
      break;
    case 0x40:
      for (uint32_t v = value; v != 0; v >>= 1) {
        text.insert(text.begin(), (char16_t)(u'0' + (v & 1u)));
      }
      // The loop adds no digit for a value of 0.
      if (text.empty()) {
        text = u"0";
      }
      group = (format & 0x08u) ? 4 : 0;
      if (format & 0x10u) {
        // Bit 3 alone gives groups of 4, bit 4 alone 0 * 2 + 8 = 8, and both 4 * 2 + 8 = 16.
        group = group * 2 + 8;
      }
      break;
    case 0x60:
      text = value != 0 ? u"true" : u"false";
      break;
    case 0x80:
      text = std::u16string(1, (char16_t)(value & 0xFFu));
      break;
    default:
      text = Ascii(FormatC("%" PRId32, (int32_t)value));
      break;
  }
  // "true" and "false" are left whole whatever the low bits say; other texts keep their leftmost
  // characters.
  if ((format & 0xE0u) != 0x60) {
    static const size_t kKeep[8] = {1, 2, 4, 8, 16, 24, 32, 64};
    size_t keep = kKeep[format & 7u];
    if (text.size() > keep) {
      text.resize(keep);
    }
  }
  // Inserting from the right leaves the positions further left in place.
  if (group > 0) {
    // pos is signed because it can fall below zero, and stopping at 1 avoids a leading space:
    // "123456" in threes is split at 3 only.
    for (long pos = (long)text.size() - (long)group; pos >= 1; pos -= (long)group) {
      text.insert((size_t)pos, 1, u' ');
    }
  }
  if (text.size() < width) {
    text.insert(0, width - text.size(), u' ');
  }
  return text;
}

}  // namespace montrel
