// The board-simulation dialog, Lumetra's only window: it stands in for the
// sensor board. "Pwr on" starts and stops the firmware; every 100 ms the
// dialog hands the inputs set here to the simulated I/O device record and
// shows the outputs, LEDs and values the firmware produced.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <array>
#include <chrono>

class FirmwareLink;
class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;
class QTimer;

class LumetraDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kExchangePeriod{100};
  static constexpr int kDigitalInputs = 9;
  static constexpr int kDigitalOutputs = 10;
  static constexpr int kAnalogInputs = 7;
  static constexpr int kAnalogValueEdits = 6;  // analog input 6 has none

  explicit LumetraDialog(FirmwareLink &firmware, QWidget *parent = nullptr);
  ~LumetraDialog() override;

  // Every way of closing the dialog ends here: a running firmware is stopped
  // before the window goes.
  void done(int result) override;

 private:
  void buildControls();
  void setPower(bool on);
  void exchange();
  void showAbout();

  FirmwareLink &firmware_;
  QTimer *exchangeTimer_ = nullptr;
  QPixmap ledOff_;
  QPixmap ledOn_;
  std::array<QLabel *, 2> leds_{};
  QCheckBox *powerOn_ = nullptr;
  std::array<QCheckBox *, kDigitalInputs> digitalInputs_{};
  std::array<QCheckBox *, kDigitalOutputs> digitalOutputs_{};
  std::array<QSlider *, kAnalogInputs> analogInputs_{};
  std::array<QLineEdit *, kAnalogValueEdits> analogInputValues_{};
  QLineEdit *modbusFrames_ = nullptr;
  QSlider *analogOutput_ = nullptr;
  QLineEdit *analogOutputValue_ = nullptr;
};
