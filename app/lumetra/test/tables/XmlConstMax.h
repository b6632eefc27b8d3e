/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#ifndef _XML_CONSTANTS_MAX_H_
#define _XML_CONSTANTS_MAX_H_

#include "XmlImplicit.h"
#include "XmlConditions.h"
#include "XmlEnumTypes.h"
#include "XmlTypes.h"


// Section Parameters.Param

extern const tParam cmaxParam PCONST;

#endif // _XML_CONSTANTS_MAX_H_

