/*
 * Runs the main dialog: it opens and closes the core's link, creates the child windows, and loads
 * and saves their layout. Construction goes from controls to menu to child windows to layout file,
 * because each step uses what the one before made. Two timers drive Housekeeping, which polls the
 * core, pops up windows and tells the core which watch groups are in use. A layout read before the
 * dialog is on screen waits in startLayout_ until the first expose event. Ending the dialog goes
 * through done(), which shuts the core down once.
 */
#include "montreldialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "aboutdialog.h"
#include "appinfowindow.h"
#include "bootloaderwindow.h"
#include "comports.h"
#include "corelink.h"
#include "debugwindow.h"
#include "firstplace.h"
#include "keyboardwindow.h"
#include "pictures.h"
#include "screenwindow.h"
#include "scrollwindow.h"
#include "xywindow.h"

namespace {

const QString kCaption = QStringLiteral("Montrel");
// Open reads the text, but the layout file stores the position in this list: inserting or moving
// an entry changes what a saved position selects.
const char *const kBauds[] = {"50",    "100",   "150",    "300",    "600",   "1200",
                              "2400",  "4800",  "9600",   "14400",  "19200", "38400",
                              "56000", "57600", "115200", "460800", "921600"};
constexpr int kBaudDefault = 14;  // 115200

// The value of the leading decimal digits after any spaces, 0 without any:
// what the typed texts of the Name and Baud lists give, in any locale.
uint32_t DecimalPrefix(const QString &text) {
  uint64_t value = 0;
  int i = 0;
  while (i < text.size() && text[i].isSpace()) {
    i++;
  }
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    value = value * 10 + static_cast<uint64_t>(text[i].unicode() - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // 4294967295 is accepted, 4294967296 gives 0.
    if (value > UINT32_MAX) {
      return 0;
    }
  }
  return static_cast<uint32_t>(value);
}

montrel::CfgRect WidgetRect(const QWidget *w) {
  // A minimised or maximised window gives the geometry it returns to, so the file does not keep
  // the temporary one.
  const QRect r = (w->isMinimized() || w->isMaximized()) ? w->normalGeometry() : QRect(w->pos(), w->size());
  // Right and bottom lie one past the last pixel, unlike QRect::right(): a window 560 wide at left
  // 100 gives 660.
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Keeps the order of the box, first entry first, as UTF-8; RestoreWindows adds the entries back in
// the same order.
montrel::CfgHistory ComboHistory(const QComboBox *box) {
  montrel::CfgHistory list;
  for (int i = 0; i < box->count(); i++) {
    list.push_back(box->itemText(i).toStdString());
  }
  return list;
}

}  // namespace

MontrelDialog::MontrelDialog(montrel::CoreLink &core, const QString &programDir, QWidget *parent)
    : QDialog(parent), core_(core), programDir_(programDir) {
  setObjectName(QStringLiteral("montrel"));
  setWindowIcon(montrelIcon());
  BuildControls();
  BuildMenu();
  // The window manager owns the system menu: its About item goes on the
  // dialog's own context menu.
  auto *about = new QAction(QStringLiteral("&About Montrel..."), this);
  about->setObjectName(QStringLiteral("16"));
  connect(about, &QAction::triggered, this, &MontrelDialog::ShowAbout);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  setWindowTitle(QString::asprintf("Montrel %d.%d", 3, 2));

  EnumerateComPorts();
  FillPortList();
  housekeeping_ = new QTimer(this);
  housekeeping_->setObjectName(QStringLiteral("housekeepingTimer"));
  connect(housekeeping_, &QTimer::timeout, this, [this] { Housekeeping(true); });
  housekeeping_->start(kHousekeepingPeriod);
  // Created idle; a successful Open starts it. Unlike the slow timer, its ticks do not scan the
  // COM ports.
  fast_ = new QTimer(this);
  fast_->setObjectName(QStringLiteral("fastTimer"));
  connect(fast_, &QTimer::timeout, this, [this] { Housekeeping(false); });

  // These defaults are set before the layout file is read, so they hold when there is no file or
  // it lacks the main record. Data size index 1 is 8 bits.
  name_->setCurrentIndex(0);
  baud_->setCurrentIndex(kBaudDefault);
  dataSize_->setCurrentIndex(1);
  parity_->setCurrentIndex(0);
  stopBits_->setCurrentIndex(0);

  if (!core_.IsInitialized()) {
    QMessageBox::warning(this, kCaption, QStringLiteral("MTCore couldn't have been inicialized."));
  } else {
    Log(QStringLiteral("MTCore has been initialized."));
  }
  // SetAutoWinTop and LoadCfgFile both reach into the child windows, so the windows have to exist
  // by now.
  CreateChildWindows();
  SetAutoWinTop(false);
  LoadCfgFile(QString::fromStdString(montrel::CfgLoadPath(programDir_.toStdString())));
  close_->setEnabled(false);
}

MontrelDialog::~MontrelDialog() {
  // A dialog destroyed without being ended leaves no core running behind it.
  if (!finished_) {
    // done() sets the same flag, so the core is shut down once whichever comes first. This body
    // runs before Qt deletes the child windows, which hold references to the core.
    finished_ = true;
    core_.Shutdown();
  }
}

void MontrelDialog::BuildControls() {
  log_ = new QListWidget(this);
  log_->setObjectName(QStringLiteral("1006"));
  auto combo = [this](const char *id) {
    auto *box = new QComboBox(this);
    box->setObjectName(QString::fromLatin1(id));
    box->setEditable(true);
    // Typed text must not become an item: it would shift the positions that Open and the layout
    // file work with.
    box->setInsertPolicy(QComboBox::NoInsert);
    return box;
  };
  name_ = combo("1007");
  pipeText_ = new QLineEdit(this);
  pipeText_->setObjectName(QStringLiteral("1014"));
  baud_ = combo("1008");
  for (const char *b : kBauds) {
    baud_->addItem(QString::fromLatin1(b));
  }
  dataSize_ = combo("1009");
  dataSize_->addItems({QStringLiteral("7"), QStringLiteral("8")});
  parity_ = combo("1010");
  parity_->addItems({QStringLiteral("none"), QStringLiteral("even"), QStringLiteral("odd")});
  stopBits_ = combo("1011");
  stopBits_->addItems({QStringLiteral("1"), QStringLiteral("2")});
  xor8_ = new QCheckBox(QStringLiteral("xor8"), this);
  xor8_->setObjectName(QStringLiteral("1013"));
  open_ = new QPushButton(QStringLiteral("Open"), this);
  open_->setObjectName(QStringLiteral("1004"));
  open_->setToolTip(QStringLiteral("Open Port"));
  open_->setDefault(true);
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setObjectName(QStringLiteral("1005"));
  close_->setToolTip(QStringLiteral("Close Communication"));
  // With the focus on Close, Enter still goes to the default button, Open.
  close_->setAutoDefault(false);

  ports_ = new QGroupBox(QStringLiteral("Port setting"), this);
  auto *grid = new QGridLayout(ports_);
  int row = 0;
  for (auto [label, box] : {std::pair{"Name", name_},
                            {"Baud", baud_},
                            {"Data size", dataSize_},
                            {"Parity", parity_},
                            {"Stop bits", stopBits_}}) {
    grid->addWidget(new QLabel(QString::fromLatin1(label), ports_), row, 0);
    grid->addWidget(box, row, 1);
    row++;
    // The pipe or host text gets a row of its own below Name: Name is row 0, the text row 1, Baud
    // row 2, and so on to Stop bits in row 5 and xor8 in row 6.
    if (box == name_) {
      grid->addWidget(pipeText_, row++, 1);
    }
  }
  grid->addWidget(xor8_, row, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(open_);
  buttons->addWidget(close_);
  auto *side = new QVBoxLayout;
  side->addWidget(ports_);
  side->addLayout(buttons);
  side->addStretch(1);
  auto *body = new QHBoxLayout;
  body->addWidget(log_, 1);
  body->addLayout(side);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(body);
  resize(560, 320);

  connect(open_, &QPushButton::clicked, this, &MontrelDialog::Open);
  connect(close_, &QPushButton::clicked, this, &MontrelDialog::CloseLink);
}

void MontrelDialog::BuildMenu() {
  menu_ = new QMenuBar(this);
  layout()->setMenuBar(menu_);
  // The number becomes the object name, by which Action() finds the item later; it has to be
  // unique within the menu.
  auto add = [](QMenu *menu, const QString &text, int id) {
    QAction *a = menu->addAction(text);
    a->setObjectName(QString::number(id));
    return a;
  };
  QMenu *file = menu_->addMenu(QStringLiteral("CfFile"));
  connect(add(file, QStringLiteral("Open"), 32804), &QAction::triggered, this, &MontrelDialog::LoadFromMenu);
  connect(add(file, QStringLiteral("Save"), 32805), &QAction::triggered, this, &MontrelDialog::SaveFromMenu);
  file->addSeparator();
  connect(add(file, QStringLiteral("Erase History"), 32780), &QAction::triggered, this,
          &MontrelDialog::EraseHistory);
  // Ends through done() without a closeEvent, so saveOnClose_ is false and the layout file is not
  // written.
  connect(add(file, QStringLiteral("Exit"), 32806), &QAction::triggered, this, [this] { done(1); });

  QMenu *window = menu_->addMenu(QStringLiteral("Window"));
  QMenu *scroll = window->addMenu(QStringLiteral("Scrolll Windows"));
  connect(add(scroll, QStringLiteral("Open All Filled"), 32870), &QAction::triggered, this,
          &MontrelDialog::OpenAllFilledScroll);
  for (int n = 0; n < kScrollWindows; n++) {
    // Window n has the number 32815 + n, and CreateChildWindows computes the same number to find
    // its item. The blocks lie close together: windows 0 to 15 end at 32830, right before All
    // Communication at 32831.
    add(scroll, QStringLiteral("Scroll window %1").arg(n), 32815 + n)->setCheckable(true);
  }
  add(scroll, QStringLiteral("All Communication"), 32831)->setCheckable(true);
  QMenu *xy = window->addMenu(QStringLiteral("XY Windows"));
  connect(add(xy, QStringLiteral("Open All Filled"), 32872), &QAction::triggered, this,
          &MontrelDialog::OpenAllFilledXY);
  for (int n = 0; n < kXYWindows; n++) {
    add(xy, QStringLiteral("XY Window %1").arg(n), 32832 + n)->setCheckable(true);
  }
  QMenu *video = window->addMenu(QStringLiteral("Video Screen"));
  add(video, QStringLiteral("Screen Shot"), 32864)->setCheckable(true);
  QMenu *keyboard = window->addMenu(QStringLiteral("Keyboard"));
  for (int n = 0; n < kKeyboardWindows; n++) {
    add(keyboard, QStringLiteral("Keyboard %1").arg(n), 32848 + n)->setCheckable(true);
  }
  QMenu *debug = window->addMenu(QStringLiteral("Debug Windows"));
  for (int n = 0; n < kDebugWindows; n++) {
    add(debug, QStringLiteral("Debug Window %1").arg(n), 32876 + n)->setCheckable(true);
  }
  add(window, QStringLiteral("Bootloader"), 32875)->setCheckable(true);
  add(window, QStringLiteral("Applicacion Info"), 32887)->setCheckable(true);
  add(window, QStringLiteral("Error Messages"), 32888)->setCheckable(true);
  connect(add(window, QStringLiteral("Close All Windows"), 32868), &QAction::triggered, this,
          &MontrelDialog::CloseAllWindows);

  QMenu *setup = menu_->addMenu(QStringLiteral("Setup"));
  QAction *top = add(setup, QStringLiteral("Auto Win Top"), 32810);
  top->setCheckable(true);
  // The click has already toggled the check mark, but the flag decides the new state, and
  // SetAutoWinTop sets the mark from it again.
  connect(top, &QAction::triggered, this, [this] { SetAutoWinTop(!autoWinTop_); });
  QAction *counter = add(setup, QStringLiteral("Line Counter"), 32869);
  counter->setCheckable(true);
  connect(counter, &QAction::triggered, this, [this] { SetLineCounter(!lineCounter_); });
  connect(add(setup, QStringLiteral("About"), 32867), &QAction::triggered, this, &MontrelDialog::ShowAbout);
}

QAction *MontrelDialog::Action(int command) const {
  // The items sit in nested menus, hence the recursive search. An unknown number gives null, which
  // the callers do not test, so BuildMenu has to run first and both sides must use the same
  // numbers.
  return menu_->findChild<QAction *>(QString::number(command), Qt::FindChildrenRecursively);
}

void MontrelDialog::PlaceFirst(ChildWindow &window) {
  // Passing cascade_ by reference lets it advance when all free spots are used up, so the next
  // window gets another spot. The window itself is left out of the taken spots.
  const QRect place = FirstPlaceOf(window, TakenSpots(&window), cascade_);
  // The sizes differ only when the window had to be shrunk, or raised to at least one pixel, to
  // get a place.
  if (place.size() != window.size()) {
    window.resize(place.size());
  }
  // The move also marks the window as having its own place, so later shows leave it where it is
  // and its spot counts as taken.
  window.move(place.topLeft());
}

QSet<QPoint> MontrelDialog::TakenSpots(const ChildWindow *except) const {
  QSet<QPoint> taken;
  for (const ChildWindow *w : ChildWindows()) {
    // Hidden windows count too, since they come back where they were left. A null argument
    // excludes none.
    if (w != except && w->HasOwnPlace()) {
      taken.insert(w->pos());
    }
  }
  return taken;
}

bool MontrelDialog::HasDebugRect(int n) const {
  const montrel::CfgRect &r = debugRects_[static_cast<size_t>(n)];
  // An empty or inverted rectangle, such as the zeros of one never loaded, is no place to open at;
  // neither is one the file marks as not the window's own.
  return r.Own && r.Right > r.Left && r.Bottom > r.Top;
}

QRect MontrelDialog::FirstPlaceOf(const ChildWindow &window, const QSet<QPoint> &taken, int &turn) const {
  // The frame as the window system has it now: until the window manager has
  // built it, the dialog itself is the least it covers.
  const QRect owner = ChildWindow::FrameRect(this);
  // A window never shown has no frame yet: it will get one like ours.
  const QSize margins = (owner.size() - size()).expandedTo(ChildWindow::FrameRect(&window).size() - window.size());
  // An invalid hint (-1 x -1) leaves the minimum size as it is.
  const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize()).boundedTo(window.size());
  montrel::FirstPlaceInput in;
  in.desk = screen()->availableGeometry();
  in.owner = owner;
  in.menu = QRect(menu_->mapToGlobal(QPoint(0, 0)), menu_->size());
  // The union of the port settings and both buttons is the part of the dialog FirstPlace tries
  // hardest to leave clear.
  for (const QWidget *control : {static_cast<QWidget *>(ports_), static_cast<QWidget *>(open_),
                                 static_cast<QWidget *>(close_)}) {
    in.controls |= QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
  }
  // FirstPlace works with whole frames, the callers with sizes inside them. If the dialog is
  // 560x320 and its frame 568x350, the margins are 8x30: a 420x260 window asks for 428x290, and
  // the margins come off again on return.
  in.frame = window.size() + margins;
  in.leastFrame = least + margins;
  in.step = kCascadeStep;
  const QRect place = montrel::FirstPlace(in, taken, turn);
  return {place.topLeft(), place.size() - margins};
}

void MontrelDialog::TrackWindow(ChildWindow *window, QAction *action, const QString &baseText, bool marks) {
  // The common first placement; CreateChildWindows replaces it for the debug windows after this
  // call.
  window->SetFirstPlacement([this](ChildWindow &w) { PlaceFirst(w); });
  // The item shows the window; its check follows the window's visibility.
  // A click on the item of an open window toggles the check off before the
  // window is shown again, which changes nothing: the check is set back.
  connect(action, &QAction::triggered, this, [this, window, action] {
    ShowChild(window);
    action->setChecked(window->isVisible());
  });
  connect(window, &ChildWindow::shownChanged, action, &QAction::setChecked);
  if (!marks) {
    return;
  }
  auto mark = [action, baseText](bool filled) {
    // Built from the base text each time, so repeated signals do not pile up marks.
    action->setText(filled ? baseText + QStringLiteral(" [x]") : baseText);
  };
  // filledChanged belongs to the two subclasses and not to ChildWindow, so the window's type has
  // to be found out before connecting.
  if (auto *s = qobject_cast<ScrollWindow *>(window)) {
    connect(s, &ScrollWindow::filledChanged, action, mark);
  } else if (auto *x = qobject_cast<XYWindow *>(window)) {
    connect(x, &XYWindow::filledChanged, action, mark);
  }
}

void MontrelDialog::CreateChildWindows() {
  for (int n = 0; n < kScrollWindows; n++) {
    scroll_[n] = new ScrollWindow(core_, n, this);
    TrackWindow(scroll_[n], Action(32815 + n), QStringLiteral("Scroll window %1").arg(n), true);
  }
  allComm_ = new ScrollWindow(core_, ScrollWindow::kAllComm, this);
  allComm_->setWindowTitle(QStringLiteral("All Communication"));
  TrackWindow(allComm_, Action(32831), QStringLiteral("All Communication"), true);
  for (int n = 0; n < kXYWindows; n++) {
    xy_[n] = new XYWindow(core_, n, this);
    TrackWindow(xy_[n], Action(32832 + n), QStringLiteral("XY Window %1").arg(n), true);
  }
  for (int n = 0; n < kKeyboardWindows; n++) {
    keyboard_[n] = new KeyboardWindow(core_, n, this);
    TrackWindow(keyboard_[n], Action(32848 + n), QString(), false);
  }
  screen_ = new ScreenWindow(this);
  TrackWindow(screen_, Action(32864), QString(), false);
  for (int n = 0; n < kDebugWindows; n++) {
    debug_[n] = new DebugWindow(core_, n, this);
    // This call has to come before the SetFirstPlacement below, as it sets the common placement
    // and the last one set counts.
    TrackWindow(debug_[n], Action(32876 + n), QString(), false);
    // The layout file keeps the rectangle of a debug window saved hidden
    // without moving the window: it is where the window first opens.
    debug_[n]->SetFirstPlacement([this, n](ChildWindow &w) {
      // Without a usable rectangle from the file, or when the window does not fit there, it is
      // placed like the others.
      if (!HasDebugRect(n) || !w.MoveToRect(debugRects_[static_cast<size_t>(n)])) {
        PlaceFirst(w);
      }
    });
  }
  appInfo_ = new AppInfoWindow(core_, this);
  TrackWindow(appInfo_, Action(32887), QString(), false);
  bootloader_ = new BootloaderWindow(core_, this);
  TrackWindow(bootloader_, Action(32875), QString(), false);
  error_ = new ScrollWindow(core_, ScrollWindow::kErrorWindow, this);
  TrackWindow(error_, Action(32888), QStringLiteral("Error Messages"), true);
}

// TakenSpots relies on this list: a new kind of window has to be added here, or others may open on
// top of it.
std::vector<ChildWindow *> MontrelDialog::ChildWindows() const {
  std::vector<ChildWindow *> all(scroll_.begin(), scroll_.end());
  all.push_back(allComm_);
  all.insert(all.end(), xy_.begin(), xy_.end());
  all.insert(all.end(), keyboard_.begin(), keyboard_.end());
  all.push_back(screen_);
  all.insert(all.end(), debug_.begin(), debug_.end());
  all.insert(all.end(), {bootloader_, appInfo_, error_});
  return all;
}

void MontrelDialog::EnumerateComPorts() { comPorts_ = montrel::EnumerateComPorts(); }

void MontrelDialog::FillPortList() {
  // Positions depend on the number of ports: with COM3 and COM7 present, Virtual is entry 2 and
  // TCP entry 3; with no port they are 0 and 1.
  name_->clear();
  for (unsigned n : comPorts_) {
    name_->addItem(QString::asprintf("COM%u", n));
  }
  name_->addItem(QStringLiteral("Virtual"));
  name_->addItem(QStringLiteral("TCP"));
}

void MontrelDialog::Log(const QString &line) {
  log_->addItem(line);
  log_->scrollToBottom();
}

void MontrelDialog::Open() {
  const QString portText = name_->currentText();
  const QString baudText = baud_->currentText();
  QString number = portText;
  // Letters of COM are cut from both ends, so COM12 leaves 12. Virtual and TCP lose nothing here,
  // and having no leading digits they give port 0, as a pipe or TCP link expects.
  while (!number.isEmpty() && QStringLiteral("COM").contains(number.front())) {
    number.remove(0, 1);
  }
  while (!number.isEmpty() && QStringLiteral("COM").contains(number.back())) {
    number.chop(1);
  }
  montrel::CoreOpenArgs args;
  const uint32_t port = DecimalPrefix(number);
  // A number no port can have reaches the core as 0, which it refuses.
  args.Port = port <= 255 ? static_cast<uint8_t>(port) : 0;
  args.Baud = DecimalPrefix(baudText);
  // The boxes' order is the coding: data size index 0 is 7 bits and 1 is 8, and parity and stop
  // bits use the index as it is.
  args.DataBits = static_cast<uint8_t>(dataSize_->currentIndex() + 7);
  args.Parity = static_cast<uint8_t>(parity_->currentIndex());
  args.StopBits = static_cast<uint8_t>(stopBits_->currentIndex());
  const QString text = pipeText_->text();
  args.Text = text.toStdU16String();
  // Compared without case because the name can also be typed by hand. Any text other than these
  // two names counts as a COM port.
  args.Pipe = portText.compare(QStringLiteral("virtual"), Qt::CaseInsensitive) == 0;
  args.Tcp = !args.Pipe && portText.compare(QStringLiteral("tcp"), Qt::CaseInsensitive) == 0;
  args.Xor8 = xor8_->isChecked();

  // Avoids a double space when no text is given: the line then reads "Virtualni port nastaven."
  const QString space = text.isEmpty() ? QString() : QStringLiteral(" ");
  const QString line =
      args.Pipe  ? QStringLiteral("Virtualni port ") + text + space + QStringLiteral("nastaven.")
      : args.Tcp ? QStringLiteral("TCP spojeni ") + text + space + QStringLiteral("nastaveno.")
                 : QString::asprintf("COM%d nastaven. Baud = %d", static_cast<int>(args.Port),
                                     static_cast<int>(args.Baud));
  // A refused open leaves the buttons and the fast timer as they were, so the user can correct the
  // settings and try again.
  if (!core_.Open(args)) {
    // The box says that the open failed; the log keeps why, beside it.
    const QString why = QString::fromStdString(core_.OpenFailure());
    Log(QStringLiteral("Nelze inicializovat COM") +
        (why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + why));
    QMessageBox::warning(this, kCaption, QStringLiteral("Nelze inicializovat COM"));
    return;
  }
  open_->setEnabled(false);
  close_->setEnabled(true);
  Log(line);
  fast_->start(kFastPeriod);
  bootloader_->EnableRunBootloader();
}

void MontrelDialog::CloseLink() {
  core_.Close();
  // The next Housekeeping tick sees the closed link and sets appInfoOneShot_, so the information
  // window can pop up again after another Open.
  Log(QStringLiteral("Finalize done."));
  open_->setEnabled(true);
  close_->setEnabled(false);
}

void MontrelDialog::Housekeeping(bool slow) {
  if (slow) {
    std::vector<unsigned> now = montrel::EnumerateComPorts();
    // The list is refilled only when the number of ports changes, because refilling discards what
    // the user chose or typed.
    if (now.size() != comPorts_.size()) {
      comPorts_ = std::move(now);
      FillPortList();
      // Leaves no port chosen, since the old position may now stand for another port.
      name_->setCurrentIndex(-1);
    }
  }
  // Everything below asks the core; the port scan above works without it.
  if (!core_.IsInitialized()) {
    return;
  }
  // Qt closes every open menu and drop-down list when a window is shown,
  // under the user's pointer: the windows that pop up by themselves wait
  // until the user has closed it.
  const bool mayPopUp = QApplication::activePopupWidget() == nullptr;
  if (core_.IsOpen()) {
    // The information window pops up once per opened link. The first tick finds it hidden, shows
    // it and clears the flag, so it stays closed if the user then closes it. If it was already
    // visible, the flag waits for valid information and the window is then raised. An open menu
    // postpones both.
    if (mayPopUp && (core_.IsSwInfoValid() || !appInfo_->isVisible())) {
      if (appInfoOneShot_) {
        ShowChild(appInfo_);
      }
      appInfoOneShot_ = false;
    }
  } else {
    appInfoOneShot_ = true;
  }
  // Back again while the device stays in its boot loader.
  if (mayPopUp && core_.HasBootInfo() && !bootloader_->isVisible()) {
    ShowChild(bootloader_);
  }
  const unsigned groups = core_.GroupCount();
  // Repeated for every group on each tick, so showing, hiding or switching a debug window reaches
  // the core without a call of its own.
  for (unsigned g = 0; g < groups; g++) {
    bool active = false;
    int refresh = 100;
    int least = 0;
    for (DebugWindow *w : debug_) {
      if (w->isVisible() && w->GetShownGroup() == static_cast<int>(g)) {
        // Several debug windows may show one group; the smallest refresh value wins, so 70 and 40
        // give 40. active doubles as the sign that least already holds a value. A group shown in
        // no visible window is switched off and gets 100.
        least = active ? std::min(least, w->GetRefresh()) : w->GetRefresh();
        active = true;
      }
    }
    if (active) {
      refresh = least;
    }
    core_.SetGroupActive(g, active);
    core_.SetGroupRefresh(g, static_cast<unsigned>(refresh));
  }
}

void MontrelDialog::ShowChild(ChildWindow *window) {
  if (window == screen_) {
    window->show();
  } else {
    window->ShowWin(true);
  }
  // Brings a window that was already open, but covered by others, to the top.
  window->raise();
}

void MontrelDialog::OpenAllFilledScroll() {
  for (ScrollWindow *w : scroll_) {
    if (!w->IsEmpty()) {
      ShowChild(w);
    }
  }
  if (!allComm_->IsEmpty()) {
    ShowChild(allComm_);
  }
}

void MontrelDialog::OpenAllFilledXY() {
  for (XYWindow *w : xy_) {
    if (!w->IsEmpty()) {
      ShowChild(w);
    }
  }
}

void MontrelDialog::CloseAllWindows() {
  for (ScrollWindow *w : scroll_) {
    w->ShowWin(false);
  }
  allComm_->ShowWin(false);
  for (XYWindow *w : xy_) {
    w->ShowWin(false);
  }
  for (KeyboardWindow *w : keyboard_) {
    w->ShowWin(false);
  }
  screen_->hide();
  for (DebugWindow *w : debug_) {
    w->ShowWin(false);
  }
  bootloader_->ShowWin(false);
  // The bootloader state is reset only on an open link. LoadCfgFile calls this method too, so
  // loading a layout during a session has the same effect.
  if (core_.IsOpen()) {
    core_.ResetBootloader();
  }
  error_->ShowWin(false);
}

void MontrelDialog::EraseHistory() {
  // Clears the keyboard windows' histories only; the bootloader window's lists are kept. The
  // erased entries leave the layout file at the next save.
  for (KeyboardWindow *w : keyboard_) {
    w->History()->clear();
  }
}

// Overwrites the setting of each scroll, XY and screen window, including one made for a single
// window. The all-communication and error windows keep theirs.
void MontrelDialog::SetAutoWinTop(bool on) {
  for (ScrollWindow *w : scroll_) {
    w->SetAutoTop(on);
  }
  for (XYWindow *w : xy_) {
    w->SetAutoTop(on);
  }
  screen_->SetAutoTop(on);
  autoWinTop_ = on;
  Action(32810)->setChecked(on);
}

void MontrelDialog::SetLineCounter(bool on) {
  lineCounter_ = on;
  Action(32869)->setChecked(on);
}

montrel::MontrelCfg MontrelDialog::CurrentCfg() {
  // A window never shown has no place of its own: the next start gives it
  // one for where the main dialog is then. It is saved where it would
  // first open now, each on a spot of its own, for a reader that takes
  // every place in the file as the window's own.
  QSet<QPoint> taken = TakenSpots(nullptr);
  // A copy, like taken above: working out places for the file must not use up turns of the real
  // cascade.
  int turn = cascade_;
  auto place = [&](ChildWindow *w) {
    if (w->HasOwnPlace()) {
      return WidgetRect(w);
    }
    // Kept for a desktop it fits on.
    if (w->UnfitRect()) {
      return *w->UnfitRect();
    }
    // FirstPlaceOf reads the window's size, so a window never sized needs one first. This may
    // resize the window.
    w->TakeFirstSize();
    const QRect first = FirstPlaceOf(*w, taken, turn);
    // Reserves the spot, so the next window without a place is saved on another one.
    taken.insert(first.topLeft());
    montrel::CfgRect r{first.left(), first.top(), first.left() + first.width(), first.top() + first.height()};
    // Tells RestoreWindows to ignore this rectangle and let the window find its place anew.
    r.Own = false;
    return r;
  };
  montrel::MontrelCfg c;
  c.Main = {WidgetRect(this),        isVisible() ? 1 : 0,
            autoWinTop_ ? 1 : 0,     name_->currentIndex(),
            baud_->currentIndex(),   dataSize_->currentIndex(),
            parity_->currentIndex(), stopBits_->currentIndex(),
            lineCounter_ ? 1 : 0,    pipeText_->text().toStdString()};
  auto text = [&place](ScrollWindow *w) {
    return montrel::CfgTextWindow{place(w), w->GetAutoTop() ? 1 : 0, w->GetAutoScroll() ? 1 : 0,
                                  w->isVisible() ? 1 : 0};
  };
  for (int n = 0; n < kScrollWindows; n++) {
    c.Scroll[n] = text(scroll_[n]);
  }
  c.AllComm = text(allComm_);
  for (int n = 0; n < kXYWindows; n++) {
    c.XY[n] = {place(xy_[n]), xy_[n]->GetAutoTop() ? 1 : 0, xy_[n]->isVisible() ? 1 : 0};
  }
  for (int n = 0; n < kKeyboardWindows; n++) {
    c.Keyboard[n] = {place(keyboard_[n]), keyboard_[n]->isVisible() ? 1 : 0,
                     ComboHistory(keyboard_[n]->History())};
  }
  c.Screen = {place(screen_), screen_->GetAutoTop() ? 1 : 0, screen_->isVisible() ? 1 : 0};
  for (int n = 0; n < kDebugWindows; n++) {
    // One never shown since the layout file placed it keeps that place.
    const bool stored = !debug_[n]->HasOwnPlace() && HasDebugRect(n);
    c.Debug[n] = {stored ? debugRects_[n] : place(debug_[n]), debug_[n]->GetRefresh(),
                  debug_[n]->isVisible() ? 1 : 0};
  }
  c.Bootloader.Rect = place(bootloader_);
  c.Bootloader.Visible = bootloader_->isVisible() ? 1 : 0;
  const auto lists = bootloader_->Histories();
  // The lists are stored by position, and RestoreWindows fills them by the same position, so the
  // order Histories() returns is part of the file's meaning.
  for (size_t i = 0; i < lists.size(); i++) {
    c.Bootloader.Histories[i] = ComboHistory(lists[i]);
  }
  c.AppInfo = {place(appInfo_), appInfo_->isVisible() ? 1 : 0};
  c.Error = text(error_);
  return c;
}

bool MontrelDialog::SaveCfgFile(const QString &path) {
  // On failure the user is told and false is returned. done() does not look at the result, so a
  // failed write does not keep the program from ending.
  if (!montrel::CfgSaveFile(path.toStdString(), CurrentCfg())) {
    QMessageBox::warning(this, QStringLiteral("Save"), QStringLiteral("Error write file.\n"));
    return false;
  }
  return true;
}

montrel::CfgReadResult MontrelDialog::LoadCfgFile(const QString &path) {
  // Read into an empty record: the lists it carries are appended to the
  // windows' own.
  montrel::MontrelCfg c;
  const montrel::CfgReadResult r = montrel::CfgLoadFile(path.toStdString(), c);
  // Nothing has been touched yet: a file that cannot be opened leaves windows and settings as they
  // are. With an unsupported version the windows are closed, but no setting changes.
  if (r.Status == montrel::CfgStatus::kCannotOpen) {
    return r;
  }
  CloseAllWindows();
  if (r.Status == montrel::CfgStatus::kVersion) {
    return r;
  }
  // Records counts what was read from the start of the file, so a record is present when the count
  // exceeds its number. A file that ends early is applied as far as it goes.
  if (r.Records > montrel::kCfgRecMain) {
    // A file may say the main dialog was hidden; it is the program's only
    // top-level window, so it stays shown.
    ChildWindow::PlaceAt(this, c.Main.Rect);
    // SetAutoWinTop is not used here, because it would overwrite the windows' own settings, which
    // have their own records in the file.
    autoWinTop_ = c.Main.AutoWinTop != 0;
    Action(32810)->setChecked(autoWinTop_);
    name_->setCurrentIndex(c.Main.NameSel);
    baud_->setCurrentIndex(c.Main.BaudSel);
    dataSize_->setCurrentIndex(c.Main.DataSel);
    parity_->setCurrentIndex(c.Main.ParitySel);
    stopBits_->setCurrentIndex(c.Main.StopSel);
    SetLineCounter(c.Main.LineCounter != 0);
  }
  // The text is a record of its own after the main one, so a file can hold the main settings
  // without it.
  if (r.Records > montrel::kCfgRecMainText) {
    pipeText_->setText(QString::fromStdString(c.Main.PipeText));
  }
  // Whether a window fits where the file put it, and where it goes when
  // not, depends on where the main dialog lies and on the frames the
  // window manager gives: at a start both are known once the dialog is on
  // screen.
  if (windowHandle() != nullptr && windowHandle()->isExposed()) {
    RestoreWindows(c, r.Records);
  } else {
    // Kept until eventFilter sees the dialog exposed. Another load before that replaces it.
    startLayout_ = std::make_unique<std::pair<montrel::MontrelCfg, unsigned>>(std::move(c), r.Records);
  }
  return r;
}

void MontrelDialog::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // In the constructor there was no native window yet to put a filter on; by now there is one.
  // Without a waiting layout no filter is needed.
  if (startLayout_ && windowHandle() != nullptr) {
    windowHandle()->installEventFilter(this);
  }
}

bool MontrelDialog::eventFilter(QObject *watched, QEvent *event) {
  if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed() &&
      startLayout_) {
    // The layout is applied once, so the filter is not needed after this event.
    windowHandle()->removeEventFilter(this);
    // Taken out of the member first, so that further events caused by showing the windows find
    // nothing left to restore.
    const auto layout = std::move(startLayout_);
    RestoreWindows(layout->first, layout->second);
  }
  // The expose event is only observed; it still has to reach the window.
  return QDialog::eventFilter(watched, event);
}

void MontrelDialog::RestoreWindows(const montrel::MontrelCfg &c, unsigned records) {
  auto has = [records](unsigned record) { return records > record; };
  // A window the saving session never showed has no place of its own in
  // the file: it keeps what it has here, and one never shown opens where
  // its first place is for the main dialog then, not for where the dialog
  // was when the file was saved. One that does not fit where the file put
  // it opens as a window shown for the first time does, now if it is on
  // screen.
  auto moveTo = [this](ChildWindow *w, const montrel::CfgRect &rect) {
    if (rect.Own && !w->MoveToRect(rect) && w->isVisible()) {
      PlaceFirst(*w);
    }
  };
  auto history = [](QComboBox *box, const montrel::CfgHistory &list) {
    for (const std::string &entry : list) {
      box->addItem(QString::fromStdString(entry));
    }
    // An empty list leaves the edit line as it is. Otherwise the first entry is put there, ready
    // to be sent or used again.
    if (!list.empty()) {
      box->setEditText(box->itemText(0));
    }
  };
  auto textWindow = [&moveTo](ScrollWindow *w, const montrel::CfgTextWindow &t) {
    // Moved before it is shown: the first show of a window without a place would choose one for
    // it.
    moveTo(w, t.Rect);
    w->ShowWin(t.Visible != 0);
    w->SetAutoTop(t.AutoTop != 0);
    w->SetAutoScroll(t.AutoScroll != 0);
  };
  for (unsigned n = 0; n < kScrollWindows; n++) {
    if (has(montrel::kCfgRecScroll0 + n)) {
      textWindow(scroll_[n], c.Scroll[n]);
    }
  }
  if (has(montrel::kCfgRecAllComm)) {
    textWindow(allComm_, c.AllComm);
  }
  for (unsigned n = 0; n < kXYWindows; n++) {
    if (has(montrel::kCfgRecXY0 + n)) {
      moveTo(xy_[n], c.XY[n].Rect);
      xy_[n]->ShowWin(c.XY[n].Visible != 0);
      xy_[n]->SetAutoTop(c.XY[n].AutoTop != 0);
    }
  }
  for (unsigned n = 0; n < kKeyboardWindows; n++) {
    if (has(montrel::kCfgRecKeyboard0 + n)) {
      moveTo(keyboard_[n], c.Keyboard[n].Rect);
      keyboard_[n]->ShowWin(c.Keyboard[n].Visible != 0);
      history(keyboard_[n]->History(), c.Keyboard[n].History);
    }
  }
  if (has(montrel::kCfgRecScreen)) {
    screen_->SetAutoTop(c.Screen.AutoTop != 0);
    moveTo(screen_, c.Screen.Rect);
    screen_->setVisible(c.Screen.Visible != 0);
  }
  for (unsigned n = 0; n < kDebugWindows; n++) {
    if (has(montrel::kCfgRecDebug0 + n)) {
      // Remembered even for a hidden window, which is not moved now: its first placement and the
      // next save use the rectangle.
      debugRects_[n] = c.Debug[n].Rect;
      if (c.Debug[n].Visible != 0) {
        moveTo(debug_[n], c.Debug[n].Rect);
        // SetRefresh stores what it gets, so the file's number is limited first: 0 becomes 1 and
        // 500 becomes 100.
        debug_[n]->SetRefresh(std::clamp(c.Debug[n].Refresh, 1, 100));
        debug_[n]->ShowWin(true);
      }
    }
  }
  if (has(montrel::kCfgRecBootloader)) {
    // The window keeps its size.
    if (c.Bootloader.Rect.Own && !bootloader_->MoveOnto(c.Bootloader.Rect) && bootloader_->isVisible()) {
      PlaceFirst(*bootloader_);
    }
    bootloader_->ShowWin(c.Bootloader.Visible != 0);
    const auto lists = bootloader_->Histories();
    for (size_t i = 0; i < lists.size(); i++) {
      history(lists[i], c.Bootloader.Histories[i]);
    }
  }
  if (has(montrel::kCfgRecAppInfo)) {
    moveTo(appInfo_, c.AppInfo.Rect);
    appInfo_->ShowWin(c.AppInfo.Visible != 0);
  }
  if (has(montrel::kCfgRecError)) {
    textWindow(error_, c.Error);
  }
}

void MontrelDialog::LoadFromMenu() {
  QFileDialog dialog(this, QStringLiteral("Open"), QDir::currentPath(),
                     QStringLiteral("Montrel (*.dat);;All files (*)"));
  dialog.setObjectName(QStringLiteral("cfgOpenDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Lets the user pick one file that exists, so the first selected file is the whole selection.
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QStringLiteral("cfg"));
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    LoadCfgFile(dialog.selectedFiles().first());
  }
}

void MontrelDialog::SaveFromMenu() {
  QFileDialog dialog(this, QStringLiteral("Save"), QDir::currentPath(),
                     QStringLiteral("Montrel (*.dat);;All files (*)"));
  dialog.setObjectName(QStringLiteral("cfgSaveDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("cfg"));
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    SaveCfgFile(dialog.selectedFiles().first());
  }
}

void MontrelDialog::ShowAbout() {
  MontrelAboutDialog about(this);
  // The box is modal but runs its own event loop, so the timers and Housekeeping go on while it is
  // open.
  about.exec();
}

void MontrelDialog::closeEvent(QCloseEvent *event) {
  saveOnClose_ = true;
  // The base class ends the dialog through done() within this call, so the flag is set only around
  // it. Afterwards it is cleared, and an end by another way does not save.
  QDialog::closeEvent(event);
  saveOnClose_ = false;
}

void MontrelDialog::done(int result) {
  if (!finished_) {
    // Set before anything else, because a failed save opens a message box whose event loop could
    // lead back here, and because the destructor tests it too.
    finished_ = true;
    if (saveOnClose_) {
      // Saved while the dialog and its windows are still on screen, since the file records which
      // of them are visible.
      SaveCfgFile(QString::fromStdString(montrel::CfgSavePath(programDir_.toStdString())));
    }
    core_.Shutdown();
    // Both timers would otherwise go on calling Housekeeping, and with it the core, after the
    // shutdown.
    housekeeping_->stop();
    fast_->stop();
  }
  // Outside the condition, so a repeated call still hides the dialog and ends exec().
  QDialog::done(result);
}
