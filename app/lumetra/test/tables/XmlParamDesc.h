/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#ifndef _XML_PARAM_DESC_H_
#define _XML_PARAM_DESC_H_

#include <datadef.h>
#include "XmlImplicit.h"
#include "XmlConditions.h"
#include "XmlParamIndex.h"


typedef tParamDescItem tParamDescTable[ParamIndex_max];	// ParamDesc type

extern const tParamDescTable cParamDescTable PCONST;	// ParamDesc constants

#endif // _XML_PARAM_DESC_H_

