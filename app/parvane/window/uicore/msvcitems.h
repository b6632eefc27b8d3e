// Read and write items of the window observers: the control identifiers a
// value, its label and its unit are shown in, the kind of the value control,
// and the parameter path the item was made for.
#pragma once

#include "parvane/xpitems.h"

// Kind of a bound value control.
enum MsvcKind : int {
  MSVC_EDIT = 0,
  MSVC_STATIC = 1,
  MSVC_LISTBOX = 2,
  MSVC_CHECK = 3,
  MSVC_TEXT = 4,  // another text control; shown like an edit
  MSVC_BUTTON = 5,
  MSVC_UNSET = 7,
};

// Binding1 = label control, Binding2 = value control, Binding3 = unit
// control (-1 = none).
class CXpRMsvcItem : public CXpRObjItem {
 public:
  CXpRMsvcItem() { Init(); }

  void Init() override;
  void CopyFrom(const CXpRObjItem &source) override;
  CXpRObjItem *CreateNew() const override;
  CXpRObjItem *Clone() const override;

  int Kind = MSVC_UNSET;  // MsvcKind of the value control
  XString Path;           // the parameter path
  XString Format;         // value format; empty = the node's default
};

// Binding1 = the written control.
class CXpWMsvcItem : public CXpWObjItem {
 public:
  CXpWMsvcItem() { Init(); }

  void Init() override;
  void CopyFrom(const CXpWObjItem &source) override;
  CXpWObjItem *CreateNew() const override;
  CXpWObjItem *Clone() const override;

  XString Path;  // the parameter path
};
