/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlStringTable_C.h"


tStringTable cStringTable_C PCONST = {
	// Language name
	strLanguage_C,	//Language name
	// Section Parameters.Param Unit
	stuParamConfNecessaryVariable_C,
	stuParamPstLanguage_C,
	stuParamPstSetupMyAddress_C,
	stuParamPstSetupCrc_C,
	stuParamPstSetupTCoupleMVoltOnC_C,
	stuParamPstSetupTCoupleAmpfGain_C,
	stuParamPstSetupTCoupleAmpfOffset_C,
	stuParamPstSetupTCoupleFilterConst_C,
	stuParamPstSetupTCoupleSens_C,
	stuParamPstSetupTCouplea0_C,
	stuParamPstSetupTCouplea1_C,
	stuParamPstSetupTCouplea2_C,
	stuParamPstSetupTCouplea3_C,
	stuParamPstSetupTCouplea4_C,
	stuParamPstSetupTCouplea5_C,
	stuParamPstSetupTCouplea6_C,
	stuParamPstSetupTCouplea7_C,
	stuParamPstSetupTCouplea8_C,
	stuParamPstSetupTCouplea9_C,
	stuParamPstSetupLambdaAmpfGain_C,
	stuParamPstSetupLambdaAmpfOffset_C,
	stuParamPstSetupLambdaLevel_C,
	stuParamPstSetupLambdaFilterConst_C,
	stuParamPstSetupLambdaX1_C,
	stuParamPstSetupLambdaY1_C,
	stuParamPstSetupLambdaX2_C,
	stuParamPstSetupLambdaY2_C,
	stuParamPstSetupPhotoFilterConst_C,
	stuParamPstSetupPhotoResPower_C,
	stuParamPstSetupPhotoResLevel_C,
	stuParamPstSetupPhotoTransLevel_C,
	stuParamPstSetupGlowTimeBefore_C,
	stuParamPstSetupGlowTimeAfter_C,
	stuParamSwInfoProtocolVersion_C,	//protocol version
	stuParamSwInfoProjectIdent_C,	//project identifier
	stuParamSwInfoRevisionDate_C,	//revision date
	stuParamSwInfoHwVersion_C,	//hardware version
	stuParamSwInfoHwRevision_C,	//hardware revision
	stuParamSwInfoSwVersion_C,	//software version
	stuParamSwInfoSwRevision_C,	//software revision
	stuParamSwInfoDataVersion_C,	//data version
	stuParamSwInfoNvDataVersion_C,	//non-volatile data version
	stuParamSwInfoPstDataVersion_C,	//persistent data version
	stuParamMeasureCoupleVolt_C,
	stuParamMeasureCoupleTemp_C,
	stuParamMeasureJunctionVolt_C,
	stuParamMeasureJunctionTemp_C,
	stuParamMeasureLambdaVolt_C,
	stuParamMeasureLambdaCurrent_C,
	stuParamMeasureResVolt_C,
	stuParamMeasureRes_C,
	stuParamMeasureTransVolt_C,
	stuParamMeasureGlow_C,
	stuParamMeasureLamPower_C,
	stuParamMeasureResOn_C,
	stuParamMeasureStatus_C,
	stuParamTaskTimesFastTime_C,	//fast task time
	stuParamTaskTimesFastMaxTime_C,	//fast task maximum time
	stuParamTaskTimesSlowTime_C,	//slow task time
	stuParamTaskTimesSlowMaxTime_C,	//slow task maximum time
	stuParamTaskTimesMainTime_C,	//main task time
	stuParamTaskTimesMainMaxTime_C,	//main task maximum time
	stuParamIoDinDi0_C,
	stuParamIoDinDi1_C,
	stuParamIoDinDi2_C,
	stuParamIoDinDi3_C,
	stuParamIoDinDi4_C,
	stuParamIoDinDi5_C,
	stuParamIoDinDi6_C,
	stuParamIoDinDi7_C,
	stuParamIoDinDiSts_C,
	stuParamIoAinThermocouple_C,
	stuParamIoAinConnectorTemp_C,
	stuParamIoAinLambdaCurrent_C,
	stuParamIoAinReserved_C,
	stuParamIoAinLambda_C,
	stuParamIoAinPhotoRes_C,
	stuParamIoAinPhotoTrans_C,
	stuParamIoDoutDo0_C,
	stuParamIoDoutDo1_C,
	stuParamIoDoutDo2_C,
	stuParamIoDoutDo3_C,
	stuParamIoDoutDo4_C,
	stuParamIoDoutDo5_C,
	stuParamIoDoutDo6_C,
	stuParamIoDoutDo7_C,
	stuParamIoDoutDoNOutEn_C,
	stuParamIoDoutDoLambdaPower_C,
	stuParamIoAoutAo0_C,
	// Section Parameters.Param Desc
	strParamConfNecessaryVariable_C,
	strParamPstLanguage_C,
	strParamPstSetupMyAddress_C,
	strParamPstSetupCrc_C,
	strParamPstSetupTCoupleMVoltOnC_C,
	strParamPstSetupTCoupleAmpfGain_C,
	strParamPstSetupTCoupleAmpfOffset_C,
	strParamPstSetupTCoupleFilterConst_C,
	strParamPstSetupTCoupleSens_C,
	strParamPstSetupTCouplea0_C,
	strParamPstSetupTCouplea1_C,
	strParamPstSetupTCouplea2_C,
	strParamPstSetupTCouplea3_C,
	strParamPstSetupTCouplea4_C,
	strParamPstSetupTCouplea5_C,
	strParamPstSetupTCouplea6_C,
	strParamPstSetupTCouplea7_C,
	strParamPstSetupTCouplea8_C,
	strParamPstSetupTCouplea9_C,
	strParamPstSetupLambdaAmpfGain_C,
	strParamPstSetupLambdaAmpfOffset_C,
	strParamPstSetupLambdaLevel_C,
	strParamPstSetupLambdaFilterConst_C,
	strParamPstSetupLambdaX1_C,
	strParamPstSetupLambdaY1_C,
	strParamPstSetupLambdaX2_C,
	strParamPstSetupLambdaY2_C,
	strParamPstSetupPhotoFilterConst_C,
	strParamPstSetupPhotoResPower_C,
	strParamPstSetupPhotoResLevel_C,
	strParamPstSetupPhotoTransLevel_C,
	strParamPstSetupGlowTimeBefore_C,
	strParamPstSetupGlowTimeAfter_C,
	strParamSwInfoProtocolVersion_C,	//protocol version
	strParamSwInfoProjectIdent_C,	//project identifier
	strParamSwInfoRevisionDate_C,	//revision date
	strParamSwInfoHwVersion_C,	//hardware version
	strParamSwInfoHwRevision_C,	//hardware revision
	strParamSwInfoSwVersion_C,	//software version
	strParamSwInfoSwRevision_C,	//software revision
	strParamSwInfoDataVersion_C,	//data version
	strParamSwInfoNvDataVersion_C,	//non-volatile data version
	strParamSwInfoPstDataVersion_C,	//persistent data version
	strParamMeasureCoupleVolt_C,
	strParamMeasureCoupleTemp_C,
	strParamMeasureJunctionVolt_C,
	strParamMeasureJunctionTemp_C,
	strParamMeasureLambdaVolt_C,
	strParamMeasureLambdaCurrent_C,
	strParamMeasureResVolt_C,
	strParamMeasureRes_C,
	strParamMeasureTransVolt_C,
	strParamMeasureGlow_C,
	strParamMeasureLamPower_C,
	strParamMeasureResOn_C,
	strParamMeasureStatus_C,
	strParamTaskTimesFastTime_C,	//fast task time
	strParamTaskTimesFastMaxTime_C,	//fast task maximum time
	strParamTaskTimesSlowTime_C,	//slow task time
	strParamTaskTimesSlowMaxTime_C,	//slow task maximum time
	strParamTaskTimesMainTime_C,	//main task time
	strParamTaskTimesMainMaxTime_C,	//main task maximum time
	strParamIoDinDi0_C,
	strParamIoDinDi1_C,
	strParamIoDinDi2_C,
	strParamIoDinDi3_C,
	strParamIoDinDi4_C,
	strParamIoDinDi5_C,
	strParamIoDinDi6_C,
	strParamIoDinDi7_C,
	strParamIoDinDiSts_C,
	strParamIoAinThermocouple_C,
	strParamIoAinConnectorTemp_C,
	strParamIoAinLambdaCurrent_C,
	strParamIoAinReserved_C,
	strParamIoAinLambda_C,
	strParamIoAinPhotoRes_C,
	strParamIoAinPhotoTrans_C,
	strParamIoDoutDo0_C,
	strParamIoDoutDo1_C,
	strParamIoDoutDo2_C,
	strParamIoDoutDo3_C,
	strParamIoDoutDo4_C,
	strParamIoDoutDo5_C,
	strParamIoDoutDo6_C,
	strParamIoDoutDo7_C,
	strParamIoDoutDoNOutEn_C,
	strParamIoDoutDoLambdaPower_C,
	strParamIoAoutAo0_C,

	// Section Definitions.Enum
	strACCESS0_C,
	strACCESS1_C,
	strACCESS2_C,
	strACCESS3_C,
	strACCESS4_C,
	strACCESS5_C,
	strACCESS6_C,
	strACCESS7_C,
	strLangEnglish_C,
	strLangCzech_C,
	strLangRussian_C,
	strLangGerman_C,
	strLangSpare1_C,
	strLangSpare2_C,

	// Section Strings
};


