// Parameter node: text parsers, value formatting and the loader's passes.
#include <time.h>

#include <algorithm>
#include <cmath>

#include "parvane/xplock.h"
#include "parvane/xpnode.h"
#include "parvane/xptree.h"
#include "xpnumeric.h"

namespace {

// Named constants refer to each other; a description whose constants form a
// cycle must not recurse without end.
constexpr int kMaxConstantDepth = 16;

// An enum's highest number is written as its name plus this suffix, so "Mode_max - 1" is 3 when
// Mode has four items.
constexpr std::u16string_view kMaxSuffix = u"_max - 1";

// Largest width or precision a shown number gets, so that a description's
// setting cannot make a text of any size.
constexpr int64_t kMaxFieldWidth = 64;

// A negative width survives the clamp because printf reads a negative "*" width as left alignment
// in the absolute width.
int ClampWidth(int64_t w) {
  return static_cast<int>(std::clamp<int64_t>(w, -kMaxFieldWidth, kMaxFieldWidth));
}

// The lower end is -1 because printf takes a negative "*" precision as if none were given, so
// every negative setting acts alike.
int ClampPrecision(int64_t p) { return static_cast<int>(std::clamp<int64_t>(p, -1, kMaxFieldWidth)); }

}  // namespace

// ---------------------------------------------------------------- free parsers

bool ParseDouble(XStringView text, double& out) {
  size_t consumed = 0;
  return xpnum::ToDouble(text, out, consumed);
}

// Takes two forms: "DD/MM/YYYY HH:MM:SS", recognised by a slash at position 2, or a plain count of
// seconds. For example, "01/02/1970 00:00:00" is 31 days after the epoch and gives 2678400.
bool ParseDateTime(XStringView text, int64_t& out) {
  if (text.find(u'/') == 2) {
    // The length test must come first: it covers the fixed positions read here and in the substr
    // calls below.
    if (text.size() < 19 || text[5] != u'/' || text[13] != u':' || text[16] != u':') {
      return false;
    }
    uint64_t day = 0;
    uint64_t month = 0;
    uint64_t year = 0;
    uint64_t hour = 0;
    uint64_t minute = 0;
    uint64_t second = 0;
    if (!xpnum::Digits(text.substr(0, 2), day) || !xpnum::Digits(text.substr(3, 2), month) ||
        !xpnum::Digits(text.substr(6, 4), year) || !xpnum::Digits(text.substr(11, 2), hour) ||
        !xpnum::Digits(text.substr(14, 2), minute) || !xpnum::Digits(text.substr(17, 2), second)) {
      return false;
    }
    // Fields not set below stay zero. struct tm counts months from 0 and years from 1900, hence
    // the two subtractions, and timegm reads the fields as UTC to match gmtime_r in
    // FormatDateTime.
    struct tm tm {};
    tm.tm_mday = static_cast<int>(day);
    tm.tm_mon = static_cast<int>(month) - 1;
    tm.tm_year = static_cast<int>(year) - 1900;
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    const time_t t = timegm(&tm);
    // This refuses both timegm's -1 for failure and any time before 1970; out keeps its former
    // content.
    if (t < 0) {
      return false;
    }
    out = static_cast<int64_t>(t);
    return true;
  }
  // With the calendar form ruled out, a separator means a malformed date or a duration, so it must
  // not be read as a number up to that separator.
  if (text.find(u'/') != XStringView::npos || text.find(u':') != XStringView::npos) {
    return false;
  }
  uint64_t seconds = 0;
  size_t consumed = 0;
  const bool whole = xpnum::ToU64(text, 10, seconds, consumed);
  // The number is a 32-bit count of seconds: a negative one wraps as the
  // unsigned 32-bit conversion does, a larger one stops at its end.
  const bool negative = text.find(u'-') != XStringView::npos;
  if (negative) {
    seconds = static_cast<uint32_t>(seconds);
  } else if (seconds > UINT32_MAX) {
    seconds = UINT32_MAX;
  }
  // The number is stored even when the text is not wholly a number. ReadAttributes ignores the
  // result and relies on this.
  out = static_cast<int64_t>(seconds);
  return whole;
}

// The number of colons picks the layout, from plain seconds up to days:hours:minutes:seconds. The
// leading field has no upper limit of its own, so "90:05" is accepted and gives 5405.
bool ParseTime(XStringView text, int64_t& out) {
  size_t colons = 0;
  size_t first = XStringView::npos;
  size_t last = XStringView::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u':') {
      // Counted from the end, each colon must sit at a multiple of three, which leaves two-digit
      // places between colons. In "1:02:03" they are 6 and 3 from the end.
      if ((text.size() - i) % 3 != 0) {
        return false;
      }
      ++colons;
      first = std::min(first, i);
      last = i;
    }
  }
  if (colons > 3) {
    return false;
  }
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t c = 0;
  uint64_t d = 0;
  uint64_t total = 0;
  // Adds v * factor unless the sum would pass INT64_MAX, which is UINT64_MAX / 2. Dividing the
  // remaining room tests this before the product could overflow, and the limit keeps the final
  // cast to int64_t from turning negative.
  auto add = [&total](uint64_t v, uint64_t factor) {
    if (v > (UINT64_MAX / 2 - total) / factor) {
      return false;
    }
    total += v * factor;
    return true;
  };
  bool ok = false;
  switch (colons) {
    case 0:
      ok = xpnum::Digits(text, a) && add(a, 1);
      break;
    case 1:
      ok = xpnum::Digits(text.substr(0, last), a) && xpnum::Digits(text.substr(last + 1), b) && b < 60 &&
           add(a, 60) && add(b, 1);
      break;
    case 2:
      // "1:02:03" has first at 1 and last at 4, so the fields are 1, 2 and 3 and the sum is 3600 +
      // 120 + 3 = 3723.
      ok = xpnum::Digits(text.substr(0, first), a) && xpnum::Digits(text.substr(last - 2, 2), b) &&
           xpnum::Digits(text.substr(last + 1), c) && b <= 59 && c < 60 && add(a, 3600) && add(b, 60) &&
           add(c, 1);
      break;
    default:
      // "2:03:04:05" gives 172800 + 10800 + 240 + 5 = 183845 seconds.
      ok = xpnum::Digits(text.substr(0, first), a) && xpnum::Digits(text.substr(first + 1, 2), b) &&
           xpnum::Digits(text.substr(last - 2, 2), c) && xpnum::Digits(text.substr(last + 1), d) && b <= 23 &&
           c <= 59 && d <= 59 && add(a, 86400) && add(b, 3600) && add(c, 60) && add(d, 1);
      break;
  }
  // A field that fails its check gives 0 here, because adding starts after the checks have passed.
  // The early returns above leave out as it was.
  out = static_cast<int64_t>(total);
  return ok;
}

XString FormatDateTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // Years outside 0 to 9999 would not fit the four-digit layout that ParseDateTime reads by
  // position, so they give an empty text.
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) {
    return {};
  }
  return xpnum::Printf("%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// ---------------------------------------------------------------- node parsers

bool CXpNode::ParseSigned(XStringView text, int64_t& out) const {
  // ParseEnumName and others call this while holding their own CXpLock, so the lock has to
  // tolerate nesting. The recursion stays in ParseSignedDepth and takes no further locks.
  CXpLock lock;
  return ParseSignedDepth(text, out, 0);
}

// Tries a decimal number, then a named constant, then an enum's "_max - 1" form. A constant's
// DValue goes through the same three steps, so one constant may refer to another.
bool CXpNode::ParseSignedDepth(XStringView text, int64_t& out, int depth) const {
  size_t consumed = 0;
  if (xpnum::ToS64(text, 10, out, consumed)) {
    return true;
  }
  if (const CXpNode* constant = FindConstantNode(text)) {
    // Up to 16 constants are followed in a row; with two constants naming each other the text is
    // refused at the next one.
    if (depth >= kMaxConstantDepth) {
      return false;
    }
    return ParseSignedDepth(constant->GetAttribute(u"DValue"), out, depth + 1);
  }
  const size_t at = text.find(kMaxSuffix);
  // Position 0 is refused because the enum's name has to stand before the suffix. The enum is
  // looked up by that name in the tree's enum section, not through this node's own type.
  if (at != XStringView::npos && at > 0 && Tree != nullptr && Tree->GetEnumSection() != nullptr) {
    if (const CXNode* definition = Tree->GetEnumSection()->FindChild(text.substr(0, at))) {
      const int count = definition->GetChildCount();
      // An enum without items gives 0 here rather than -1.
      out = count > 0 ? count - 1 : 0;
      return true;
    }
  }
  return false;
}

namespace {

// Base 16 when the second character is 'x' or 'X', base 10 when the first is
// a digit; 0 when neither.
int UnsignedBase(XStringView text) {
  // The prefix is tested before the digit, since "0x1F" also starts with a digit and would
  // otherwise be read in base 10.
  if (text.size() >= 2 && (text[1] == u'x' || text[1] == u'X')) {
    return 16;
  }
  if (!text.empty() && text[0] >= u'0' && text[0] <= u'9') {
    return 10;
  }
  // ParseUnsigned takes 0 as the sign that the text is not a number, and looks it up as a
  // constant.
  return 0;
}

}  // namespace

bool CXpNode::ParseUnsigned(XStringView text, uint64_t& out) const {
  CXpLock lock;
  // An empty text is a valid zero, so an empty entry for an unscaled unsigned value is accepted as
  // long as Min is 0.
  if (text.empty()) {
    out = 0;
    return true;
  }
  size_t consumed = 0;
  if (const int base = UnsignedBase(text)) {
    return xpnum::ToU64(text, base, out, consumed);
  }
  // Cleared before the lookup so that an unknown name leaves 0; ReadAttributes stores that number
  // without checking the result.
  out = 0;
  const CXpNode* constant = FindConstantNode(text);
  if (constant == nullptr) {
    return false;
  }
  // A constant's value may carry the integer suffix of the C source it is
  // generated into.
  const XString value =
      xpnum::StripSuffixes(constant->GetAttribute(u"DValue"), {u"ULL", u"LL", u"UL", u"L", u"U"});
  const int base = UnsignedBase(value);
  // The constant must hold a number itself. Unlike ParseSignedDepth, this does not follow a
  // constant that names another one.
  if (base == 0) {
    return false;
  }
  return xpnum::ToU64(value, base, out, consumed);
}

bool CXpNode::ParseBoolText(XStringView text, int64_t& out) const {
  CXpLock lock;
  const CXNode* falseNode = nullptr;
  const CXNode* trueNode = nullptr;
  if (!FindBoolElements(falseNode, trueNode, false)) {
    return false;
  }
  const XString suffix = LanguageSuffix();
  // Case does not matter here, while enum texts must match exactly. The false text is compared
  // first, so it wins if both elements have the same text.
  if (xpnum::EqualsNoCase(text, xpnum::DescOf(falseNode, suffix))) {
    out = 0;
    return true;
  }
  if (xpnum::EqualsNoCase(text, xpnum::DescOf(trueNode, suffix))) {
    out = 1;
    return true;
  }
  return false;
}

// Tries an empty text as item 0, then the type's own "_max - 1" form, a number or constant, and
// last an item's name. A number is accepted only if it is a valid index, so a constant with an
// unsuitable value still gets its chance as an item name.
bool CXpNode::ParseEnumName(XStringView text, int64_t& out) const {
  CXpLock lock;
  if (text.empty()) {
    if (!IsEnumIndex(0)) {
      return false;
    }
    out = 0;
    return true;
  }
  const CXpNode* definition = GetEnumDef();
  if (definition != nullptr && text == GetAttribute(u"Type") + XString(kMaxSuffix)) {
    const int count = definition->GetChildCount();
    out = count - 1;
    return true;
  }
  int64_t v = 0;
  if (ParseSigned(text, v) && IsEnumIndex(v)) {
    out = v;
    return true;
  }
  if (definition != nullptr) {
    const std::vector<CXNode*>& items = definition->GetChildNodes();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i]->GetName() == text) {
        // An enum item's number is its position in the definition. ParseDEnumItem differs: it asks
        // ItemNumber.
        out = static_cast<int64_t>(i);
        return true;
      }
    }
  }
  return false;
}

bool CXpNode::ParseEnumText(XStringView text, int64_t& out) const {
  CXpLock lock;
  // An item's own text first: it may also name an element of "Conditions"
  // (every description has "Manual" and "Automatic" there), which as a
  // number would stand for another item.
  if (const CXpNode* definition = GetEnumDef()) {
    const XString suffix = LanguageSuffix();
    const std::vector<CXNode*>& items = definition->GetChildNodes();
    for (size_t i = 0; i < items.size(); ++i) {
      if (xpnum::DescOf(items[i], suffix) == text) {
        out = static_cast<int64_t>(i);
        return true;
      }
    }
  }
  int64_t v = 0;
  // An empty text leaves v at 0 and so means item 0, provided that item exists. A typed "2"
  // reaches this point unless some item's text is "2".
  if ((text.empty() || ParseSigned(text, v)) && IsEnumIndex(v)) {
    out = v;
    return true;
  }
  return false;
}

namespace {

// Says which label of an item is compared, and in ParseDEnum also whether labels or numbers are
// tried first.
enum class ItemKey { Name, Desc };

}  // namespace

// The number of the first item whose name or text is the text; 0 when the
// text names no item, -1 when the item's number is no item's.
static int ParseDEnumItem(const CXpNode& node, XStringView text, int64_t& out, ItemKey key,
                          const XString& suffix) {
  const CXpNode* definition = node.GetEnumDef();
  if (definition == nullptr) {
    return 0;
  }
  for (const CXNode* item : definition->GetChildNodes()) {
    const XString label = key == ItemKey::Name ? item->GetName() : xpnum::DescOf(item, suffix);
    if (label == text) {
      const int64_t number = node.ItemNumber(item);
      // The first matching label decides: if its number is refused, later items with the same
      // label are not tried.
      if (!node.IsDEnumValue(number)) {
        return -1;
      }
      out = number;
      return 1;
    }
  }
  return 0;
}

static bool ParseDEnum(const CXpNode& node, XStringView text, int64_t& out, ItemKey key,
                       const XString& suffix) {
  // A text typed or chosen by the user is an item's text first (see
  // ParseEnumText); a name from the description is a number first.
  if (key == ItemKey::Desc) {
    const int found = ParseDEnumItem(node, text, out, key, suffix);
    // A negative result ends the parse too. The text did name an item, so it must not be tried
    // again as a number or constant.
    if (found != 0) {
      return found > 0;
    }
  }
  int64_t v = 0;
  if ((text.empty() || node.ParseSigned(text, v)) && node.IsDEnumValue(v)) {
    out = v;
    return true;
  }
  // For ItemKey::Desc the items were already searched above, so just the name case has a search
  // left to do.
  return key == ItemKey::Name && ParseDEnumItem(node, text, out, key, suffix) > 0;
}

bool CXpNode::ParseDEnumName(XStringView text, int64_t& out) const {
  CXpLock lock;
  return ParseDEnum(*this, text, out, ItemKey::Name, LanguageSuffix());
}

bool CXpNode::ParseDEnumText(XStringView text, int64_t& out) const {
  CXpLock lock;
  return ParseDEnum(*this, text, out, ItemKey::Desc, LanguageSuffix());
}

// ---------------------------------------------------------------- formatting

XString CXpNode::FormatTime(int64_t seconds) const {
  CXpLock lock;
  // A negative duration is the 32-bit wire count read with its sign.
  const unsigned long long s =
      seconds < 0 ? static_cast<uint32_t>(seconds) : static_cast<unsigned long long>(seconds);
  // For a duration Width is the number of colons, matching the cases of ParseTime, and not a field
  // width. 3723 seconds show as "62:03" with Width 1 and as "1:02:03" with Width 2; the leading
  // field takes whatever is left over.
  switch (Width) {
    case 0:
      return xpnum::Printf("%llu", s);
    case 1:
      return xpnum::Printf("%llu:%.2llu", s / 60, s % 60);
    case 2:
      return xpnum::Printf("%llu:%.2llu:%.2llu", s / 3600, s / 60 % 60, s % 60);
    case 3:
      return xpnum::Printf("%llu:%.2llu:%.2llu:%.2llu", s / 86400, s / 3600 % 24, s / 60 % 60, s % 60);
    default:
      return XpTextUnknownTimeFormat;
  }
}

XString CXpNode::FormatValue(const XpValue& value, XStringView format) const {
  // FormatValueLocked takes no lock itself, so each public entry to it takes one first.
  CXpLock lock;
  return FormatValueLocked(value, format);
}

XString CXpNode::GetValueText(XStringView format) const {
  CXpLock lock;
  return FormatValueLocked(Value, format);
}

// Changes the attribute's text alone; the parsed Value member stays as it is.
void CXpNode::SetValueAttribute(XStringView text) {
  CXpLock lock;
  constexpr XStringView kValue = u"Value";
  const std::vector<CXAttribute*>& attributes = GetAttributes();
  // A value arrives many times a second: the attribute is taken from where it
  // was found last, not searched among dozens of others each time.
  if (ValueSlot < attributes.size() && attributes[ValueSlot]->GetNameView() == kValue) {
    attributes[ValueSlot]->SetValue(text);
    return;
  }
  CXAttribute* value = FindAttribute(kValue);
  if (value != nullptr) {
    value->SetValue(text);
  } else {
    value = AddAttribute(kValue, text);
  }
  // Remembered for the next call. If the attribute were not found, the index would equal the
  // list's size and fail the range test above.
  ValueSlot = static_cast<size_t>(std::find(attributes.begin(), attributes.end(), value) - attributes.begin());
}

XString CXpNode::GetMinText(XStringView format) const {
  CXpLock lock;
  return FormatValueLocked(Min, format);
}

XString CXpNode::GetMaxText(XStringView format) const {
  CXpLock lock;
  return FormatValueLocked(Max, format);
}

namespace {

using xpnum::Arg;

// The caller's format when it takes the default's arguments, else the default.
std::string PickFormat(XStringView format, const char* fallback, std::initializer_list<Arg> args) {
  // The format is handed to Printf with a fixed set of arguments, so it must consume exactly those
  // types; one that does not is replaced by the default without notice.
  if (!format.empty()) {
    std::string utf8 = XToUtf8(format);
    // Printf gets the text through c_str() and would stop at an embedded null, so what is printed
    // would differ from what FormatTakes has checked.
    if (utf8.find('\0') == std::string::npos && xpnum::FormatTakes(utf8, args)) {
      return utf8;
    }
  }
  return fallback;
}

// scale x value for a 64-bit unsigned wire value without losing its low bits.
uint64_t ScaleU64Exact(uint64_t v, double scale) {
  // Comparing bits finds a scale of exactly 1.0, where the value needs no arithmetic at all.
  if (std::bit_cast<uint64_t>(scale) == std::bit_cast<uint64_t>(1.0)) {
    return v;
  }
  // A whole scale allows an integer product, which wraps modulo 2^64 and never passes the value
  // through a double.
  if (scale >= 0 && std::trunc(scale) == scale) {
    return xpnum::TruncU64(scale) * v;
  }
  // A double holds 53 bits, so the two 32-bit halves are scaled apart. With scale 0.5 and v =
  // 4294967298, high is 1 and low is 2, giving 2147483648 + 1 = 2147483649.
  const double high = static_cast<double>(static_cast<uint32_t>(v >> 32));
  const double low = static_cast<double>(static_cast<uint32_t>(v));
  return xpnum::TruncU64(scale * high * 4294967296.0) + xpnum::TruncU64(scale * low);
}

}  // namespace

// The caller must hold the lock. A format is considered for unsigned, signed and real values; the
// other types ignore it.
XString CXpNode::FormatValueLocked(const XpValue& value, XStringView format) const {
  const int w = ClampWidth(Width);
  const int p = ClampPrecision(Precision);
  switch (ValueType) {
    case XPT_UNSIGNED: {
      double real = 0.0;
      uint64_t integer = 0;
      // Both an integer and a real form are prepared, and Precision decides which is shown. For
      // 64-bit wire values the integer comes first and the real is derived from it, to keep the
      // low bits.
      if (CommType == XPC_U64) {
        integer = ScaleU64Exact(value.AsU64(), Scale);
        real = static_cast<double>(integer);
      } else {
        real = static_cast<double>(value.AsU64()) * Scale;
        integer = xpnum::TruncU64(real);
      }
      // Precision 0 prints the truncated integer, not a rounded real: a stored 32-bit 7 with Scale
      // 0.25 is 1.75 and shows as 1, where "%.0f" would show 2. A caller's format must then take
      // an integer instead of a double.
      if (Precision == 0) {
        const std::string f = PickFormat(format, "%*llu", {Arg::Int, Arg::U64});
        return xpnum::Printf(f.c_str(), w, static_cast<unsigned long long>(integer));
      }
      const std::string f = PickFormat(format, "%*.*lf", {Arg::Int, Arg::Int, Arg::Double});
      return xpnum::Printf(f.c_str(), w, p, real);
    }
    case XPT_SIGNED: {
      double real = 0.0;
      int64_t integer = 0;
      // With a scale of exactly 1.0 the value skips the double, which could not hold every 64-bit
      // integer.
      if (CommType == XPC_S64 && std::bit_cast<uint64_t>(Scale) == std::bit_cast<uint64_t>(1.0)) {
        integer = value.AsS64();
        real = static_cast<double>(integer);
      } else if (CommType == XPC_S64 && std::trunc(Scale) == Scale) {
        // Wrapping 64-bit product, as integer arithmetic of the wire width.
        integer = static_cast<int64_t>(static_cast<uint64_t>(xpnum::TruncS64(Scale)) * value.AsU64());
        real = static_cast<double>(integer);
      } else {
        real = static_cast<double>(value.AsS64()) * Scale;
        integer = xpnum::TruncS64(real);
      }
      if (Precision == 0) {
        const std::string f = PickFormat(format, "%*lld", {Arg::Int, Arg::S64});
        return xpnum::Printf(f.c_str(), w, static_cast<long long>(integer));
      }
      const std::string f = PickFormat(format, "%*.*lf", {Arg::Int, Arg::Int, Arg::Double});
      return xpnum::Printf(f.c_str(), w, p, real);
    }
    case XPT_BOOL:
      return GetBoolText(value.AsBool());
    case XPT_ENUM:
      return GetEnumText(value.AsS64());
    case XPT_DENUM:
      return GetDEnumText(value.AsS64());
    case XPT_REAL: {
      // Reals have no integer form, so even Precision 0 needs a format that takes a double.
      const std::string f = PickFormat(format, "%*.*f", {Arg::Int, Arg::Int, Arg::Double});
      return xpnum::Printf(f.c_str(), w, p, Scale * value.AsDouble());
    }
    case XPT_DATETIME:
      return FormatDateTime(value.AsS64());
    case XPT_TIME:
      return FormatTime(value.AsS64());
    case XPT_TEXT:
      return value.Text;
    default:
      return {};
  }
}

bool CXpNode::ParseValueText(XStringView text, XpValue& out) const {
  CXpLock lock;
  // A scale of 0 cannot be divided by and is treated as unscaled. A scale of 1 is also kept off
  // the double path, so that large 64-bit integers stay exact.
  const bool scaled = Scale != 0.0 && Scale != 1.0;
  switch (ValueType) {
    case XPT_UNSIGNED:
    case XPT_SIGNED: {
      const bool isSigned = ValueType == XPT_SIGNED;
      if (scaled) {
        // A shown value is scale x stored value: take the typed decimal number
        // back to the nearest stored integer, so every shown value can be typed.
        double shown = 0.0;
        // Texts that are not decimal numbers may still be constants or hexadecimal. Their value
        // counts as a shown one too and is divided by Scale below.
        if (!ParseDouble(text, shown)) {
          int64_t s = 0;
          uint64_t u = 0;
          if (isSigned ? !ParseSigned(text, s) : !ParseUnsigned(text, u)) {
            return false;
          }
          shown = isSigned ? static_cast<double>(s) : static_cast<double>(u);
        }
        // Rounding absorbs the error of the division: with Scale 0.1, a typed 0.3 divides to
        // 2.9999999999999996 and must become 3.
        const double stored = std::round(shown / Scale);
        // NaN compares false with both limits below, so without this test it would reach the
        // integer cast, which is undefined for it.
        if (std::isnan(stored)) {
          return false;
        }
        if (isSigned) {
          // Casting a double outside the integer's range is undefined, so the range is tested
          // first. The upper end is exclusive because 2^63 is the first value that does not fit,
          // and 2^63 - 1 has no exact double.
          if (stored < -9223372036854775808.0 || stored >= 9223372036854775808.0) {
            return false;
          }
          const auto v = static_cast<int64_t>(stored);
          // Min and Max are in stored units, so they are compared after the division by Scale.
          if (v < Min.AsS64() || v > Max.AsS64()) {
            return false;
          }
          out = XpValue::FromS64(v);
          return true;
        }
        // The same test for the unsigned range, with 2^64 as the exclusive end.
        if (stored < 0.0 || stored >= 18446744073709551616.0) {
          return false;
        }
        const auto v = static_cast<uint64_t>(stored);
        if (v < Min.AsU64() || v > Max.AsU64()) {
          return false;
        }
        out = XpValue::FromU64(v);
        return true;
      }
      if (isSigned) {
        int64_t v = 0;
        if (!ParseSigned(text, v) || v < Min.AsS64() || v > Max.AsS64()) {
          return false;
        }
        out = XpValue::FromS64(v);
        return true;
      }
      uint64_t v = 0;
      if (!ParseUnsigned(text, v) || v < Min.AsU64() || v > Max.AsU64()) {
        return false;
      }
      out = XpValue::FromU64(v);
      return true;
    }
    case XPT_BOOL:
    case XPT_ENUM:
    case XPT_DENUM: {
      int64_t v = 0;
      // These three are limited by the items that exist, so Min and Max are not consulted.
      const bool ok = ValueType == XPT_BOOL   ? ParseBoolText(text, v)
                      : ValueType == XPT_ENUM ? ParseEnumText(text, v)
                                              : ParseDEnumText(text, v);
      if (!ok) {
        return false;
      }
      out = XpValue::FromS64(v);
      return true;
    }
    case XPT_REAL: {
      double v = 0.0;
      if (!ParseDouble(text, v)) {
        return false;
      }
      if (Scale != 0.0) {
        v /= Scale;
      }
      // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
      // refused.
      if (!(v >= Min.AsDouble() && v <= Max.AsDouble())) {
        return false;
      }
      out = XpValue::FromDouble(v);
      return true;
    }
    case XPT_DATETIME:
    case XPT_TIME: {
      int64_t v = 0;
      if (!(ValueType == XPT_DATETIME ? ParseDateTime(text, v) : ParseTime(text, v))) {
        return false;
      }
      // A duration the wire field cannot hold would be written wrapped.
      if (ValueType == XPT_TIME && Size < 8 && static_cast<uint64_t>(v) >> (8 * Size) != 0) {
        return false;
      }
      out = XpValue::FromS64(v);
      return true;
    }
    case XPT_TEXT:
      out = XpValue::FromText(text);
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- loading

namespace {

struct CommTypeRow {
  std::u16string_view Name;
  uint8_t Byte;
};

// VT_BOOL shares its byte with VT_ENUM8, so the byte alone cannot tell a boolean; ReadAttributes
// looks at the Type text for that.
constexpr CommTypeRow kCommTypes[] = {
    {u"VT_U8", XPC_U8},           {u"VT_S8", XPC_S8},
    {u"VT_U16", XPC_U16},         {u"VT_S16", XPC_S16},
    {u"VT_U32", XPC_U32},         {u"VT_S32", XPC_S32},
    {u"VT_U64", XPC_U64},         {u"VT_S64", XPC_S64},
    {u"VT_FLT32", XPC_FLT32},     {u"VT_DBL64", XPC_DBL64},
    {u"VT_ENUM8", XPC_ENUM8},     {u"VT_BOOL", XPC_ENUM8},
    {u"VT_DENUM8", XPC_DENUM8},   {u"VT_ENUM16", XPC_ENUM16},
    {u"VT_DENUM16", XPC_DENUM16}, {u"VT_DATETIME32", XPC_DATETIME32},
    {u"VT_TIME32", XPC_TIME32},   {u"VT_SSTRING", XPC_SSTRING},
    {u"VT_LSTRING", XPC_LSTRING},
};

uint8_t CommTypeByte(XStringView name) {
  for (const CommTypeRow& row : kCommTypes) {
    if (row.Name == name) {
      return row.Byte;
    }
  }
  // An unknown or absent type name is loaded as an unsigned 8-bit value.
  return XPC_U8;
}

// For types other than strings the low four bits of the type byte are the size in bytes. The two
// string sizes are one more than the 255 and 31 characters that ReadAttributes keeps.
uint64_t CommTypeSize(uint8_t type) {
  if (type == XPC_LSTRING) {
    return 256;
  }
  if (type >= 0xC0 && type <= 0xDF) {
    return 32;
  }
  return type & 0x0F;
}

// "TRUE" sets the bit; empty sets it when the flag defaults to on. Any other
// text counts as absent.
bool FlagSet(XStringView text, bool whenAbsent) {
  if (text == u"TRUE") {
    return true;
  }
  if (text == u"FALSE") {
    return false;
  }
  return whenAbsent;
}

// The number at the beginning of the text (empty: the default).
double LeadingDouble(const XString& text, double empty) {
  if (text.empty()) {
    return empty;
  }
  double v = 0.0;
  size_t consumed = 0;
  xpnum::ToDouble(text, v, consumed);
  // A text that begins with no number gives 0, not the default: "2.5abc" is 2.5 and "abc" is 0.
  return consumed > 0 ? v : 0.0;
}

// The attribute texts the load reads of an element, found in one walk over
// its attributes (the first of each name counts, as with GetAttribute; an
// absent one reads empty). A leaf has some thirty attributes, and a lookup
// per text would walk them twenty times.
class LoadTexts {
 public:
  // The values index kNames and Texts, so their order must match kNames. kCount is both the array
  // size and the end mark of each row in kBySize.
  enum Name { kCommCode, kIndex, kCommType, kValue, kDefault, kMin, kMax, kType, kScale, kIncr,
              kPrecision, kDecimal, kReadOnly, kDynamic, kLocal, kSecret, kValid, kCount };

  // Texts holds views of the attributes' own values, so this object must not be used after those
  // attributes change or go away.
  explicit LoadTexts(const CXAttrElement& element) {
    bool found[kCount] = {};
    for (const CXAttribute* attribute : element.GetAttributes()) {
      const XStringView name = attribute->GetNameView();
      // No wanted name is this long, and the test also keeps the index into kBySize within its
      // rows.
      if (name.size() >= kLongest) {
        continue;
      }
      for (const Name* n = kBySize[name.size()]; *n != kCount; ++n) {
        // A separate flag is needed because the first attribute of a name counts even when its
        // value is empty.
        if (!found[*n] && name == kNames[*n]) {
          found[*n] = true;
          Texts[*n] = attribute->GetValueView();
          break;
        }
      }
    }
  }

  XStringView operator[](Name name) const { return Texts[name]; }

  // Each name sits in the row of its length.
  static constexpr bool EveryNameInItsRow() {
    for (int i = 0; i < kCount; ++i) {
      const size_t size = kNames[i].size();
      bool listed = size < kLongest;
      // The walk stops at the name's own entry with listed still true, or at the end mark, which
      // makes it false.
      for (const Name* n = listed ? kBySize[size] : nullptr; listed && *n != i; ++n) {
        listed = *n != kCount;
      }
      if (!listed) {
        return false;
      }
    }
    return true;
  }

 private:
  // In the order of the enum. The compile-time check compares lengths, so it would not notice two
  // names of equal length swapped, such as Min and Max.
  static constexpr std::u16string_view kNames[kCount] = {
      u"CommCode", u"Index", u"CommType", u"Value",    u"Default", u"Min",   u"Max",    u"Type",
      u"Scale",    u"Incr",  u"Precision", u"Decimal", u"ReadOnly", u"Dynamic", u"Local", u"Secret",
      u"Valid"};
  // One more than the longest name, "Precision" with nine letters. A longer name needs a larger
  // value and another row in kBySize.
  static constexpr size_t kLongest = 10;
  // The names of each length, ended by kCount.
  static constexpr Name kBySize[kLongest][6] = {
      {kCount},
      {kCount},
      {kCount},
      {kMin, kMax, kCount},
      {kType, kIncr, kCount},
      {kIndex, kValue, kScale, kLocal, kValid, kCount},
      {kSecret, kCount},
      {kDefault, kDecimal, kDynamic, kCount},
      {kCommCode, kCommType, kReadOnly, kCount},
      {kPrecision, kCount}};


  XStringView Texts[kCount];
};
// Stands outside the class because a constexpr member function cannot be evaluated until the class
// is complete. A name added without its row stops the build here.
static_assert(LoadTexts::EveryNameInItsRow());

}  // namespace

void CXpNode::ReadAttributes(bool leaf) {
  CXpLock lock;
  const LoadTexts attributes(*this);
  if (leaf) {
    uint64_t base = 0;
    ParseUnsigned(attributes[LoadTexts::kCommCode], base);
    BaseCode = base;
  }
  // Stays 0 until ComposeCommCode builds the code from BaseCode and the IndexLevel of this node
  // and its ancestors, so those must be read before that call.
  CommCode = 0;
  int64_t level = 0;
  ParseSigned(attributes[LoadTexts::kIndex], level);
  IndexLevel = level;
  // Groups need no more than their index level, which the leaves below them use for their codes.
  if (!leaf) {
    return;
  }
  const uint8_t type = CommTypeByte(attributes[LoadTexts::kCommType]);
  CommType = type;
  Size = CommTypeSize(type);

  XString texts[4] = {XString(attributes[LoadTexts::kValue]), XString(attributes[LoadTexts::kDefault]),
                      XString(attributes[LoadTexts::kMin]), XString(attributes[LoadTexts::kMax])};
  const XStringView typeName = attributes[LoadTexts::kType];
  // An absent or empty Value starts from the default text. This precedes the suffix stripping, so
  // the copied text is treated like the rest.
  if (texts[0].empty()) {
    texts[0] = texts[1];
  }
  // The suffixes depend on the type because the same letter can be part of the number: the F of an
  // unsigned "0x1F" is a digit. Enum and string texts are left whole.
  for (XString& text : texts) {
    switch (type) {
      case XPC_U8:
      case XPC_U16:
      case XPC_U32:
      case XPC_U64:
        text = xpnum::StripSuffixes(text, {u"ULL", u"UL", u"U"});
        break;
      case XPC_S8:
      case XPC_S16:
      case XPC_S32:
      case XPC_S64:
        text = xpnum::StripSuffixes(text, {u"LL", u"L"});
        break;
      case XPC_FLT32:
      case XPC_DBL64:
        text = xpnum::StripSuffixes(text, {u"F"});
        break;
      case XPC_DATETIME32:
      case XPC_TIME32:
        text = xpnum::StripSuffixes(text, {u"U"});
        break;
      default:
        break;
    }
  }
  // Same order as texts; an index below 2 therefore means Value or Default, which some types treat
  // differently from the limits.
  XpValue* slots[4] = {&Value, &Default, &Min, &Max};
  switch (type) {
    case XPC_U8:
    case XPC_U16:
    case XPC_U32:
    case XPC_U64:
      ValueType = XPT_UNSIGNED;
      for (int i = 0; i < 4; ++i) {
        uint64_t v = 0;
        // The result is ignored on purpose of the slot always being written: an unknown constant
        // leaves v at 0, and that is stored.
        ParseUnsigned(texts[i], v);
        *slots[i] = XpValue::FromU64(v);
      }
      break;
    case XPC_S8:
    case XPC_S16:
    case XPC_S32:
    case XPC_S64:
      ValueType = XPT_SIGNED;
      for (int i = 0; i < 4; ++i) {
        int64_t v = 0;
        ParseSigned(texts[i], v);
        *slots[i] = XpValue::FromS64(v);
      }
      break;
    case XPC_FLT32:
    case XPC_DBL64:
      ValueType = XPT_REAL;
      for (int i = 0; i < 4; ++i) {
        double v = 0.0;
        ParseDouble(texts[i], v);
        *slots[i] = XpValue::FromDouble(v);
      }
      break;
    case XPC_ENUM8:
    case XPC_ENUM16:
    case XPC_DENUM8:
    case XPC_DENUM16:
      if (type == XPC_ENUM8 && typeName == u"bool_t") {
        ValueType = XPT_BOOL;
        for (int i = 0; i < 4; ++i) {
          // An empty Value or Default means false. An empty limit, or any text other than the two
          // words, leaves its slot unchanged.
          if (texts[i] == u"FALSE" || (i < 2 && texts[i].empty())) {
            *slots[i] = XpValue::FromU64(0);
          } else if (texts[i] == u"TRUE") {
            *slots[i] = XpValue::FromU64(1);
          }
        }
        break;
      }
      ValueType = type == XPC_DENUM8 || type == XPC_DENUM16 ? XPT_DENUM : XPT_ENUM;
      for (int i = 0; i < 4; ++i) {
        int64_t v = 0;
        // A text that names no valid item leaves the slot as it was, instead of storing a number
        // that no item has.
        if (ValueType == XPT_ENUM ? ParseEnumName(texts[i], v) : ParseDEnumName(texts[i], v)) {
          *slots[i] = XpValue::FromS64(v);
        }
      }
      break;
    case XPC_DATETIME32:
    case XPC_TIME32:
      ValueType = type == XPC_DATETIME32 ? XPT_DATETIME : XPT_TIME;
      for (int i = 0; i < 4; ++i) {
        // Starting from the slot's present number means that a text refused before the parser
        // writes anything leaves the slot unchanged.
        int64_t v = slots[i]->AsS64();
        if (i < 2 && texts[i].empty()) {
          v = 0;
        } else if (type == XPC_DATETIME32) {
          ParseDateTime(texts[i], v);
        } else {
          ParseTime(texts[i], v);
        }
        *slots[i] = XpValue::FromS64(v);
      }
      break;
    case XPC_LSTRING:
    case XPC_SSTRING: {
      ValueType = XPT_TEXT;
      const size_t longest = type == XPC_LSTRING ? 255 : 31;
      // texts[0] may be the default text by now. The value is cut to what the field holds, and Max
      // below gives the same limit as text.
      Value = XpValue::FromText(XStringView(texts[0]).substr(0, longest));
      Default = XpValue::FromText(attributes[LoadTexts::kDefault]);
      Min = XpValue::FromText(u"0");
      Max = XpValue::FromText(type == XPC_LSTRING ? u"255" : u"31");
      break;
    }
    default:
      break;
  }

  const std::initializer_list<std::u16string_view> numberSuffixes = {u"ULL", u"LL", u"UL", u"F", u"L", u"U"};
  // An absent scale is 1, which leaves values as they are. A text without a number gives 0, which
  // ParseValueText does not divide by.
  Scale = LeadingDouble(xpnum::StripSuffixes(attributes[LoadTexts::kScale], numberSuffixes), 1.0);
  Increment = LeadingDouble(xpnum::StripSuffixes(attributes[LoadTexts::kIncr], numberSuffixes), 1.0);
  const XString precision = xpnum::StripSuffixes(attributes[LoadTexts::kPrecision], numberSuffixes);
  // Like the value slots, a text that is not a whole number keeps the number
  // it begins with.
  int64_t v = 1;
  // An absent precision stays at 1, so numbers show one decimal unless the description asks for 0.
  if (!precision.empty()) {
    ParseSigned(precision, v);
  }
  Precision = v;
  // Width is read from the attribute named Decimal. For durations the same number selects the
  // layout in FormatTime.
  const XString width = xpnum::StripSuffixes(attributes[LoadTexts::kDecimal], numberSuffixes);
  v = 0;
  if (!width.empty()) {
    ParseSigned(width, v);
  }
  Width = v;

  uint64_t flags = XPF_ALWAYS;
  if (FlagSet(attributes[LoadTexts::kReadOnly], false)) {
    flags |= XPF_READONLY;
  }
  // Dynamic and Valid are on unless the text is "FALSE"; the other three are off unless it is
  // "TRUE".
  if (FlagSet(attributes[LoadTexts::kDynamic], true)) {
    flags |= XPF_DYNAMIC;
  }
  if (FlagSet(attributes[LoadTexts::kLocal], false)) {
    flags |= XPF_LOCAL;
  }
  if (FlagSet(attributes[LoadTexts::kSecret], false)) {
    flags |= XPF_SECRET;
  }
  if (FlagSet(attributes[LoadTexts::kValid], true)) {
    flags |= XPF_VALID;
  }
  Flags = flags;
}

void CXpNode::BuildPath() {
  CXpLock lock;
  const CXNode* parameters = Tree != nullptr ? Tree->GetParameters() : nullptr;
  std::vector<const CXNode*> chain;
  // The walk ends below the parameters element, which is not part of the path. Without a tree it
  // runs up to the root.
  for (const CXNode* n = this; n != nullptr && n != parameters; n = n->GetParent()) {
    chain.push_back(n);
  }
  XString path;
  // The chain was collected from this node upwards, so it is read backwards to put the outermost
  // name first, as in "Group.Item".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) {
      path += u'.';
    }
    path += (*it)->GetName();
  }
  Path = std::move(path);
}

namespace {

// The number after the last '_' of an element name (not a leading one); -1
// when there is none or it is not a whole number. "Name_" gives 0.
int64_t ParseIndexSuffix(XStringView name) {
  // The last underscore counts, so "Motor_1_3" gives 3.
  const size_t underscore = name.rfind(u'_');
  if (underscore == XStringView::npos || underscore == 0) {
    return -1;
  }
  int64_t n = 0;
  size_t consumed = 0;
  if (!xpnum::ToS64(name.substr(underscore + 1), 10, n, consumed)) {
    return -1;
  }
  return n;
}

}  // namespace

// Builds the code from the numbers at the end of this leaf's name and its ancestors' names. Each
// number goes into the field chosen by that element's IndexLevel, whatever its depth in the tree.
void CXpNode::ComposeCommCode() {
  CXpLock lock;
  if (!Leaf) {
    return;
  }
  uint64_t fields[3] = {};
  bool filled[3] = {};
  for (const CXNode* n = this; n != nullptr; n = n->GetParent()) {
    const int64_t number = ParseIndexSuffix(n->GetName());
    if (number == -1) {
      continue;
    }
    const auto* element = dynamic_cast<const CXpNode*>(n);
    // An ancestor that is not a CXpNode has no level of its own and counts as level 0.
    const int64_t level = element != nullptr ? element->IndexLevel : 0;
    // Two numbers for one level, or a level without a field, make the code ambiguous. NoCode
    // records this, since a CommCode of 0 alone could also be a composed code.
    if (level < 0 || level > 2 || filled[level]) {
      CommCode = 0;
      NoCode = true;
      return;
    }
    filled[level] = true;
    fields[level] = static_cast<uint64_t>(number);
  }
  // Bits 0 to 11 hold the base, 12 to 14 level 0, 15 to 20 level 1 and 21 to 30 level 2; the masks
  // keep a field out of its neighbours. Base 0x123 with numbers 2, 5 and 1 gives 0x123 + 0x2000 +
  // 0x28000 + 0x200000 = 0x22A123.
  CommCode =
      (BaseCode & 0xFFF) | (fields[0] & 0x7) << 12 | (fields[1] & 0x3F) << 15 | (fields[2] & 0x3FF) << 21;
  NoCode = false;
}
