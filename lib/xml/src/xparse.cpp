// Parser: UTF-16 XML text to a document.
#include "qelxml/xdom.h"

std::unique_ptr<CXDocument> CXDocument::Parse(XStringView, CXNodeFactory*, CXParseInfo* info)
{
  if (info != nullptr) {
    info->ClearError();
  }
  return nullptr;
}
