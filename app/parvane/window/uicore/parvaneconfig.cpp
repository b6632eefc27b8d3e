/*
 * Loads the XML configuration into a struct, finds that file's path and turns open statuses into
 * readable text. Reading checks in a fixed order: the document, the root's name, the required
 * element, the Value attributes and last the custom tree file on disk. The first failure sets the
 * error text and ends the read. Values gather in a local struct that reaches the caller only after
 * the last check.
 */
#include "parvaneconfig.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "qelxml/qelxml.h"

namespace {

// Folds only A to Z, so 'C' (67) becomes 'c' (99) and other letters must match exactly. The sizes
// are compared first because std::equal reads as many units from b as a has.
bool equalsNoCase(const XString &a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// With the error_code overload a failed lookup gives false instead of throwing. A folder is not a
// regular file, so it counts as missing.
bool fileExists(const std::string &path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

// The element's "Value"; false when the element exists without one.
bool optionalValue(const CXNode *root, std::u16string_view name, std::string &out, std::string &error) {
  const CXNode *element = root->FindChild(name);
  if (element == nullptr) {
    // An absent element is no error: out keeps what the caller put there, here the empty string of
    // a fresh struct.
    return true;
  }
  const CXAttribute *value = element->FindAttribute(u"Value");
  if (value == nullptr) {
    error = "Value attribute not found at " + XToUtf8(name) + " element";
    return false;
  }
  out = XToUtf8(value->GetValue());
  return true;
}

}  // namespace

bool ReadParvaneConfig(const std::string &path, ParvaneConfig &out, std::string &error) {
  out = ParvaneConfig{};
  error.clear();
  int status = 0;
  const std::unique_ptr<CXDocument> doc = XLoadFile(std::filesystem::path(path), status);
  if (doc == nullptr || status != XFILE_OK) {
    error = "Error opening configuration file";
    return false;
  }
  const CXNode *root = doc->GetRoot();
  if (root == nullptr || !equalsNoCase(root->GetName(), u"Configuration")) {
    error = "Wrong file format";
    return false;
  }
  ParvaneConfig config;
  // optionalValue accepts an absent element, so the required one needs this test of its own.
  if (root->FindChild(u"ParamFileName") == nullptr) {
    error = "Parameter file name not found in config file";
    return false;
  }
  if (!optionalValue(root, u"ParamFileName", config.paramFileName, error) ||
      !optionalValue(root, u"CommPort", config.commPort, error) ||
      !optionalValue(root, u"Caption", config.caption, error) ||
      !optionalValue(root, u"CustomTreeFile", config.customTreeFile, error)) {
    return false;
  }
  // The element's presence decides, not its text: Value="" is refused, while leaving the element
  // out is accepted. A relative path is looked up from the current folder, not from the
  // configuration's folder.
  if (root->FindChild(u"CustomTreeFile") != nullptr && !fileExists(config.customTreeFile)) {
    error = "Custom tree file not found";
    return false;
  }
  out = std::move(config);
  return true;
}

std::string FindParvaneConfigPath(const std::string &executable, const std::vector<std::string> &args) {
  // stem drops the folder and the last extension, so "/opt/my.app" looks for "my.xml".
  const std::string own = std::filesystem::path(executable).stem().string() + ".xml";
  if (fileExists(own)) {
    return own;
  }
  if (args.empty()) {
    return {};
  }
  const std::string &first = args.front();
  // Only "-" marks a switch: "/" begins an absolute path here.
  return first.size() > 1 && first[0] == '-' ? first.substr(1) : first;
}

std::string OpenStatusText(int status) {
  switch (status) {
    case 0:
      return {};
    case 2:
      return "the device description is 8-bit text; save it as UTF-16LE";
    case 3:
      return "the device description file cannot be opened";
    case 4:
      return "the device description is not well-formed XML";
    case 6:
      return "the connection to the device could not be opened";
    case 8:
      return "the connection is already open";
    case 10:
      return "the device description has no root element";
    case 11:
      return "the device description has no \"Conditions\" section";
    case 12:
      return "the device description has no \"Definitions\" section";
    case 13:
      return "the device description's \"Definitions\" has no \"Implicit\" section";
    case 14:
      return "the device description's \"Definitions\" has no \"Manual\" section";
    case 15:
      return "the device description's \"Definitions\" has no \"Enum\" section";
    case 16:
      return "the device description's \"Definitions\" has no \"Automatic\" section";
    case 17:
      return "the device description has no \"Parameters\" section";
    case 18:
      return "the device description's \"Parameters\" has no \"Param\" element";
    case 19:
      return "the device description has no \"Language\" parameter";
    case 20:
      return "the device description has no \"Strings\" section";
    // A status without a text of its own still shows its number: 99 gives "error 99".
    default:
      return "error " + std::to_string(status);
  }
}
