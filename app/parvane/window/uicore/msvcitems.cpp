/*
 * Resets, copies and clones the read and write items; each Init and CopyFrom runs the base class's
 * part first and then handles the fields added here.
 */
#include "msvcitems.h"

void CXpRMsvcItem::Init() {
  CXpRObjItem::Init();
  Kind = MSVC_UNSET;
  Path.clear();
  Format.clear();
}

void CXpRMsvcItem::CopyFrom(const CXpRObjItem &source) {
  CXpRObjItem::CopyFrom(source);
  // A source of another item type gives only its base part; Kind, Path and Format then keep their
  // values.
  if (const auto *from = dynamic_cast<const CXpRMsvcItem *>(&source)) {
    Kind = from->Kind;
    Path = from->Path;
    Format = from->Format;
  }
}

CXpRObjItem *CXpRMsvcItem::CreateNew() const { return new CXpRMsvcItem(); }

CXpRObjItem *CXpRMsvcItem::Clone() const {
  auto *copy = new CXpRMsvcItem();
  copy->CopyFrom(*this);
  return copy;
}

void CXpWMsvcItem::Init() {
  CXpWObjItem::Init();
  Path.clear();
}

void CXpWMsvcItem::CopyFrom(const CXpWObjItem &source) {
  CXpWObjItem::CopyFrom(source);
  if (const auto *from = dynamic_cast<const CXpWMsvcItem *>(&source)) {
    Path = from->Path;
  }
}

CXpWObjItem *CXpWMsvcItem::CreateNew() const { return new CXpWMsvcItem(); }

CXpWObjItem *CXpWMsvcItem::Clone() const {
  auto *copy = new CXpWMsvcItem();
  copy->CopyFrom(*this);
  return copy;
}
