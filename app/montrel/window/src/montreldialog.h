// Montrel's main dialog, the program's only top-level window: the link to
// the device (COM port, pipe pair or TCP) through the core, a log of what it
// did, the menus that show the child windows it owns, the housekeeping
// timers, and the configuration file with the window layout.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QSet>
#include <array>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "montrelcfg.h"

class AppInfoWindow;
class BootloaderWindow;
class ChildWindow;
class DebugWindow;
class KeyboardWindow;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QMenuBar;
class QPushButton;
class QTimer;
class ScreenWindow;
class ScrollWindow;
class XYWindow;

namespace montrel {
class CoreLink;
}

class MontrelDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kHousekeepingPeriod{1000};
  static constexpr std::chrono::milliseconds kFastPeriod{5};
  static constexpr int kScrollWindows = 16;
  static constexpr int kXYWindows = 16;
  static constexpr int kKeyboardWindows = 16;
  static constexpr int kDebugWindows = 8;
  // Offset between windows placed one after the other: a title bar's height.
  static constexpr int kCascadeStep = 24;

  // _programDir: where "Montrel.cfg" lives (the per-user folder stands in
  // when it cannot be written).
  MontrelDialog(montrel::CoreLink &core, const QString &programDir, QWidget *parent = nullptr);
  ~MontrelDialog() override;

  // Every way out (close box, Exit, Esc) ends here: the core is closed and
  // its tick source stopped; only the close box saves the configuration.
  void done(int result) override;

  void EnumerateComPorts();
  void SetAutoWinTop(bool on);
  void SetLineCounter(bool on);
  bool AutoWinTop() const { return autoWinTop_; }
  bool LineCounter() const { return lineCounter_; }
  void CloseAllWindows();
  // False (after the message box) when the file cannot be written.
  bool SaveCfgFile(const QString &path);
  // Silent when the file does not open.
  montrel::CfgReadResult LoadCfgFile(const QString &path);
  // The layout as a save writes it: a window with no place of its own is
  // given where it would first open now, marked as not its own.
  montrel::MontrelCfg CurrentCfg();
  // One housekeeping pass; _slow for the once-a-second timer.
  void Housekeeping(bool slow);

  const std::vector<unsigned> &ComPorts() const { return comPorts_; }
  ScrollWindow *Scroll(int n) const { return scroll_[static_cast<size_t>(n)]; }
  ScrollWindow *AllComm() const { return allComm_; }
  ScrollWindow *Errors() const { return error_; }
  XYWindow *XY(int n) const { return xy_[static_cast<size_t>(n)]; }
  KeyboardWindow *Keyboard(int n) const { return keyboard_[static_cast<size_t>(n)]; }
  ScreenWindow *Screen() const { return screen_; }
  DebugWindow *Debug(int n) const { return debug_[static_cast<size_t>(n)]; }
  AppInfoWindow *AppInfo() const { return appInfo_; }
  BootloaderWindow *Bootloader() const { return bootloader_; }
  QAction *Action(int command) const;

 protected:
  void closeEvent(QCloseEvent *event) override;
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void BuildControls();
  void BuildMenu();
  void CreateChildWindows();
  void FillPortList();
  void Open();
  void CloseLink();
  void Log(const QString &line);
  void ShowChild(ChildWindow *window);
  void OpenAllFilledScroll();
  void OpenAllFilledXY();
  void EraseHistory();
  void LoadFromMenu();
  void SaveFromMenu();
  void ShowAbout();
  // Every child window, in the order of the layout file.
  std::vector<ChildWindow *> ChildWindows() const;
  void TrackWindow(ChildWindow *window, QAction *action, const QString &baseText, bool marks);
  // Gives a window without a position of its own its first place.
  void PlaceFirst(ChildWindow &window);
  // The child windows' part of a layout file of _records records.
  void RestoreWindows(const montrel::MontrelCfg &c, unsigned records);
  // Where _window would first open now: the top left of its frame and the
  // window's size. _taken holds the spots other windows keep; _turn counts
  // the windows placed once every spot was taken.
  QRect FirstPlaceOf(const ChildWindow &window, const QSet<QPoint> &taken, int &turn) const;
  // The spots of the windows that have a place of their own, but _except.
  QSet<QPoint> TakenSpots(const ChildWindow *except) const;
  // The stored rectangle a debug window never shown first opens at, when
  // it is one of the window's own.
  bool HasDebugRect(int n) const;

  montrel::CoreLink &core_;
  QString programDir_;
  bool appInfoOneShot_ = true;
  std::array<montrel::CfgRect, kDebugWindows> debugRects_{};
  bool autoWinTop_ = false;
  bool lineCounter_ = false;
  bool saveOnClose_ = false;
  bool finished_ = false;
  std::vector<unsigned> comPorts_;
  int cascade_ = 0;  // windows placed once every spot was taken
  // The child windows' part of the layout file read at the start, until
  // the main dialog is on screen, and its number of records.
  std::unique_ptr<std::pair<montrel::MontrelCfg, unsigned>> startLayout_;

  QListWidget *log_ = nullptr;
  QComboBox *name_ = nullptr;
  QLineEdit *pipeText_ = nullptr;
  QComboBox *baud_ = nullptr;
  QComboBox *dataSize_ = nullptr;
  QComboBox *parity_ = nullptr;
  QComboBox *stopBits_ = nullptr;
  QCheckBox *xor8_ = nullptr;
  QGroupBox *ports_ = nullptr;
  QPushButton *open_ = nullptr;
  QPushButton *close_ = nullptr;
  QMenuBar *menu_ = nullptr;
  QTimer *housekeeping_ = nullptr;
  QTimer *fast_ = nullptr;

  std::array<ScrollWindow *, kScrollWindows> scroll_{};
  ScrollWindow *allComm_ = nullptr;
  std::array<XYWindow *, kXYWindows> xy_{};
  std::array<KeyboardWindow *, kKeyboardWindows> keyboard_{};
  ScreenWindow *screen_ = nullptr;
  std::array<DebugWindow *, kDebugWindows> debug_{};
  AppInfoWindow *appInfo_ = nullptr;
  BootloaderWindow *bootloader_ = nullptr;
  ScrollWindow *error_ = nullptr;
};
