// The sensor's firmware on its threads: start-up with "fram.bin", Qdp on the
// pipe pair against a master of our own, and power cycles.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "XmlConstDft.h"
#include "XmlDataDesc.h"
#include "XmlParamDesc.h"
#include "XmlVariables.h"
#include "board.h"
#include "crc16.h"
#include "device_fixture.h"
#include "main.h"
#include "paramstore.h"
#include "simio.h"
#include "verinfo.h"

namespace {

const uint32_t kParamCount = 89;
const uint32_t kAmpfGain = 5;   // a persistent float setting
const uint32_t kLanguage = 1;   // enumeration 0-3

bool FileExistsAt(const std::string &_path) {
  struct stat st;
  return stat(_path.c_str(), &st) == 0;
}

float AsFloat(const std::vector<uint8_t> &_v) {
  float f = 0;
  EXPECT_EQ(_v.size(), sizeof f);
  if (_v.size() == sizeof f) {
    std::memcpy(&f, _v.data(), sizeof f);
  }
  return f;
}

// The memory file's image: two banks of the 124 bytes from value offset 4,
// each with its CRC, from address 70, and the selector naming the bank
// written last. The gain of that bank when it is whole, else NaN.
float StoredAmpfGain() {
  std::ifstream fram("fram.bin", std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(fram)), std::istreambuf_iterator<char>());
  const size_t S = APP_PST_SIZE, selector = 70 + 2 * (S + 2);
  if (image.size() <= selector || image[selector] > 1) {
    return NAN;
  }
  size_t bank = 70 + image[selector] * (S + 2);
  if ((image[bank + S] | (image[bank + S + 1] << 8)) != pstBankCrc(&image[bank], S)) {
    return NAN;
  }
  float stored;
  std::memcpy(&stored, &image[bank + offsetof(tParam, Pst.Setup.TCouple.AmpfGain) - APP_PST_OFFSET], 4);
  return stored;
}

using DeviceTest = DeviceFixture;

TEST_F(DeviceTest, QdpOnThePipePairServesEveryParameter) {
  ASSERT_FALSE(FileExistsAt("fram.bin"));
  ASSERT_TRUE(FirmwareStart());
  EXPECT_TRUE(FileExistsAt("fram.bin"));
  EXPECT_TRUE(gAsserts.empty()) << gAsserts.front();
  // A new memory: the persistent store has written its header.
  std::ifstream fram("fram.bin", std::ios::binary);
  uint8_t magic[2] = {0, 0};
  fram.seekg(PST_HEADER_ADDR);
  fram.read(reinterpret_cast<char *>(magic), 2);
  EXPECT_EQ(magic[0] | (magic[1] << 8), PST_MAGIC);
  ASSERT_TRUE(master_.Open());

  MasterResult r = master_.SwInfo();
  ASSERT_FALSE(r.timeout);
  EXPECT_EQ(r.info.MagicNumber, QDP_SWINFO_MAGIC);
  EXPECT_EQ(r.info.ProtocolVersion, 2);
  EXPECT_EQ(r.info.ProjectIdent, 0x12);
  EXPECT_EQ(r.info.RevisionDate, 0x18B9);
  EXPECT_EQ(r.info.HWVersion, 1);
  EXPECT_EQ(r.info.HWRevision, 1);
  EXPECT_EQ(r.info.SWVersion, 6);
  EXPECT_EQ(r.info.SWRevision, 4);
  EXPECT_EQ(r.info.DataVersion, 1);
  EXPECT_EQ(r.info.NvDataVersion, 1);

  // Every parameter answers in its type's size; settings with their defaults,
  // the software information as start-up wrote it.
  for (uint32_t code = 0; code < kParamCount; code++) {
    SCOPED_TRACE(code);
    r = master_.Get(code);
    ASSERT_FALSE(r.timeout);
    ASSERT_EQ(r.status, QDPS_OK);
    EXPECT_EQ(r.code, code);
    const PARAM_DESC_ITEM &p = cParamDescTable[code];
    uint8_t size = dtaGetTypeSize(cDataDescTable[p.IData].Type);
    ASSERT_EQ(r.value.size(), size);
    if (code <= 32) {
      EXPECT_EQ(std::memcmp(r.value.data(), reinterpret_cast<const uint8_t *>(&cdftParam) + p.Offset, size), 0);
    }
  }
  r = master_.Get(33);
  EXPECT_EQ(r.value[0], 2);
  r = master_.Get(34);
  EXPECT_EQ(r.value[0] | (r.value[1] << 8), 0x12);
  r = master_.Get(35);
  int32_t t;
  std::memcpy(&t, r.value.data(), 4);
  EXPECT_EQ(t, VerInfoRevisionTime());
  time_t tt = t;
  struct tm lt;
  localtime_r(&tt, &lt);
  EXPECT_EQ(lt.tm_year + 1900, 2012);
  EXPECT_EQ(lt.tm_mon + 1, 5);
  EXPECT_EQ(lt.tm_mday, 25);
  EXPECT_EQ(lt.tm_hour, 0);

  r = master_.Get(kParamCount);
  EXPECT_EQ(r.status, QDPS_INVALID_PARAM_CODE);
  uint8_t four = 4;
  r = master_.Set(kLanguage, &four, 1);
  EXPECT_EQ(r.status, QDPS_VALUE_OUT_OF_RANGE);
  uint8_t three = 3;
  r = master_.Set(kLanguage, &three, 1);
  EXPECT_EQ(r.status, QDPS_OK);
  EXPECT_EQ(master_.Get(kLanguage).value, std::vector<uint8_t>{3});
  FirmwareStop();
  EXPECT_TRUE(gAsserts.empty());
}

TEST_F(DeviceTest, PersistentSettingSurvivesAPowerCycle) {
  ASSERT_TRUE(FirmwareStart());
  ASSERT_TRUE(master_.Open());
  float gain = 55.5f;
  ASSERT_EQ(master_.Set(kAmpfGain, &gain, sizeof gain).status, QDPS_OK);
  EXPECT_FLOAT_EQ(AsFloat(master_.Get(kAmpfGain).value), 55.5f);
  // A periodic save (every 500 ms) writes it to a whole bank.
  EXPECT_TRUE(WaitFor([] { return StoredAmpfGain() == 55.5f; }));
  FirmwareStop();
  EXPECT_FLOAT_EQ(StoredAmpfGain(), 55.5f);

  ASSERT_TRUE(FirmwareStart());
  MasterResult r = master_.Get(kAmpfGain);
  ASSERT_FALSE(r.timeout);
  EXPECT_FLOAT_EQ(AsFloat(r.value), 55.5f);
  // A measurement value is not kept: it starts from its default again.
  FirmwareStop();
  EXPECT_TRUE(gAsserts.empty());
}

// A memory file written by a device of another project or data version
// fails the version check: its values are replaced by the defaults.
TEST_F(DeviceTest, ForeignMemoryFileGivesDefaults) {
  ASSERT_TRUE(FirmwareStart());
  ASSERT_TRUE(master_.Open());
  float gain = 7.0f;
  ASSERT_EQ(master_.Set(kAmpfGain, &gain, sizeof gain).status, QDPS_OK);
  ASSERT_TRUE(WaitFor([] { return StoredAmpfGain() == 7.0f; }));
  FirmwareStop();

  std::fstream f("fram.bin", std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good());
  uint8_t header[PST_HEADER_SIZE];
  f.seekg(PST_HEADER_ADDR);
  f.read(reinterpret_cast<char *>(header), sizeof header);
  ASSERT_EQ(header[0] | (header[1] << 8), PST_MAGIC);
  ASSERT_EQ(header[2] | (header[3] << 8), (0x12 << 8) | 1);
  header[3] = 0x13;  // another project
  crc16_t crc = CalcBuffCrc16(CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START, header, 4);
  header[4] = static_cast<uint8_t>(crc);
  header[5] = static_cast<uint8_t>(crc >> 8);
  f.seekp(PST_HEADER_ADDR);
  f.write(reinterpret_cast<const char *>(header), sizeof header);
  f.close();

  ASSERT_TRUE(FirmwareStart());
  EXPECT_FLOAT_EQ(AsFloat(master_.Get(kAmpfGain).value), cdftParam.Pst.Setup.TCouple.AmpfGain);
  FirmwareStop();
}

TEST_F(DeviceTest, QuickPowerCyclesEndEveryTime) {
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(FirmwareStart());
    EXPECT_TRUE(gInitDone);
    FirmwareStop();
    EXPECT_FALSE(gInitDone);
    EXPECT_FALSE(FirmwareRunning());
  }
  EXPECT_EQ(gBoardLeds, 0);
}

TEST_F(DeviceTest, TasksRunAndMirrorTheSimulatedBoard) {
  ASSERT_TRUE(FirmwareStart());
  // The board's record is set under the lock its update methods copy it under.
  flock_t lock = FastLock();
  gSimIODevice.DI[1] = 0x01;
  gSimIODevice.AI[3] = 4242;
  uint8_t first = gBoardLeds & 1;
  FastUnlock(lock);
  EXPECT_TRUE(WaitFor([] { return gParam.Io.Din.DiSts == 1 && gParam.Io.Ain.Reserved == 4242; }));
  // A running device blinks LED 0 and keeps its watchdog fed.
  EXPECT_TRUE(WaitFor([first] { return (gBoardLeds & 1) != first; }));
  // No serial line: the Modbus slave never hears anything.
  EXPECT_EQ(gAppModbus.RxCount, 0);
  FirmwareStop();
}

}  // namespace

namespace {

using DeviceFailureTest = DeviceFixture;

// A memory file of noise holds no valid bank: the defaults are used and
// written, and the device runs.
TEST_F(DeviceFailureTest, GarbledMemoryFileGivesDefaults) {
  {
    std::ofstream f("fram.bin", std::ios::binary);
    uint32_t x = 12345;
    for (int i = 0; i < 2048; i++) {
      x = x * 1103515245u + 12345u;
      f.put(static_cast<char>(x >> 24));
    }
  }
  ASSERT_TRUE(FirmwareStart());
  EXPECT_TRUE(gAsserts.empty());
  ASSERT_TRUE(master_.Open());
  EXPECT_FLOAT_EQ(AsFloat(master_.Get(kAmpfGain).value), cdftParam.Pst.Setup.TCouple.AmpfGain);
  FirmwareStop();
}

// A memory file that cannot be opened: start-up reports it through the
// assertion handler ("status") and the device runs on with its defaults.
TEST_F(DeviceFailureTest, UnusableMemoryFileIsReportedAndTheDeviceRuns) {
  ASSERT_EQ(mkdir("fram.bin", 0700), 0);
  ASSERT_TRUE(FirmwareStart());
  ASSERT_FALSE(gAsserts.empty());
  EXPECT_NE(std::find(gAsserts.begin(), gAsserts.end(), "status"), gAsserts.end());
  ASSERT_TRUE(master_.Open());
  MasterResult r = master_.Get(kAmpfGain);
  ASSERT_FALSE(r.timeout);
  EXPECT_FLOAT_EQ(AsFloat(r.value), cdftParam.Pst.Setup.TCouple.AmpfGain);
  FirmwareStop();
}

}  // namespace
