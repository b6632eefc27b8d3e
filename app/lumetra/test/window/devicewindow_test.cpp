// The board-simulation window with the sensor's real firmware behind it, in
// a private working folder (for "fram.bin") and pipe directory, and with a
// Qdp master of the test's own on the pipe pair.
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "../qdp_master.h"
#include "app.h"
#include "devicefirmware.h"
#include "firmware.h"
#include "imageio.h"
#include "main.h"
#include "platform.h"
#include "simio.h"
#include "uart.h"
#include "vpipe.h"
#include "windowdriver.h"

namespace {

// Parameters the slow task drives outputs from: "DO_2" (one byte) for
// digital output 2, and analog output 0 (16 bits).
constexpr uint32_t kDo2Code = 80;
constexpr uint32_t kAo0Code = 88;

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
    master_.Close();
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
    QVERIFY(master_.Open());
    const MasterResult answer = master_.SwInfo();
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

  // Slow task (output from the parameter) and fast task (image to record)
  // bring the output to the board within 300 ms of firmware time; the
  // window's next 100 ms exchange shows it. The exchange count is checked,
  // not the wall clock, so a loaded machine cannot fail the test.
  void outputSetByFirmwareShowsAtTheNextExchange() {
    driver_->click("powerOn");
    QVERIFY(master_.Open());
    QVERIFY(!driver_->box("do2")->isChecked());
    const uint8_t on = 1, off = 0;
    MasterResult answer = master_.Set(kDo2Code, &on, 1);
    QVERIFY(!answer.timeout);
    QCOMPARE(answer.status, QDPS_OK);
    QElapsedTimer since;
    since.start();
    // The fast task writes the record under the fast lock.
    QVERIFY(QTest::qWaitFor([] {
      const flock_t lock = FastLock();
      const bool driven = (gSimIODevice.DO[0] & 0x04) != 0;
      FastUnlock(lock);
      return driven;
    }, 5000));
    QSignalSpy exchanges(dialog_->findChild<QTimer *>("exchangeTimer"), &QTimer::timeout);
    QVERIFY(QTest::qWaitFor([&] { return driver_->box("do2")->isChecked(); }, 5000));
    qInfo("DO_2 showed %lld ms after the reply", static_cast<long long>(since.elapsed()));
    QVERIFY2(exchanges.count() <= 1, qPrintable(QString("shown after %1 exchanges").arg(exchanges.count())));
    QVERIFY(!driver_->box("do3")->isChecked());

    answer = master_.Set(kDo2Code, &off, 1);
    QCOMPARE(answer.status, QDPS_OK);
    QTRY_VERIFY(!driver_->box("do2")->isChecked());
  }

  void analogOutputShowsInSliderAndHex() {
    driver_->click("powerOn");
    QVERIFY(master_.Open());
    const uint8_t ao[2] = {0x40, 0x1F};  // little-endian, as the parameter is stored
    QCOMPARE(master_.Set(kAo0Code, ao, 2).status, QDPS_OK);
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
    QVERIFY(master_.Open());
    QCOMPARE(master_.SwInfo().status, QDPS_OK);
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
