/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlDataDesc.h"
#include "XmlEnumTypes.h"


const tDataDescTable cDataDescTable PCONST = {	// DataDesc constants
	{/*Type*/ VT_BOOL, /*Incr*/ 1.0, /*Scale*/ 1.0, /*Precision*/ 0, /*ExtPtr*/ NULL},
	{/*Type*/ VT_ENUM8, /*Incr*/ 1.0, /*Scale*/ 1.0, /*Precision*/ 0, /*ExtPtr*/ NULL},
	{/*Type*/ VT_U8, /*Incr*/ 1.0, /*Scale*/ 1.0, /*Precision*/ 0, /*ExtPtr*/ NULL},
	{/*Type*/ VT_FLT32, /*Incr*/ 1.0, /*Scale*/ 1.0, /*Precision*/ 3, /*ExtPtr*/ NULL},
	{/*Type*/ VT_FLT32, /*Incr*/ 1.0, /*Scale*/ 1.0, /*Precision*/ 0, /*ExtPtr*/ NULL},
	{/*Type*/ VT_FLT32, /*Incr*/ 1.0, /*Scale*/ 1.0, /*Precision*/ 1, /*ExtPtr*/ NULL},
	{/*Type*/ VT_FLT32, /*Incr*/ 1.0, /*Scale*/ 1.0, /*Precision*/ 6, /*ExtPtr*/ NULL},
	{/*Type*/ VT_U32, /*Incr*/ 1.0, /*Scale*/ 1.0, /*Precision*/ 0, /*ExtPtr*/ NULL},
	{/*Type*/ VT_U16, /*Incr*/ 1.0, /*Scale*/ 1.0, /*Precision*/ 0, /*ExtPtr*/ NULL},
	{/*Type*/ VT_TIME32, /*Incr*/ 1.0, /*Scale*/ 1.0, /*Precision*/ 0, /*ExtPtr*/ NULL},
	{/*Type*/ VT_U16, /*Incr*/ 64.0, /*Scale*/ 1.0, /*Precision*/ 0, /*ExtPtr*/ NULL}
};

const tDataDescItem *ptrcDataDescTable = cDataDescTable;

