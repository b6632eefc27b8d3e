/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlStringIndex.h"
#include "XmlStringTable_A.h"
#include "XmlStringTable_B.h"
#include "XmlStringTable_C.h"
#include "XmlStringTable_D.h"
#include <datadef.h>


const tLanguageTable cLanguageTable = {	// Language string table
	&cStringTable_A,
	&cStringTable_B,
	&cStringTable_C,
	&cStringTable_D,
	NULL,
	NULL,
	NULL,
	NULL,
	NULL,
	NULL
};

const uint16_t constsniACCESS0 = sniACCESS0;
const pvoidptr_t ptrcLanguageTable = &cLanguageTable;
const uint16_t constsniLanguage = sniLanguage;
const uint16_t constStringIndex_max = StringIndex_max;


