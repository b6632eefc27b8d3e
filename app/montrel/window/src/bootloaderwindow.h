// The bootloader window: the device's boot information and memory regions,
// the bootloader master's operations on them (read into, write from and
// verify against Intel HEX files, erase, commands, starting the
// application), their progress and how they ended.
#pragma once

#include <chrono>
#include <vector>

#include "childwindow.h"
#include "corelink.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

class BootloaderWindow : public ChildWindow {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kRefreshPeriod{200};
  static constexpr std::chrono::milliseconds kReconnectPeriod{100};
  // The tool's boot-protocol version and identification number.
  static constexpr int kVersionMajor = 3;
  static constexpr int kVersionMinor = 0;
  static constexpr uint32_t kToolIdent = 0xCEF18001u;
  // The master's status while it is idle with the boot information.
  static constexpr uint32_t kReadyStatus = 1;
  // What the user last started; kNoAction before the first, so that a status
  // change nobody asked for starts nothing.
  enum Action : uint32_t {
    kRunBootloader = 1,
    kReload = 2,
    kRead = 3,
    kWrite = 4,
    kErase = 5,
    kVerify = 6,
    kRunApplication = 7,
    kCommand = 8,
    kNoAction = 9
  };

  BootloaderWindow(montrel::CoreLink &core, QWidget *parent);

  // The line a region is listed with.
  static QString RegionLine(int index, const montrel::RegionView &region, const QString &kindName);
  // On the main dialog's Open: the button that brings the device into its boot loader.
  void EnableRunBootloader();
  void EnableOperations(bool on);
  // The history lists of 1044-1047 for the configuration file.
  std::array<QComboBox *, 4> Histories() const { return {command_, readFile_, writeFile_, verifyFile_}; }
  void Refresh();
  QString StatusLine() const { return statusText_; }

 public slots:
  // Esc and the close box: the master stops what it does.
  void reject() override;

 private:
  void AddToHistory(QComboBox *box);
  int SelectedRegion() const;
  bool Ready();
  void RunBootloader();
  void Reload();
  void SendCommand();
  void Erase();
  void Read();
  void Write();
  void Verify();
  void RunApplication();
  void ChooseFile(QComboBox *box, bool save);
  // Records what the user started: nothing of it is reported yet.
  void Begin(Action action);
  // The same for an operation; an accepted request counts as running.
  void Started(bool accepted, Action action);
  // The status line (and the error's box) for the end of what the user
  // started; contactLost: the master lost the device, an end by failure.
  void ReportEnd(const QString &name, bool contactLost);
  // The last action is an operation (not bringing the device into its boot
  // loader or re-reading its information).
  bool OperationAction() const;
  void AttachWhenIdle(int waitedMs);

  montrel::CoreLink &core_;
  uint32_t lastAction_ = kNoAction;
  uint32_t lastStatus_ = 0;
  // The end of the last operation started is in the status line.
  bool endReported_ = false;
  // The failure of what the user last started has had its box.
  bool failureTold_ = false;
  bool reconnect_ = false;
  QString statusText_;
  montrel::BootView info_;
  bool hasInfo_ = false;
  // One copy per descriptor the master holds.
  std::vector<montrel::RegionView> regions_;

  QPushButton *runBoot_ = nullptr;
  std::array<QPushButton *, 7> operations_{};
  QComboBox *command_ = nullptr;
  QComboBox *readFile_ = nullptr;
  QComboBox *writeFile_ = nullptr;
  QComboBox *verifyFile_ = nullptr;
  QProgressBar *progress_ = nullptr;
  QListWidget *regionList_ = nullptr;
  QLabel *deviceInfo_ = nullptr;
  QLabel *toolInfo_ = nullptr;
  QCheckBox *autoRun_ = nullptr;
  QCheckBox *eraseFirst_ = nullptr;
  QCheckBox *appendCrc_ = nullptr;
  QCheckBox *verifyAfter_ = nullptr;
  QLabel *status_ = nullptr;
  QTimer *timer_ = nullptr;
  QTimer *fastTimer_ = nullptr;
};
