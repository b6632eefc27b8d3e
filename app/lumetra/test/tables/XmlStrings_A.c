/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlStrings_A.h"


// Stores the English texts as named constants, one per entry, with no code that runs. A language
// table lists such names in a fixed order, and readers find a text by its position there, so the
// order of the entries here carries no meaning. Position 0 is the language name, 1 + n the unit of
// parameter n, 90 + n its description, 179 onward the access levels and 187 onward the language
// choices. Parameter 44, for example, has "°C" at 45 and "couple temp" at 134. The tables test
// decodes these bytes as code page 1250.
str_pconst_store(strLanguage_A, _T("ENGLISH"));	//Language name
str_pconst_store(stuParamConfNecessaryVariable_A, _T(""));
// The degree sign is the single byte 0xB0 in code page 1250. Saved as UTF-8 it would become two
// bytes, and the test would then read "mV/Â°C" for parameter 4.
str_pconst_store(stuParamPstSetupTCoupleMVoltOnC_A, _T("mV/°C"));
str_pconst_store(stuParamPstSetupTCoupleAmpfOffset_A, _T("mV"));
// A dash marks a value without a physical unit: the filter constant is a plain factor, limited to
// 0.0 to 1.0 with a default of 0.8.
str_pconst_store(stuParamPstSetupTCoupleFilterConst_A, _T("-"));
str_pconst_store(stuParamPstSetupTCoupleSens_A, _T("uV"));
str_pconst_store(stuParamPstSetupLambdaX1_A, _T("V"));
str_pconst_store(stuParamPstSetupLambdaY1_A, _T("A"));
str_pconst_store(stuParamPstSetupPhotoResPower_A, _T("mA"));
// The glow times are unsigned 32-bit counts, so the listed default of 5000 reads as 5000 ms, or 5
// seconds.
str_pconst_store(stuParamPstSetupGlowTimeBefore_A, _T("ms"));
str_pconst_store(stuParamMeasureCoupleTemp_A, _T("°C"));
str_pconst_store(stuParamMeasureRes_A, _T("kOhm"));
str_pconst_store(stuParamTaskTimesFastTime_A, _T("us"));	//fast task time
str_pconst_store(strParamConfNecessaryVariable_A, _T("Necessary variable"));
str_pconst_store(strParamPstLanguage_A, _T("Language"));
str_pconst_store(strParamPstSetupMyAddress_A, _T("My address"));
str_pconst_store(strParamPstSetupCrc_A, _T("CRC"));
str_pconst_store(strParamPstSetupTCoupleMVoltOnC_A, _T("mVoltOnC"));
str_pconst_store(strParamPstSetupTCoupleAmpfGain_A, _T("AmpfGain"));
str_pconst_store(strParamPstSetupTCoupleAmpfOffset_A, _T("Ampf Offset"));
str_pconst_store(strParamPstSetupTCoupleFilterConst_A, _T("Filter Constant"));
str_pconst_store(strParamPstSetupTCoupleSens_A, _T("Thermocouple sens near 25°C"));
// The ten coefficient names describe parameters 9 to 18 and so sit at positions 99 to 108.
str_pconst_store(strParamPstSetupTCouplea0_A, _T("a0"));
str_pconst_store(strParamPstSetupTCouplea1_A, _T("a1"));
str_pconst_store(strParamPstSetupTCouplea2_A, _T("a2"));
str_pconst_store(strParamPstSetupTCouplea3_A, _T("a3"));
str_pconst_store(strParamPstSetupTCouplea4_A, _T("a4"));
str_pconst_store(strParamPstSetupTCouplea5_A, _T("a5"));
str_pconst_store(strParamPstSetupTCouplea6_A, _T("a6"));
str_pconst_store(strParamPstSetupTCouplea7_A, _T("a7"));
str_pconst_store(strParamPstSetupTCouplea8_A, _T("a8"));
str_pconst_store(strParamPstSetupTCouplea9_A, _T("a9"));
str_pconst_store(strParamPstSetupLambdaLevel_A, _T("LambdaLevel"));
str_pconst_store(strParamPstSetupLambdaX1_A, _T("X1"));
str_pconst_store(strParamPstSetupLambdaY1_A, _T("Y1"));
str_pconst_store(strParamPstSetupLambdaX2_A, _T("X2"));
str_pconst_store(strParamPstSetupLambdaY2_A, _T("Y2"));
str_pconst_store(strParamPstSetupPhotoResPower_A, _T("Res Power"));
str_pconst_store(strParamPstSetupPhotoResLevel_A, _T("PhotoResLevel"));
str_pconst_store(strParamPstSetupPhotoTransLevel_A, _T("PhotoTransLevel"));
str_pconst_store(strParamPstSetupGlowTimeBefore_A, _T("Time before start glow"));
str_pconst_store(strParamPstSetupGlowTimeAfter_A, _T("Time after glow end"));
str_pconst_store(strParamMeasureCoupleVolt_A, _T("couple Volt"));
str_pconst_store(strParamMeasureCoupleTemp_A, _T("couple temp"));
str_pconst_store(strParamMeasureJunctionVolt_A, _T("juntion Volt"));
str_pconst_store(strParamMeasureJunctionTemp_A, _T("junction temp"));
str_pconst_store(strParamMeasureLambdaVolt_A, _T("LambdaVolt"));
str_pconst_store(strParamMeasureLambdaCurrent_A, _T("LambdaCurrent"));
str_pconst_store(strParamMeasureResVolt_A, _T("RES volt"));
str_pconst_store(strParamMeasureRes_A, _T("RES"));
str_pconst_store(strParamMeasureTransVolt_A, _T("trans volt"));
str_pconst_store(strParamMeasureGlow_A, _T("Glow"));
str_pconst_store(strParamMeasureLamPower_A, _T("LAM_POWER"));
str_pconst_store(strParamMeasureStatus_A, _T("STATUS"));
// The digital inputs are parameters 62 to 69, which puts their names at positions 152 to 159, with
// the status input next at 160.
str_pconst_store(strParamIoDinDi0_A, _T("DI_0"));
str_pconst_store(strParamIoDinDi1_A, _T("DI_1"));
str_pconst_store(strParamIoDinDi2_A, _T("DI_2"));
str_pconst_store(strParamIoDinDi3_A, _T("DI_3"));
str_pconst_store(strParamIoDinDi4_A, _T("DI_4"));
str_pconst_store(strParamIoDinDi5_A, _T("DI_5"));
str_pconst_store(strParamIoDinDi6_A, _T("DI_6"));
str_pconst_store(strParamIoDinDi7_A, _T("DI_7"));
str_pconst_store(strParamIoDinDiSts_A, _T("DI_STS"));
str_pconst_store(strParamIoAinThermocouple_A, _T("THERMOCOUPLE"));
str_pconst_store(strParamIoAinConnectorTemp_A, _T("CONECTOR_TEMP"));
str_pconst_store(strParamIoAinLambdaCurrent_A, _T("LAMBDA_CURRENT"));
str_pconst_store(strParamIoAinReserved_A, _T("RESERVED"));
str_pconst_store(strParamIoAinLambda_A, _T("LAMBDA"));
str_pconst_store(strParamIoAinPhotoRes_A, _T("PHOTORES"));
str_pconst_store(strParamIoAinPhotoTrans_A, _T("PHOTOTRANS"));
// The outputs start at parameter 78, so this name is read at position 168 and DO_7 at 175.
str_pconst_store(strParamIoDoutDo0_A, _T("DO_0"));
str_pconst_store(strParamIoDoutDo1_A, _T("DO_1"));
str_pconst_store(strParamIoDoutDo2_A, _T("DO_2"));
str_pconst_store(strParamIoDoutDo3_A, _T("DO_3"));
str_pconst_store(strParamIoDoutDo4_A, _T("DO_4"));
str_pconst_store(strParamIoDoutDo5_A, _T("DO_5"));
str_pconst_store(strParamIoDoutDo6_A, _T("DO_6"));
str_pconst_store(strParamIoDoutDo7_A, _T("DO_7"));
str_pconst_store(strParamIoDoutDoNOutEn_A, _T("DO_nOUT_EN"));
str_pconst_store(strParamIoDoutDoLambdaPower_A, _T("DO_LAMBDA_POWER"));
str_pconst_store(strParamIoAoutAo0_A, _T("AO_0"));
str_pconst_store(strACCESS0_A, _T("[ All ]"));
str_pconst_store(strACCESS1_A, _T("[ Technologist ]"));
str_pconst_store(strACCESS2_A, _T("[ Service ]"));
str_pconst_store(strACCESS3_A, _T("[ Manufacturer ]"));
str_pconst_store(strACCESS4_A, _T("[ Admin ]"));
// Level 7 belongs at position 186. Levels 5 and 6 are expected to read as empty at 184 and 185,
// and their slots must stay in the table or this text would move to the wrong level.
str_pconst_store(strACCESS7_A, _T("[ Administrator ]"));
// The Czech choice is spelled without accents here, while the Czech table shows its own name with
// them; the test expects both spellings.
str_pconst_store(strLangCzech_A, _T("CESTINA"));
str_pconst_store(strLangRussian_A, _T("RUSSIAN"));
str_pconst_store(strLangGerman_A, _T("DEUTSCH"));
