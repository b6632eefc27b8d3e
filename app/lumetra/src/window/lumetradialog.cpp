/*
 * Shows the simulated board as a dialog and trades values with the firmware. The power box starts
 * and stops the firmware and also serves as the record of whether it runs, so code that stops it
 * from inside clears the box too. While the box is checked, a periodic timer gathers the input
 * controls, swaps them for outputs and LEDs in the shared record under the fast lock, then
 * refreshes the display.
 */
#include "lumetradialog.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "aboutdialog.h"
#include "board.h"
#include "firmwarelink.h"
#include "pictures.h"
#include "platform.h"
#include "simio.h"

namespace {

// Full range of a 16-bit value, so narrowing a slider position to uint16_t in exchange() loses
// nothing.
constexpr int kAnalogMax = 65535;

// The board's number formats: a space, then at least four digits, so 5 reads
// " 005" and 65535 " 65535"; the analog output in four hexadecimal digits.
QString decimalText(unsigned value) { return QString::asprintf("% 04d", static_cast<int>(value)); }
QString hexText(unsigned value) { return QString::asprintf("%04X", value); }

QLineEdit *valueEdit(QWidget *parent, const QString &name) {
  auto *edit = new QLineEdit(parent);
  edit->setObjectName(name);
  // Overwritten every 100 ms while powered: nothing to type into.
  edit->setReadOnly(true);
  // Room for a space and six digits, one digit more than the largest value 65535 needs, plus 12
  // pixels for the frame.
  edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral(" 000000")) + 12);
  return edit;
}

QSlider *analogSlider(QWidget *parent, const QString &name) {
  auto *slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(name);
  slider->setRange(0, kAnalogMax);
  // A page step is 65535 / 16 = 4095 counts, so about sixteen steps cross the whole range.
  slider->setPageStep(kAnalogMax / 16);
  slider->setMinimumWidth(220);
  return slider;
}

}  // namespace

LumetraDialog::LumetraDialog(FirmwareLink &firmware, QWidget *parent)
    : QDialog(parent), firmware_(firmware), ledOff_(ledPixmap(false)), ledOn_(ledPixmap(true)) {
  setWindowTitle(QStringLiteral("Lumetra"));
  setWindowIcon(lumetraIcon());
  buildControls();

  // The window's own menu: right-click anywhere on the dialog.
  auto *about = new QAction(tr("&About Lumetra..."), this);
  about->setObjectName("aboutAction");
  connect(about, &QAction::triggered, this, &LumetraDialog::showAbout);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  // clicked, unlike toggled, is not emitted by setChecked(), so clearing the box in setPower() or
  // done() does not call setPower() again.
  connect(powerOn_, &QCheckBox::clicked, this, &LumetraDialog::setPower);
  exchangeTimer_ = new QTimer(this);
  exchangeTimer_->setObjectName("exchangeTimer");
  connect(exchangeTimer_, &QTimer::timeout, this, &LumetraDialog::exchange);
  // The timer runs for the dialog's whole life; exchange() itself returns at once while the power
  // is off.
  exchangeTimer_->start(kExchangePeriod);
}

LumetraDialog::~LumetraDialog() {
  // A dialog destroyed without being closed must not leave the firmware
  // running on static objects behind it.
  if (powerOn_->isChecked()) {
    // done() clears the box after stopping, so a dialog that was closed normally does not stop the
    // firmware a second time here.
    firmware_.stop();
  }
}

void LumetraDialog::buildControls() {
  auto *group = new QGroupBox(QStringLiteral("BOARD SIM"), this);
  auto *grid = new QGridLayout(group);
  grid->setHorizontalSpacing(14);

  auto *top = new QHBoxLayout;
  for (int n = 0; n < 2; n++) {
    leds_[n] = new QLabel(group);
    leds_[n]->setObjectName(QStringLiteral("led%1").arg(n));
    leds_[n]->setPixmap(ledOff_);
    top->addWidget(leds_[n]);
  }
  top->addSpacing(12);
  powerOn_ = new QCheckBox(QStringLiteral("Pwr on"), group);
  powerOn_->setObjectName("powerOn");
  top->addWidget(powerOn_);
  top->addStretch(1);
  grid->addLayout(top, 0, 0, 1, 4);

  for (int i = 0; i < kDigitalInputs; i++) {
    const QString text = i < 8 ? QStringLiteral("DI_%1").arg(i) : QStringLiteral("DI_STS");
    digitalInputs_[i] = new QCheckBox(text, group);
    digitalInputs_[i]->setObjectName(QStringLiteral("di%1").arg(i));
    grid->addWidget(digitalInputs_[i], 1 + i, 0);
  }
  for (int i = 0; i < kDigitalOutputs; i++) {
    const QString text = i < 8    ? QStringLiteral("DO_%1").arg(i)
                         : i == 8 ? QStringLiteral("DO_OUT_EN")
                                  : QStringLiteral("DO_LAMBA_POWER");
    digitalOutputs_[i] = new QCheckBox(text, group);
    digitalOutputs_[i]->setObjectName(QStringLiteral("do%1").arg(i));
    grid->addWidget(digitalOutputs_[i], 1 + i, 1);
  }
  for (int i = 0; i < kAnalogInputs; i++) {
    analogInputs_[i] = analogSlider(group, QStringLiteral("ai%1").arg(i));
    grid->addWidget(analogInputs_[i], 1 + i, 2);
    // Sliders from kAnalogValueEdits on get no value field; exchange() has to keep to the same
    // bound when it fills the fields.
    if (i < kAnalogValueEdits) {
      analogInputValues_[i] = valueEdit(group, QStringLiteral("aiValue%1").arg(i));
      grid->addWidget(analogInputValues_[i], 1 + i, 3);
    }
  }
  analogOutput_ = analogSlider(group, "ao");
  grid->addWidget(analogOutput_, 9, 2);
  analogOutputValue_ = valueEdit(group, "aoValue");
  grid->addWidget(analogOutputValue_, 9, 3);
  modbusFrames_ = valueEdit(group, "modbusFrames");
  grid->addWidget(modbusFrames_, 10, 3);
  grid->setColumnStretch(2, 1);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(group);
}

void LumetraDialog::setPower(bool on) {
  if (!on) {
    firmware_.stop();
    return;
  }
  if (!firmware_.start()) {
    // The click has already checked the box. It must go back, or exchange(), done() and the
    // destructor would take the firmware for running.
    powerOn_->setChecked(false);
    QMessageBox::warning(this, windowTitle(), tr("The firmware could not be started."));
  }
}

// Accepting, rejecting and closing the visible dialog all end here, so the firmware is down before
// the dialog finishes.
void LumetraDialog::done(int result) {
  if (powerOn_->isChecked()) {
    firmware_.stop();
    powerOn_->setChecked(false);
  }
  QDialog::done(result);
}

void LumetraDialog::exchange() {
  if (!powerOn_->isChecked()) {
    return;
  }
  uint8_t inputs = 0;
  for (int i = 0; i < 8; i++) {
    if (digitalInputs_[i]->isChecked()) {
      // Input i becomes bit i: DI_0 and DI_2 checked give 0x05. The ninth box, DI_STS, goes into a
      // byte of its own below.
      inputs = static_cast<uint8_t>(inputs | (1u << i));
    }
  }
  const uint8_t status = digitalInputs_[8]->isChecked() ? 1 : 0;
  std::array<uint16_t, kAnalogInputs> analog{};
  for (int i = 0; i < kAnalogInputs; i++) {
    analog[i] = static_cast<uint16_t>(analogInputs_[i]->value());
  }

  // The fast task copies the record and sets the LEDs under the fast lock on
  // the tick thread: the window copies them under it too, and sets its
  // controls once it has let go.
  uint8_t leds;
  unsigned outputs;
  uint16_t analogOutput;
  {
    const flock_t lock = FastLock();
    leds = gBoardLeds;
    gSimIODevice.DI[0] = inputs;
    gSimIODevice.DI[1] = status;
    // The second byte moves up so that output n is bit n: bytes 0x02 and 0x02 give 0x0202, which
    // is outputs 1 and 9.
    outputs = gSimIODevice.DO[0] | (gSimIODevice.DO[1] << 8);
    for (int i = 0; i < kAnalogInputs; i++) {
      gSimIODevice.AI[i] = analog[i];
    }
    analogOutput = gSimIODevice.AO[0];
    FastUnlock(lock);
  }

  for (int n = 0; n < 2; n++) {
    leds_[n]->setPixmap(((leds >> n) & 1u) != 0 ? ledOn_ : ledOff_);
  }
  for (int i = 0; i < kDigitalOutputs; i++) {
    // The boxes only display: one clicked by hand never reaches the firmware and is set back on
    // the next pass.
    digitalOutputs_[i]->setChecked(((outputs >> i) & 1u) != 0);
  }
  for (int i = 0; i < kAnalogValueEdits; i++) {
    // This is the firmware's image, not the record written above, so a field can trail its slider
    // until the input has been carried over.
    analogInputValues_[i]->setText(decimalText(firmware_.imageAnalogInput(static_cast<unsigned>(i))));
  }
  modbusFrames_->setText(decimalText(firmware_.modbusFrames()));
  analogOutput_->setValue(analogOutput);
  analogOutputValue_->setText(hexText(firmware_.imageAnalogOutput()));
}

void LumetraDialog::showAbout() {
  AboutDialog about(this);
  // exec() runs its own event loop, so the exchange timer keeps firing while the about box is
  // open.
  about.exec();
}
