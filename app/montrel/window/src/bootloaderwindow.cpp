/*
 * Drives a device's boot loader through the core link and shows how each request ends. A button
 * handler checks its preconditions, passes the request to the core and records it through Begin or
 * Started. From then on Refresh, called by timers, compares the master's status with the one it
 * saw last and treats a change as the moment to report. What the report says depends on the
 * recorded action, the core's error code and whether the boot information can still be read. All
 * of this shares lastAction_, lastStatus_ and the two report flags, so a handler must record its
 * action before the next refresh runs.
 */
#include "bootloaderwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kCaption = QStringLiteral("Montrel");

// Blocks its caller until the user closes the box, but the box runs its own event loop, so the
// window's timers go on firing and Refresh can be entered again meanwhile.
void Box(QWidget *parent, const QString &text, const QString &caption = kCaption) {
  QMessageBox::warning(parent, caption, text);
}

// Writes _field over _line from column _at, lengthening it where needed.
void Overwrite(QString &line, int at, const QString &field) {
  if (line.size() < at + field.size()) {
    line.resize(at + field.size(), ' ');
  }
  line.replace(at, field.size(), field);
}

}  // namespace

// Builds the widgets first, then the layouts, then the connections; the timers come last, because
// Refresh uses nearly every widget made here.
BootloaderWindow::BootloaderWindow(montrel::CoreLink &core, QWidget *parent)
    : ChildWindow(parent), core_(core) {
  setObjectName(QStringLiteral("bootloader"));
  setWindowTitle(QStringLiteral("Bootloader"));
  const QFont fixed = FixedFont(14);
  auto button = [this](const char *text, const char *id) {
    auto *b = new QPushButton(QString::fromLatin1(text), this);
    b->setObjectName(QString::fromLatin1(id));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in one of the
    // edit boxes could then press whichever came next. Only the button made default explicitly
    // answers Enter.
    b->setAutoDefault(false);
    return b;
  };
  auto combo = [this](const char *id) {
    auto *c = new QComboBox(this);
    c->setObjectName(QString::fromLatin1(id));
    c->setEditable(true);
    // Enter must not add entries by itself: AddToHistory decides what enters a list, and where.
    c->setInsertPolicy(QComboBox::NoInsert);
    return c;
  };
  runBoot_ = button("Run Bootloader", "1030");
  runBoot_->setDefault(true);
  runBoot_->setEnabled(false);
  // The order here is the index into operations_, which the grid and the connections below use as
  // plain numbers. An entry moved or inserted here needs the same change in both places.
  const std::array<std::pair<const char *, const char *>, 7> ops{{{"Run Application", "1031"},
                                                                  {"Reload Device Info", "1032"},
                                                                  {"Send Command", "1033"},
                                                                  {"Erase Memory", "1034"},
                                                                  {"Read data from device", "1035"},
                                                                  {"Write data to device", "1036"},
                                                                  {"Verify written data", "1037"}}};
  for (size_t i = 0; i < ops.size(); i++) {
    operations_[i] = button(ops[i].first, ops[i].second);
  }
  command_ = combo("1044");
  readFile_ = combo("1045");
  writeFile_ = combo("1046");
  verifyFile_ = combo("1047");
  auto *chooseRead = button("...", "1038");
  auto *chooseWrite = button("...", "1039");
  auto *chooseVerify = button("...", "1040");
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("1048"));
  progress_->setRange(0, 100);
  progress_->hide();
  regionList_ = new QListWidget(this);
  regionList_->setObjectName(QStringLiteral("1049"));
  regionList_->setFont(fixed);
  auto *deviceBox = new QGroupBox(QStringLiteral("Device Info"), this);
  deviceBox->setObjectName(QStringLiteral("1041"));
  deviceInfo_ = new QLabel(QStringLiteral("..."), deviceBox);
  deviceInfo_->setObjectName(QStringLiteral("1050"));
  deviceInfo_->setFont(fixed);
  // Board names come from the core as data; as plain text they are shown literally, even if they
  // hold something that looks like markup.
  deviceInfo_->setTextFormat(Qt::PlainText);
  deviceInfo_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto *toolBox = new QGroupBox(QStringLiteral("Bootloader Info"), this);
  toolBox->setObjectName(QStringLiteral("1042"));
  toolInfo_ = new QLabel(QStringLiteral("..."), toolBox);
  toolInfo_->setObjectName(QStringLiteral("1051"));
  toolInfo_->setFont(fixed);
  toolInfo_->setTextFormat(Qt::PlainText);
  toolInfo_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto *options = new QGroupBox(QStringLiteral("Options"), this);
  options->setObjectName(QStringLiteral("1043"));
  autoRun_ = new QCheckBox(QStringLiteral("Auto Run"), options);
  autoRun_->setObjectName(QStringLiteral("1052"));
  eraseFirst_ = new QCheckBox(QStringLiteral("Erase before write"), options);
  eraseFirst_->setObjectName(QStringLiteral("1053"));
  appendCrc_ = new QCheckBox(QStringLiteral("Append CRC"), options);
  appendCrc_->setObjectName(QStringLiteral("1054"));
  verifyAfter_ = new QCheckBox(QStringLiteral("Verify after write"), options);
  verifyAfter_->setObjectName(QStringLiteral("1055"));
  status_ = new QLabel(QStringLiteral("..."), this);
  status_->setObjectName(QStringLiteral("1056"));
  status_->setAlignment(Qt::AlignCenter);

  (new QVBoxLayout(deviceBox))->addWidget(deviceInfo_);
  (new QVBoxLayout(toolBox))->addWidget(toolInfo_);
  auto *optionLayout = new QVBoxLayout(options);
  for (QCheckBox *b : {autoRun_, eraseFirst_, appendCrc_, verifyAfter_}) {
    optionLayout->addWidget(b);
  }
  auto *grid = new QGridLayout;
  grid->addWidget(runBoot_, 0, 0);
  grid->addWidget(operations_[0], 0, 1);
  grid->addWidget(operations_[1], 0, 2);
  grid->addWidget(operations_[2], 1, 0);
  grid->addWidget(command_, 1, 1, 1, 2);
  grid->addWidget(operations_[3], 2, 0);
  grid->addWidget(operations_[4], 3, 0);
  grid->addWidget(readFile_, 3, 1);
  grid->addWidget(chooseRead, 3, 2);
  grid->addWidget(operations_[5], 4, 0);
  grid->addWidget(writeFile_, 4, 1);
  grid->addWidget(chooseWrite, 4, 2);
  grid->addWidget(operations_[6], 5, 0);
  grid->addWidget(verifyFile_, 5, 1);
  grid->addWidget(chooseVerify, 5, 2);
  grid->setColumnStretch(1, 1);
  for (QPushButton *b : {chooseRead, chooseWrite, chooseVerify}) {
    b->setFixedWidth(30);
  }
  auto *infoRow = new QHBoxLayout;
  infoRow->addWidget(deviceBox, 2);
  infoRow->addWidget(toolBox, 1);
  infoRow->addWidget(options, 1);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(new QLabel(QStringLiteral("Available Memory Regions:"), this));
  layout->addWidget(regionList_, 1);
  layout->addLayout(infoRow);
  layout->addWidget(progress_);
  layout->addWidget(status_);
  // 334 x 247 dialog units.
  setFixedSize(668, 494);

  connect(runBoot_, &QPushButton::clicked, this, &BootloaderWindow::RunBootloader);
  connect(operations_[0], &QPushButton::clicked, this, &BootloaderWindow::RunApplication);
  connect(operations_[1], &QPushButton::clicked, this, &BootloaderWindow::Reload);
  connect(operations_[2], &QPushButton::clicked, this, &BootloaderWindow::SendCommand);
  connect(operations_[3], &QPushButton::clicked, this, &BootloaderWindow::Erase);
  connect(operations_[4], &QPushButton::clicked, this, &BootloaderWindow::Read);
  connect(operations_[5], &QPushButton::clicked, this, &BootloaderWindow::Write);
  connect(operations_[6], &QPushButton::clicked, this, &BootloaderWindow::Verify);
  connect(chooseRead, &QPushButton::clicked, this, [this] { ChooseFile(readFile_, true); });
  connect(chooseWrite, &QPushButton::clicked, this, [this] { ChooseFile(writeFile_, false); });
  connect(chooseVerify, &QPushButton::clicked, this, [this] { ChooseFile(verifyFile_, false); });

  // Attaching makes sense only over an open link. When it is closed the window still opens, and
  // the first Refresh greys its buttons.
  if (core_.IsOpen()) {
    core_.AttachBootloader(1000);
  }
  toolInfo_->setText(
      QString::asprintf("Version: %d.%d\n\nMagic number:\n0x%X", kVersionMajor, kVersionMinor, kToolIdent));
  appendCrc_->setChecked(true);
  verifyAfter_->setChecked(true);
  // This also enables Run Bootloader, as the two are opposites; with a closed link the first
  // Refresh takes that back.
  EnableOperations(false);
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("refreshTimer"));
  connect(timer_, &QTimer::timeout, this, &BootloaderWindow::Refresh);
  timer_->start(kRefreshPeriod);
  // Created but not started: Refresh starts it when the device answers again after contact was
  // lost.
  fastTimer_ = new QTimer(this);
  fastTimer_->setObjectName(QStringLiteral("reconnectTimer"));
  connect(fastTimer_, &QTimer::timeout, this, &BootloaderWindow::Refresh);
}

void BootloaderWindow::EnableRunBootloader() { runBoot_->setEnabled(true); }

// Run Bootloader and the seven operations exclude each other: either the device still has to be
// brought into its boot loader, or it is there and can be worked on. A caller that wants
// everything off must disable runBoot_ after this call.
void BootloaderWindow::EnableOperations(bool on) {
  runBoot_->setEnabled(!on);
  for (QPushButton *b : operations_) {
    b->setEnabled(on);
  }
}

// Lays the fields over a blank line at fixed columns, which line up because the list has a
// fixed-width font. Index 2, start 0x8000 and 64 blocks of 1024 bytes give "2." at column 0,
// "8000" at 4, "   64/1024B" at 12, "64KB" at 25 and the kind at 33. The index and its dot must
// stay in front, since SelectedRegion reads them back.
QString BootloaderWindow::RegionLine(int index, const montrel::RegionView &r, const QString &kindName) {
  QString line = QString::asprintf("%d.", index) + QString(51, ' ');
  Overwrite(line, 4, QString::asprintf("%x", r.Start));
  Overwrite(line, 12, QString::asprintf("%5d/%uB", static_cast<int>(r.BlockCount), r.BlockSize));
  // Widened before multiplying, as the product of two 32-bit factors may not fit in 32 bits.
  const uint64_t size = uint64_t{r.BlockCount} * r.BlockSize;
  // Each limit still belongs to the smaller unit: 1024 shows as 1024B and 1025 as 1KB, 1048576 as
  // 1024KB and 1048577 as 1MB. The division drops the remainder, so 1536 bytes also read 1KB.
  const QString sizeText =
      size < 1025       ? QString::asprintf("%lluB ", static_cast<unsigned long long>(size))
      : size < 0x100001 ? QString::asprintf("%lluKB ", static_cast<unsigned long long>(size / 1024))
                        : QString::asprintf("%lluMB ", static_cast<unsigned long long>(size / 1048576));
  Overwrite(line, 25, sizeText);
  Overwrite(line, 33, kindName);
  return line;
}

// One polling step with three outcomes: link closed, boot information readable, or device out of
// contact. Reports hang on the status differing from lastStatus_, so an unchanged status is not
// reported again every period.
void BootloaderWindow::Refresh() {
  if (!core_.IsOpen()) {
    EnableOperations(false);
    // Has to follow EnableOperations(false), which has just enabled this button.
    runBoot_->setEnabled(false);
    return;
  }
  const uint32_t status = core_.BlStatus();
  montrel::BootView info;
  if (core_.BlBootInfo(info)) {
    // First contact after a loss: the quicker timer starts and adds its refreshes to those of the
    // regular one. The flag is cleared so that this happens once per loss.
    if (reconnect_) {
      reconnect_ = false;
      fastTimer_->start(kReconnectPeriod);
    }
    // hasInfo_ is needed beside the comparison: after a loss info_ holds only default values,
    // which must not count as a known device.
    bool changed = !hasInfo_ || !(info == info_);
    if (changed) {
      info_ = info;
      hasInfo_ = true;
      deviceInfo_->setText(QString::asprintf("Boot version  : %d.%d\n", info.VerMajor, info.VerMinor) +
                           QString::asprintf("HW ident      : %u\n", info.HwId) +
                           QStringLiteral("HW name       : ") +
                           QString::fromStdU16String(core_.BlBoardName(info.HwId)) + '\n' +
                           QString::asprintf("Block size    : %dB\n", info.BlockSize) +
                           QString::asprintf("Boot size     : %dB\n", info.BootSize) +
                           QString::asprintf("App info addr : 0x%X\n", info.AppInfoAddr));
    }
    // The copies follow the master's descriptor count, and a different count alone is reason
    // enough to rebuild the list.
    const uint32_t count = core_.BlDescriptorCount();
    if (regions_.size() != count) {
      regions_.resize(count);
      changed = true;
    }
    for (uint32_t i = 0; i < count; i++) {
      montrel::RegionView r;
      if (core_.BlDescriptor(static_cast<uint8_t>(i), r)) {
        // Compared before the copy is overwritten; once true, the flag stays true for the
        // remaining descriptors.
        changed = changed || !(r == regions_[i]);
        regions_[i] = r;
      } else {
        // Kind 0 marks a slot whose descriptor could not be read; the listing below leaves it out.
        regions_[i].Kind = 0;
      }
    }
    // The list is rebuilt only on a change, because clearing it five times a second would keep
    // disturbing the user's selection.
    if (changed) {
      // Taken before the clear, and as a descriptor index rather than a row. The two differ once a
      // slot is skipped: with slot 1 empty, descriptor 2 stands in row 1. The row just appended is
      // therefore the one to select again.
      const int selected = SelectedRegion();
      regionList_->clear();
      for (uint32_t i = 0; i < count; i++) {
        if (regions_[i].Kind != 0) {
          regionList_->addItem(RegionLine(static_cast<int>(i), regions_[i],
                                          QString::fromStdU16String(core_.BlKindName(regions_[i].Kind))));
          if (static_cast<int>(i) == selected) {
            regionList_->setCurrentRow(regionList_->count() - 1);
          }
        }
      }
      // Losing contact resets hasInfo_, so a device that comes back counts as changed and gets its
      // buttons back here.
      EnableOperations(true);
    }
    // These four status values equal kRead, kWrite, kErase and kVerify. While one of them lasts
    // only the progress is shown; the end is noticed when the status leaves this range.
    if (status >= 3 && status <= 6) {
      progress_->setEnabled(true);
      progress_->show();
      // The core gives a fraction and the bar runs from 0 to 100, so 0.5 becomes 50.
      progress_->setValue(static_cast<int>(core_.BlProgress() * 100));
      statusText_ = QString::fromStdU16String(core_.BlStatusName(status));
    } else {
      progress_->hide();
      if (status != lastStatus_) {
        lastStatus_ = status;
        if (lastAction_ == 0) {
          Reload();
        } else if (lastAction_ >= kRunBootloader && lastAction_ <= kCommand) {
          // An operation has ended only once the master is ready again (a
          // write's own application start is still part of it).
          if (!OperationAction() || status == kReadyStatus) {
            // Action numbers double as status numbers, so the core can name the action that ended.
            // Run Bootloader brings its own text instead.
            ReportEnd(lastAction_ == kRunBootloader
                          ? QStringLiteral("Run BLoader ")
                          : QString::fromStdU16String(core_.BlStatusName(lastAction_)),
                      false);
          }
        } else {
          statusText_.clear();
        }
      }
    }
  } else {
    // Everything cached from the device is dropped, so that the next contact is treated as new and
    // fills the window again.
    hasInfo_ = false;
    info_ = {};
    regions_.clear();
    deviceInfo_->setText(QStringLiteral("Module isn't connected."));
    regionList_->clear();
    EnableOperations(false);
    // Tests the status of the previous refresh, so it must come before lastStatus_ is updated
    // below.
    if (lastStatus_ != 0) {
      reconnect_ = true;
    }
    progress_->hide();
    if (status != lastStatus_) {
      lastStatus_ = status;
      const QString name = QString::fromStdU16String(core_.BlStatusName(lastAction_));
      // What losing the device means depends on the action: for most it is a failure, for starting
      // the application it is the expected result. While the boot loader is being brought up,
      // missing contact is no result at all, and the default case only clears the line.
      switch (lastAction_) {
        case kReload:
        case kRead:
        case kErase:
        case kVerify:
        case kCommand:
          ReportEnd(name, true);
          break;
        case kWrite:
          // With "Auto Run" the device leaves its boot loader when all went well.
          ReportEnd(name, !autoRun_->isChecked());
          break;
        case kRunApplication:
          // The device leaves its boot loader to run the application, so lost contact is no
          // failure here; an error code from the core still makes it one.
          ReportEnd(name, false);
          break;
        default:
          statusText_.clear();
      }
    }
  }
  // Also covers the running states, which set nothing above. Without it the return from, say, 5 to
  // 1 could go unnoticed.
  lastStatus_ = status;
  status_->setText(statusText_);
}

bool BootloaderWindow::OperationAction() const {
  return lastAction_ != kRunBootloader && lastAction_ != kReload;
}

// Fails on either of two signs, an error code from the core or lost contact. Lost contact with
// error 0 gives a failure text but no box, as there is no error to show.
void BootloaderWindow::ReportEnd(const QString &name, bool contactLost) {
  // An operation's end is reported once: a later change of the status (the
  // master reset and attached again) says nothing more about it. Bringing
  // the device into its boot loader is followed through every step.
  if (OperationAction()) {
    if (endReported_) {
      return;
    }
    endReported_ = true;
  }
  const uint32_t error = core_.BlError();
  statusText_ = name;
  if (error == 0 && !contactLost) {
    statusText_ += QStringLiteral(" successfully done.");
    return;
  }
  statusText_ += QStringLiteral(" failure.");
  // A read that broke off may have left a file with the data obtained up to then; its name is
  // added so the user can find it.
  const QString partial = QString::fromStdString(core_.BlPartialFile());
  if (lastAction_ == kRead && !partial.isEmpty()) {
    statusText_ += QStringLiteral(" Data read so far: ") + partial;
  }
  // One box for what the user started. After a failed reload the core
  // finds the boot loader again by itself, round after round, each failing
  // the same way and each a change of the status: they tell nothing new.
  // The box is marked before it opens, as the refresh runs on inside it.
  if (error != 0 && !failureTold_) {
    failureTold_ = true;
    // Refresh sets the label only at its end, which this call reaches only after the box is
    // closed; the text is set here so that it can be read behind the box.
    status_->setText(statusText_);
    Box(this, QString::asprintf("Error %u - ", error) + QString::fromStdU16String(core_.BlErrorText()), name);
  }
}

// Returns the descriptor index, not the row, or -1 without a selection. Both checks are needed,
// since a list can have a current item that is not selected.
int BootloaderWindow::SelectedRegion() const {
  const QListWidgetItem *item = regionList_->currentItem();
  if (item == nullptr || regionList_->selectedItems().isEmpty()) {
    return -1;
  }
  // The line begins with the descriptor's index.
  return item->text().section('.', 0, 0).toInt();
}

// Guards the requests that need a free master and tells the user about a refusal, so callers
// simply return.
bool BootloaderWindow::Ready() {
  if (!core_.BlIsReady()) {
    Box(this, QStringLiteral("Bootloader is working!"));
    return false;
  }
  return true;
}

// Empty text and text already listed are ignored. File names go to the top, newest first, while
// commands are kept sorted.
void BootloaderWindow::AddToHistory(QComboBox *box) {
  const QString text = box->currentText();
  if (text.isEmpty() || box->findText(text, Qt::MatchExactly) >= 0) {
    return;
  }
  box->insertItem(0, text);
  if (box == command_) {
    box->model()->sort(0);
  }
  // The row is looked up again, because sorting may have moved the new entry away from row 0.
  box->setCurrentIndex(box->findText(text, Qt::MatchExactly));
}

// Each step passes on the time waited so far. After 10000 ms it attaches even if the master is
// still not idle, so the wait is bounded at about a hundred steps. The window is the timer's
// context object, so a pending step is dropped if the window is destroyed.
void BootloaderWindow::AttachWhenIdle(int waitedMs) {
  // Waits for the master without blocking the window, in steps of 100 ms.
  if (!core_.BlIsIdle() && waitedMs < 10000) {
    QTimer::singleShot(100, this, [this, waitedMs] { AttachWhenIdle(waitedMs + 100); });
    return;
  }
  core_.AttachBootloaderNoPoll();
}

// Needs only an open link and skips Ready(): it resets the master first, so it can be used while
// the master is busy.
void BootloaderWindow::RunBootloader() {
  if (!core_.IsOpen()) {
    Box(this, QStringLiteral("Core is not connected!"));
    return;
  }
  core_.ResetBootloader();
  AttachWhenIdle(0);
  Begin(kRunBootloader);
}

void BootloaderWindow::Reload() {
  if (!Ready()) {
    return;
  }
  core_.ResetBootloader();
  // The first look at the master comes 200 ms after the reset, so attaching may take up to about
  // 10.2 seconds in all.
  QTimer::singleShot(200, this, [this] { AttachWhenIdle(0); });
  Begin(kReload);
}

void BootloaderWindow::SendCommand() {
  const QString text = command_->currentText();
  // Stored before the check, so a command refused because the master is busy can be picked from
  // the list later.
  AddToHistory(command_);
  if (!Ready()) {
    return;
  }
  Started(core_.BlRequestCommand(text.toStdU16String()), kCommand);
}

void BootloaderWindow::Erase() {
  const int region = SelectedRegion();
  if (region < 0) {
    Box(this, QStringLiteral("At first chose memory for erase."));
    return;
  }
  if (!Ready()) {
    return;
  }
  // The master addresses regions by descriptor index in one byte, the same form in which Refresh
  // reads them.
  Started(core_.BlRequestErase(static_cast<uint8_t>(region), verifyAfter_->isChecked()), kErase);
}

// The file name enters the history before any check, so it is kept even when the read is refused.
// The checks then run from what the user can correct, region and file, to the state of the master,
// and the first that fails ends the call with its own box.
void BootloaderWindow::Read() {
  AddToHistory(readFile_);
  const int region = SelectedRegion();
  if (region < 0) {
    Box(this, QStringLiteral("At first chose memory for read."));
    return;
  }
  if (readFile_->currentText().isEmpty()) {
    Box(this, QStringLiteral("At first select output file."));
    return;
  }
  if (!Ready()) {
    return;
  }
  Started(core_.BlRequestRead(static_cast<uint8_t>(region), readFile_->currentText().toStdString()), kRead);
}

void BootloaderWindow::Write() {
  AddToHistory(writeFile_);
  const int region = SelectedRegion();
  if (region < 0) {
    Box(this, QStringLiteral("At first chose memory for write."));
    return;
  }
  if (writeFile_->currentText().isEmpty()) {
    Box(this, QStringLiteral("At first select file."));
    return;
  }
  if (!Ready()) {
    return;
  }
  // The four options are passed as they stand at the click. Refresh looks at Auto Run again when
  // contact is lost, to tell a started application from a failure.
  Started(core_.BlRequestWrite(static_cast<uint8_t>(region), writeFile_->currentText().toStdString(),
                               eraseFirst_->isChecked(), appendCrc_->isChecked(), verifyAfter_->isChecked(),
                               autoRun_->isChecked()),
          kWrite);
}

void BootloaderWindow::Verify() {
  AddToHistory(verifyFile_);
  const int region = SelectedRegion();
  if (region < 0) {
    Box(this, QStringLiteral("At first chose memory for verification."));
    return;
  }
  if (verifyFile_->currentText().isEmpty()) {
    Box(this, QStringLiteral("At first select file for compare."));
    return;
  }
  if (!Ready()) {
    return;
  }
  // The CRC option is shared with Write, so both requests follow the same check box.
  Started(core_.BlRequestVerify(static_cast<uint8_t>(region), verifyFile_->currentText().toStdString(),
                                appendCrc_->isChecked()),
          kVerify);
}

void BootloaderWindow::RunApplication() {
  if (!Ready()) {
    return;
  }
  Started(core_.BlRequestRunApplication(), kRunApplication);
}

// Clearing both flags gives the new action its own report and its own error box, whatever happened
// to the one before.
void BootloaderWindow::Begin(Action action) {
  lastAction_ = action;
  endReported_ = false;
  failureTold_ = false;
}

void BootloaderWindow::Started(bool accepted, Action action) {
  Begin(action);
  // An operation may end between two refreshes; counting it as running
  // until the next one lets that refresh report its end.
  if (accepted) {
    // For example, an accepted erase stores 5. If it is over before the next refresh, that refresh
    // reads 1, sees a change and reports the end; with the old 1 still stored it would see none.
    lastStatus_ = action;
  }
}

// Typed text is saved to the history first, so picking another file does not lose it. Cancelling
// leaves the box as it was.
void BootloaderWindow::ChooseFile(QComboBox *box, bool save) {
  AddToHistory(box);
  const QString text = box->currentText();
  // The dialog starts in the folder of the present entry: "/data/fw/a.hex" gives "/data/fw". A
  // bare name gives an empty path, and Qt then starts in the current directory.
  const int slash = text.lastIndexOf('/');
  QFileDialog dialog(this, save ? QStringLiteral("Save") : QStringLiteral("Open"),
                     slash >= 0 ? text.left(slash) : QString(),
                     QStringLiteral("Intel HEX (*.hex);;All files (*)"));
  dialog.setObjectName(QStringLiteral("hexFileDialog"));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // A name typed without a suffix gets one, so "dump" becomes "dump.hex".
  dialog.setDefaultSuffix(QStringLiteral("hex"));
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    // This changes only the edit field; the call after it makes the name a list entry and selects
    // it.
    box->setEditText(dialog.selectedFiles().first());
    AddToHistory(box);
  }
}

// The reset needs an open link; the dialog closes either way.
void BootloaderWindow::reject() {
  if (core_.IsOpen()) {
    core_.ResetBootloader();
  }
  ChildWindow::reject();
}
