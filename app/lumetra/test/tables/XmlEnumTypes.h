/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#ifndef _XML_ENUM_TYPES_H_
#define _XML_ENUM_TYPES_H_

#include "XmlImplicit.h"
#include "XmlConditions.h"


// Section Definitons.Enum

enum _eAccess{	//access levels
	ACCESS0,	//[ All ]
	ACCESS1,	//[ Technologist ]
	ACCESS2,	//[ Service ]
	ACCESS3,	//[ Manufacturer ]
	ACCESS4,	//[ Admin ]
	ACCESS5,
	ACCESS6,
	ACCESS7,	//[ Administrator ]
	_eAccess_max	//Enum type maximum
};

typedef enum8_t eAccess;	//access levels
#define eAccess_max _eAccess_max	//Enum type maximum
#define snieAccess sniACCESS0	//Base enum type string index

enum _eLanguage{	//user interface languages
	LangEnglish,	//ENGLISH
	LangCzech,	//CESTINA
	LangRussian,	//RUSSIAN
	LangGerman,	//DEUTSCH
	LangSpare1,
	LangSpare2,
	_eLanguage_max	//Enum type maximum
};

typedef enum8_t eLanguage;	//user interface languages
#define eLanguage_max _eLanguage_max	//Enum type maximum
#define snieLanguage sniLangEnglish	//Base enum type string index

#endif // _XML_ENUM_TYPES_H_

