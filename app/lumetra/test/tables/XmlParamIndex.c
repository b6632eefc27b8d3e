/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlParamIndex.h"
#include <datadef.h>


// Section Parameters.Param

const uint16_t constParamIndex_max = ParamIndex_max;	//Constant ParamIndex type maximum



