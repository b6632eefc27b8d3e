// A core the windows can observe without a device: the test sets what the
// core reports and fills its queues, and reads what the windows asked of it.
#pragma once

#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corelink.h"

// Answers the windows' queries from public fields the test sets, and turns their requests into
// counters, maps and lists the test reads back. Requests are recorded without acting on a device,
// so a test that wants a result to appear must set the matching field itself. Lines and XY entries
// travel through queues that a Take call empties. Connect prepares a connected state with a filled
// watch table in one step.
class FakeCore final : public montrel::CoreLink {
 public:
  FakeCore() : table(std::make_unique<montrel::DbgwTable>()) {}

  bool IsInitialized() const override { return initialized; }
  // The arguments are recorded even when the open fails. A failed call also clears an earlier open
  // state, because openResult is copied into open.
  bool Open(const montrel::CoreOpenArgs &args) override {
    opens.push_back(args);
    open = openResult;
    return openResult;
  }
  std::string OpenFailure() const override { return openResult ? std::string() : openFailure; }
  // Counts calls, not transitions: closing twice raises closes by two, but only the first call
  // returns true. The connected flag keeps its value.
  bool Close() override {
    closes++;
    const bool was = open;
    open = false;
    return was;
  }
  // Goes through Close only while open, so a shutdown after an explicit Close leaves closes
  // unchanged.
  void Shutdown() override {
    shutdowns++;
    if (open) {
      Close();
    }
  }
  bool IsOpen() const override { return open; }
  bool IsDeviceConnected() const override { return connected; }
  std::vector<std::u16string> TakeScrollLines(unsigned window) override {
    // Windows 16 and above share the last of the 17 queues, so window 20 drains scroll[16].
    return Take(scroll[std::min(window, 16u)]);
  }
  std::vector<std::u16string> TakeErrorLines() override { return Take(errors); }
  // The index is used as given, so window must be 0 to 15.
  std::vector<montrel::DbgwXYEntry> TakeXYEntries(unsigned window) override {
    std::vector<montrel::DbgwXYEntry> out(xy[window].begin(), xy[window].end());
    xy[window].clear();
    return out;
  }
  bool SendKeyboardText(uint8_t keyboard, const std::u16string &text) override {
    sent.emplace_back(keyboard, text);
    return sendResult;
  }
  bool IsGroupCountKnown() const override { return countKnown; }
  bool IsGroupListLoaded() const override { return listLoaded; }
  void CopyTable(montrel::DbgwTable &dst) const override {
    copies++;
    montrel::CDbgwMaster::CopyUsed(*table, dst);
  }
  // Reads the table whatever countKnown says; a test can therefore fill the table and still report
  // the count as unknown.
  unsigned GroupCount() const override { return table->GroupCount; }
  // Keeps the last value per group and leaves the table alone. A group missing from the map was
  // not set.
  void SetGroupActive(unsigned group, bool active) override { groupActive[group] = active; }
  void SetGroupRefresh(unsigned group, unsigned value) override { groupRefresh[group] = value; }
  // A closed core yields a value-initialised block even if the test filled info; infoValid is
  // reported separately.
  montrel::SwInfoBlock SwInfo() const override { return open ? info : montrel::SwInfoBlock{}; }
  bool IsSwInfoValid() const override { return infoValid; }
  bool RequestSwInfo() override {
    infoRequests++;
    return true;
  }
  bool HasBootInfo() const override { return bootInfo; }
  // Status 0 makes BlIsIdle true at once. Progress, error and boot information stay as the test
  // left them.
  void ResetBootloader() override {
    bootResets++;
    blStatus = 0;
  }
  void AttachBootloader(uint16_t period) override { attaches.push_back(period); }
  // Logged as period 0, so it looks the same in attaches as AttachBootloader(0).
  void AttachBootloaderNoPoll() override { attaches.push_back(0); }
  bool BlIsReady() const override { return blStatus == 1; }
  bool BlIsIdle() const override { return blStatus == 0; }
  uint32_t BlStatus() const override { return blStatus; }
  float BlProgress() const override { return blProgress; }
  uint32_t BlError() const override { return blError; }
  std::u16string BlErrorText() const override { return blErrorText; }
  std::string BlPartialFile() const override { return blPartialFile; }
  // When there is no boot information, out is left untouched.
  bool BlBootInfo(montrel::BootView &out) const override {
    if (!bootInfo) {
      return false;
    }
    out = boot;
    return true;
  }
  uint32_t BlDescriptorCount() const override { return static_cast<uint32_t>(regions.size()); }
  bool BlDescriptor(uint8_t index, montrel::RegionView &out) const override {
    if (index >= regions.size()) {
      return false;
    }
    out = regions[index];
    return true;
  }
  std::u16string BlStatusName(uint32_t status) const override {
    static const char16_t *const names[] = {u"Disconnected", u"Ready",           u"Read info",
                                            u"Read mem",     u"Write mem",       u"Erase mem",
                                            u"Verify mem",   u"Run application", u"Make command"};
    return status < 9 ? names[status] : u"???";
  }
  std::u16string BlKindName(uint32_t kind) const override { return kind == 6 ? u"FLASH" : u"RAM"; }
  std::u16string BlBoardName(uint32_t) const override { return u"Test board"; }
  bool BlRequestRead(uint8_t index, const std::string &file) override {
    requests.push_back("read " + std::to_string(index) + " " + file);
    return true;
  }
  bool BlRequestWrite(uint8_t index, const std::string &file, bool eraseFirst, bool appendCrc, bool verify,
                      bool runApp) override {
    // The four flags form one run of digits in parameter order: "write 1 a.bin 1010" means erase
    // first, no CRC, verify, do not run.
    requests.push_back("write " + std::to_string(index) + " " + file + " " + std::to_string(eraseFirst) +
                       std::to_string(appendCrc) + std::to_string(verify) + std::to_string(runApp));
    return true;
  }
  bool BlRequestErase(uint8_t index, bool blankCheck) override {
    requests.push_back("erase " + std::to_string(index) + " " + std::to_string(blankCheck));
    return true;
  }
  bool BlRequestVerify(uint8_t index, const std::string &file, bool appendCrc) override {
    requests.push_back("verify " + std::to_string(index) + " " + file + " " + std::to_string(appendCrc));
    return true;
  }
  bool BlRequestCommand(const std::u16string &text) override {
    requests.push_back("command " + QString::fromStdU16String(text).toStdString());
    return true;
  }
  bool BlRequestRunApplication() override {
    requests.push_back("run");
    return true;
  }

  bool initialized = true;
  bool openResult = true;
  std::string openFailure;
  bool open = false;
  bool connected = false;
  bool sendResult = true;
  bool countKnown = false;
  bool listLoaded = false;
  bool infoValid = false;
  bool bootInfo = false;
  montrel::SwInfoBlock info{};
  uint32_t blStatus = 0;
  float blProgress = 0;
  uint32_t blError = 0;
  std::u16string blErrorText;
  std::string blPartialFile;
  montrel::BootView boot;
  std::vector<montrel::RegionView> regions;
  std::vector<uint16_t> attaches;
  // One list for all bootloader requests, so their relative order can be checked too.
  std::vector<std::string> requests;
  std::unique_ptr<montrel::DbgwTable> table;
  std::deque<std::u16string> scroll[17];
  std::deque<std::u16string> errors;
  std::deque<montrel::DbgwXYEntry> xy[16];
  std::vector<montrel::CoreOpenArgs> opens;
  std::vector<std::pair<uint8_t, std::u16string>> sent;
  std::map<unsigned, bool> groupActive;
  std::map<unsigned, unsigned> groupRefresh;
  // Mutable because CopyTable is const yet has to count its calls.
  mutable int copies = 0;
  int closes = 0;
  int shutdowns = 0;
  int infoRequests = 0;
  int bootResets = 0;

  // A connected device with a watch table of the given groups.
  void Connect(const std::vector<std::pair<std::u16string, int>> &groups) {
    // Sets the state directly, so opens stays empty and openResult plays no part.
    open = connected = countKnown = listLoaded = true;
    // The count is narrowed to eight bits, so pass at most 255 groups, and no more than Groups
    // holds; the item counts below are bound in the same way.
    table->GroupCount = static_cast<uint8_t>(groups.size());
    for (size_t g = 0; g < groups.size(); g++) {
      montrel::DbgwGroup &group = table->Groups[g];
      group.Name = groups[g].first;
      group.ItemCount = static_cast<uint8_t>(groups[g].second);
      for (int i = 0; i < groups[g].second; i++) {
        // Names and values follow from the indexes: item 3 of group 1 is "item1.3" with the value
        // "30".
        group.Items[i].Name = u"item" + Num(static_cast<int>(g)) + u"." + Num(i);
        group.Items[i].TypeText = u"u16";
        group.Items[i].ValueText = Num(i * 10);
      }
    }
  }
  static std::u16string Num(int n) { return QString::number(n).toStdU16String(); }

 private:
  // Hands over the lines oldest first and empties the queue, so a second call returns nothing
  // until the test adds more.
  static std::vector<std::u16string> Take(std::deque<std::u16string> &q) {
    std::vector<std::u16string> out(q.begin(), q.end());
    q.clear();
    return out;
  }
};
