// How wide the value pane's columns must be for one section: every label
// whole, every number, date-time, duration and choice a row can show whole
// in its edit without scrolling, and every unit whole; never narrower than the
// pane's standard row (label 180, edit 120, unit 50 pixels).
#pragma once

#include <vector>

#include "parvane/xpnode.h"

class QWidget;

struct PaneColumns {
  static constexpr int kLabel = 180;
  static constexpr int kEdit = 120;
  static constexpr int kUnit = 50;

  int label = kLabel;
  int edit = kEdit;
  int unit = kUnit;
};

// The texts between which every value the parameter can show lies in width:
// a read value is kept within the parameter's limits, and the text of a
// number, a date-time or a duration is longest at one of them (or at the
// value it holds now, before any read); a choice shows one of its
// enumeration's or its two truth values' texts. Texts give none: they scroll
// in their edit.
std::vector<XString> BoundingValueTexts(const CXpNode &node);

// Measures the columns for the parameters in the fonts and style the
// dialog's labels and edits take.
PaneColumns MeasurePaneColumns(const std::vector<CXpNode *> &params, QWidget *dialog);
