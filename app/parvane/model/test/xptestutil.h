// Helpers of the model tests: fixture descriptions written to scratch files,
// the manual clock, and items and observers that count what happens to them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <qelxml/xstring.h>

#include "parvane/xptree.h"
#include "timetick.h"

namespace xptest {

// A scratch folder of the test, removed with it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xpmodel-XXXXXX").string();
    Path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code error;
    std::filesystem::remove_all(Path, error);
  }
  std::filesystem::path Path;
};

// Writes the text as UTF-16LE with byte-order mark, or as UTF-8.
inline std::filesystem::path WriteDescription(const ScratchDir& dir, const std::string& name,
                                              const std::string& utf8, bool utf16) {
  const std::filesystem::path path = dir.Path / name;
  std::ofstream file(path, std::ios::binary);
  if (utf16) {
    const XString text = XFromUtf8(utf8);
    file.write("\xFF\xFE", 2);
    for (const char16_t c : text) {
      const char bytes[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
      file.write(bytes, 2);
    }
  } else {
    file.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
  }
  return path;
}

// A complete description around the given "Param" children, "Enum"
// definitions, "Conditions" children and "Strings" children. The "Param"
// element always holds a "Language" leaf last.
inline std::string Describe(const std::string& params, const std::string& enums = "",
                            const std::string& conditions = "", const std::string& strings = "",
                            const std::string& rootName = "root") {
  return "<?xml version=\"1.0\"?>\n<" + rootName + ">\n<Conditions>" + conditions +
         "</Conditions>\n<Definitions><Implicit>"
         "<FALSE Desc_A=\"\"/><TRUE Desc_A=\"\"/></Implicit><Manual/><Enum>" +
         enums + "</Enum><Automatic/></Definitions>\n<Parameters><Param>" + params +
         "<Language CommType=\"VT_U8\" CommCode=\"4095\"/></Param></Parameters>\n<Strings>" + strings +
         "</Strings>\n</" + rootName + ">\n";
}

// Loads a fixture text into the tree (UTF-16LE unless said otherwise).
inline int Load(CXpTree& tree, const std::string& utf8, bool utf16 = true) {
  ScratchDir dir;
  return tree.Load(WriteDescription(dir, "d.xml", utf8, utf16));
}

// The manual clock: the tick counter the model reads.
inline void SetTicks(lticks_t now) { gTimeTickCtx.TimerCnt = now; }

// Counts the read and write items alive, to show each is freed exactly once.
struct Counts {
  int Read = 0;
  int Write = 0;
};
inline Counts gAlive;

class CountedRead : public CXpRObjItem {
 public:
  CountedRead() { ++gAlive.Read; }
  ~CountedRead() override { --gAlive.Read; }
  CXpRObjItem* CreateNew() const override {
    auto* item = new CountedRead;
    item->Init();
    return item;
  }
};

class CountedWrite : public CXpWObjItem {
 public:
  CountedWrite() { ++gAlive.Write; }
  ~CountedWrite() override { --gAlive.Write; }
  CXpWObjItem* CreateNew() const override {
    auto* item = new CountedWrite;
    item->Init();
    return item;
  }
};

inline CountedRead* NewRead(int index, CXpObj* owner, int mode = XPM_CYCLIC, int period = 100, int b1 = -1,
                            int b2 = -1, int b3 = -1) {
  auto* item = new CountedRead;
  item->ParamIndex = index;
  item->Owner = owner;
  item->Mode = mode;
  item->Period = period;
  item->Priority = 1;
  item->Binding1 = b1;
  item->Binding2 = b2;
  item->Binding3 = b3;
  return item;
}

inline CountedWrite* NewWrite(int index, CXpObj* owner, int b1 = -1) {
  auto* item = new CountedWrite;
  item->ParamIndex = index;
  item->Owner = owner;
  item->Binding1 = b1;
  return item;
}

// An observer that records every notification as "<kind>:<index>".
class Recorder : public CXpObj {
 public:
  explicit Recorder(CXpTree* tree) : CXpObj(tree) {}
  void OnValue(CXpRObjItem* item) override { Log("value", item->ParamIndex); }
  void OnDesc(CXpRObjItem* item) override { Log("desc", item->ParamIndex); }
  void OnUnit(CXpRObjItem* item) override { Log("unit", item->ParamIndex); }
  void OnHelp(CXpRObjItem* item) override { Log("help", item->ParamIndex); }
  void OnReadError(CXpRObjItem* item) override { Log("readerror", item->ParamIndex); }
  void OnWriteDone(CXpWObjItem* item) override { Log("written", item->ParamIndex); }
  void OnWriteError(CXpWObjItem* item) override { Log("writeerror", item->ParamIndex); }

  std::vector<std::string> Calls;

 private:
  void Log(const char* kind, int index) { Calls.push_back(std::string(kind) + ":" + std::to_string(index)); }
};

// Runs the dispatcher's loop over every queue, in its order.
inline void DispatchAll(CXpTree& tree) {
  for (int q = 0; q < XPQ_COUNT; ++q) {
    while (tree.DeliverNext(static_cast<XpQueue>(q))) {
    }
  }
}

}  // namespace xptest
