// The board-simulation dialog over the real board record, with a stand-in
// firmware that counts starts and stops and serves chosen image values.
#include <QApplication>
#include <QGroupBox>
#include <QRegularExpression>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <array>
#include <cstring>

#include "aboutdialog.h"
#include "board.h"
#include "firmwarelink.h"
#include "simio.h"
#include "windowdriver.h"

namespace {

// Stands between the dialog and the tests: the dialog calls it through FirmwareLink, while a test
// sets the public fields beforehand and reads the counters afterwards. It keeps no link to the
// global board record, so image values and record values can be set apart and a test can tell
// which of the two a widget shows.
class FakeFirmware final : public FirmwareLink {
 public:
  // A failed start is still counted, but leaves running false.
  bool start() override {
    starts++;
    running = startResult;
    return startResult;
  }
  // Counts even when nothing runs, so a superfluous stop shows up as a wrong count.
  void stop() override {
    stops++;
    running = false;
  }
  // at() throws for an index beyond the last analog input instead of reading past the array.
  uint16_t imageAnalogInput(unsigned i) const override { return analogInputs.at(i); }
  uint16_t imageAnalogOutput() const override { return analogOutput; }
  uint16_t modbusFrames() const override { return frames; }

  // Set to false before the power click to play a firmware that does not start.
  bool startResult = true;
  bool running = false;
  int starts = 0;
  int stops = 0;
  std::array<uint16_t, LumetraDialog::kAnalogInputs> analogInputs{};
  uint16_t analogOutput = 0;
  uint16_t frames = 0;
};

// Judges the LED by the pixel at the centre of its picture: a green part above 200 of 255 counts
// as lit.
bool ledLit(const QLabel *led) {
  const QImage image = led->pixmap().toImage();
  return qGreen(image.pixel(image.width() / 2, image.height() / 2)) > 200;
}

// What the next modal window showed before the test closed it.
struct Modal {
  // Stays false if no modal window came up, which tells that case from a window without texts.
  bool seen = false;
  QString title;
  QString text;  // its labels' texts, one a line
};

// Has to be called before the action that opens the window, because a modal window keeps that
// action from returning. The zero timer then fires inside the window's own event loop. The pointer
// is captured, so the Modal must live until a window has been closed.
void closeNextModal(Modal *_modal) {
  QTimer::singleShot(0, [=] {
    QWidget *window = QApplication::activeModalWidget();
    // No modal window yet: arm another timer and look again on the next pass of the event loop.
    if (window == nullptr) {
      closeNextModal(_modal);
      return;
    }
    _modal->seen = true;
    _modal->title = window->windowTitle();
    // The search takes in nested children, and a label without text adds an empty line, so tests
    // look for a part of the text rather than compare the whole.
    for (const QLabel *label : window->findChildren<QLabel *>()) {
      _modal->text += label->text() + '\n';
    }
    // Comes last, since closing ends the modal loop and the window may be gone afterwards.
    window->close();
  });
}

}  // namespace

// Each test gets a fresh dialog, driver and fake over a cleared board record. The usual course is
// to set widgets, fake or record, click the power box, let waitExchanges see the dialog's timer
// fire, then compare the other side. Without that wait a comparison would see the state before the
// exchange.
class LumetraDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function and each data row. The record and the LED bits are globals that
  // outlive a test, so they are cleared before the new dialog can read them.
  void init() {
    std::memset(const_cast<SIMIODEVICE *>(&gSimIODevice), 0, sizeof gSimIODevice);
    gBoardLeds = 0;
    // Assigning a new value puts the counters back to 0 and startResult back to true.
    firmware_ = FakeFirmware{};
    dialog_ = std::make_unique<LumetraDialog>(firmware_);
    driver_ = std::make_unique<WindowDriver>(*dialog_);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  }
  // The driver holds a reference to the dialog, so it goes first. A test may already have
  // destroyed the dialog; resetting an empty pointer does nothing.
  void cleanup() {
    driver_.reset();
    dialog_.reset();
  }

  void captionAndTexts() {
    QCOMPARE(dialog_->windowTitle(), QString("Lumetra"));
    QCOMPARE(dialog_->findChild<QGroupBox *>()->title(), QString("BOARD SIM"));
    QCOMPARE(driver_->box("powerOn")->text(), QString("Pwr on"));
    QCOMPARE(driver_->box("di0")->text(), QString("DI_0"));
    QCOMPARE(driver_->box("di7")->text(), QString("DI_7"));
    QCOMPARE(driver_->box("di8")->text(), QString("DI_STS"));
    QCOMPARE(driver_->box("do0")->text(), QString("DO_0"));
    QCOMPARE(driver_->box("do7")->text(), QString("DO_7"));
    QCOMPARE(driver_->box("do8")->text(), QString("DO_OUT_EN"));
    QCOMPARE(driver_->box("do9")->text(), QString("DO_LAMBA_POWER"));
    // The power box, nine inputs and ten outputs: 20 boxes, so a surplus one fails too.
    QCOMPARE(dialog_->findChildren<QCheckBox *>().size(), 1 + 9 + 10);
    // Seven analog inputs and the analog output, each over the full 16 bits.
    const auto sliders = dialog_->findChildren<QSlider *>();
    QCOMPARE(sliders.size(), 8);
    for (const QSlider *s : sliders) {
      QCOMPARE(s->minimum(), 0);
      QCOMPARE(s->maximum(), 65535);
    }
    // Analog inputs 0-5 have a value field, input 6 none; then the output's
    // field and the Modbus counter.
    QCOMPARE(dialog_->findChildren<QLineEdit *>().size(), 6 + 2);
    QVERIFY(dialog_->findChild<QLineEdit *>("aiValue6") == nullptr);
    QCOMPARE(dialog_->findChild<QAction *>("aboutAction")->text(), QString("&About Lumetra..."));
  }

  // Unpowered, the board is dead: no firmware, and nothing the user does
  // reaches the record.
  void unpoweredChangesNothing() {
    // Values that differ from both the cleared record and the widgets' settings, so a write to the
    // record or a display of it would be noticed.
    gSimIODevice.AI[3] = 0x1234;
    gSimIODevice.DO[0] = 0xFF;
    gBoardLeds = 3;
    QTest::keyClick(driver_->slider("ai3"), Qt::Key_End);
    QCOMPARE(driver_->slider("ai3")->value(), 65535);
    driver_->click("di2");
    QVERIFY(driver_->box("di2")->isChecked());
    QVERIFY(driver_->waitExchanges(3));
    QCOMPARE(gSimIODevice.AI[3], 0x1234);
    QCOMPARE(gSimIODevice.DI[0], 0);
    QVERIFY(!driver_->box("do0")->isChecked());
    QVERIFY(!ledLit(driver_->widget<QLabel>("led0")));
    // The field is empty while unpowered, not " 000".
    QCOMPARE(driver_->text("aiValue0"), QString());
    QCOMPARE(firmware_.starts, 0);
  }

  // Once powered, the settings made while it was off arrive with the first
  // exchange.
  void powerOnStartsFirmwareAndSendsInputs() {
    QTest::keyClick(driver_->slider("ai3"), Qt::Key_End);
    driver_->slider("ai6")->setValue(7);
    for (const char *name : {"di0", "di5", "di8"}) {
      driver_->click(name);
    }
    driver_->click("powerOn");
    QCOMPARE(firmware_.starts, 1);
    QVERIFY(firmware_.running);
    QVERIFY(driver_->waitExchanges(1));
    // Boxes 0 and 5 give 0x01 + 0x20 = 0x21; box 8 is bit 0 of the second byte.
    QCOMPARE(gSimIODevice.DI[0], 0x21);
    QCOMPARE(gSimIODevice.DI[1], 0x01);
    QCOMPARE(gSimIODevice.AI[3], 65535);
    QCOMPARE(gSimIODevice.AI[6], 7);
    QCOMPARE(gSimIODevice.AI[0], 0);

    // Each box and slider reaches its own bit and word.
    for (int i = 0; i < LumetraDialog::kDigitalInputs; i++) {
      // Record and boxes are both cleared, so the click below switches its box on and a bit left
      // from the previous round cannot pass for the new one.
      std::memset(const_cast<uint8_t *>(gSimIODevice.DI), 0, 2);
      for (QCheckBox *b : dialog_->findChildren<QCheckBox *>(QRegularExpression("^di"))) {
        b->setChecked(false);
      }
      driver_->click(QString("di%1").arg(i));
      QVERIFY(driver_->waitExchanges(1));
      // The two bytes are joined into one word: for i = 8, DI[1] is 1 and the word is 256 = 1 <<
      // 8.
      QCOMPARE(gSimIODevice.DI[0] | (gSimIODevice.DI[1] << 8), 1 << i);
    }
    for (int i = 0; i < LumetraDialog::kAnalogInputs; i++) {
      // Different values, 1000 to 1006, so that two swapped inputs would show.
      driver_->slider(QString("ai%1").arg(i))->setValue(1000 + i);
    }
    QVERIFY(driver_->waitExchanges(1));
    for (int i = 0; i < LumetraDialog::kAnalogInputs; i++) {
      QCOMPARE(gSimIODevice.AI[i], 1000 + i);
    }
  }

  void powerOffStopsFirmwareAndExchange() {
    driver_->click("powerOn");
    QVERIFY(driver_->waitExchanges(1));
    // The power box toggles, so the second click switches off.
    driver_->click("powerOn");
    QCOMPARE(firmware_.stops, 1);
    QVERIFY(!firmware_.running);
    driver_->slider("ai0")->setValue(500);
    QVERIFY(driver_->waitExchanges(2));
    // The slider stands at 500, but the record keeps the 0 from the powered exchange.
    QCOMPARE(gSimIODevice.AI[0], 0);
    // And on again: a second start.
    driver_->click("powerOn");
    QCOMPARE(firmware_.starts, 2);
    QVERIFY(driver_->waitExchanges(1));
    QCOMPARE(gSimIODevice.AI[0], 500);
  }

  void startFailureLeavesPowerOff() {
    firmware_.startResult = false;
    Modal modal;
    // Armed before the click, which returns only after the message has been closed.
    closeNextModal(&modal);
    driver_->click("powerOn");
    QVERIFY(modal.seen);
    QCOMPARE(modal.title, QString("Lumetra"));
    QVERIFY(modal.text.contains("The firmware could not be started."));
    // The click had checked the box; the failed start must take that back.
    QVERIFY(!driver_->box("powerOn")->isChecked());
    driver_->slider("ai0")->setValue(500);
    QVERIFY(driver_->waitExchanges(2));
    QCOMPARE(gSimIODevice.AI[0], 0);
  }

  // Decimal fields have a leading space and at least three digits, so 7 gives " 007" and 1234
  // gives " 1234". The hex field has four capital digits: 1234 is 04D2.
  void valueFieldFormats_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("decimal");
    QTest::addColumn<QString>("hex");
    QTest::newRow("zero") << 0 << " 000"
                          << "0000";
    QTest::newRow("seven") << 7 << " 007"
                           << "0007";
    QTest::newRow("four digits") << 1234 << " 1234"
                                 << "04D2";
    QTest::newRow("largest") << 65535 << " 65535"
                             << "FFFF";
  }
  // The fields show the firmware's image, not the sliders, each input in its
  // own field.
  void valueFieldFormats() {
    QFETCH(int, value);
    QFETCH(QString, decimal);
    QFETCH(QString, hex);
    for (unsigned i = 0; i < firmware_.analogInputs.size(); i++) {
      // Input 2 carries the row's value and the others 100 + i, such as 105 for input 5, so a
      // value in the wrong field is noticed.
      firmware_.analogInputs[i] = static_cast<uint16_t>(i == 2 ? value : 100 + i);
    }
    firmware_.analogOutput = static_cast<uint16_t>(value);
    firmware_.frames = static_cast<uint16_t>(value);
    driver_->click("powerOn");
    QVERIFY(driver_->waitExchanges(1));
    QCOMPARE(driver_->text("aiValue2"), decimal);
    for (int i : {0, 1, 3, 4, 5}) {
      QCOMPARE(driver_->text(QString("aiValue%1").arg(i)), QString(" %1").arg(100 + i));
    }
    QCOMPARE(driver_->text("modbusFrames"), decimal);
    QCOMPARE(driver_->text("aoValue"), hex);
  }

  void outputsAndLedsFollowTheBoard() {
    driver_->click("powerOn");
    gSimIODevice.DO[0] = 0x82;  // DO_1, DO_7
    gSimIODevice.DO[1] = 0x02;  // DO_LAMBA_POWER
    gSimIODevice.AO[0] = 40000;
    gBoardLeds = 0x02;
    QVERIFY(driver_->waitExchanges(1));
    for (int i = 0; i < LumetraDialog::kDigitalOutputs; i++) {
      // 0x82 sets bits 1 and 7 of the first byte; bit 1 of the second byte is output 8 + 1 = 9.
      QCOMPARE(driver_->box(QString("do%1").arg(i))->isChecked(), i == 1 || i == 7 || i == 9);
    }
    QCOMPARE(driver_->slider("ao")->value(), 40000);
    QVERIFY(!ledLit(driver_->widget<QLabel>("led0")));
    QVERIFY(ledLit(driver_->widget<QLabel>("led1")));

    // The second byte and the LEDs swap their bits, which shows that boxes and LEDs also go off
    // again.
    gSimIODevice.DO[1] = 0x01;  // DO_OUT_EN only
    gBoardLeds = 0x01;
    QVERIFY(driver_->waitExchanges(1));
    QVERIFY(driver_->box("do8")->isChecked());
    QVERIFY(!driver_->box("do9")->isChecked());
    QVERIFY(ledLit(driver_->widget<QLabel>("led0")));
    QVERIFY(!ledLit(driver_->widget<QLabel>("led1")));

    // The output boxes only show: a click is overwritten by the next exchange.
    driver_->click("do3");
    QVERIFY(driver_->box("do3")->isChecked());
    // do1 is on in the record, so this click clears it. Together with do3 the exchange has to
    // correct a box in both directions.
    driver_->click("do1");
    QVERIFY(driver_->waitExchanges(1));
    QVERIFY(!driver_->box("do3")->isChecked());
    QVERIFY(driver_->box("do1")->isChecked());
    // The clicks must not have reached the record either.
    QCOMPARE(gSimIODevice.DO[0], 0x82);
  }

  void closingWhilePoweredStopsFirmwareFirst_data() {
    QTest::addColumn<bool>("powered");
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("powered, closed") << true << false;
    QTest::newRow("powered, Escape") << true << true;
    QTest::newRow("off, closed") << false << false;
  }
  void closingWhilePoweredStopsFirmwareFirst() {
    QFETCH(bool, powered);
    QFETCH(bool, byEscape);
    if (powered) {
      driver_->click("powerOn");
    }
    if (byEscape) {
      // QDialog answers Escape with reject(), a different way out than close(), so stopping the
      // firmware has to work on both.
      QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    } else {
      QVERIFY(dialog_->close());
    }
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(firmware_.stops, powered ? 1 : 0);
    QVERIFY(!firmware_.running);
    // Destroying the closed dialog must not stop the firmware a second time.
    dialog_.reset();
    QCOMPARE(firmware_.stops, powered ? 1 : 0);
  }

  void aboutBoxFromTheWindowMenu() {
    Modal modal;
    // trigger() returns only once the box is closed, so the closer has to be waiting already.
    closeNextModal(&modal);
    dialog_->findChild<QAction *>("aboutAction")->trigger();
    QVERIFY(modal.seen);
    QCOMPARE(modal.title, QString("About Lumetra"));
    QVERIFY2(modal.text.contains(QRegularExpression("Lumetra, Version \\d")), qPrintable(modal.text));
    // With this policy Qt builds the context menu from the widget's own actions.
    QCOMPARE(dialog_->contextMenuPolicy(), Qt::ActionsContextMenu);
  }

  // A picture of the powered window for a reviewer, beside the test.
  void screenshot() {
    firmware_.analogInputs = {1234, 7, 65535, 20000, 0, 512, 0};
    firmware_.analogOutput = 0x1F40;
    firmware_.frames = 12;
    for (int i = 0; i < LumetraDialog::kAnalogInputs; i++) {
      // The sliders are set to the fake's image values, so that sliders and value fields agree in
      // the picture.
      driver_->slider(QString("ai%1").arg(i))->setValue(firmware_.analogInputs[i]);
    }
    driver_->click("di1");
    driver_->click("di8");
    driver_->click("powerOn");
    gSimIODevice.DO[0] = 0x05;
    gSimIODevice.DO[1] = 0x03;
    // The same number as the fake's analogOutput, so the output slider and the hex field match.
    gSimIODevice.AO[0] = 0x1F40;
    gBoardLeds = 0x01;
    QVERIFY(driver_->waitExchanges(1));
    const QImage shot = dialog_->grab().toImage();
    QVERIFY(shot.width() > 300 && shot.height() > 200);
    // LUMETRA_SCREENSHOT must be defined as a string literal by the build, as QStringLiteral
    // accepts nothing else.
    QVERIFY(shot.save(QStringLiteral(LUMETRA_SCREENSHOT)));
  }

 private:
  // Declared before the dialog, which refers to it, and therefore destroyed after it.
  FakeFirmware firmware_;
  std::unique_ptr<LumetraDialog> dialog_;
  std::unique_ptr<WindowDriver> driver_;
};

QTEST_MAIN(LumetraDialogTest)
#include "lumetradialog_test.moc"
