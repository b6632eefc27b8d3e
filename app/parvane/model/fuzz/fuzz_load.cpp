// Fuzzes the description loader and every node conversion on what it loaded:
// no input may crash, hang or leak, whatever its attributes say.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzzscratch.h"
#include "parvane/xptree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (qelfuzz::ScratchFolder() / "description.xml").string();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return 0;
  }
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  CXpTree tree;
  const int status = tree.Load(path);
  if (status != XPL_OK && status != XPL_8BIT) {
    return 0;
  }
  const int count = tree.GetNodeCount();
  for (int i = 0; i < count; ++i) {
    CXpNode* node = tree.GetNode(i);
    const XString path = node->GetPath();
    (void)tree.FindIndex(path);
    (void)tree.FindNode(path);
    const XString text = node->GetValueText();
    (void)node->GetMinText(u"%*.*lf");
    (void)node->GetMaxText();
    (void)node->GetDesc();
    XpValue value;
    if (node->ParseValueText(text, value)) {
      uint8_t wire[XpRawSize];
      node->EncodeValue(value, wire);
    }
    // The input's own bytes as a response.
    node->SetRawData(data, size);
    (void)node->DecodeRaw();
    (void)node->GetValueAsDouble();
    (void)node->FormatTime(node->GetTime());
    int64_t v = 0;
    (void)node->ParseSigned(node->GetAttribute(u"Max"), v);
  }
  return 0;
}
