/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlStrings_C.h"


str_pconst_store(strLanguage_C, _T("ĐÓŃŃĘČÉ"));	//Language name
str_pconst_store(stuParamConfNecessaryVariable_C, _T(""));
str_pconst_store(stuParamTaskTimesFastTime_C, _T("us"));	//fast task time
str_pconst_store(strParamPstLanguage_C, _T("ßçűę"));
str_pconst_store(strACCESS0_C, _T("[ Âńĺ ]"));
str_pconst_store(strACCESS1_C, _T("[ Ňĺőíîëîă ]"));
str_pconst_store(strACCESS2_C, _T("[ Ńĺđâčń ]"));
str_pconst_store(strACCESS3_C, _T("[ Ďđîčçâîäčňĺëü ]"));
str_pconst_store(strACCESS4_C, _T("[ Ŕäěčí ]"));
str_pconst_store(strACCESS7_C, _T("[ Ŕäěčíčńňđŕňîđ ]"));
str_pconst_store(strLangEnglish_C, _T("ENGLISH"));
str_pconst_store(strLangCzech_C, _T("CESTINA"));
str_pconst_store(strLangGerman_C, _T("DEUTSCH"));
