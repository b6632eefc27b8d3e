// The Modbus RTU slave against libmodbus as the master, over pseudo
// terminals: the firmware opens one pair's slave side as its port 7,
// libmodbus the other's, and a relay joins the two master sides.
#include <errno.h>
#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

#include "XmlVariables.h"
#include "device_fixture.h"
#include "imageio.h"
#include "mbslave.h"
#include "simio.h"

namespace {

class PtyRelay {
 public:
  bool Open() {
    for (int i = 0; i < 2; i++) {
      char name[128];
      if (openpty(&master_[i], &slave_[i], name, nullptr, nullptr) != 0) {
        return false;
      }
      struct termios tio;
      tcgetattr(slave_[i], &tio);
      cfmakeraw(&tio);
      tcsetattr(slave_[i], TCSANOW, &tio);
      path_[i] = name;
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Close() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    for (int i = 0; i < 2; i++) {
      if (master_[i] >= 0) close(master_[i]);
      if (slave_[i] >= 0) close(slave_[i]);
      master_[i] = slave_[i] = -1;
    }
  }

  ~PtyRelay() { Close(); }

  const std::string &Path(int _i) const { return path_[_i]; }

 private:
  void Run() {
    while (!stop_) {
      struct pollfd fds[2] = {{master_[0], POLLIN, 0}, {master_[1], POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) {
        continue;
      }
      for (int i = 0; i < 2; i++) {
        if (fds[i].revents & POLLIN) {
          uint8_t buf[512];
          ssize_t n = read(master_[i], buf, sizeof buf);
          if (n > 0) {
            ssize_t w = write(master_[1 - i], buf, static_cast<size_t>(n));
            (void)w;
          }
        }
      }
    }
  }

  int master_[2] = {-1, -1};
  int slave_[2] = {-1, -1};
  std::string path_[2];
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

class ModbusPeerTest : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    ASSERT_TRUE(relay_.Open());
    ASSERT_TRUE(UartSetPortPath(APP_MODBUS_PORT, relay_.Path(0).c_str()));
    ASSERT_TRUE(FirmwareStart());
    // Measurements without smoothing, so that a register read between two
    // slow-task passes sees settled values.
    flock_t lock = FastLock();
    gParam.Pst.Setup.TCouple.FilterConst = 0.0f;
    gParam.Pst.Setup.Lambda.FilterConst = 0.0f;
    gParam.Pst.Setup.Photo.FilterConst = 0.0f;
    FastUnlock(lock);
    ASSERT_TRUE(Connect());
  }

  // libmodbus as the master on the relay's other end. Its reply time-out is
  // generous: the firmware answers from its main loop, which a busy host may
  // hold up.
  bool Connect() {
    ctx_ = modbus_new_rtu(relay_.Path(1).c_str(), 38400, 'E', 8, 1);
    if (ctx_ == nullptr || modbus_set_slave(ctx_, 2) != 0 || modbus_set_response_timeout(ctx_, 5, 0) != 0) {
      return false;
    }
    bool connected = modbus_connect(ctx_) == 0;
    EXPECT_TRUE(connected) << modbus_strerror(errno);
    return connected;
  }

  void TearDown() override {
    if (ctx_ != nullptr) {
      modbus_close(ctx_);
      modbus_free(ctx_);
    }
    FirmwareStop();
    relay_.Close();
    DeviceFixture::TearDown();
  }

  // How long a reply may take to begin, and how long silence is awaited.
  static constexpr int kReplyMs = 5000;
  static constexpr int kSilenceMs = 1000;

  // A raw request (libmodbus adds the CRC); the whole reply frame, or empty
  // when the slave stays silent for _firstMs.
  std::vector<uint8_t> Raw(std::vector<uint8_t> _request, int _firstMs = kReplyMs) {
    modbus_flush(ctx_);
    EXPECT_GT(modbus_send_raw_request(ctx_, _request.data(), static_cast<int>(_request.size())), 0);
    return ReadFrame(_firstMs);
  }

  // Bytes that arrive until the line is quiet for 100 ms (the first within
  // _firstMs).
  std::vector<uint8_t> ReadFrame(int _firstMs) {
    std::vector<uint8_t> got;
    int fd = modbus_get_socket(ctx_);
    int wait = _firstMs;
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) {
        return got;
      }
      uint8_t buf[300];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        return got;
      }
      got.insert(got.end(), buf, buf + n);
      wait = 100;
    }
  }

  static std::vector<uint8_t> WithCrc(std::vector<uint8_t> _b) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : _b) {
      crc ^= byte;
      for (int i = 0; i < 8; i++) {
        crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
      }
    }
    _b.push_back(static_cast<uint8_t>(crc));
    _b.push_back(static_cast<uint8_t>(crc >> 8));
    return _b;
  }

  PtyRelay relay_;
  modbus_t *ctx_ = nullptr;
};

TEST_F(ModbusPeerTest, RegistersMirrorTheSimulatedBoard) {
  gSimIODevice.DI[0] = 0x5A;
  gSimIODevice.DI[1] = 0x01;
  for (unsigned i = 0; i < SIMIO_AINP_COUNT; i++) {
    gSimIODevice.AI[i] = static_cast<uint16_t>(3000 * (i + 1));
  }
  // The slow task has seen the inputs, and run once more with them.
  ASSERT_TRUE(WaitFor([] { return gParam.Io.Ain.PhotoTrans == 21000 && gParam.Io.Din.DiSts == 1; }));
  ASSERT_TRUE(SlowPassesStart(2));

  uint16_t in[8];
  ASSERT_EQ(modbus_read_input_registers(ctx_, 0, 8, in), 8) << modbus_strerror(errno);
  EXPECT_EQ(in[0], 0x015A);
  for (unsigned i = 0; i < SIMIO_AINP_COUNT; i++) {
    EXPECT_EQ(in[1 + i], 3000 * (i + 1)) << i;
  }

  uint16_t hold[10];
  ASSERT_EQ(modbus_read_registers(ctx_, 0, 10, hold), 10) << modbus_strerror(errno);
  flock_t lock = FastLock();
  tParamMeasure m = gParam.Measure;
  FastUnlock(lock);
  EXPECT_EQ(hold[0], 0x015A);
  EXPECT_EQ(hold[1], (ImgGetDOutpByte(1) << 8) | ImgGetDOutpByte(0));
  EXPECT_EQ(hold[2], 0);
  EXPECT_EQ(hold[3], ModbusScaledRegister(m.CoupleTemp, 10.0f));
  EXPECT_EQ(hold[4], ModbusScaledRegister(m.JunctionTemp, 10.0f));
  EXPECT_EQ(hold[5], ModbusScaledRegister(m.LambdaCurrent, 100.0f));
  EXPECT_EQ(hold[6], ModbusScaledRegister(m.LambdaVolt, 10.0f));
  EXPECT_EQ(hold[7], ModbusScaledRegister(m.Res, 10.0f));
  EXPECT_EQ(hold[8], ModbusScaledRegister(m.TransVolt, 10.0f));
  EXPECT_EQ(hold[9], m.Status);
  EXPECT_NE(hold[4], 0);  // the junction input of 6000 counts reads warm
}

TEST_F(ModbusPeerTest, WritesChangeTheOutputRequests) {
  ASSERT_EQ(modbus_write_register(ctx_, 1, 0x0204), 1) << modbus_strerror(errno);
  const uint16_t glow[] = {0x0002};
  ASSERT_EQ(modbus_write_registers(ctx_, 2, 1, glow), 1) << modbus_strerror(errno);
  flock_t lock = FastLock();
  EXPECT_TRUE(gParam.Io.Dout.Do2);
  EXPECT_TRUE(gParam.Io.Dout.DoLambdaPower);
  EXPECT_FALSE(gParam.Io.Dout.Do0);
  EXPECT_TRUE(gParam.Measure.ResOn);
  EXPECT_FALSE(gParam.Measure.Glow);
  FastUnlock(lock);
  // The slow task turns the requests into outputs, the fast task writes them.
  EXPECT_TRUE(WaitFor([] { return (gSimIODevice.DO[0] & 0x06) == 0x06 && gSimIODevice.DO[1] == 0x02; }));
  EXPECT_EQ(gSimIODevice.DO[0] & 0x06, 0x06);  // DO 1 (RES idle glow) and DO 2
  EXPECT_EQ(gSimIODevice.DO[1], 0x02);         // DO 9
}

TEST_F(ModbusPeerTest, ExceptionRepliesByteForByte) {
  EXPECT_EQ(Raw({0x02, 0x05, 0x00, 0x01, 0xFF, 0x00}), WithCrc({0x02, 0x85, 0x01}));
  EXPECT_EQ(Raw({0x02, 0x03, 0x00, 0x00, 0x00, 126}), WithCrc({0x02, 0x83, 0x03}));
  EXPECT_EQ(Raw({0x02, 0x06, 0x00, 0x0A, 0x00, 0x01}), WithCrc({0x02, 0x86, 0x04}));
  // libmodbus itself reports the exception.
  uint16_t v;
  EXPECT_EQ(modbus_read_registers(ctx_, 0, 126, &v), -1);
  EXPECT_EQ(modbus_write_register(ctx_, 10, 1), -1);
  EXPECT_EQ(errno, EMBXSFAIL);
}

TEST_F(ModbusPeerTest, BroadcastAppliesSilentlyAndStrangersGetSilence) {
  EXPECT_TRUE(Raw({0x00, 0x06, 0x00, 0x02, 0x00, 0x01}, kSilenceMs).empty());
  flock_t lock = FastLock();
  EXPECT_TRUE(gParam.Measure.Glow);
  FastUnlock(lock);
  EXPECT_TRUE(Raw({0x03, 0x03, 0x00, 0x00, 0x00, 0x01}, kSilenceMs).empty());
  // A bad CRC, written past libmodbus.
  std::vector<uint8_t> bad = WithCrc({0x02, 0x06, 0x00, 0x02, 0x00, 0x00});
  bad.back() ^= 0xFF;
  modbus_flush(ctx_);
  ASSERT_EQ(write(modbus_get_socket(ctx_), bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
  EXPECT_TRUE(ReadFrame(kSilenceMs).empty());
  lock = FastLock();
  EXPECT_TRUE(gParam.Measure.Glow);
  FastUnlock(lock);
  // And the slave still answers.
  uint16_t v;
  EXPECT_EQ(modbus_read_registers(ctx_, 2, 1, &v), 1);
  EXPECT_EQ(v, 1);
  EXPECT_GE(gAppModbus.RxCount, 4);
}

}  // namespace

namespace {

// Power off and on again: the port is closed at shut-down and opens again.
// (A fresh pair of pseudo terminals for the second run: this host's kernel
// refuses to set even parity again on a pseudo terminal that cleared it.)
// "Pwr on" off and on again, several times, with the master and the line
// left as they are: each power-on opens the same pseudo-terminal again,
// which still holds the settings the last one left on it.
TEST_F(ModbusPeerTest, SlaveAnswersAgainAfterEachPowerCycleOnTheSameLine) {
  uint16_t v;
  ASSERT_EQ(modbus_read_registers(ctx_, 9, 1, &v), 1) << modbus_strerror(errno);
  for (int cycle = 1; cycle <= 3; cycle++) {
    SCOPED_TRACE(cycle);
    FirmwareStop();
    EXPECT_EQ(gAppUart.Fd, -1);
    ASSERT_TRUE(FirmwareStart());
    EXPECT_GE(gAppUart.Fd, 0) << "the port opened again";
    modbus_flush(ctx_);
    EXPECT_EQ(modbus_read_registers(ctx_, 9, 1, &v), 1) << modbus_strerror(errno);
    EXPECT_EQ(gAppModbus.RxCount, 1);
  }
}

}  // namespace
