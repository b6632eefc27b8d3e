#include "panecolumns.h"

#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

#include "xpmsvc.h"

namespace {

// Widths of texts in one font, where every digit counts as the font's widest
// one: a value's digits change while it is shown, and the texts of a large
// section differ mostly in their digits, so a few measurements serve all.
class TextWidths {
 public:
  explicit TextWidths(const QFont &font) : metrics_(font) {
    for (char16_t d = u'0'; d <= u'9'; d++) {
      if (metrics_.horizontalAdvance(QChar(d)) > metrics_.horizontalAdvance(QChar(widest_))) {
        widest_ = d;
      }
    }
  }

  int Of(QString text) {
    for (QChar &c : text) {
      if (c >= u'0' && c <= u'9') {
        c = QChar(widest_);
      }
    }
    auto known = widths_.constFind(text);
    if (known != widths_.cend()) {
      return *known;
    }
    const int width = static_cast<int>(std::ceil(metrics_.horizontalAdvance(text)));
    widths_.insert(text, width);
    return width;
  }

 private:
  QFontMetricsF metrics_;
  char16_t widest_ = u'0';
  QHash<QString, int> widths_;
};

}  // namespace

std::vector<XString> BoundingValueTexts(const CXpNode &node) {
  switch (node.GetType()) {
    case XPT_UNSIGNED:
    case XPT_SIGNED:
    case XPT_REAL:
    case XPT_DATETIME:
    case XPT_TIME: {
      std::vector<XString> texts{node.FormatValue(node.GetMin()), node.FormatValue(node.GetMax()),
                                 node.GetValueText()};
      // A duration below zero is its 32-bit count read without sign: -1 is
      // the longest.
      if (node.GetType() == XPT_TIME && node.GetMin().AsS64() < 0) {
        texts.push_back(node.FormatValue(XpValue::FromS64(-1)));
      }
      return texts;
    }
    case XPT_BOOL:
      return {node.GetBoolText(false), node.GetBoolText(true)};
    case XPT_ENUM:
    case XPT_DENUM: {
      // Every item of its enumeration (a number that names none shows a
      // short fault text instead).
      std::vector<XString> texts;
      if (const CXpNode *definition = node.GetEnumDef()) {
        for (int64_t n = 0; n < definition->GetChildCount(); n++) {
          texts.push_back(node.GetEnumItemText(definition, n));
        }
      }
      return texts;
    }
    default:
      return {};
  }
}

PaneColumns MeasurePaneColumns(const std::vector<CXpNode *> &params, QWidget *dialog) {
  PaneColumns columns;
  if (params.empty()) {
    return columns;
  }
  // Hidden children take the fonts and style the rows' controls get.
  const std::unique_ptr<QLabel> labelProbe = std::make_unique<QLabel>(dialog);
  const std::unique_ptr<QLineEdit> editProbe = std::make_unique<QLineEdit>(dialog);
  labelProbe->hide();
  editProbe->hide();
  editProbe->setFrame(true);
  editProbe->resize(PaneColumns::kEdit, 20);
  // What the edit's frame and margins take of its width.
  const int editFrame = editProbe->width() - LineEditTextRoom(editProbe.get());
  TextWidths labelWidths(labelProbe->font());
  TextWidths editWidths(editProbe->font());

  int label = 0;
  int value = 0;
  int unit = 0;
  std::unordered_set<const CXpNode *> enumerations;
  for (const CXpNode *node : params) {
    label = std::max(label, labelWidths.Of(toQString(node->GetDesc())));
    const XString unitText = node->GetUnit();
    if (!unitText.empty()) {
      // The unit is shown in brackets.
      unit = std::max(unit, labelWidths.Of("[" + toQString(unitText) + "]"));
    }
    // An enumeration's texts are measured once, however many rows choose
    // from it.
    const int type = node->GetType();
    if ((type == XPT_ENUM || type == XPT_DENUM) && !enumerations.insert(node->GetEnumDef()).second) {
      continue;
    }
    for (const XString &text : BoundingValueTexts(*node)) {
      value = std::max(value, editWidths.Of(toQString(text)));
    }
  }
  columns.label = std::max(columns.label, label);
  columns.edit = std::max(columns.edit, value + editFrame);
  columns.unit = std::max(columns.unit, unit);
  return columns;
}
