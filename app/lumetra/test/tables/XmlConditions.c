/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlConditions.h"
#include <datadef.h>


// Section Conditions.Version


const uint8_t constVERINFO_DATA_VERSION PCONST = VERINFO_DATA_VERSION;

const uint8_t constVERINFO_NVDATA_VERSION PCONST = VERINFO_NVDATA_VERSION;

const uint8_t constVERINFO_PSTDATA_VERSION PCONST = VERINFO_PSTDATA_VERSION;


