/*
 * Holds one board configuration as an XML node whose children are typed items, and converts it
 * between XML text and a packed little-endian image with a CRC. The template decides which items
 * exist, their order and their types; FromXmlFile takes only the values from a data file, after
 * checking that its shape is the same. Values stay as text in the tree: WriteImage parses and
 * range-checks them, and ReadImage puts formatted text back. The image carries no item names or
 * types, so reading it needs the same layout that wrote it.
 */
#include "boardconfig.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "crc16.h"

namespace {

constexpr XStringView TemplateFileName = u"bloader.xml";
constexpr XStringView RootName = u"BoardConfig";
constexpr XStringView BoardName = u"Board";
constexpr XStringView HwIdName = u"HWID";
constexpr XStringView NameName = u"Name";
constexpr XStringView ConfigName = u"Config";
constexpr XStringView VersionName = u"Version";
constexpr XStringView TypeName = u"Type";

enum class ItemType { U8, I8, U16, I16, U32, I32, U64, I64, F32, F64 };

struct TypeInfo {
  XStringView Name;
  ItemType Type;
  // Bytes the item takes in the image. It must equal what EncodeItem stores for the type, because
  // GetImageSize and the positions in WriteImage and ReadImage advance by it.
  int Size;
};

constexpr TypeInfo Types[] = {
    {u"uint8_t", ItemType::U8, 1},   {u"int8_t", ItemType::I8, 1},    {u"uint16_t", ItemType::U16, 2},
    {u"int16_t", ItemType::I16, 2},  {u"uint32_t", ItemType::U32, 4}, {u"int32_t", ItemType::I32, 4},
    {u"uint64_t", ItemType::U64, 8}, {u"int64_t", ItemType::I64, 8},  {u"float_t", ItemType::F32, 4},
    {u"double_t", ItemType::F64, 8},
};

XChar LowerAscii(XChar c) { return (c >= u'A' && c <= u'Z') ? static_cast<XChar>(c - u'A' + u'a') : c; }

// Names and type names are matched without regard to the case of A-Z only.
bool EqualsNoCase(XStringView a, XStringView b) {
  // The lengths are compared first because std::equal reads as many characters of b as a has, and
  // would run past the end of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](XChar x, XChar y) { return LowerAscii(x) == LowerAscii(y); });
}

// The reference is into the static table, so it stays valid. An unknown name throws, so callers
// have no "not found" case to handle.
const TypeInfo& FindType(XStringView name) {
  for (const TypeInfo& t : Types) {
    if (EqualsNoCase(t.Name, name)) {
      return t;
    }
  }
  throw CBoardConfigTemplateExcp("Undefined type: " + XToUtf8(name));
}

const TypeInfo& ItemTypeOf(const CXNode& item) {
  const CXAttribute* type = item.FindAttribute(TypeName);
  if (!type) {
    throw CBoardConfigTemplateExcp("Type attribute not found in element " + XToUtf8(item.GetName()));
  }
  return FindType(type->GetValue());
}

// Gives a changeable attribute even from a const node; ReadImage uses it to store the version
// found in the image.
CXAttribute& VersionOf(const CXNode& config) {
  CXAttribute* version = config.FindAttribute(VersionName);
  if (!version) {
    throw CBoardConfigTemplateExcp("Version attribute missing");
  }
  return *version;
}

// ---- Text to number, the same in every locale ----

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Skips white space and a sign; true when the sign was '-'.
bool TakeSign(const std::string& text, size_t& i) {
  while (i < text.size() && IsSpace(text[i])) {
    i++;
  }
  bool negative = false;
  // Takes one sign only: in "+-5" the digits would have to start at '-', so the integer parsers
  // return 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    i++;
  }
  return negative;
}

// Digits from i on, saturated at max; overflow tells whether it was reached
// by more than max.
uint64_t TakeDigits(const std::string& text, size_t i, uint64_t max, bool& overflow) {
  uint64_t value = 0;
  overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Tested before multiplying, so value * 10 + digit cannot wrap. With max 4294967295 and value
    // 429496729, digit 5 passes because (max - 5) / 10 is 429496729, while digit 6 gives 429496728
    // and saturates. From then on value is max, so further digits end up here again.
    if (value > (max - digit) / 10) {
      overflow = true;
      value = max;
    } else if (!overflow) {
      value = value * 10 + digit;
    }
  }
  return value;
}

// As strtoul on a 32-bit unsigned long: saturates at the maximum, and a '-'
// negates modulo 2^32 ("-1" is 4294967295).
template <class T>
T ParseUnsigned(XStringView xtext) {
  const std::string text = XToUtf8(xtext);
  size_t i = 0;
  const bool negative = TakeSign(text, i);
  bool overflow = false;
  // Reading stops at the first character that is not a digit: "12abc" gives 12, and text without
  // digits gives 0.
  const T value = static_cast<T>(TakeDigits(text, i, std::numeric_limits<T>::max(), overflow));
  // A saturated value is not negated: "-4294967296" as uint32_t gives 4294967295, not 1.
  if (overflow) {
    return value;
  }
  return negative ? static_cast<T>(T{0} - value) : value;
}

// As strtol: clamped to the type's range.
template <class T>
T ParseSigned(XStringView xtext) {
  const std::string text = XToUtf8(xtext);
  size_t i = 0;
  const bool negative = TakeSign(text, i);
  using U = std::make_unsigned_t<T>;
  // The negative range is one longer: for int32_t the limit is 2147483648 after a '-' and
  // 2147483647 otherwise.
  const uint64_t limit = negative ? uint64_t{static_cast<U>(std::numeric_limits<T>::max())} + 1
                                  : uint64_t{static_cast<U>(std::numeric_limits<T>::max())};
  bool overflow = false;
  const uint64_t magnitude = TakeDigits(text, i, limit, overflow);
  if (negative) {
    // The minimum's magnitude does not fit in T, so the minimum is returned directly instead of by
    // negation. Clamped text such as "-9999999999" for int32_t ends here too.
    return magnitude == limit ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<T>(magnitude));
  }
  return static_cast<T>(magnitude);
}

locale_t CLocale() {
  // Created once, on first use, and kept for the life of the process. With it strtof_l and
  // strtod_l expect '.' whatever locale the program has set.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// A decimal number with either separator: every ',' becomes '.', then the C
// locale reads a sign, digits with an optional point and an optional
// exponent (and "inf" or "nan", which an image may hold). No number gives 0.
template <class T>
T ParseFloat(XStringView xtext) {
  std::string text = XToUtf8(xtext);
  // Grouping of thousands is therefore not understood: "1,234.5" becomes "1.234.5", which reads as
  // 1.234.
  std::replace(text.begin(), text.end(), ',', '.');
  size_t i = 0;
  const bool negative = TakeSign(text, i);
  // The C library would read hexadecimal too; a decimal reader stops at 'x'.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    return negative ? -T{0} : T{0};
  }
  const char* start = text.c_str() + i;
  // The C library would also skip blanks and take a second sign here.
  if (*start == '+' || *start == '-' || IsSpace(*start)) {
    return T{0};
  }
  T value;
  if constexpr (std::is_same_v<T, float>) {
    // Reading straight into a float rounds once; going through double could round twice.
    value = strtof_l(start, nullptr, CLocale());
  } else {
    value = strtod_l(start, nullptr, CLocale());
  }
  // Negation also keeps the sign of zero, so "-0" gives -0.0, which the bit comparison in
  // FormatFloat relies on.
  return negative ? -value : value;
}

template <class T>
std::string FormatInteger(T value) {
  // The longest 64-bit values, signed or unsigned, take 20 characters. to_chars writes no
  // terminator, so its end pointer gives the length.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

// "%f" when its six decimals read back to the same bits; else the shortest
// text that does (small values such as 1e-7 would otherwise come back as 0).
template <class T>
std::string FormatFloat(T value) {
  // The largest double has 309 digits before the point; with sign, point and six decimals that is
  // 317 characters.
  char buf[400];
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6).ptr;
  std::string text(buf, end);
  const T back = ParseFloat<T>(XFromUtf8(text));
  // Compares bits, not values, so that -0.0 and 0.0 stay distinct. The double 0.5 passes as
  // "0.500000", while 1.0 / 3 reads back differently from "0.333333" and goes on to the shortest
  // form.
  if (std::memcmp(&back, &value, sizeof value) == 0) {
    return text;
  }
  // This form may carry an exponent, which ParseFloat accepts.
  end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

// Stores the lowest byte first, whatever the host's byte order. Going through the unsigned type
// makes the shifts bring in zeros for negative values: int16_t -2 is 0xFFFE and is stored as FE
// FF.
template <class T>
void PutLittle(uint8_t* out, T value) {
  using U = std::make_unsigned_t<T>;
  U bits = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); i++) {
    out[i] = static_cast<uint8_t>(bits);
    bits = static_cast<U>(bits >> 4 >> 4);
  }
}

template <class T>
T GetLittle(const uint8_t* in) {
  using U = std::make_unsigned_t<T>;
  U bits = 0;
  for (size_t i = sizeof(T); i-- > 0;) {
    // Begins with the highest byte: FE FF read as int16_t builds 0xFF, then 0xFFFE, which is -2.
    bits = static_cast<U>(bits << 4 << 4 | in[i]);
  }
  return static_cast<T>(bits);
}

uint16_t ImageCrc(const uint8_t* data, size_t length) {
  crc16_t crc = CRC16_CCITT_START;
  for (size_t done = 0; done < length;) {
    // The length is handed over in 16 bits, so longer data goes in pieces with the CRC carried
    // from one to the next: 70000 bytes are taken as 65535 and 4465.
    const uint16_t piece = static_cast<uint16_t>(std::min<size_t>(length - done, 0xFFFF));
    crc = CalcBuffCrc16(CRC16_CCITT_POLYNOMIAL, FALSE, crc, data + done, piece);
    done += piece;
  }
  return crc;
}

[[noreturn]] void ThrowRange(const char* type, const CXNode& item) {
  throw CBoardConfigDataExcp(std::string("Data error - ") + type + " at " + XToUtf8(item.GetName()) +
                             " error (" + XToUtf8(item.GetOwnText()) + ")");
}

// Writes the item's text in its type's width; returns the width.
int EncodeItem(const CXNode& item, uint8_t* out) {
  const TypeInfo& type = ItemTypeOf(item);
  const XStringView text = item.GetOwnText();
  switch (type.Type) {
    case ItemType::U8: {
      // Parsed in 32 bits so that a value too large for the type is noticed instead of cut: "256"
      // is refused, and so is "-1", which parses as 4294967295. The other 8- and 16-bit types work
      // the same way.
      const uint32_t v = ParseUnsigned<uint32_t>(text);
      if (v > 0xFF) {
        ThrowRange("uint8_t", item);
      }
      PutLittle(out, static_cast<uint8_t>(v));
      break;
    }
    case ItemType::I8: {
      const int32_t v = ParseSigned<int32_t>(text);
      if (v < -128 || v > 127) {
        ThrowRange("int8_t", item);
      }
      PutLittle(out, static_cast<int8_t>(v));
      break;
    }
    case ItemType::U16: {
      const uint32_t v = ParseUnsigned<uint32_t>(text);
      if (v > 0xFFFF) {
        ThrowRange("uint16_t", item);
      }
      PutLittle(out, static_cast<uint16_t>(v));
      break;
    }
    case ItemType::I16: {
      const int32_t v = ParseSigned<int32_t>(text);
      if (v < -32768 || v > 32767) {
        ThrowRange("int16_t", item);
      }
      PutLittle(out, static_cast<int16_t>(v));
      break;
    }
    // From 32 bits up there is no range error, because the parser has already saturated the value:
    // "4294967296" is stored as 4294967295.
    case ItemType::U32:
      PutLittle(out, ParseUnsigned<uint32_t>(text));
      break;
    case ItemType::I32:
      PutLittle(out, ParseSigned<int32_t>(text));
      break;
    case ItemType::U64:
      PutLittle(out, ParseUnsigned<uint64_t>(text));
      break;
    case ItemType::I64:
      PutLittle(out, ParseSigned<int64_t>(text));
      break;
    case ItemType::F32: {
      const float f = ParseFloat<float>(text);
      uint32_t bits;
      // Takes the bit pattern unchanged, so that PutLittle can store it as an integer.
      std::memcpy(&bits, &f, sizeof bits);
      PutLittle(out, bits);
      break;
    }
    case ItemType::F64: {
      const double d = ParseFloat<double>(text);
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      PutLittle(out, bits);
      break;
    }
  }
  return type.Size;
}

// The text of an item's value in the image; the width is the type's.
std::string DecodeItem(ItemType type, const uint8_t* in) {
  switch (type) {
    case ItemType::U8:
      return FormatInteger(GetLittle<uint8_t>(in));
    case ItemType::I8:
      return FormatInteger(GetLittle<int8_t>(in));
    case ItemType::U16:
      return FormatInteger(GetLittle<uint16_t>(in));
    case ItemType::I16:
      return FormatInteger(GetLittle<int16_t>(in));
    case ItemType::U32:
      return FormatInteger(GetLittle<uint32_t>(in));
    case ItemType::I32:
      return FormatInteger(GetLittle<int32_t>(in));
    case ItemType::U64:
      return FormatInteger(GetLittle<uint64_t>(in));
    case ItemType::I64:
      return FormatInteger(GetLittle<int64_t>(in));
    case ItemType::F32: {
      const uint32_t bits = GetLittle<uint32_t>(in);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return FormatFloat(f);
    }
    case ItemType::F64: {
      const uint64_t bits = GetLittle<uint64_t>(in);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return FormatFloat(d);
    }
  }
  return {};
}

// Walks the children of parent, all of which up to the match must be named
// childName and carry keyName; the first whose key text is the number wins.
CXNode* FindNumbered(const CXNode& parent, unsigned number, XStringView childName, XStringView keyName,
                     const char* wrongChild, const char* missingKey) {
  // Keys are compared as text, not as numbers: a key written "07" does not match 7.
  const XString wanted = XFromUtf8(std::to_string(number));
  for (CXNode* child : parent.GetChildNodes()) {
    if (!EqualsNoCase(child->GetName(), childName)) {
      throw CBoardConfigTemplateExcp(wrongChild);
    }
    const CXAttribute* key = child->FindAttribute(keyName);
    if (!key) {
      throw CBoardConfigTemplateExcp(missingKey);
    }
    if (key->GetValue() == wanted) {
      return child;
    }
  }
  // Finding nothing is not an error here; FromTemplate turns it into a null result.
  return nullptr;
}

}  // namespace

// Takes ownership of config, which must not be null because the methods use it without a test.
CBoardConfig::CBoardConfig(uint8_t hwId, std::unique_ptr<CXNode> config)
    : HwId(hwId), Config(std::move(config)) {}

CBoardConfig::~CBoardConfig() = default;

std::filesystem::path CBoardConfig::TemplatePath() {
  std::error_code error;
  // On Linux this link names the running executable, so a template beside it is found from any
  // working directory.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without the program's path the name alone is looked up, and a missing
  // template is reported as a load failure.
  return error ? std::filesystem::path(XToUtf8(TemplateFileName))
               : program.parent_path() / XToUtf8(TemplateFileName);
}

std::unique_ptr<CBoardConfig> CBoardConfig::FromTemplate(uint8_t hwId, uint8_t version) {
  return FromTemplate(TemplatePath(), hwId, version);
}

// Returns null when the template has no such board or version, and throws when it cannot be loaded
// or its elements are not as expected.
std::unique_ptr<CBoardConfig> CBoardConfig::FromTemplate(const std::filesystem::path& templatePath,
                                                         uint8_t hwId, uint8_t version) {
  int status = 0;
  const std::unique_ptr<CXDocument> document = XLoadFile(templatePath, status);
  if (status != XFILE_OK || !document) {
    throw CBoardConfigTemplateExcp("Error loading XML, code: " + std::to_string(status));
  }
  const CXNode* root = document->GetRoot();
  if (!root || !EqualsNoCase(root->GetName(), RootName)) {
    throw CBoardConfigTemplateExcp("Invalid root element");
  }
  const CXNode* board = FindBoard(*root, hwId);
  const CXNode* config = board ? FindConfig(*board, version) : nullptr;
  if (!config) {
    return nullptr;
  }
  // The document is destroyed on return, so the object needs its own copy of the node.
  return std::unique_ptr<CBoardConfig>(new CBoardConfig(hwId, std::unique_ptr<CXNode>(config->Clone())));
}

CXNode* CBoardConfig::FindBoard(const CXNode& root, uint8_t hwId) {
  return FindNumbered(root, hwId, BoardName, HwIdName, "Error searching hardware identification element",
                      "Missing hardware identification attribute");
}

CXNode* CBoardConfig::FindConfig(const CXNode& board, uint8_t version) {
  return FindNumbered(board, version, ConfigName, VersionName,
                      "Error searching version identification element",
                      "Missing version identification attribute");
}

std::unique_ptr<CBoardConfig> CBoardConfig::FromXmlFile(const std::filesystem::path& path) {
  return FromXmlFile(path, TemplatePath());
}

// Reads the board and version numbers from the data file, fetches that layout from the template,
// then copies the values into it. Null means that the template lacks this combination, so callers
// must test for it.
std::unique_ptr<CBoardConfig> CBoardConfig::FromXmlFile(const std::filesystem::path& path,
                                                        const std::filesystem::path& templatePath) {
  int status = 0;
  const std::unique_ptr<CXDocument> document = XLoadFile(path, status);
  if (status != XFILE_OK || !document) {
    throw CBoardConfigXMLErrorExcp("Error loading XML, code: " + std::to_string(status));
  }
  const CXNode* root = document->GetRoot();
  if (!root || !EqualsNoCase(root->GetName(), BoardName)) {
    throw CBoardConfigXMLErrorExcp("HW configuration element not found");
  }
  const CXAttribute* hwAttr = root->FindAttribute(HwIdName);
  if (!hwAttr) {
    throw CBoardConfigXMLErrorExcp("HW identification attribute not found");
  }
  // Kept in 32 bits until checked: 300 is refused here, whereas the cast to uint8_t below would
  // make it 44. Text without digits gives 0 and is refused as well.
  const uint32_t hwId = ParseUnsigned<uint32_t>(hwAttr->GetValue());
  if (hwId < 1 || hwId > 255) {
    throw CBoardConfigXMLErrorExcp("Invalid HW number");
  }
  // Only the first child is looked at; its version selects the template's layout.
  const CXNode* config = root->GetChild(0);
  if (!config || !EqualsNoCase(config->GetName(), ConfigName)) {
    throw CBoardConfigXMLErrorExcp("Missing configuration element");
  }
  const CXAttribute* versionAttr = config->FindAttribute(VersionName);
  if (!versionAttr) {
    throw CBoardConfigXMLErrorExcp("Missing version attribute");
  }
  const uint32_t version = ParseUnsigned<uint32_t>(versionAttr->GetValue());
  if (version < 1 || version > 255) {
    throw CBoardConfigXMLErrorExcp("Invalid version number");
  }
  std::unique_ptr<CBoardConfig> result =
      FromTemplate(templatePath, static_cast<uint8_t>(hwId), static_cast<uint8_t>(version));
  if (result) {
    result->MergeValues(*config);
  }
  return result;
}

// Checks and copies in one pass, so a mismatch at a later item leaves the earlier ones already
// changed. FromXmlFile drops the object in that case, as the exception passes through it.
void CBoardConfig::MergeValues(const CXNode& dataConfig) {
  const auto& items = Config->GetChildNodes();
  const auto& data = dataConfig.GetChildNodes();
  if (items.size() != data.size()) {
    throw CBoardConfigTemplateMismatchExcp("Configuration items count mismatch");
  }
  for (size_t i = 0; i < items.size(); i++) {
    CXNode& t = *items[i];
    const CXNode& d = *data[i];
    if (!EqualsNoCase(t.GetName(), d.GetName())) {
      throw CBoardConfigTemplateMismatchExcp("Element order mismatch");
    }
    const CXAttribute* tType = t.FindAttribute(TypeName);
    const CXAttribute* dType = d.FindAttribute(TypeName);
    if (!tType || !dType || !EqualsNoCase(tType->GetValue(), dType->GetValue())) {
      throw CBoardConfigTemplateMismatchExcp("Type mismatch");
    }
    // The text is copied unparsed; a value that does not fit its type is reported only when
    // WriteImage encodes it.
    t.SetText(d.GetOwnText());
  }
}

// Writes the shape that FromXmlFile reads: the board as root with its number, and the
// configuration as its first child.
void CBoardConfig::SaveXmlFile(const std::filesystem::path& path, const std::string& boardName) const {
  const std::unique_ptr<CXDocument> document = CXDocument::CreateEmpty();
  CXNode* board = CXNodeFactory::GetDefault()->MakeNode(BoardName, u"");
  document->SetRoot(board);
  board->AddAttribute(HwIdName, XFromUtf8(std::to_string(HwId)));
  board->AddAttribute(NameName, XFromUtf8(boardName));
  // The document gets a clone, so Config stays with this object.
  board->AddChild(Config->Clone());
  // The user would otherwise believe a configuration read from the board was
  // kept when it was not.
  const int status = XSaveFile(path, *document);
  if (status != XFILE_OK) {
    throw CBoardConfigXMLErrorExcp("Error saving XML, code: " + std::to_string(status));
  }
}

int CBoardConfig::GetTypeSize(XStringView typeName) { return FindType(typeName).Size; }

int CBoardConfig::GetImageSize() const {
  // Two magic bytes, one version byte and two CRC bytes. With one uint8_t and one float_t item the
  // image has 5 + 1 + 4 = 10 bytes.
  int size = 5;
  for (const CXNode* item : Config->GetChildNodes()) {
    size += ItemTypeOf(*item).Size;
  }
  return size;
}

// The buffer must have room for GetImageSize() bytes. An item out of range throws midway and
// leaves the buffer partly written.
void CBoardConfig::WriteImage(uint8_t* buffer) const {
  // Low byte first: ReadImage takes these two bytes as 0x15A6.
  buffer[0] = 0xA6;
  buffer[1] = 0x15;
  buffer[2] = static_cast<uint8_t>(ParseUnsigned<uint32_t>(VersionOf(*Config).GetValue()));
  size_t at = 3;
  for (const CXNode* item : Config->GetChildNodes()) {
    at += static_cast<size_t>(EncodeItem(*item, buffer + at));
  }
  // The CRC covers everything before it. With a uint8_t and a float_t item, at is 3 + 1 + 4 = 8,
  // so bytes 0 to 7 are summed and the CRC goes to 8 and 9.
  PutLittle(buffer + at, ImageCrc(buffer, at));
}

// The buffer must hold GetImageSize() bytes. Magic number and CRC are checked before anything is
// changed, so a refused image leaves the configuration as it was.
void CBoardConfig::ReadImage(const uint8_t* buffer) {
  if (GetLittle<uint16_t>(buffer) != 0x15A6) {
    throw CBoardConfigInvalidBinaryDataExcp("Magic number not found");
  }
  // The image holds no length, so its size, and with it the place of the CRC, follows from the
  // items in Config.
  const size_t size = static_cast<size_t>(GetImageSize());
  if (ImageCrc(buffer, size - 2) != GetLittle<uint16_t>(buffer + size - 2)) {
    throw CBoardConfigInvalidBinaryDataExcp("CRC mismatch");
  }
  CXAttribute& version = VersionOf(*Config);
  // The image's version replaces the one in Config, while the items keep their order and types and
  // get new text only.
  version.SetValue(XFromUtf8(FormatInteger(static_cast<unsigned>(buffer[2]))));
  size_t at = 3;
  for (CXNode* item : Config->GetChildNodes()) {
    const TypeInfo& type = ItemTypeOf(*item);
    item->SetText(XFromUtf8(DecodeItem(type.Type, buffer + at)));
    at += static_cast<size_t>(type.Size);
  }
}
