// Board configuration from outside data: the template beside this program is
// fixed; the input picks a configuration, brings a data file's Config node
// (XML text) to merge and the bytes of a binary image to read. Every failure
// must be one of the configuration's exceptions, and an image that reads
// must write back to the same bytes (apart from NaN payloads).
//
// Input: byte 0 picks the configuration, byte 1 is the image length, then
// the image bytes, then the Config node's text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boardconfig.h"

namespace {

// True when a float item of the image holds a NaN: "nan" reads back as the
// default NaN, whatever payload the image held.
bool HasNaN(const CBoardConfig& config, const std::vector<uint8_t>& image) {
  size_t at = 3;
  for (const CXNode* item : config.GetConfig().GetChildNodes()) {
    const XString& type = item->GetAttribute(u"Type");
    const int size = CBoardConfig::GetTypeSize(type);
    if ((type == u"float_t" || type == u"double_t") && at + static_cast<size_t>(size) <= image.size()) {
      if (size == 4) {
        float f;
        std::memcpy(&f, image.data() + at, 4);
        if (std::isnan(f)) {
          return true;
        }
      } else {
        double d;
        std::memcpy(&d, image.data() + at, 8);
        if (std::isnan(d)) {
          return true;
        }
      }
    }
    at += static_cast<size_t>(size);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  static const std::pair<uint8_t, uint8_t> picks[] = {{1, 3}, {1, 4}, {2, 1}};
  const auto [hwId, version] = picks[data[0] % 3];
  const size_t imageLength = std::min<size_t>(data[1], size - 2);
  const uint8_t* imageBytes = data + 2;
  const std::string configText(reinterpret_cast<const char*>(data + 2 + imageLength), size - 2 - imageLength);

  std::unique_ptr<CBoardConfig> config = CBoardConfig::FromTemplate(hwId, version);
  if (!config) {
    __builtin_trap();  // the template beside the program has these
  }
  const size_t imageSize = static_cast<size_t>(config->GetImageSize());
  try {
    std::vector<uint8_t> image(imageSize, 0);
    std::memcpy(image.data(), imageBytes, std::min(imageLength, imageSize));
    // Most inputs would stop at the CRC; make every other one pass it.
    if (data[0] & 0x80) {
      image[0] = 0xA6;
      image[1] = 0x15;
      // The CRC of the first bytes, as WriteImage would append it.
      uint16_t crc = 0xFFFF;
      for (size_t i = 0; i + 2 < imageSize; i++) {
        crc = static_cast<uint16_t>(crc ^ image[i] << 8);
        for (int b = 0; b < 8; b++) {
          crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
      }
      image[imageSize - 2] = static_cast<uint8_t>(crc);
      image[imageSize - 1] = static_cast<uint8_t>(crc >> 8);
    }
    config->ReadImage(image.data());
    std::vector<uint8_t> again(imageSize);
    config->WriteImage(again.data());
    if (again != image && !HasNaN(*config, image)) {
      __builtin_trap();
    }
  } catch (const CBoardConfigExcp&) {
  }

  const std::unique_ptr<CXDocument> document = CXDocument::Parse(XFromUtf8(configText));
  if (document && document->GetRoot()) {
    try {
      config->MergeValues(*document->GetRoot());
      std::vector<uint8_t> image(imageSize);
      config->WriteImage(image.data());
      config->ReadImage(image.data());
    } catch (const CBoardConfigExcp&) {
    }
  }
  return 0;
}
