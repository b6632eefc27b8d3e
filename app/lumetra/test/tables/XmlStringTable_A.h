/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#ifndef _XML_STRING_TABLE_A_H_
#define _XML_STRING_TABLE_A_H_

#include "XmlImplicit.h"
#include "XmlConditions.h"
#include "XmlStringIndex.h"
#include "XmlStrings_A.h"


extern tStringTable cStringTable_A PCONST;

#endif // _XML_STRING_TABLE_A_H_

