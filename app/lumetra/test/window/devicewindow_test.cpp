// The board-simulation window with the sensor's real firmware behind it, in
// a private working folder (for "fram.bin") and pipe directory, and with a
// Qdp master of the test's own on the pipe pair.
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "app.h"
#include "devicefirmware.h"
#include "firmware.h"
#include "imageio.h"
#include "main.h"
#include "platform.h"
#include "simio.h"
#include "uart.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "uqdp.h"
#include "vpipe.h"
#include "windowdriver.h"

namespace {

// Parameters the slow task drives outputs from: "DO_2" (one byte) for
// digital output 2, and analog output 0 (16 bits).
constexpr uint32_t kDo2Code = 80;
constexpr uint32_t kAo0Code = 88;

// A tool's end of the pipe pair: one request at a time, pumped until its
// answer.
class QdpMaster {
 public:
  struct Answer {
    bool done = false;
    bool timeout = false;
    uint16_t status = QDPS_OK;
    QDP_SWINFO info{};
  };

  bool open() {
    std::memset(&pipe_, 0, sizeof pipe_);
    std::memset(&qdp_, 0, sizeof qdp_);
    if (!VPipeInitialize(&pipe_, APP_PIPE_IN, APP_PIPE_OUT, 10)) {
      return false;
    }
    Klp1AInitialize(&klp1_, &pipe_.Cmm);
    Klp2AInitialize(&klp2_, &pipe_.Cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START);
    if (!QdpInitialize(&qdp_, &pipe_.Cmm, 3, 200, &answer_, nullptr)) {
      return false;
    }
    qdp_.cbGetSWInfoRsp = [](QDPDESC *q, const QDP_SWINFO *i) {
      of(q).info = *i;
      of(q).done = true;
    };
    qdp_.cbSetParamRsp = [](QDPDESC *q, uint32_t) { of(q).done = true; };
    qdp_.cbErrorRsp = [](QDPDESC *q, uint16_t s, QDPBUFDESC *, QDPBUFDESC *) {
      of(q).status = s;
      of(q).done = true;
    };
    qdp_.cbTimeout = [](QDPDESC *q, QDPBUFDESC *) {
      of(q).timeout = true;
      of(q).done = true;
    };
    open_ = true;
    return true;
  }
  void close() {
    if (open_) {
      VPipeFinalize(&pipe_);
      Klp1AFinalize(&klp1_);
      Klp2AFinalize(&klp2_);
      QdpFinalize(&qdp_);
      open_ = false;
    }
  }
  ~QdpMaster() { close(); }

  Answer swInfo() {
    return run([](QDPDESC *q) { QdpMSendGetSWInfoRq(q); });
  }
  Answer set(uint32_t code, uint8_t value) {
    return run([=](QDPDESC *q) { QdpMSendSetParamRq(q, code, 1, &value); });
  }
  Answer set16(uint32_t code, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return run([=](QDPDESC *q) { QdpMSendSetParamRq(q, code, 2, bytes); });
  }

 private:
  static Answer &of(QDPDESC *q) { return *static_cast<Answer *>(q->mUserData); }

  template <typename Send>
  Answer run(Send send) {
    answer_ = Answer{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool sent = false;
    while (!answer_.done && std::chrono::steady_clock::now() < deadline) {
      if (!sent) {
        flock_t lock = FastLock();
        if (qdp_.MReady(&qdp_)) {
          send(&qdp_);
          sent = true;
        }
        FastUnlock(lock);
      }
      cmQdpTick(&qdp_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!answer_.done) {
      answer_.timeout = true;
    }
    return answer_;
  }

  VPIPEDESC pipe_;
  KLP1ADESC klp1_;
  KLP2ADESC klp2_;
  QDPDESC qdp_;
  Answer answer_;
  bool open_ = false;
};

bool ledLit(const QLabel *led) {
  const QImage image = led->pixmap().toImage();
  return qGreen(image.pixel(image.width() / 2, image.height() / 2)) > 200;
}

}  // namespace

class DeviceWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    char tmpl[] = "/tmp/lumetra-window-XXXXXX";
    QVERIFY(mkdtemp(tmpl) != nullptr);
    dir_ = tmpl;
    QVERIFY(chdir(dir_.c_str()) == 0);
    QVERIFY(VPipeSetDirectory((dir_ + "/pipes").c_str()));
    // No serial line: the Modbus slave stays silent, Qdp works.
    QVERIFY(UartSetPortPath(APP_MODBUS_PORT, (dir_ + "/no-such-tty").c_str()));
  }
  void cleanupTestCase() {
    VPipeSetDirectory(nullptr);
    UartSetPortPath(APP_MODBUS_PORT, nullptr);
    QVERIFY(chdir("/") == 0);
    QVERIFY(std::system(("rm -rf '" + dir_ + "'").c_str()) == 0);
  }
  void init() {
    dialog_ = std::make_unique<LumetraDialog>(firmware_);
    driver_ = std::make_unique<WindowDriver>(*dialog_);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  }
  void cleanup() {
    master_.close();
    driver_.reset();
    dialog_.reset();
    QVERIFY(!FirmwareRunning());
  }

  void unpoweredBoardIsDead() {
    driver_->slider("ai2")->setValue(1000);
    QVERIFY(driver_->waitExchanges(2));
    QVERIFY(!FirmwareRunning());
    QCOMPARE(gSimIODevice.AI[2], 0);
    QCOMPARE(ImgGetAInp(2), 0);
  }

  void powerOnServesQdp() {
    driver_->click("powerOn");
    QVERIFY(FirmwareRunning());
    QVERIFY(master_.open());
    const QdpMaster::Answer answer = master_.swInfo();
    QVERIFY(!answer.timeout);
    QCOMPARE(answer.status, QDPS_OK);
    QCOMPARE(answer.info.MagicNumber, QDP_SWINFO_MAGIC);
    QCOMPARE(answer.info.ProjectIdent, 0x12);
  }

  // The slider's word passes the record and the fast task into the image,
  // and comes back into the value field.
  void sliderReachesImageAndField() {
    driver_->click("powerOn");
    driver_->slider("ai2")->setValue(7);
    QTRY_COMPARE(driver_->text("aiValue2"), QString(" 007"));
    QCOMPARE(ImgGetAInp(2), 7);
    QTest::keyClick(driver_->slider("ai6"), Qt::Key_End);
    QTRY_COMPARE(ImgGetAInp(6), 65535);
    QCOMPARE(driver_->text("aiValue5"), QString(" 000"));
  }

  // Slow task (output from the parameter), fast task (image to record),
  // window timer (record to box): at most half a second in all.
  void outputSetByFirmwareShowsWithinHalfASecond() {
    driver_->click("powerOn");
    QVERIFY(master_.open());
    QVERIFY(!driver_->box("do2")->isChecked());
    QdpMaster::Answer answer = master_.set(kDo2Code, 1);
    QVERIFY(!answer.timeout);
    QCOMPARE(answer.status, QDPS_OK);
    QElapsedTimer since;
    since.start();
    QVERIFY(QTest::qWaitFor([&] { return driver_->box("do2")->isChecked(); }, 5000));
    const qint64 took = since.elapsed();
    qInfo("DO_2 showed %lld ms after the reply", static_cast<long long>(took));
    QVERIFY2(took <= 500, qPrintable(QString("took %1 ms").arg(took)));
    QVERIFY(!driver_->box("do3")->isChecked());

    answer = master_.set(kDo2Code, 0);
    QCOMPARE(answer.status, QDPS_OK);
    QTRY_VERIFY(!driver_->box("do2")->isChecked());
  }

  void analogOutputShowsInSliderAndHex() {
    driver_->click("powerOn");
    QVERIFY(master_.open());
    QCOMPARE(master_.set16(kAo0Code, 0x1F40).status, QDPS_OK);
    QTRY_COMPARE(driver_->text("aoValue"), QString("1F40"));
    QTRY_COMPARE(driver_->slider("ao")->value(), 0x1F40);
  }

  // LED 0 blinks every 500 ms while the firmware runs.
  void ledFollowsFirmware() {
    driver_->click("powerOn");
    auto *led = driver_->widget<QLabel>("led0");
    const bool first = ledLit(led);
    QTRY_VERIFY(ledLit(led) != first);
    QTRY_VERIFY(ledLit(led) == first);
  }

  void powerCycleRestartsFirmware() {
    driver_->click("powerOn");
    driver_->click("powerOn");
    QVERIFY(!FirmwareRunning());
    driver_->click("powerOn");
    QVERIFY(FirmwareRunning());
    QVERIFY(master_.open());
    QCOMPARE(master_.swInfo().status, QDPS_OK);
  }

  void closingWhilePoweredEndsFirmware() {
    driver_->click("powerOn");
    QVERIFY(FirmwareRunning());
    QVERIFY(dialog_->close());
    QVERIFY(!FirmwareRunning());
    QVERIFY(!gInitDone);
  }

 private:
  std::string dir_;
  DeviceFirmware firmware_;
  QdpMaster master_;
  std::unique_ptr<LumetraDialog> dialog_;
  std::unique_ptr<WindowDriver> driver_;
};

QTEST_MAIN(DeviceWindowTest)
#include "devicewindow_test.moc"
