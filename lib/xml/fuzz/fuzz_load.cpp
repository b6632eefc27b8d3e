// Fuzz target: the file decoding of XLoadFile (UTF-16LE with byte-order mark,
// UTF-8 or CP1250) and the parse of the decoded text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qelxml/qelxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const XString text = XDecodeFileText(bytes);
  if (text.find(u'\0') != XString::npos) {
    __builtin_trap();
  }
  (void)XToUtf8(text);
  auto document = CXDocument::Parse(text);
  if (document) {
    (void)document->GetXml();
  }
  return 0;
}
