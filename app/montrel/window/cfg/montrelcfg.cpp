/*
 * Converts a MontrelCfg to and from its positional text form and picks the path where the file
 * lives. Writer and Reader hold the matching low-level steps, and each owns its own pair of code
 * page converters. CfgToBytes and CfgFromBytes string these steps together in the same section
 * order, so a change in one needs its counterpart in the other. CfgFromBytes counts records as it
 * commits them, which lets a caller use whatever came before a failure. The path functions at the
 * end weigh the program directory against the per-user folder.
 */
#include "montrelcfg.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codepage.h"
#include <qelxml/xfile.h>

namespace montrel {

namespace {

// What the writer always writes into "VerInfo": project 32769, 5926,
// program 3.2, data, non-volatile and persistent data version 1.
constexpr std::array<int32_t, 7> kVerInfo{32769, 5926, 3, 2, 1, 1, 1};

// One converter per direction for a whole file.
class Cp1250 {
 public:
  Cp1250() {
    CodePageInitialize(&toCp_, CODEPAGE_CP1250, CODEPAGE_UTF8);
    CodePageInitialize(&fromCp_, CODEPAGE_UTF8, CODEPAGE_CP1250);
  }
  ~Cp1250() {
    CodePageFinalize(&toCp_);
    CodePageFinalize(&fromCp_);
  }
  // The destructor finalizes both descriptors, so a copy would finalize them a second time.
  Cp1250(const Cp1250 &) = delete;
  Cp1250 &operator=(const Cp1250 &) = delete;

  // Character by character, so that one CP1250 lacks (or a broken UTF-8
  // sequence) becomes "?" and the rest of the text survives.
  std::string FromUtf8(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      // The top bits of the lead byte give the sequence length: 0xC5 >> 5 is 6, so two bytes. A
      // stray continuation byte such as 0x85 matches no pattern and counts as one, so the loop
      // still moves on.
      size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
      // A sequence cut off by the end of the text is shortened to what is left, which keeps the
      // converter from reading past the end.
      if (i + n > text.size()) {
        n = text.size() - i;
      }
      char byte = '?';
      if (lead < 0x80) {
        byte = static_cast<char>(lead);
      } else if (CodePageConvert(&toCp_, &byte, 1, text.data() + i, n) != 1) {
        // Set again, so that the result does not depend on what a failed call left in the byte.
        byte = '?';
      }
      out.push_back(byte);
      i += n;
    }
    return out;
  }
  std::string ToUtf8(const std::string &bytes) {
    std::string out;
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(c);
        continue;
      }
      // A CP1250 character needs at most three bytes in UTF-8 (the euro sign, 0x80, becomes E2 82
      // AC), so four are enough.
      char buf[4];
      const size_t n = CodePageConvert(&fromCp_, buf, sizeof buf, &c, 1);
      out.append(n > 0 ? std::string(buf, n) : std::string("?"));
    }
    return out;
  }

 private:
  CODEPAGEDESC toCp_{};
  CODEPAGEDESC fromCp_{};
};

class Writer {
 public:
  void Title(const char *title) { Line(title); }
  void Line(const std::string &text) {
    out_ += text;
    out_ += "\r\n";
  }
  // Numbers separated by one space, the last followed by the line end.
  void Numbers(std::initializer_list<int32_t> values) { Numbers(std::vector<int32_t>(values)); }
  void Numbers(const std::vector<int32_t> &values) {
    // With two values, i is 1 after the first, which gives a space, and 2 after the second, which
    // gives the line end. An empty list writes nothing, not even a line end.
    size_t i = 0;
    for (int32_t v : values) {
      out_ += std::to_string(v);
      out_ += ++i < values.size() ? " " : "\r\n";
    }
  }
  // Numbers each followed by a space: the line goes on with a history count.
  void NumbersThenCount(std::initializer_list<int32_t> values) {
    for (int32_t v : values) {
      out_ += std::to_string(v);
      out_ += ' ';
    }
  }
  // The count written is the capped one, so a list of 25 entries gives "20" and twenty lines, and
  // the reader's count check still accepts it.
  void History(const CfgHistory &list) {
    const size_t n = std::min(list.size(), kCfgHistoryMax);
    Numbers({static_cast<int32_t>(n)});
    for (size_t i = 0; i < n; i++) {
      // An empty entry goes out as one space and comes back from the reader as that space, not as
      // an empty text.
      Line(list[i].empty() ? std::string(" ") : cp_.FromUtf8(list[i]));
    }
  }
  void Text(const std::string &text) { out_ += cp_.FromUtf8(text); }
  void Raw(const char *text) { out_ += text; }
  // Moves the collected bytes out, so it has to be the last call on a Writer.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  Cp1250 cp_;
};

class Reader {
 public:
  explicit Reader(const std::string &bytes) : in_(bytes) {}

  size_t Offset() const { return pos_; }
  CfgStatus Failure() const { return failure_; }

  // A line up to its line feed, without the feed and without a CR before it.
  bool Line(std::string &line) {
    if (pos_ >= in_.size()) {
      return Fail(CfgStatus::kEndOfFile);
    }
    // The last line may lack its line feed: it then runs to the end of the bytes, and pos_ stops
    // there, so the next call fails with kEndOfFile.
    const size_t end = in_.find('\n', pos_);
    const size_t stop = end == std::string::npos ? in_.size() : end;
    line.assign(in_, pos_, stop - pos_);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    pos_ = end == std::string::npos ? in_.size() : end + 1;
    return true;
  }
  bool Title() {
    std::string ignored;
    return Line(ignored);
  }
  // Whether only white space is left.
  bool AtEnd() {
    // The white space is consumed while looking, so a Title that follows starts at the next text
    // and not on a blank line.
    while (pos_ < in_.size() && IsSpace(in_[pos_])) {
      pos_++;
    }
    return pos_ >= in_.size();
  }
  // A decimal number after any white space (spaces and line ends); the C
  // locale's digits whatever the user's locale.
  bool Number(int32_t &value) {
    while (pos_ < in_.size() && IsSpace(in_[pos_])) {
      pos_++;
    }
    if (pos_ >= in_.size()) {
      return Fail(CfgStatus::kEndOfFile);
    }
    const char *first = in_.data() + pos_;
    const char *last = in_.data() + in_.size();
    // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over here.
    const char *digits = *first == '+' ? first + 1 : first;
    int32_t v = 0;
    const auto r = std::from_chars(digits, last, v);
    // White space or the end of the bytes must follow the digits: "12" passes, "12x" fails, and so
    // does 2147483648, which does not fit int32_t. On failure pos_ stays at the first character of
    // the number, and that is the offset reported.
    if (r.ec != std::errc() || (r.ptr < last && !IsSpace(*r.ptr))) {
      return Fail(CfgStatus::kBadNumber);
    }
    value = v;
    pos_ = static_cast<size_t>(r.ptr - in_.data());
    return true;
  }
  // Stops at the first failure with the earlier targets already overwritten, which is why callers
  // pass the fields of a copy.
  bool Numbers(std::initializer_list<int32_t *> values) {
    for (int32_t *v : values) {
      if (!Number(*v)) {
        return false;
      }
    }
    return true;
  }
  // The rest of a number line, so that the next line is read from its start
  // (a history entry may begin with a space).
  void EndOfLine() {
    // Takes one line feed at most, so an empty line after the numbers is still there for the next
    // Line call.
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\r')) {
      pos_++;
    }
    if (pos_ < in_.size() && in_[pos_] == '\n') {
      pos_++;
    }
  }
  // Ends at the start of the line after the last entry, or after the count line when the count is
  // 0, so callers go on without EndOfLine.
  bool History(CfgHistory &list) {
    int32_t count = 0;
    if (!Number(count)) {
      return false;
    }
    if (count < 0) {
      return Fail(CfgStatus::kBadNumber);
    }
    EndOfLine();
    std::string line;
    // The counted lines are consumed even when the list is dropped: a count of 21 passes 21 lines
    // and keeps none, so the next record is still found in its place. A count larger than the
    // lines that remain ends in kEndOfFile.
    for (int32_t i = 0; i < count; i++) {
      if (!Line(line)) {
        return false;
      }
      // A list longer than any writer writes is skipped whole.
      if (count <= static_cast<int32_t>(kCfgHistoryMax)) {
        list.push_back(cp_.ToUtf8(line));
      }
    }
    return true;
  }
  std::string Text(const std::string &bytes) { return cp_.ToUtf8(bytes); }

 private:
  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  }
  bool Fail(CfgStatus status) {
    failure_ = status;
    return false;
  }

  // Held by reference: the bytes must outlive the Reader.
  const std::string &in_;
  size_t pos_ = 0;
  CfgStatus failure_ = CfgStatus::kOk;
  Cp1250 cp_;
};

// The rectangles of the child windows, in file order.
template <typename Cfg>
auto ChildRects(Cfg &cfg) {
  // The element type follows cfg: CfgRect pointers for the reader, which sets Own, and pointers to
  // const for the writer. Main only lends its type and is not in the list. The pointers lead into
  // cfg and are valid only as long as it is.
  std::vector<decltype(&cfg.Main.Rect)> rects;
  for (auto &s : cfg.Scroll) {
    rects.push_back(&s.Rect);
  }
  rects.push_back(&cfg.AllComm.Rect);
  for (auto &x : cfg.XY) {
    rects.push_back(&x.Rect);
  }
  for (auto &k : cfg.Keyboard) {
    rects.push_back(&k.Rect);
  }
  rects.push_back(&cfg.Screen.Rect);
  for (auto &d : cfg.Debug) {
    rects.push_back(&d.Rect);
  }
  rects.insert(rects.end(), {&cfg.Bootloader.Rect, &cfg.AppInfo.Rect, &cfg.Error.Rect});
  return rects;
}

// The number of child windows per line of the "Placed windows" section:
// one line per section of the records.
constexpr std::array<size_t, 9> kPlacedLines{
    kCfgScrollWindows, 1, kCfgXYWindows, kCfgKeyboardWindows, 1, kCfgDebugWindows, 1, 1, 1};

// Own is not among the four numbers; CfgFromBytes settles it after the last record.
bool ReadRect(Reader &r, CfgRect &rect) {
  return r.Numbers({&rect.Left, &rect.Top, &rect.Right, &rect.Bottom});
}

// Reads into a copy and assigns it once all seven numbers are in, so a failure half way leaves w
// as it was.
bool ReadTextWindow(Reader &r, CfgTextWindow &w) {
  CfgTextWindow n = w;
  if (!ReadRect(r, n.Rect) || !r.Numbers({&n.AutoTop, &n.AutoScroll, &n.Visible})) {
    return false;
  }
  w = n;
  return true;
}

// Works like ReadTextWindow, with six numbers because there is no AutoScroll.
bool ReadTopWindow(Reader &r, CfgTopWindow &w) {
  CfgTopWindow n = w;
  if (!ReadRect(r, n.Rect) || !r.Numbers({&n.AutoTop, &n.Visible})) {
    return false;
  }
  w = n;
  return true;
}

}  // namespace

std::string CfgReadResult::Description() const {
  switch (Status) {
    case CfgStatus::kOk:
      return "configuration read";
    case CfgStatus::kCannotOpen:
      return "configuration file does not open";
    case CfgStatus::kVersion:
      return "configuration file of another program version";
    case CfgStatus::kBadNumber:
      return "configuration file: no number at byte " + std::to_string(Offset);
    case CfgStatus::kEndOfFile:
      return "configuration file ends early at byte " + std::to_string(Offset);
  }
  // Reached only by a value outside the enumeration. With no default label above, a compiler can
  // warn when a new status has no case.
  return "configuration file unreadable";
}

std::string CfgToBytes(const MontrelCfg &cfg) {
  Writer w;
  w.Title("VerInfo");
  w.Numbers({kVerInfo[0], kVerInfo[1], kVerInfo[2], kVerInfo[3], kVerInfo[4], kVerInfo[5], kVerInfo[6]});

  const CfgMainWindow &m = cfg.Main;
  w.Title("Main window");
  w.Numbers({m.Rect.Left, m.Rect.Top, m.Rect.Right, m.Rect.Bottom, m.Visible, m.AutoWinTop, m.NameSel,
             m.BaudSel, m.DataSel, m.ParitySel, m.StopSel, m.LineCounter});
  // The quoted text's line end is followed by a space, so the next title
  // line begins with one.
  w.Raw("\"");
  w.Text(m.PipeText);
  w.Raw("\"\r\n ");

  // The field order has to be that of ReadTextWindow, and in topWindow that of ReadTopWindow.
  // Swapped fields would still parse and just land in the wrong members.
  auto textWindow = [&w](const CfgTextWindow &t) {
    w.Numbers({t.Rect.Left, t.Rect.Top, t.Rect.Right, t.Rect.Bottom, t.AutoTop, t.AutoScroll, t.Visible});
  };
  auto topWindow = [&w](const CfgTopWindow &t) {
    w.Numbers({t.Rect.Left, t.Rect.Top, t.Rect.Right, t.Rect.Bottom, t.AutoTop, t.Visible});
  };
  w.Title("Scroll windows");
  for (const CfgTextWindow &s : cfg.Scroll) {
    textWindow(s);
  }
  w.Title("All comm window");
  textWindow(cfg.AllComm);
  w.Title("XY windows");
  for (const CfgTopWindow &x : cfg.XY) {
    topWindow(x);
  }
  w.Title("Keyb windows");
  for (const CfgKeyboardWindow &k : cfg.Keyboard) {
    // The history count finishes this line: a visible window with three entries gives "0 0 300 200
    // 1 3", then the three entry lines.
    w.NumbersThenCount({k.Rect.Left, k.Rect.Top, k.Rect.Right, k.Rect.Bottom, k.Visible});
    w.History(k.History);
  }
  w.Title("Screen windows");
  topWindow(cfg.Screen);
  w.Title("Dbg windows");
  for (const CfgDebugWindow &d : cfg.Debug) {
    w.Numbers({d.Rect.Left, d.Rect.Top, d.Rect.Right, d.Rect.Bottom, d.Refresh, d.Visible});
  }
  const CfgBootloaderWindow &b = cfg.Bootloader;
  w.Title("BootLoader window");
  w.Numbers({b.Rect.Left, b.Rect.Top, b.Rect.Right, b.Rect.Bottom, b.Visible});
  for (const CfgHistory &h : b.Histories) {
    w.History(h);
  }
  w.Title("SW info window");
  w.Numbers({cfg.AppInfo.Rect.Left, cfg.AppInfo.Rect.Top, cfg.AppInfo.Rect.Right, cfg.AppInfo.Rect.Bottom,
             cfg.AppInfo.Visible});
  w.Title("Error window");
  textWindow(cfg.Error);
  const auto rects = ChildRects(cfg);
  if (std::any_of(rects.begin(), rects.end(), [](const CfgRect *r) { return !r->Own; })) {
    w.Title("Placed windows");
    auto next = rects.begin();
    // The counts add up to 61, the length of rects. Keep them equal when a window is added,
    // because next is not checked against the end.
    for (size_t count : kPlacedLines) {
      std::vector<int32_t> line;
      for (size_t i = 0; i < count; i++, ++next) {
        line.push_back((*next)->Own ? 1 : 0);
      }
      w.Numbers(line);
    }
  }
  return w.Take();
}

CfgReadResult CfgFromBytes(const std::string &bytes, MontrelCfg &cfg) {
  Reader r(bytes);
  CfgReadResult result;
  // Common exit for a failed read: it adds the cause and the position, while Records keeps the
  // count reached so far.
  auto stop = [&]() {
    result.Status = r.Failure() == CfgStatus::kOk ? CfgStatus::kBadNumber : r.Failure();
    result.Offset = r.Offset();
    return result;
  };

  std::array<int32_t, 7> ver{};
  if (!r.Title() || !r.Numbers({&ver[0], &ver[1], &ver[2], &ver[3], &ver[4], &ver[5], &ver[6]})) {
    return stop();
  }
  // The program, data and persistent-data versions must match; the other
  // numbers are informative.
  if (ver[0] != kVerInfo[0] || ver[2] != kVerInfo[2] || ver[5] != kVerInfo[5] || ver[6] != kVerInfo[6]) {
    result.Status = CfgStatus::kVersion;
    result.Offset = r.Offset();
    return result;
  }
  // Number stops right behind the last digit. Without this step Title would take the empty rest of
  // the line, and the real title would then be read as a number and fail.
  r.EndOfLine();

  CfgMainWindow main = cfg.Main;
  if (!r.Title() || !ReadRect(r, main.Rect) ||
      !r.Numbers({&main.Visible, &main.AutoWinTop, &main.NameSel, &main.BaudSel, &main.DataSel,
                  &main.ParitySel, &main.StopSel, &main.LineCounter})) {
    return stop();
  }
  cfg.Main = main;
  // Records is a count, so it is one more than the index of the record just committed; it
  // therefore also names the next record to read.
  result.Records = kCfgRecMain + 1;
  r.EndOfLine();

  std::string line;
  // The text is cut by position: a line of five characters, "abc" with its quotes, leaves abc, and
  // a line shorter than two characters gives an empty text.
  if (!r.Line(line)) {
    return stop();
  }
  // The quotes go; quotes inside the text stay.
  cfg.Main.PipeText = r.Text(line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string());
  result.Records = kCfgRecMainText + 1;

  // Line has already taken the line end, so no EndOfLine comes before this title.
  if (!r.Title()) {
    return stop();
  }
  // Number passes line ends by itself, so EndOfLine is needed only after the last window, ahead of
  // the next title. A failure in the fourth window returns Records as 5: the main window, its text
  // and three scroll windows.
  for (CfgTextWindow &s : cfg.Scroll) {
    if (!ReadTextWindow(r, s)) {
      return stop();
    }
    result.Records++;
  }
  r.EndOfLine();
  if (!r.Title() || !ReadTextWindow(r, cfg.AllComm)) {
    return stop();
  }
  result.Records++;
  r.EndOfLine();
  if (!r.Title()) {
    return stop();
  }
  for (CfgTopWindow &x : cfg.XY) {
    if (!ReadTopWindow(r, x)) {
      return stop();
    }
    result.Records++;
  }
  r.EndOfLine();
  if (!r.Title()) {
    return stop();
  }
  for (CfgKeyboardWindow &k : cfg.Keyboard) {
    // The copy carries the history k already has, and new entries are appended to it; a failure
    // part way drops the copy and leaves k alone.
    CfgKeyboardWindow n = k;
    if (!ReadRect(r, n.Rect) || !r.Number(n.Visible) || !r.History(n.History)) {
      return stop();
    }
    k = std::move(n);
    result.Records++;
  }
  // The last keyboard history ended at a line start, so the title can be read at once.
  if (!r.Title() || !ReadTopWindow(r, cfg.Screen)) {
    return stop();
  }
  result.Records++;
  r.EndOfLine();
  if (!r.Title()) {
    return stop();
  }
  for (CfgDebugWindow &d : cfg.Debug) {
    CfgDebugWindow n = d;
    if (!ReadRect(r, n.Rect) || !r.Numbers({&n.Refresh, &n.Visible})) {
      return stop();
    }
    d = n;
    result.Records++;
  }
  r.EndOfLine();
  // The rectangle, the visible flag and the four lists make up one record, so a failure in the
  // last list discards the others too.
  CfgBootloaderWindow boot = cfg.Bootloader;
  if (!r.Title() || !ReadRect(r, boot.Rect) || !r.Number(boot.Visible)) {
    return stop();
  }
  r.EndOfLine();
  for (CfgHistory &h : boot.Histories) {
    if (!r.History(h)) {
      return stop();
    }
  }
  cfg.Bootloader = std::move(boot);
  result.Records++;
  CfgPlainWindow info = cfg.AppInfo;
  if (!r.Title() || !ReadRect(r, info.Rect) || !r.Number(info.Visible)) {
    return stop();
  }
  cfg.AppInfo = info;
  result.Records++;
  r.EndOfLine();
  if (!r.Title() || !ReadTextWindow(r, cfg.Error)) {
    return stop();
  }
  result.Records++;
  r.EndOfLine();
  // Every place is the window's own unless the section says otherwise, as
  // a whole.
  const std::vector<CfgRect *> rects = ChildRects(cfg);
  // Runs only once all records are in; after an earlier failure Own keeps the values cfg came
  // with.
  for (CfgRect *rect : rects) {
    rect->Own = true;
  }
  if (!r.AtEnd()) {
    // The flags are gathered first, so a section that breaks off leaves Own true everywhere. The
    // result then carries a failure status although Records has reached kCfgRecCount. How the
    // flags are spread over lines does not matter here, since Number passes line ends.
    std::vector<int32_t> placed(rects.size());
    if (!r.Title()) {
      return stop();
    }
    for (int32_t &p : placed) {
      if (!r.Number(p)) {
        return stop();
      }
    }
    for (size_t i = 0; i < rects.size(); i++) {
      rects[i]->Own = placed[i] != 0;
    }
    r.EndOfLine();
  }
  result.Offset = r.Offset();
  return result;
}

bool CfgSaveFile(const std::string &path, const MontrelCfg &cfg) {
  const std::string bytes = CfgToBytes(cfg);
  // Replaced as a whole: a save that fails half way (a full disk) keeps the
  // layout the user had.
  return XSaveFileBytes(path, bytes.data(), bytes.size()) == XFILE_OK;
}

CfgReadResult CfgLoadFile(const std::string &path, MontrelCfg &cfg) {
  // Only a regular file is read: a FIFO or a device would keep the start-up
  // waiting, and a folder or a read error is a file that cannot be read.
  std::string bytes;
  if (XLoadFileBytes(path, bytes) != XFILE_OK) {
    CfgReadResult result;
    result.Status = CfgStatus::kCannotOpen;
    return result;
  }
  return CfgFromBytes(bytes, cfg);
}

std::string CfgUserPath() {
  const char *xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask; an empty one takes
  // the same branch as an unset one.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char *home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/Montrel/Montrel.cfg";
}

namespace {

std::string ProgramPath(const std::string &programDir) { return programDir + "/Montrel.cfg"; }

// stat follows links, so a link whose target is gone counts as absent, while a folder of that name
// counts as present.
bool Exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string CfgPreferredPath(const std::string &programDir) {
  // The question is put to the directory, not to a file in it, so the answer is the same before
  // the first save. An empty programDir is ruled out first, because ProgramPath would turn it into
  // a file in the root folder.
  if (!programDir.empty() && access(programDir.c_str(), W_OK) == 0) {
    return ProgramPath(programDir);
  }
  return CfgUserPath();
}

std::string CfgSavePath(const std::string &programDir) {
  const std::string path = CfgPreferredPath(programDir);
  if (path == CfgUserPath()) {
    // Its folders, as far as they are missing; a failure shows when saving.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      // mkdir creates only the last part of a path, so the folders are made from the top down: for
      // /home/u/.config/Montrel/Montrel.cfg these are /home, /home/u, /home/u/.config and
      // /home/u/.config/Montrel. Those that exist make the call fail, which is ignored. Mode 0700
      // keeps new folders to the user.
      mkdir(path.substr(0, slash).c_str(), 0700);
    }
  }
  return path;
}

std::string CfgLoadPath(const std::string &programDir) {
  const std::string preferred = CfgPreferredPath(programDir);
  if (Exists(preferred)) {
    return preferred;
  }
  const std::string other = preferred == CfgUserPath() ? ProgramPath(programDir) : CfgUserPath();
  // With neither file present the preferred path comes back, so the caller still gets a path to
  // try and the load reports the failure.
  return Exists(other) ? other : preferred;
}

}  // namespace montrel
