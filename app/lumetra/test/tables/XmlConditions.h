/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#ifndef _XML_CONDITIONS_H_
#define _XML_CONDITIONS_H_

#include "XmlImplicit.h"


// Section Conditions.Version

#define VERINFO_PROJECT_IDENT	0x12	//project identifier
#define VERINFO_DATA_VERSION	1	//data version
#define VERINFO_NVDATA_VERSION	1	//non-volatile data version
#define VERINFO_PSTDATA_VERSION	1	//persistent data version


// Section Conditions.Manual
// Constant
#define POPT_READONLY	0x80	//option: read only
#define POPT_DYNAMIC	0x40	//option: dynamic value
#define POPT_LOCAL	0x20	//option: local, not served
#define POPT_SECRET	0x10	//option: secret
#define POPT_VALID	0x08	//option: valid


// Section Conditions.Automatic


#endif // _XML_CONDITIONS_H_

