// Montrel's configuration file: the window layout, the port settings of the
// main dialog and the history lists of its input fields, in a positional
// text file of CR LF lines with texts in CP1250.
//
// The file is a fixed sequence of sections, each a title line (read and
// ignored) and its number lines; the reader finds everything by position.
// Texts here are UTF-8; in the file a character CP1250 lacks becomes "?".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace montrel {

// A window's restored rectangle in screen pixels.
struct CfgRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  // Of a child window: true when the rectangle is a place of the window's
  // own (it was shown, or placed by the user); false for a window never
  // shown, whose rectangle only says where it would have first opened.
  bool Own = true;
};

// A history list in list order; the file keeps its first kCfgHistoryMax.
using CfgHistory = std::vector<std::string>;
constexpr size_t kCfgHistoryMax = 20;

struct CfgMainWindow {
  CfgRect Rect;
  int32_t Visible = 0;
  int32_t AutoWinTop = 0;
  // Selected entries of the Name, Baud, Data size, Parity and Stop bits
  // lists; -1 for none.
  int32_t NameSel = -1;
  int32_t BaudSel = -1;
  int32_t DataSel = -1;
  int32_t ParitySel = -1;
  int32_t StopSel = -1;
  int32_t LineCounter = 0;
  std::string PipeText;  // the pipe-name suffix or host:port field
};

// Scroll, all-communication and error windows.
struct CfgTextWindow {
  CfgRect Rect;
  int32_t AutoTop = 0;
  int32_t AutoScroll = 1;
  int32_t Visible = 0;
};

// XY and screen windows.
struct CfgTopWindow {
  CfgRect Rect;
  int32_t AutoTop = 0;
  int32_t Visible = 0;
};

struct CfgKeyboardWindow {
  CfgRect Rect;
  int32_t Visible = 0;
  CfgHistory History;  // most recent first
};

struct CfgDebugWindow {
  CfgRect Rect;
  int32_t Refresh = 100;  // 1 to 100
  int32_t Visible = 0;
};

struct CfgBootloaderWindow {
  CfgRect Rect;  // only left and top are applied: the window keeps its size
  int32_t Visible = 0;
  // Command, read-file, write-file and verify-file lists.
  std::array<CfgHistory, 4> Histories;
};

struct CfgPlainWindow {
  CfgRect Rect;
  int32_t Visible = 0;
};

constexpr unsigned kCfgScrollWindows = 16;
constexpr unsigned kCfgXYWindows = 16;
constexpr unsigned kCfgKeyboardWindows = 16;
constexpr unsigned kCfgDebugWindows = 8;

struct MontrelCfg {
  CfgMainWindow Main;
  std::array<CfgTextWindow, kCfgScrollWindows> Scroll;
  CfgTextWindow AllComm;
  std::array<CfgTopWindow, kCfgXYWindows> XY;
  std::array<CfgKeyboardWindow, kCfgKeyboardWindows> Keyboard;
  CfgTopWindow Screen;
  std::array<CfgDebugWindow, kCfgDebugWindows> Debug;
  CfgBootloaderWindow Bootloader;
  CfgPlainWindow AppInfo;
  CfgTextWindow Error;
};

// The records of the file in file order. A loader applies the records below
// CfgReadResult::Records: a record is applied whole or not at all.
enum CfgRecord : unsigned {
  kCfgRecMain = 0,  // the main window's twelve numbers
  kCfgRecMainText = 1,
  kCfgRecScroll0 = 2,
  kCfgRecAllComm = kCfgRecScroll0 + kCfgScrollWindows,
  kCfgRecXY0 = kCfgRecAllComm + 1,
  kCfgRecKeyboard0 = kCfgRecXY0 + kCfgXYWindows,
  kCfgRecScreen = kCfgRecKeyboard0 + kCfgKeyboardWindows,
  kCfgRecDebug0 = kCfgRecScreen + 1,
  kCfgRecBootloader = kCfgRecDebug0 + kCfgDebugWindows,
  kCfgRecAppInfo = kCfgRecBootloader + 1,
  kCfgRecError = kCfgRecAppInfo + 1,
  kCfgRecCount = kCfgRecError + 1
};

enum class CfgStatus {
  kOk = 0,      // the whole file was read
  kCannotOpen,  // the file does not open or read
  kVersion,     // the "VerInfo" numbers do not match: nothing to apply
  kBadNumber,   // text where a number belongs, or a number out of range
  kEndOfFile,   // the file ends before its last record
};

struct CfgReadResult {
  CfgStatus Status = CfgStatus::kOk;
  unsigned Records = 0;  // records read whole, in file order (kCfgRecCount when all)
  size_t Offset = 0;     // where reading stopped, in bytes from the file's start
  // A readable text of the outcome, naming the offset on failure.
  std::string Description() const;
};

// After the records, a file may end with a "Placed windows" section: one
// number per child window in file order (the 16 scroll windows, the
// all-communication window, the 16 XY windows, the 16 keyboard windows, the
// screen window, the 8 debug windows, the bootloader, SW info and error
// windows), 1 for a rectangle of the window's own and 0 for one that is
// not. The writer adds it only when some window has no place of its own, so
// a layout of windows that were all shown is written as before; readers
// that know only the records stop before it. A file without it, or with a
// section that does not read whole, counts every place as the window's own.

// The file's bytes exactly as the writer puts them.
std::string CfgToBytes(const MontrelCfg &cfg);
// Reads the records of _bytes into _cfg in order until the end or the first
// value that does not parse; history lists are appended to what _cfg holds.
// A history count above kCfgHistoryMax skips that many entry lines and adds
// nothing. A file whose VerInfo does not match changes nothing in _cfg.
CfgReadResult CfgFromBytes(const std::string &bytes, MontrelCfg &cfg);

// Writes the file, replacing an old one only once the new one is written
// whole; false when it cannot be written (the old file then stays) or when,
// once it replaced the old one, its folder could not be put on the disk.
bool CfgSaveFile(const std::string &path, const MontrelCfg &cfg);
// Reads the file; kCannotOpen, with _cfg unchanged, when it is no regular
// file (a FIFO, a folder, a device) or cannot be opened or read.
CfgReadResult CfgLoadFile(const std::string &path, MontrelCfg &cfg);

// Where the configuration belongs: the program directory when it is
// writable, else $XDG_CONFIG_HOME/Montrel/Montrel.cfg ($HOME/.config
// without it).
std::string CfgPreferredPath(const std::string &programDir);
// Where the next save writes: CfgPreferredPath, with the per-user folder
// created as far as it is missing.
std::string CfgSavePath(const std::string &programDir);
// Where a start reads: the file the next save writes when it exists, else
// the other place's file when that one exists (a layout saved before the
// program folder became writable, or before it stopped being so).
std::string CfgLoadPath(const std::string &programDir);
// The per-user file's path.
std::string CfgUserPath();

}  // namespace montrel
