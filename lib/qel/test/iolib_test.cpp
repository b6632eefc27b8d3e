// I/O image: device registration, device callbacks, application access,
// input filters and test mode.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "iolib.h"
#include "platform.h"
#include "timetick.h"

namespace {

// Expression texts of the failed library asserts, in order. SetUp clears them, so a test can
// compare both their number and their wording.
std::vector<std::string> gAsserts;

// Returns instead of aborting, so the library call goes on and the test also sees what it does
// after a failed check.
void RecordAssert(const char_t *_expr, const char_t *, int, const char_t *, ...) {
  gAsserts.push_back(_expr);
}

// A device whose inputs come from plain fields and whose outputs land in
// plain fields, recording what the library asks of it.
struct FakeDevice {
  IODEVICE dev;  // first member: the library hands this pointer back
  uint8_t rawDInp[4] = {};
  // Four words only, so a device that is ticked must not have more than four analog inputs.
  aiodata_t rawAInp[4] = {};
  uint8_t seenDOutp[4] = {};
  aiodata_t seenAOutp[4] = {};
  int reads = 0;
  int writes = 0;
  // Kind and device-relative address of each update callback, in call order, such as DO0 or AI1.
  std::vector<std::string> updates;
  bool ready = true;

  FakeDevice(uint8_t dInp, uint8_t dOutp, uint8_t aInp, uint8_t aOutp) {
    // Clears the list link and the callbacks not assigned below, so Enable and Disable stay null
    // rather than holding stack leftovers.
    std::memset(&dev, 0, sizeof dev);
    // The base stays 0 until IORegisterDevice fills it in. Digital sizes count bits, analog sizes
    // count words.
    dev.Device.DInp = {0, dInp, &UpdateDInp};
    dev.Device.DOutp = {0, dOutp, &UpdateDOutp};
    dev.Device.AInp = {0, aInp, &UpdateAInp};
    dev.Device.AOutp = {0, aOutp, &UpdateAOutp};
    dev.Device.ReadTick = &Read;
    dev.Device.WriteTick = &Write;
    dev.Device.Ready = &Ready;
  }
  // The cast holds only while dev is the first member. It also drops the const, so that Ready can
  // use the same helper.
  static FakeDevice *Of(const IODEVICE *_dev) { return (FakeDevice *)(void *)_dev; }

  static void Read(IODEVICE *_dev) {
    FakeDevice *f = Of(_dev);
    f->reads++;
    // The byte count is rounded up, so nine inputs give two bytes. IOSetDInpValue takes an image
    // byte, hence the added Base, while IOSetAInpValue below adds the device's base itself.
    for (unsigned p = 0; p < IO_DIG_BYTES(_dev->Device.DInp.Size); p++) {
      IOSetDInpValue(_dev, (ioaddr_t)(_dev->Device.DInp.Base + p), f->rawDInp[p]);
    }
    for (unsigned i = 0; i < _dev->Device.AInp.Size; i++) {
      IOSetAInpValue(_dev, (ioaddr_t)i, f->rawAInp[i]);
    }
  }
  static void Write(IODEVICE *_dev) {
    FakeDevice *f = Of(_dev);
    f->writes++;
    // Copies the image as it stands during the call. This is how the test-mode tests see a forced
    // value that is gone from the image once the tick has ended.
    for (unsigned p = 0; p < IO_DIG_BYTES(_dev->Device.DOutp.Size); p++) {
      f->seenDOutp[p] = gIO.DOutpVal[_dev->Device.DOutp.Base + p];
    }
    for (unsigned i = 0; i < _dev->Device.AOutp.Size; i++) {
      f->seenAOutp[i] = gIO.AOutpVal[_dev->Device.AOutp.Base + i];
    }
  }
  static bool_t Ready(const IODEVICE *_dev) { return Of(_dev)->ready; }
  static bool_t Log(IODEVICE *_dev, const char *_kind, ioaddr_t _addr) {
    Of(_dev)->updates.push_back(std::string(_kind) + std::to_string(_addr));
    return TRUE;
  }
  // Input updates really refresh the value, as a driver's would.
  static bool_t UpdateDInp(IODEVICE *_dev, ioaddr_t _addr) {
    // The callback gets an address relative to the device, here a byte number, and has to add Base
    // to reach the image.
    IOSetDInpValue(_dev, (ioaddr_t)(_dev->Device.DInp.Base + _addr), Of(_dev)->rawDInp[_addr]);
    return Log(_dev, "DI", _addr);
  }
  static bool_t UpdateDOutp(IODEVICE *_dev, ioaddr_t _addr) { return Log(_dev, "DO", _addr); }
  static bool_t UpdateAInp(IODEVICE *_dev, ioaddr_t _addr) {
    IOSetAInpValue(_dev, _addr, Of(_dev)->rawAInp[_addr]);
    return Log(_dev, "AI", _addr);
  }
  static bool_t UpdateAOutp(IODEVICE *_dev, ioaddr_t _addr) { return Log(_dev, "AO", _addr); }
};

// The image: 16 digital inputs and outputs, 8 analog of each, with one
// canary element behind each array that must never be written.
class IoLibTest : public ::testing::Test {
 protected:
  static constexpr uint8_t kDig = 16, kAnl = 8;
  // Sixteen digital signals fill two bytes, so index 2 is the canary; in the analog arrays it is
  // index kAnl.
  uint8_t dInpVal[3] = {}, dInpX[3] = {}, dOutpVal[3] = {}, dOutpX[3] = {};
  aiodata_t aInpVal[kAnl + 1] = {}, aOutpVal[kAnl + 1] = {};
  DFILTER_CTX *dFilters[kDig] = {};
  AFILTER_CTX *aFilters[kAnl] = {};

  void SetUp() override {
    gAsserts.clear();
    RegisterAssert(&RecordAssert);
    gTimeTickCtx.TimerCnt = 0;
    // Makes each TimeTick worth 10 ms, which the filter tests count in: a delay of 50 ms is five
    // fast tasks.
    gTimeTickCtx.AddTimerCnt = 10;
  }
  void TearDown() override {
    UnregisterAssert();
    gTimeTickCtx.AddTimerCnt = 0;
    // Checked after each test, so a write past the end of an array fails the very test that caused
    // it.
    EXPECT_EQ(dInpVal[2], 0);
    EXPECT_EQ(dOutpVal[2], 0);
    EXPECT_EQ(aInpVal[kAnl], 0);
    EXPECT_EQ(aOutpVal[kAnl], 0);
  }
  void Init(bool digitalFilters = false, bool analogFilters = false, uint8_t dInpMax = kDig) {
    // Each call starts over with an empty device list. Tests that call Init repeatedly rely on
    // this, since their earlier devices may already be gone from the stack. A null filter table
    // means that no filters can be installed.
    IOInitialize(dInpVal, dInpX, digitalFilters ? dFilters : nullptr, dOutpVal, dOutpX, aInpVal,
                 analogFilters ? aFilters : nullptr, aOutpVal, dInpMax, kDig, kAnl, kAnl);
  }
  // One 10 ms tick of the library clock, then one fast task.
  static void FastTask() {
    // The clock moves before the inputs are read, so the filters already see this task's 10 ms.
    // Outputs follow the inputs.
    FastLock();
    TimeTick();
    FastUnlock(1);
    IOReadTick();
    IOWriteTick();
  }
};

// ---- Registration ----

TEST_F(IoLibTest, RegisterStoresByteBaseAndCounts) {
  // The class's array has room for 16 inputs only; 32 inputs need four bytes.
  uint8_t wide[4];
  IOInitialize(wide, nullptr, nullptr, dOutpVal, dOutpX, aInpVal, nullptr, aOutpVal, 32, kDig, kAnl, kAnl);
  FakeDevice d(9, 10, 2, 1);
  // Digital bases are given as bit numbers and stored as byte numbers, 16 / 8 = 2, while the
  // analog base 3 is stored as it is. The nine inputs then take bytes 2 and 3, the last ones of
  // the array.
  ASSERT_TRUE(IORegisterDevice(&d.dev, 16, 0, 3, 0));
  EXPECT_EQ(d.dev.Device.DInp.Base, 2);
  EXPECT_EQ(d.dev.Device.AInp.Base, 3);
  EXPECT_EQ(gIO.DInpCount, 9);
  EXPECT_EQ(gIO.DOutpCount, 10);
  EXPECT_EQ(gIO.AInpCount, 2);
  EXPECT_EQ(gIO.AOutpCount, 1);
  EXPECT_FALSE(IORegisterDevice(&d.dev, 0, 0, 0, 0)) << "the same device twice would loop the list";
  EXPECT_FALSE(IORegisterDevice(nullptr, 0, 0, 0, 0));
}

// The first device is registered at base 0 and the second at secondBase; accepted tells whether
// the second one may join it.
struct CollisionCase {
  const char *name;
  uint8_t firstSize;  // of the kind under test, at base 0
  uint8_t secondSize;
  ioaddr_t secondBase;  // bit number for digital kinds
  bool digital;
  bool accepted;
};

TEST_F(IoLibTest, RegisterRejectsAnySharedAddress) {
  // In the last two cases the first device is empty, so only the array end can refuse the second:
  // analog words 6 to 9 pass the limit of 8, and nine bits from bit 8 need bytes 1 and 2 where
  // only 0 and 1 exist.
  const CollisionCase cases[] = {
      {"analog inside", 8, 2, 2, false, false},
      {"analog equal", 8, 8, 0, false, false},
      {"analog overlapping the end", 4, 4, 2, false, false},
      {"analog covering", 2, 8, 0, false, false},
      {"analog adjacent", 4, 4, 4, false, true},
      {"analog empty inside", 8, 0, 2, false, true},
      {"digital in the same byte", 4, 4, 4, true, false},
      {"digital nine bits own two bytes", 9, 7, 8, true, false},
      {"digital next byte", 7, 8, 8, true, true},
      {"beyond the arrays", 0, 4, 6, false, false},
      {"digital beyond the arrays", 0, 9, 8, true, false},
  };
  for (const CollisionCase &c : cases) {
    SCOPED_TRACE(c.name);
    Init();
    // Built with all sizes 0, then given a size for the tested kind alone, so no other kind can
    // cause the refusal.
    FakeDevice first(0, 0, 0, 0), second(0, 0, 0, 0);
    if (c.digital) {
      first.dev.Device.DInp.Size = c.firstSize;
      second.dev.Device.DInp.Size = c.secondSize;
    } else {
      first.dev.Device.AInp.Size = c.firstSize;
      second.dev.Device.AInp.Size = c.secondSize;
    }
    ASSERT_TRUE(IORegisterDevice(&first.dev, 0, 0, 0, 0));
    bool ok = c.digital ? IORegisterDevice(&second.dev, c.secondBase, 0, 0, 0)
                        : IORegisterDevice(&second.dev, 0, 0, c.secondBase, 0);
    EXPECT_EQ(ok, c.accepted);
    // New devices go in at the head of the list, so it starts with the second device if that was
    // accepted and still with the first if not. The counts below must not grow on a refusal
    // either.
    EXPECT_EQ(gIO.DeviceList.next, ok ? &second.dev.List : &first.dev.List);
    EXPECT_EQ(gIO.AInpCount + gIO.DInpCount, c.firstSize + (ok ? c.secondSize : 0));
  }
}

TEST_F(IoLibTest, UnregisterEnableReady) {
  Init();
  FakeDevice a(0, 0, 0, 0), b(0, 0, 0, 0);
  EXPECT_TRUE(IOReady()) << "no devices";
  EXPECT_FALSE(IOUnregisterDevice(&a.dev));
  ASSERT_TRUE(IORegisterDevice(&a.dev, 0, 0, 0, 0));
  // Empty devices occupy no addresses, so both may sit at base 0.
  ASSERT_TRUE(IORegisterDevice(&b.dev, 0, 0, 0, 0));
  b.dev.Device.Ready = nullptr;  // a device without Ready counts as ready
  EXPECT_TRUE(IOReady());
  a.ready = false;
  EXPECT_FALSE(IOReady());
  IOEnable();  // devices without Enable/Disable are skipped
  IODisable();
  EXPECT_TRUE(IOUnregisterDevice(&a.dev));
  // Only b is left, and it has no Ready callback, so the unready a no longer holds the result
  // down.
  EXPECT_TRUE(IOReady());
  EXPECT_FALSE(IOUnregisterDevice(&a.dev));
  IOReadTick();
  EXPECT_EQ(a.reads, 0);
  EXPECT_EQ(b.reads, 1);
}

// ---- Device callbacks and access ----

TEST_F(IoLibTest, DigitalInputByteStopsAtTheLastInput) {
  // The filter table has no filter in it, but its presence alone makes the library stop at the
  // last existing input.
  Init(true, false, 10);
  IOSetDInpValue(nullptr, 1, 0xFF);
  EXPECT_EQ(dInpVal[0], 0x00);
  EXPECT_EQ(dInpVal[1], 0x03) << "only inputs 8 and 9 exist";
  Init(false, false, 10);
  IOSetDInpValue(nullptr, 1, 0xA5);
  EXPECT_EQ(dInpVal[1], 0xA5) << "without filters the byte is written whole";
  EXPECT_TRUE(gAsserts.empty());
  // Ten inputs round up to two bytes, so byte 2 lies wholly outside. It must be reported, and
  // TearDown checks that it was not written.
  IOSetDInpValue(nullptr, 2, 0xFF);
  EXPECT_EQ(gAsserts.size(), 1u);
}

TEST_F(IoLibTest, AnalogInputIsRelativeToTheDeviceBase) {
  Init();
  FakeDevice d(0, 0, 3, 0);
  ASSERT_TRUE(IORegisterDevice(&d.dev, 0, 0, 3, 0));
  // Word 2 of a device at base 3 is word 5 of the image.
  IOSetAInpValue(&d.dev, 2, 1234);
  EXPECT_EQ(aInpVal[5], 1234);
  IOSetAInpValue(&d.dev, 5, 1);  // word 8: beyond the arrays
  EXPECT_EQ(gAsserts.size(), 1u);
}

TEST_F(IoLibTest, UpdateGoesToTheOwningDeviceWithRelativeAddress) {
  Init();
  FakeDevice d(9, 4, 2, 2);
  // The device holds input bytes 0 and 1, output byte 1 (bit 8 / 8), analog inputs 4 and 5 and
  // analog outputs 6 and 7.
  ASSERT_TRUE(IORegisterDevice(&d.dev, 0, 8, 4, 6));
  EXPECT_FALSE(hSetDOutp(2, TRUE)) << "no device holds byte 0";
  EXPECT_EQ(dOutpVal[0], 0x04) << "the bit is set all the same";
  EXPECT_TRUE(hSetDOutp(9, TRUE));
  EXPECT_EQ(dOutpVal[1], 0x02);
  // No read tick follows: hGetDInp has the device refresh byte 1 first, which brings the raw 1
  // into the image and logs DI1.
  d.rawDInp[1] = 0x01;
  EXPECT_TRUE(hGetDInp(8)) << "byte 1 is the second byte of the device's nine inputs";
  EXPECT_FALSE(IOCallUpdate(IO_RANGE_DINP, 2)) << "nine inputs own two bytes, not nine";
  EXPECT_TRUE(hSetAOutp(7, 42));
  EXPECT_EQ(aOutpVal[7], 42);
  (void)hGetAInp(5);
  // Addresses are relative to the device: output bit 9 is in image byte 1, less base 1 gives DO0;
  // analog output 7 less 6 gives AO1; analog input 5 less 4 gives AI1. The two refused calls leave
  // no entry.
  const std::vector<std::string> want = {"DO0", "DI1", "AO1", "AI1"};
  EXPECT_EQ(d.updates, want);
}

TEST_F(IoLibTest, OutOfRangeReadsGiveZeroAndWritesAreIgnored) {
  Init();
  dInpVal[2] = 0;
  EXPECT_FALSE(hGetDInp(kDig));
  EXPECT_EQ(hGetAInp(kAnl), 0);
  EXPECT_TRUE(gAsserts.empty()) << "reads are not reported";
  EXPECT_FALSE(hSetDOutp(kDig, TRUE));
  EXPECT_FALSE(hSetAOutp(kAnl, 7));
  // Bit 19 would fall into canary byte 2, as output 16 and analog output 8 above would hit their
  // canaries, so TearDown confirms that nothing was written. Each of the three writes leaves one
  // assert.
  sSetDInp(kDig + 3, TRUE);
  EXPECT_EQ(gAsserts.size(), 3u);
}

TEST_F(IoLibTest, MissingValueArrayMeansNoRoom) {
  // The input counts stay at 16 and 8 although the arrays are null, so it is the missing array and
  // not the count that must refuse the device.
  IOInitialize(nullptr, nullptr, nullptr, dOutpVal, dOutpX, nullptr, nullptr, aOutpVal, kDig, kDig, kAnl,
               kAnl);
  FakeDevice d(8, 0, 0, 0);
  EXPECT_FALSE(IORegisterDevice(&d.dev, 0, 0, 0, 0));
  EXPECT_FALSE(hGetDInp(0));
  EXPECT_EQ(hGetAInp(0), 0);
}

// ---- Filters ----

TEST_F(IoLibTest, DebounceHasSeparateUpAndDownDelays) {
  Init(true);
  FakeDevice d(8, 0, 0, 0);
  ASSERT_TRUE(IORegisterDevice(&d.dev, 0, 0, 0, 0));
  DFILTER_CTX flt;
  DFilterInitialize(&flt);
  // The fall delay comes first, 200 ms, then the rise delay, 50 ms.
  IOSetDInpFilter(&flt, 3, 200, 50);
  // Puts a 1 straight into the image, so the test can see the filter tick replace it with the
  // filter's own cleared output.
  dInpVal[0] = 0x08;
  IOAiDiFilterTick();
  EXPECT_FALSE(sGetDInp(3)) << "before any raw value the cleared output is shown";

  // Runs n fast tasks with the raw input at _raw; returns the first task
  // (1-based) at which the image shows _until, or 0.
  auto run = [&](int n, bool raw, bool until) {
    d.rawDInp[0] = raw ? 0x08 : 0x00;
    for (int i = 1; i <= n; i++) {
      FastTask();
      if (sGetDInp(3) == until) {
        return i;
      }
    }
    return 0;
  };
  EXPECT_EQ(run(1, false, false), 1) << "the first raw value is taken over at once";
  EXPECT_EQ(run(3, true, true), 0) << "30 ms of a raw 1 is a glitch";
  // The abandoned rise must not come through late, and the next one has to be timed from zero
  // again.
  EXPECT_EQ(run(5, false, true), 0);
  EXPECT_EQ(run(10, true, true), 5) << "the rise is taken after 50 ms";
  EXPECT_EQ(run(15, false, false), 0) << "150 ms of a raw 0 is too short";
  // A single raw 1 while the image still shows 1 cancels the pending fall. If the 150 ms already
  // spent still counted, the next fall would come well before its 20 tasks.
  EXPECT_EQ(run(1, true, false), 0);
  EXPECT_EQ(run(30, false, false), 20) << "the fall needs 200 ms";
}

TEST_F(IoLibTest, ExponentialFilterWorkedValues) {
  Init(false, true);
  FakeDevice d(0, 0, 1, 0);
  ASSERT_TRUE(IORegisterDevice(&d.dev, 0, 0, 0, 0));
  AFILTER_EXP flt;
  // The factor is in 65536ths and weights the raw value, so 32768 moves the result halfway to it:
  // 0, 500, 750, 875 for a raw 1000. Timeout 0 gives a step in each task.
  IOSetExpAInpFilter(&flt, 0, 32768, 0);
  FastTask();  // first raw value 0
  EXPECT_EQ(aInpVal[0], 0);
  d.rawAInp[0] = 1000;
  std::vector<aiodata_t> got;
  for (int i = 0; i < 3; i++) {
    FastTask();
    got.push_back(aInpVal[0]);
  }
  EXPECT_EQ(got, (std::vector<aiodata_t>{500, 750, 875}));

  // With K near 1 and the largest values nothing overflows 32 bits.
  IOSetExpAInpFilter(&flt, 0, 65535, 30);
  // Installing the filter again makes it start afresh: the first raw value is taken over whole and
  // without waiting, although the image held 875.
  d.rawAInp[0] = 65535;
  FastTask();
  EXPECT_EQ(aInpVal[0], 65535);
  d.rawAInp[0] = 0;
  FastTask();
  FastTask();
  EXPECT_EQ(aInpVal[0], 65535) << "the step waits for its 30 ms timeout";
  FastTask();
  // The third task reaches 30 ms and takes the step. It leaves 1/65536 of the old 65535, which is
  // below 1 and is cut to 0.
  EXPECT_EQ(aInpVal[0], 0);
}

TEST_F(IoLibTest, FloatingAverageWorkedValues) {
  Init(false, true);
  FakeDevice d(0, 0, 2, 0);
  ASSERT_TRUE(IORegisterDevice(&d.dev, 0, 0, 0, 0));
  AFILTER_FLOATAVG flt;
  aiodata_t samples[4];
  IOSetFloatingAInpFilter(&flt, 1, samples, 4, 0);
  d.rawAInp[1] = 100;
  IOReadTick();  // the first value fills every sample, and the first step takes it once more
  EXPECT_EQ(aInpVal[1], 100);
  d.rawAInp[1] = 200;
  std::vector<aiodata_t> got;
  for (int i = 0; i < 5; i++) {
    FastTask();
    got.push_back(aInpVal[1]);
  }
  // Each task replaces one 100 in the window of four: (3 * 100 + 200) / 4 = 125, then 150 and 175.
  // From the fourth task on the window holds nothing but 200.
  EXPECT_EQ(got, (std::vector<aiodata_t>{125, 150, 175, 200, 200}));
}

TEST_F(IoLibTest, FloatingAverageWithoutSamplesInstallsNothing) {
  Init(false, true);
  FakeDevice d(0, 0, 1, 0);
  ASSERT_TRUE(IORegisterDevice(&d.dev, 0, 0, 0, 0));
  AFILTER_FLOATAVG flt;
  // The array itself is valid, so only the size of 0 can fail the check.
  aiodata_t samples[1];
  IOSetFloatingAInpFilter(&flt, 0, samples, 0, 0);
  EXPECT_EQ(gAsserts, (std::vector<std::string>{"_size != 0 && _data != 0"}));
  EXPECT_EQ(aFilters[0], nullptr);
  d.rawAInp[0] = 77;
  FastTask();
  EXPECT_EQ(aInpVal[0], 77) << "the raw value goes straight into the image";
}

TEST_F(IoLibTest, UserFilterAndMissingTables) {
  Init(false, true);
  FakeDevice d(0, 0, 1, 0);
  ASSERT_TRUE(IORegisterDevice(&d.dev, 0, 0, 0, 0));
  AFILTER_CTX own;
  AFilterInitialize(&own);
  IOSetUserAInpFilter(
      &own, 0,
      [](AFILTER_CTX *f) {
        f->Value = 1;
        f->flRunning = TRUE;
      },
      [](AFILTER_CTX *f) { f->Value = (aiodata_t)(f->Value + f->ActValue); });
  // The first raw value runs the start callback and, in the same task, the step: Value becomes 1,
  // then 1 + 10 = 11.
  d.rawAInp[0] = 10;
  FastTask();
  EXPECT_EQ(aInpVal[0], 11);

  Init();  // no filter tables at all
  DFILTER_CTX dflt;
  AFILTER_EXP eflt;
  AFILTER_FLOATAVG fflt;
  aiodata_t samples[2];
  DFilterInitialize(&dflt);
  AFilterInitialize(&own);
  IOSetDInpFilter(&dflt, 0, 1, 1);
  IOSetExpAInpFilter(&eflt, 0, 1, 1);
  IOSetFloatingAInpFilter(&fflt, 0, samples, 2, 1);
  IOSetUserAInpFilter(&own, 0, nullptr, nullptr);
  // Each install call reports the missing table exactly once, the digital one first and then the
  // three analog kinds with the same check.
  const std::vector<std::string> want = {"gIO.DInpFilter != 0", "gIO.AInpFilter != 0", "gIO.AInpFilter != 0",
                                         "gIO.AInpFilter != 0"};
  EXPECT_EQ(gAsserts, want);
}

// ---- Test mode ----

class IoTestModeTest : public IoLibTest {
 protected:
  // Digital signals are forced by one value bit and one mask bit, analog ones by a word and a flag
  // of their own.
  uint8_t tdiVal[2] = {}, tdiMask[2] = {}, tdoVal[2] = {}, tdoMask[2] = {};
  aiodata_t taiVal[kAnl] = {}, taoVal[kAnl] = {};
  bool_t taiOn[kAnl] = {}, taoOn[kAnl] = {};
  // The library gets pointers to these tables and keeps the forced values in them, so they are
  // members that last for the whole test.
  IODIGTEST tdi{tdiVal, tdiMask}, tdo{tdoVal, tdoMask};
  IOANLTEST tai{taiVal, taiOn}, tao{taoVal, taoOn};
  // Covers all 16 digital inputs and outputs, but only the first four of the eight analog words.
  FakeDevice d{16, 16, 4, 4};

  void SetUp() override {
    // Must come first: it installs the assert recorder and sets the clock that Init and the ticks
    // run with.
    IoLibTest::SetUp();
    Init();
    ASSERT_TRUE(IORegisterDevice(&d.dev, 0, 0, 0, 0));
  }
};

TEST_F(IoTestModeTest, ForcedInputOverridesTheDevice) {
  IOEnableTestMode(&tdi, &tdo, &tai, &tao);
  d.rawDInp[0] = 0x00;
  IOTestDInpStart(3, TRUE);
  FastTask();
  EXPECT_TRUE(hGetDInp(3));
  EXPECT_EQ(dInpVal[0], 0x08) << "the forced input is in the image";
  EXPECT_TRUE(d.updates.empty()) << "a forced input is not refreshed";
  // With the force gone, hGetDInp refreshes from the device again. The raw byte is still 0, so the
  // input falls without a tick.
  IOTestDInpStop(3);
  EXPECT_FALSE(hGetDInp(3));
  d.rawDInp[0] = 0x08;
  FastTask();
  EXPECT_TRUE(hGetDInp(3));
  // Two fast tasks with two ticks each, and a full read and write cycle per tick, make 4.
  EXPECT_EQ(d.reads, 4) << "in test mode both ticks run the whole cycle";
  EXPECT_EQ(d.writes, 4);
}

TEST_F(IoTestModeTest, ForcedOutputReachesTheDeviceAndTheApplicationKeepsItsByte) {
  // Bits 5 and 1 give the byte 0x22 that the checks below start from.
  sSetDOutp(5, TRUE);
  sSetDOutp(1, TRUE);
  // Enabling once makes the tables known. They stay known after disabling, so a force can be
  // prepared, and its mask bit takes effect when test mode is enabled again.
  IOEnableTestMode(&tdi, &tdo, &tai, &tao);
  IODisableTestMode();
  IOTestDOutpStart(5, FALSE);  // prepared while test mode is off: nothing forced yet
  EXPECT_FALSE(IODOutpIsTested(5));
  FastTask();
  EXPECT_EQ(d.seenDOutp[0], 0x22);
  IOEnableTestMode(&tdi, &tdo, &tai, &tao);
  EXPECT_TRUE(IODOutpIsTested(5));
  EXPECT_TRUE(hSetDOutp(5, TRUE)) << "a write to a forced output is ignored";
  // The device sees 0x22 with bit 5 forced to 0, which is 0x02. The application's byte is back in
  // the image by the time the tick returns.
  FastTask();
  EXPECT_EQ(d.seenDOutp[0], 0x02) << "the device wrote the forced 0";
  EXPECT_EQ(dOutpVal[0], 0x22) << "the image shows the application's byte again";
  IOTestDOutpStart(1, FALSE);
  FastTask();
  EXPECT_EQ(d.seenDOutp[0], 0x00);
  EXPECT_EQ(dOutpVal[0], 0x22);
  // The application's byte was kept all along, so ending the forces brings both outputs back
  // without a new write.
  IOTestDOutpStop(5);
  IOTestDOutpStop(1);
  FastTask();
  EXPECT_EQ(d.seenDOutp[0], 0x22);
  IODisableTestMode();
  EXPECT_FALSE(IODOutpIsTested(5));
}

TEST_F(IoTestModeTest, ForcedAnalogValues) {
  IOEnableTestMode(&tdi, &tdo, &tai, &tao);
  d.rawAInp[2] = 100;
  // Set before the force starts. The 600 written during the force is dropped, so it is 500 that
  // reaches the device again after the stop.
  sSetAOutp(1, 500);
  IOTestAInpStart(2, 999);
  IOTestAOutpStart(1, 7);
  EXPECT_EQ(hGetAInp(2), 999);
  EXPECT_TRUE(hSetAOutp(1, 600)) << "ignored";
  FastTask();
  EXPECT_EQ(aInpVal[2], 999);
  EXPECT_EQ(d.seenAOutp[1], 7);
  EXPECT_EQ(aOutpVal[1], 500);
  EXPECT_EQ(taoVal[1], 7);
  IOTestAInpStop(2);
  IOTestAOutpStop(1);
  FastTask();
  EXPECT_EQ(hGetAInp(2), 100);
  EXPECT_EQ(d.seenAOutp[1], 500);
}

TEST_F(IoTestModeTest, MissingTablesAreReportedAndForceNothing) {
  IOEnableTestMode(nullptr, nullptr, nullptr, nullptr);
  IOTestDInpStart(0, TRUE);
  IOTestDOutpStart(0, TRUE);
  IOTestAInpStart(0, 1);
  IOTestAOutpStart(0, 1);
  IOTestDInpStop(0);
  IOTestAOutpStop(0);
  const std::vector<std::string> want = {"gIO.TestDInp != 0",  "gIO.TestDOutp != 0", "gIO.TestAInp != 0",
                                         "gIO.TestAOutp != 0", "gIO.TestDInp != 0",  "gIO.TestAOutp != 0"};
  EXPECT_EQ(gAsserts, want);
  // Test mode is on but has no tables, so device values must pass through as usual.
  d.rawDInp[0] = 0x01;
  FastTask();
  EXPECT_TRUE(hGetDInp(0));
  EXPECT_FALSE(IODInpIsTested(0));
  EXPECT_FALSE(IOAInpIsTested(0));
}

TEST_F(IoTestModeTest, OutOfRangeSignalsAreReportedAndIgnored) {
  IOEnableTestMode(&tdi, &tdo, &tai, &tao);
  // Input 16 would need mask byte 2 and analog output 8 a ninth entry, both just past the tables
  // of this class.
  IOTestDInpStart(kDig, TRUE);
  IOTestAOutpStart(kAnl, 1);
  EXPECT_EQ(gAsserts.size(), 2u);
  EXPECT_FALSE(IODInpIsTested(kDig));
  EXPECT_FALSE(IOAOutpIsTested(kAnl));
}

}  // namespace
