/*
 * Saves chart series as XML and reads them back under strict checks. SaveChartConfig builds a
 * document with one element per series and hands it to XSaveFile. LoadChartConfig goes the other
 * way, checking the root, each element and each attribute, and stops at the first broken rule
 * through Fail, which stores the reason. Colours travel as decimal text, which ParseChartColor
 * turns back into 32 bits.
 */
#include "chartconfig.h"

#include "qelxml/xdom.h"
#include "qelxml/xfile.h"

namespace {

// Folds only A to Z, so other letters must match exactly and the result doesn't depend on the
// locale.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    char16_t y = b[i];
    if (x >= u'A' && x <= u'Z') {
      x = static_cast<char16_t>(x - u'A' + u'a');
    }
    if (y >= u'A' && y <= u'Z') {
      y = static_cast<char16_t>(y - u'A' + u'a');
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

bool IsCSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

bool Fail(std::string* error, const char* reason) {
  if (error != nullptr) {
    *error = reason;
  }
  return false;
}

}  // namespace

bool ParseChartColor(std::u16string_view text, uint32_t& color) {
  // Handled before the digit check, which would refuse it; white space alone is still refused
  // there.
  if (text.empty()) {
    color = 0;
    return true;
  }
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  const size_t digits = i;
  uint64_t magnitude = 0;
  bool overflow = false;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - u'0');
    // Pinning the value keeps the next multiplication by ten within 64 bits however many digits
    // follow. The loop goes on regardless, so that a stray character after a huge number is still
    // found.
    if (magnitude > 0xFFFFFFFFu) {
      overflow = true;
      magnitude = 0xFFFFFFFFu;
    }
    ++i;
  }
  // Without a digit the conversion stops at the text's start, so anything
  // but an empty text is refused.
  if (i == digits || i != text.size()) {
    return false;
  }
  // Overflow wins over the sign: "-4294967296" gives 4294967295, whereas "-4294967295" still fits
  // and wraps to 1.
  if (overflow) {
    color = 0xFFFFFFFFu;
  } else {
    color = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude))
                     : static_cast<uint32_t>(magnitude);
  }
  return true;
}

bool SaveChartConfig(const std::filesystem::path& path, const std::vector<ChartConfigSerie>& series) {
  std::unique_ptr<CXDocument> document = CXDocument::CreateEmpty();
  CXNodeFactory* factory = CXNodeFactory::GetDefault();
  CXNode* root = factory->MakeNode(u"ChartConfig", u"");
  document->SetRoot(root);
  for (const ChartConfigSerie& serie : series) {
    CXNode* node = root->AddChildNode(factory->MakeNode(u"Serie"));
    const std::string color = std::to_string(serie.Color);
    node->AddAttribute(u"Param", serie.Path);
    node->AddAttribute(u"Color", std::u16string(color.begin(), color.end()));
    // A Side other than 1 is written as 0, because the reader accepts just these two texts.
    node->AddAttribute(u"Axis", serie.Side == 1 ? u"1" : u"0");
  }
  return XSaveFile(path, *document) == XFILE_OK;
}

bool LoadChartConfig(const std::filesystem::path& path, std::vector<ChartConfigSerie>& series,
                     std::string* error) {
  series.clear();
  int status = XFILE_OK;
  std::unique_ptr<CXDocument> document = XLoadFile(path, status);
  if (status != XFILE_OK || !document) {
    return Fail(error, status == XFILE_FORMAT_ERROR ? "not well-formed XML" : "cannot be read");
  }
  const CXNode* root = document->GetRoot();
  if (root == nullptr) {
    return Fail(error, "no root element");
  }
  if (!EqualsNoCase(root->GetName(), u"ChartConfig")) {
    return Fail(error, "root is not ChartConfig");
  }
  // Series gather here and reach the caller after the last element has passed, so a bad third
  // Serie doesn't leave the first two behind.
  std::vector<ChartConfigSerie> read;
  for (const CXNode* node : root->GetChildNodes()) {
    if (!EqualsNoCase(node->GetName(), u"Serie")) {
      return Fail(error, "an element is not Serie");
    }
    ChartConfigSerie serie;
    const CXAttribute* param = node->FindAttribute(u"Param");
    if (param == nullptr) {
      return Fail(error, "Serie without Param");
    }
    serie.Path = param->GetValue();
    const CXAttribute* color = node->FindAttribute(u"Color");
    if (color == nullptr) {
      return Fail(error, "Serie without Color");
    }
    if (!ParseChartColor(color->GetValue(), serie.Color)) {
      return Fail(error, "Color is not an unsigned decimal number");
    }
    const CXAttribute* axis = node->FindAttribute(u"Axis");
    if (axis == nullptr) {
      return Fail(error, "Serie without Axis");
    }
    // Compared as exact text, so " 1" and "01" are refused, although Color would accept both
    // forms.
    if (axis->GetValue() == u"0") {
      serie.Side = 0;
    } else if (axis->GetValue() == u"1") {
      serie.Side = 1;
    } else {
      return Fail(error, "Axis is neither 0 nor 1");
    }
    read.push_back(std::move(serie));
  }
  series = std::move(read);
  return true;
}
