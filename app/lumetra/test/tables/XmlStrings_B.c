/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlStrings_B.h"


// Stores the Czech texts under the same base names as the English set, with the suffix _B, so that
// one position means the same thing in both languages. The test reads these bytes as code page
// 1250, where each accented Czech letter takes one byte: "ČEŠTINA" is seven bytes long. The set is
// smaller than the English one, and the tables do not fall back to English: the description of
// parameter 44 is expected to read as empty in Czech.
str_pconst_store(strLanguage_B, _T("ČEŠTINA"));	//Language name
str_pconst_store(stuParamConfNecessaryVariable_B, _T(""));
// Units are repeated for each language because a lookup stays inside the chosen language's table;
// the test expects this text at position 5 in both English and Czech.
str_pconst_store(stuParamPstSetupTCoupleMVoltOnC_B, _T("mV/°C"));
str_pconst_store(stuParamPstSetupTCoupleAmpfOffset_B, _T("mV"));
str_pconst_store(stuParamTaskTimesFastTime_B, _T("us"));	//fast task time
str_pconst_store(strParamConfNecessaryVariable_B, _T("Nezbytna promenna"));
str_pconst_store(strParamPstLanguage_B, _T("Jazyková varianta"));
str_pconst_store(strParamPstSetupTCoupleMVoltOnC_B, _T("mVoltOnC"));
str_pconst_store(strParamPstSetupTCoupleAmpfGain_B, _T("AmpfGain"));
str_pconst_store(strParamPstSetupTCoupleAmpfOffset_B, _T("Ampf Offset"));
str_pconst_store(strParamPstSetupTCouplea0_B, _T("a0"));
str_pconst_store(strParamPstSetupTCouplea1_B, _T("a1"));
str_pconst_store(strParamPstSetupTCouplea2_B, _T("a2"));
str_pconst_store(strParamPstSetupTCouplea3_B, _T("a3"));
str_pconst_store(strParamPstSetupTCouplea4_B, _T("a4"));
str_pconst_store(strParamPstSetupTCouplea5_B, _T("a5"));
str_pconst_store(strParamPstSetupTCouplea6_B, _T("a6"));
str_pconst_store(strParamPstSetupTCouplea7_B, _T("a7"));
str_pconst_store(strParamPstSetupTCouplea8_B, _T("a8"));
str_pconst_store(strParamPstSetupTCouplea9_B, _T("a9"));
str_pconst_store(strParamIoDinDi0_B, _T("DI_0"));
str_pconst_store(strParamIoDinDi1_B, _T("DI_1"));
str_pconst_store(strParamIoDinDi2_B, _T("DI_2"));
str_pconst_store(strParamIoDinDi3_B, _T("DI_3"));
str_pconst_store(strParamIoDinDi4_B, _T("DI_4"));
str_pconst_store(strParamIoDinDi5_B, _T("DI_5"));
str_pconst_store(strParamIoDinDi6_B, _T("DI_6"));
str_pconst_store(strParamIoDinDi7_B, _T("DI_7"));
str_pconst_store(strParamIoDinDiSts_B, _T("DI_STS"));
// This is the description of parameter 71, read at position 161. It is one of the accented texts
// the test compares after conversion, so a wrong file encoding shows up here.
str_pconst_store(strParamIoAinThermocouple_B, _T("TERMOČLÁNEK"));
str_pconst_store(strParamIoAinConnectorTemp_B, _T("TEPLOTA KONEKTORU"));
str_pconst_store(strParamIoAinLambdaCurrent_B, _T("PROUD LAMBDOU"));
str_pconst_store(strParamIoAinReserved_B, _T("REZERVA"));
str_pconst_store(strParamIoAinLambda_B, _T("LAMBDA"));
str_pconst_store(strParamIoAinPhotoRes_B, _T("PHOTORES"));
str_pconst_store(strParamIoAinPhotoTrans_B, _T("PHOTOTRANS"));
str_pconst_store(strParamIoDoutDo0_B, _T("DO_0"));
str_pconst_store(strParamIoDoutDo1_B, _T("DO_1"));
str_pconst_store(strParamIoDoutDo2_B, _T("DO_2"));
str_pconst_store(strParamIoDoutDo3_B, _T("DO_3"));
str_pconst_store(strParamIoDoutDo4_B, _T("DO_4"));
str_pconst_store(strParamIoDoutDo5_B, _T("DO_5"));
str_pconst_store(strParamIoDoutDo6_B, _T("DO_6"));
str_pconst_store(strParamIoDoutDo7_B, _T("DO_7"));
str_pconst_store(strParamIoDoutDoNOutEn_B, _T("DO_nOUT_EN"));
str_pconst_store(strParamIoDoutDoLambdaPower_B, _T("DO_LAMBDA_POWER"));
str_pconst_store(strParamIoAoutAo0_B, _T("AO_0"));
str_pconst_store(strACCESS0_B, _T("[ Všichni ]"));
str_pconst_store(strACCESS1_B, _T("[ Technolog ]"));
str_pconst_store(strACCESS2_B, _T("[ Servis ]"));
str_pconst_store(strACCESS3_B, _T("[ Výrobce ]"));
str_pconst_store(strACCESS4_B, _T("[ Admin ]"));
// As in English, the text after level 4 is level 7, at position 186, and the two levels between
// them read as empty.
str_pconst_store(strACCESS7_B, _T("[ Administrátor ]"));
// The Czech entry of the language choice, position 188, is expected to equal the language name
// "ČEŠTINA".
str_pconst_store(strLangEnglish_B, _T("ENGLISH"));
str_pconst_store(strLangRussian_B, _T("RUSSIAN"));
str_pconst_store(strLangGerman_B, _T("DEUTSCH"));
