// The TWI master against simulated controllers and scripted slaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hwaccess.h"
#include "hwmodel.h"
#include "hwsim.h"
#include "hwsubmdl.h"
#include "platform.h"
#include "sam4e.h"
#include "twim.h"

namespace {

// Runs the TWI master against simulated controllers and slaves, once for each of the two buses. A
// test adds slaves, queues transfers on the descriptor's channels and then calls HwSimService,
// which moves the bus and runs the interrupt handler until nothing changes. Results are checked
// from three sides: the status the callback received, the bytes the slave saw, and the order in
// which transfers began. Several callbacks queue new transfers from inside the handler, because
// the choice of the next channel has to cope with that. The last groups cover waits that must end
// on a busy or stuck bus.
struct Done {
  std::vector<uint8_t> statuses;
  uint32_t depthInCallback = 99;
};

// Appends instead of overwriting, so a callback that came twice shows as two entries and a missing
// one as an empty list.
void Record(uint8_t _status, void *_user) {
  Done *d = static_cast<Done *>(_user);
  d->statuses.push_back(_status);
  d->depthInCallback = ThreadDepth();
}

int gAsserts;
std::string gAssertExpr;
// Returns instead of stopping the program, so a test can also see what the code does after a
// failed assertion.
void CountAssert(const char *_expr, const char *, int) {
  gAsserts++;
  gAssertExpr = _expr;
}

// The parameter is the bus number, 0 or 1, and selects registers, pins and interrupt.
class Twi : public ::testing::TestWithParam<uint8_t> {
 protected:
  // Tests with several cases call this again for each case. It removes the slaves, so they must be
  // added after it.
  void SetUp() override {
    HwSimReset();
    gAsserts = 0;
    RegisterAssert(CountAssert);
    bus = GetParam();
    ASSERT_TRUE(TwiInitialize(&twi, bus));
  }
  void TearDown() override {
    UnregisterAssert();
    FastUnlockAll();
  }
  uint32_t Base() const { return bus == 0 ? TWI0 : TWI1; }
  // The slave belongs to the simulator, and the pointer is of no use after the next reset. At most
  // HWSIM_SLAVE_BYTES of data fit; the length is not checked.
  HwSimSlave *Slave(uint8_t _addr, const std::vector<uint8_t> &_data = {}) {
    HwSimSlave *s = HwSimAddSlave(bus, _addr);
    if (!_data.empty()) {
      memcpy(s->readData, _data.data(), _data.size());
    }
    s->readLen = _data.size();
    return s;
  }
  // Gives the addresses in the order the transfers began, at most 32 of them.
  std::vector<uint8_t> Log() {
    uint8_t b[32];
    size_t n = HwSimTwiLog(bus, b, sizeof b);
    return std::vector<uint8_t>(b, b + n);
  }
  TWIDESC twi;
  uint8_t bus = 0;
};

// The clock word follows from divider 2, high count 35 and low count 38: low is 38 * 4 + 4 = 156
// clocks or 1.30 us, high is 35 * 4 + 4 = 144, and 119.808 MHz / 300 gives 399.4 kHz.
TEST_P(Twi, InitialisationSetsTheBusUp) {
  const uint32_t twiId = bus == 0 ? ID_TWI0 : ID_TWI1;
  const uint32_t pio = bus == 0 ? PIOA : PIOB;
  const uint32_t pins = bus == 0 ? 0x18u : 0x30u;
  // The clock line is the higher of the two pins in the mask, bit 4 of 0x18 or bit 5 of 0x30.
  const uint32_t twck = bus == 0 ? (1u << 4) : (1u << 5);
  EXPECT_TRUE(twi.flRunning);
  EXPECT_EQ(twi.Number, bus);
  // 399.4 kHz with a 1.30 us low period at 119.808 MHz.
  EXPECT_EQ(HwSimPeek(Base() + TWI_CWGR), (2u << 16) | (35u << 8) | 38u);
  EXPECT_EQ(HwSimPeek(PMC_PCSR0) & (1u << twiId), 1u << twiId);
  EXPECT_EQ(HwRead32(pio + PIO_PSR) & pins, 0u) << "both pins belong to the controller";
  EXPECT_EQ(HwSimPeek(pio + PIO_ABCDSR0) & pins, 0u);
  EXPECT_EQ(HwSimPioRisingEdges(pio, twck), 10u) << "ten clock pulses free the bus";
  EXPECT_EQ(HwSimPioStops(pio), 10u) << "each followed by a STOP";
  EXPECT_TRUE(NvicIsEnabled(twiId));
  // Four priorities share a word: for an id of 18 the word is at offset 16 and the byte is shifted
  // by 16 bits.
  EXPECT_EQ(HwSimPeek(NVIC_IPR0 + (twiId & ~3u)) >> (8 * (twiId & 3u)) & 0xFFu, 0x70u);
  EXPECT_EQ(twi.TwiReady, TwiReady);
}

// Lengths 1 and 2 are the edge cases, since STOP has to be requested one byte before the end. The
// three address bytes go out first byte highest, giving 0x010203.
TEST_P(Twi, ReadsWithAnInternalAddress) {
  for (uint16_t n : {1, 2, 5}) {
    SCOPED_TRACE(n);
    SetUp();
    HwSimSlave *s = Slave(0x50, {0x11, 0x22, 0x33, 0x44, 0x55});
    const uint8_t addr[3] = {0x01, 0x02, 0x03};
    uint8_t rx[8] = {0};
    Done done;
    TwiTransact(&twi, 0, 0x50, addr, 3, rx, n, Record, &done);
    EXPECT_FALSE(TwiReady(&twi, 0));
    HwSimService();
    EXPECT_EQ(TwiStatus(&twi, 0), TWI_ST_OK);
    EXPECT_EQ(done.statuses, std::vector<uint8_t>{TWI_ST_OK});
    EXPECT_EQ(memcmp(rx, s->readData, n), 0);
    // The byte after the requested length must stay untouched.
    EXPECT_EQ(rx[n], 0);
    EXPECT_EQ(s->bytesRead, n) << "STOP after byte n-1 ends the read at n";
    EXPECT_EQ(s->iadr, 0x010203u);
    EXPECT_EQ(s->iadrLen, 3u);
    EXPECT_EQ(done.depthInCallback, 1u) << "the callback runs in the handler's context";
    EXPECT_EQ(ThreadDepth(), 0u);
    EXPECT_FALSE(twi.Busy);
    EXPECT_EQ(HwRead32(Base() + TWI_IMR), 0u);
  }
}

// With part B present, part A travels as the internal address: BE EF arrives as 0xBEEF and is not
// among the five data bytes. Both parts form one transfer with a single STOP.
TEST_P(Twi, WritesPartAThenPartB) {
  HwSimSlave *s = Slave(0x21);
  const uint8_t a[2] = {0xBE, 0xEF};
  const uint8_t b[5] = {1, 2, 3, 4, 5};
  Done done;
  TwiTransactEx(&twi, 1, 0x21, a, 2, b, 5, nullptr, 0, FALSE, Record, &done);
  HwSimService();
  EXPECT_EQ(done.statuses, std::vector<uint8_t>{TWI_ST_OK});
  EXPECT_EQ(s->writtenLen, 5u);
  EXPECT_EQ(memcmp(s->written, b, 5), 0);
  EXPECT_EQ(s->iadr, 0xBEEFu);
  EXPECT_EQ(s->completed, 1u);
}

// The controller sends part A as an internal address of at most three bytes, so these shapes
// cannot be expressed. The callback still has to come, or a caller waiting for it would hang.
TEST_P(Twi, RejectedShapesEndWithStatusSix) {
  Slave(0x30, {1, 2, 3});
  const uint8_t four[4] = {1, 2, 3, 4};
  const uint8_t data[2] = {7, 8};
  uint8_t rx[4];
  struct {
    const char *name;
    const uint8_t *a;
    uint16_t na;
    const uint8_t *b;
    uint16_t nb;
    uint16_t nrx;
  } const cases[] = {
      {"part A alone", data, 2, nullptr, 0, 0},
      {"part A of four bytes", four, 4, nullptr, 0, 2},
      {"part B with a read", nullptr, 0, data, 2, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    HwSimAddSlave(bus, 0x31);
    Done bad, good;
    TwiTransactEx(&twi, 0, 0x30, c.a, c.na, c.b, c.nb, rx, c.nrx, FALSE, Record, &bad);
    TwiTransactEx(&twi, 1, 0x31, nullptr, 0, data, 2, nullptr, 0, FALSE, Record, &good);
    HwSimService();
    EXPECT_EQ(bad.statuses, std::vector<uint8_t>{TWI_ST_INVALID});
    EXPECT_EQ(good.statuses, std::vector<uint8_t>{TWI_ST_OK}) << "the other channel is still served";
    EXPECT_EQ(Log(), std::vector<uint8_t>{0x31}) << "no bus activity for the rejected one";
  }
}

// With all three lengths zero, the channel stays ready and the controller idle.
TEST_P(Twi, NothingToDoQueuesNothing) {
  TwiTransactEx(&twi, 0, 0x30, nullptr, 0, nullptr, 0, nullptr, 0, FALSE, nullptr, nullptr);
  EXPECT_TRUE(TwiReady(&twi, 0));
  EXPECT_FALSE(twi.Busy);
}

// Channels run from 0 to 2. The registered handler returns, so the call itself must also leave
// without queueing anything.
TEST_P(Twi, ChannelAboveTwoIsAnAssertion) {
  TwiTransact(&twi, 3, 0x30, nullptr, 0, nullptr, 1, nullptr, nullptr);
  EXPECT_EQ(gAsserts, 1);
  EXPECT_EQ(gAssertExpr, "_channel < TWI_MAX_CHANNELS");
  EXPECT_FALSE(twi.Busy);
}

// After a transfer the search goes on from the current channel and wraps after 2, so channel 1 is
// followed by 2 and then 0.
TEST_P(Twi, QueuedChannelsRunRoundRobinFromTheCurrentOne) {
  for (uint8_t b : {0x41, 0x42, 0x43}) {
    Slave(b, {0});
  }
  uint8_t rx[3];
  // Channel 1 becomes the current one; 2 and 0 queue behind it.
  TwiTransact(&twi, 1, 0x42, nullptr, 0, &rx[1], 1, nullptr, nullptr);
  TwiTransact(&twi, 2, 0x43, nullptr, 0, &rx[2], 1, nullptr, nullptr);
  TwiTransact(&twi, 0, 0x41, nullptr, 0, &rx[0], 1, nullptr, nullptr);
  HwSimService();
  EXPECT_EQ(Log(), (std::vector<uint8_t>{0x42, 0x43, 0x41}));
  for (uint8_t ch = 0; ch < 3; ch++) {
    EXPECT_TRUE(TwiReady(&twi, ch));
  }
}

struct Requeue {
  TWIDESC *twi;
  uint8_t rx;
  int left;
};

// Runs as the completion callback and queues the next read on channel 0 until left is used up.
// Starting from 1, the first call queues a read and the second stops, which ends the chain.
void QueueAgain(uint8_t, void *_user) {
  Requeue *r = static_cast<Requeue *>(_user);
  if (r->left-- > 0) {
    TwiTransact(r->twi, 0, 0x52, nullptr, 0, &r->rx, 1, QueueAgain, r);
  }
}

// Channel 1 is already waiting when the callback queues on channel 0 again. The search looks at
// the current channel first, so 0x52 is read before 0x53.
TEST_P(Twi, CallbackQueueingOnItsOwnChannelGoesFirst) {
  Slave(0x51, {1});
  Slave(0x52, {2});
  Slave(0x53, {3});
  Requeue r{&twi, 0, 1};
  uint8_t rx0, rx1;
  TwiTransact(&twi, 0, 0x51, nullptr, 0, &rx0, 1, QueueAgain, &r);
  TwiTransact(&twi, 1, 0x53, nullptr, 0, &rx1, 1, nullptr, nullptr);
  HwSimService();
  EXPECT_EQ(Log(), (std::vector<uint8_t>{0x51, 0x52, 0x53}));
  EXPECT_EQ(r.rx, 2);
}

struct Correct {
  TWIDESC *twi;
  uint8_t channel;
  uint8_t rx;
  std::vector<uint8_t> statuses;
};

// Queues a valid read in place of the rejected transfer, once.
void QueueCorrected(uint8_t _status, void *_user) {
  Correct *c = static_cast<Correct *>(_user);
  c->statuses.push_back(_status);
  if (_status == TWI_ST_INVALID) {
    // The same callback is passed on, so the final status is recorded too; since that one is not a
    // rejection, the chain ends.
    TwiTransact(c->twi, c->channel, 0x54, nullptr, 0, &c->rx, 1, QueueCorrected, c);
  }
}

// The rejection callback runs while the next channel is being chosen, with no transfer under way
// that would raise an interrupt later. What it queues must therefore be found by the same search,
// even on channel 1 when the search has already moved on to 2.
TEST_P(Twi, TransferQueuedFromARejectionCallbackRuns) {
  constexpr int kNone = -1;
  struct {
    const char *name;
    int before;        // channel of a valid read queued first, so the search begins there
    uint8_t rejected;  // channel of the bad shape
    uint8_t corrected; // channel the callback queues on
  } const cases[] = {
      {"alone, on its own channel", kNone, 0, 0},
      {"behind another, on its own channel", 1, 2, 2},
      {"behind another, on the channel served before it", 1, 2, 1},
  };
  const uint8_t four[4] = {1, 2, 3, 4};
  uint8_t rx[2], rxBefore;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Slave(0x54, {0x5A});
    Slave(0x55, {0x00});
    std::vector<uint8_t> log;
    if (c.before != kNone) {
      TwiTransact(&twi, static_cast<uint8_t>(c.before), 0x55, nullptr, 0, &rxBefore, 1, nullptr, nullptr);
      log.push_back(0x55);
    }
    // The rejected transfer has the same address 0x54, so a second entry in the log would mean
    // that it reached the bus.
    log.push_back(0x54);
    Correct corr{&twi, c.corrected, 0, {}};
    TwiTransact(&twi, c.rejected, 0x54, four, 4, rx, 2, QueueCorrected, &corr);
    HwSimService();
    EXPECT_EQ(corr.statuses, (std::vector<uint8_t>{TWI_ST_INVALID, TWI_ST_OK}));
    EXPECT_EQ(corr.rx, 0x5A);
    EXPECT_TRUE(TwiReady(&twi, c.corrected));
    EXPECT_EQ(Log(), log);
    EXPECT_FALSE(twi.Busy) << "idle once the corrected transfer is done";
  }
}

// When a difference is noticed, the next byte is already on its way: a difference at index 0
// clocks 2 bytes and one at index 4 clocks 6. At index 9 there is no further byte, so the count
// stays 10.
TEST_P(Twi, CompareReads) {
  const std::vector<uint8_t> slaveData = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  struct {
    const char *name;
    size_t differAt;  // slaveData.size(): no difference
    uint8_t status;
    unsigned clocked;
  } const cases[] = {
      {"equal", 10, TWI_ST_OK, 10},
      {"differs at the first byte", 0, TWI_ST_CMPFAIL, 2},
      {"differs at the fifth byte", 4, TWI_ST_CMPFAIL, 6},
      {"differs at the last byte", 9, TWI_ST_CMPFAIL, 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    HwSimSlave *s = Slave(0x60, slaveData);
    std::vector<uint8_t> expect = slaveData;
    if (c.differAt < expect.size()) {
      expect[c.differAt] ^= 0xFF;
    }
    // Keeps the buffer as it was before the call; a normal read would have overwritten the altered
    // byte.
    std::vector<uint8_t> copy = expect;
    Done done;
    TwiTransactEx(&twi, 2, 0x60, nullptr, 0, nullptr, 0, expect.data(), 10, TRUE, Record, &done);
    HwSimService();
    EXPECT_EQ(done.statuses, std::vector<uint8_t>{c.status});
    EXPECT_EQ(s->bytesRead, c.clocked);
    EXPECT_EQ(expect, copy) << "a compare read stores nothing";
  }
}

// A missing slave and a refused data byte give the same status. In each case the error must end
// that channel's transfer and let the next one start.
TEST_P(Twi, SlaveRefusals) {
  struct {
    const char *name;
    bool present;
    int nackAt;
    bool read;
  } const cases[] = {
      {"no slave, read", false, -1, true},
      {"no slave, write", false, -1, false},
      {"refused data byte", true, 2, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.present) {
      Slave(0x70)->nackAt = c.nackAt;
    }
    HwSimAddSlave(bus, 0x71);
    const uint8_t data[4] = {1, 2, 3, 4};
    uint8_t rx[4];
    Done done, next;
    if (c.read) {
      TwiTransact(&twi, 0, 0x70, nullptr, 0, rx, 4, Record, &done);
    } else {
      TwiTransactEx(&twi, 0, 0x70, nullptr, 0, data, 4, nullptr, 0, FALSE, Record, &done);
    }
    TwiTransactEx(&twi, 1, 0x71, nullptr, 0, data, 1, nullptr, 0, FALSE, Record, &next);
    HwSimService();
    EXPECT_EQ(done.statuses, std::vector<uint8_t>{TWI_ST_NACK});
    // The remaining counts are cleared, so nothing of the refused transfer stays pending.
    EXPECT_EQ(twi.Channels[0].TxSizeB, 0u);
    EXPECT_EQ(twi.Channels[0].RxSize, 0u);
    EXPECT_EQ(next.statuses, std::vector<uint8_t>{TWI_ST_OK});
  }
}

// With 1000 steps per counter read, the elapsed time is the number of reads times 1000. Ten
// milliseconds are 599040 steps, so about 600 reads are expected, and the upper bound leaves one
// millisecond of slack.
TEST_P(Twi, ResetOfABusyControllerWaitsAtMostTenMilliseconds) {
  Slave(0x50, {1, 2});
  uint8_t rx[2];
  // Needed because the simulated counter moves only while its clock runs.
  TimeTicksHWInitialize(1);
  TwiTransact(&twi, 0, 0x50, nullptr, 0, rx, 2, nullptr, nullptr);
  ASSERT_TRUE(twi.Busy);  // never serviced: stays busy
  unsigned swrsts = HwSimTwiSwrsts(bus);
  const uint32_t step = 1000;
  HwSimSetTc(0, step);
  uint32_t reads = HwSimTcReads();
  TwiReset(&twi);
  uint64_t waited = (uint64_t)(HwSimTcReads() - reads) * step;
  EXPECT_GE(waited, 10u * HW_HRC_STEPS_PER_MS);
  EXPECT_LE(waited, 11u * HW_HRC_STEPS_PER_MS);
  EXPECT_EQ(HwSimTwiSwrsts(bus), swrsts + 1) << "re-initialised anyway";
  EXPECT_FALSE(twi.Busy);
  EXPECT_EQ(FastLockLevel(), 0);
  EXPECT_EQ(HwSimGetPrimask(), 0u);
}

// A reset drops the transfer on the bus but not the request, and it does not start the queue
// again. The next call starts its own channel 1, and the search then wraps round to the waiting
// channel 0.
TEST_P(Twi, QueuedChannelsOutliveAResetAndStartWithTheNextTransfer) {
  Slave(0x50, {1});
  Slave(0x51, {2});
  uint8_t rx0 = 0, rx1 = 0;
  TwiTransact(&twi, 0, 0x50, nullptr, 0, &rx0, 1, nullptr, nullptr);
  TwiReset(&twi);  // before the controller took it up
  EXPECT_EQ(TwiStatus(&twi, 0), TWI_ST_QUEUED);
  EXPECT_FALSE(twi.Busy);
  EXPECT_TRUE(Log().empty());
  TwiTransact(&twi, 1, 0x51, nullptr, 0, &rx1, 1, nullptr, nullptr);
  HwSimService();
  EXPECT_EQ(Log(), (std::vector<uint8_t>{0x51, 0x50}));
  EXPECT_EQ(rx0, 1);
  EXPECT_EQ(rx1, 2);
}

// The wait applies to a busy controller; the few reads allowed here are far below the roughly 600
// of a full timeout.
TEST_P(Twi, ResetOfAnIdleControllerDoesNotWait) {
  TimeTicksHWInitialize(1);
  HwSimSetTc(0, 1000);
  uint32_t reads = HwSimTcReads();
  TwiReset(&twi);
  EXPECT_LE(HwSimTcReads() - reads, 10u);
  EXPECT_FALSE(twi.Busy);
}

TEST_P(Twi, WaitsEndAlsoWithoutTheTimeBase) {
  // TC8 stopped: only the loop bound ends the waits.
  HwSimTwiStuck(bus, true);
  TwiTransact(&twi, 0, 0x50, nullptr, 0, nullptr, 0, nullptr, nullptr);
  // Set by hand: the call above has nothing to transfer, so the controller would be idle and the
  // reset would skip the wait.
  twi.Busy = TRUE;
  TwiReset(&twi);
  EXPECT_FALSE(twi.Busy);
  TwiFinalize(&twi);
  EXPECT_FALSE(twi.flRunning);
}

// The time base runs, so the wait ends by time. A separate descriptor is used, and the failed
// start must leave it marked as not running.
TEST_P(Twi, StuckBusFailsInitialisation) {
  const uint32_t twiId = bus == 0 ? ID_TWI0 : ID_TWI1;
  HwSimReset();
  TimeTicksHWInitialize(1);
  HwSimSetTc(0, 100);
  HwSimTwiStuck(bus, true);
  TWIDESC other;
  EXPECT_FALSE(TwiInitialize(&other, bus));
  EXPECT_EQ(HwSimPeek(PMC_PCSR0) & (1u << twiId), 0u) << "the clock is turned off again";
  EXPECT_FALSE(other.flRunning);
}

// Stops both sources of activity, the peripheral clock and the interrupt.
TEST_P(Twi, FinalizeStopsTheController) {
  const uint32_t twiId = bus == 0 ? ID_TWI0 : ID_TWI1;
  TwiFinalize(&twi);
  EXPECT_FALSE(twi.flRunning);
  EXPECT_EQ(HwSimPeek(PMC_PCSR0) & (1u << twiId), 0u);
  EXPECT_FALSE(NvicIsEnabled(twiId));
}

INSTANTIATE_TEST_SUITE_P(Controllers, Twi, ::testing::Values(0, 1));

// The descriptor is uninitialised memory, so even a refused start has to write flRunning. The
// calls after it must then return without queueing or waiting.
TEST(TwiNumber, OnlyTwoControllers) {
  HwSimReset();
  TWIDESC twi;
  EXPECT_FALSE(TwiInitialize(&twi, 2));
  EXPECT_FALSE(twi.flRunning);
  TwiTransact(&twi, 0, 0x50, nullptr, 0, nullptr, 1, nullptr, nullptr);
  EXPECT_TRUE(TwiReady(&twi, 0));
  TwiReset(&twi);
  TwiFinalize(&twi);
}

}  // namespace
