/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlStrings_D.h"


str_pconst_store(strLanguage_D, _T("DEUTSCH"));	//Language name
str_pconst_store(stuParamConfNecessaryVariable_D, _T(""));
str_pconst_store(strParamPstLanguage_D, _T("Sprache"));
str_pconst_store(strACCESS0_D, _T("[ Alle ]"));
str_pconst_store(strACCESS1_D, _T("[ Technolog ]"));
str_pconst_store(strACCESS2_D, _T("[ Service ]"));
str_pconst_store(strACCESS3_D, _T("[ Hersteller ]"));
str_pconst_store(strACCESS4_D, _T("[ Admin ]"));
str_pconst_store(strACCESS7_D, _T("[ Administrator ]"));
str_pconst_store(strLangEnglish_D, _T("ENGLISCH"));
str_pconst_store(strLangCzech_D, _T("CESTINA"));
str_pconst_store(strLangRussian_D, _T("RUSSIAN"));
