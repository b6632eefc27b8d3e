/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlStringTable_B.h"


tStringTable cStringTable_B PCONST = {
	// Language name
	strLanguage_B,	//Language name
	// Section Parameters.Param Unit
	stuParamConfNecessaryVariable_B,
	stuParamPstLanguage_B,
	stuParamPstSetupMyAddress_B,
	stuParamPstSetupCrc_B,
	stuParamPstSetupTCoupleMVoltOnC_B,
	stuParamPstSetupTCoupleAmpfGain_B,
	stuParamPstSetupTCoupleAmpfOffset_B,
	stuParamPstSetupTCoupleFilterConst_B,
	stuParamPstSetupTCoupleSens_B,
	stuParamPstSetupTCouplea0_B,
	stuParamPstSetupTCouplea1_B,
	stuParamPstSetupTCouplea2_B,
	stuParamPstSetupTCouplea3_B,
	stuParamPstSetupTCouplea4_B,
	stuParamPstSetupTCouplea5_B,
	stuParamPstSetupTCouplea6_B,
	stuParamPstSetupTCouplea7_B,
	stuParamPstSetupTCouplea8_B,
	stuParamPstSetupTCouplea9_B,
	stuParamPstSetupLambdaAmpfGain_B,
	stuParamPstSetupLambdaAmpfOffset_B,
	stuParamPstSetupLambdaLevel_B,
	stuParamPstSetupLambdaFilterConst_B,
	stuParamPstSetupLambdaX1_B,
	stuParamPstSetupLambdaY1_B,
	stuParamPstSetupLambdaX2_B,
	stuParamPstSetupLambdaY2_B,
	stuParamPstSetupPhotoFilterConst_B,
	stuParamPstSetupPhotoResPower_B,
	stuParamPstSetupPhotoResLevel_B,
	stuParamPstSetupPhotoTransLevel_B,
	stuParamPstSetupGlowTimeBefore_B,
	stuParamPstSetupGlowTimeAfter_B,
	stuParamSwInfoProtocolVersion_B,	//protocol version
	stuParamSwInfoProjectIdent_B,	//project identifier
	stuParamSwInfoRevisionDate_B,	//revision date
	stuParamSwInfoHwVersion_B,	//hardware version
	stuParamSwInfoHwRevision_B,	//hardware revision
	stuParamSwInfoSwVersion_B,	//software version
	stuParamSwInfoSwRevision_B,	//software revision
	stuParamSwInfoDataVersion_B,	//data version
	stuParamSwInfoNvDataVersion_B,	//non-volatile data version
	stuParamSwInfoPstDataVersion_B,	//persistent data version
	stuParamMeasureCoupleVolt_B,
	stuParamMeasureCoupleTemp_B,
	stuParamMeasureJunctionVolt_B,
	stuParamMeasureJunctionTemp_B,
	stuParamMeasureLambdaVolt_B,
	stuParamMeasureLambdaCurrent_B,
	stuParamMeasureResVolt_B,
	stuParamMeasureRes_B,
	stuParamMeasureTransVolt_B,
	stuParamMeasureGlow_B,
	stuParamMeasureLamPower_B,
	stuParamMeasureResOn_B,
	stuParamMeasureStatus_B,
	stuParamTaskTimesFastTime_B,	//fast task time
	stuParamTaskTimesFastMaxTime_B,	//fast task maximum time
	stuParamTaskTimesSlowTime_B,	//slow task time
	stuParamTaskTimesSlowMaxTime_B,	//slow task maximum time
	stuParamTaskTimesMainTime_B,	//main task time
	stuParamTaskTimesMainMaxTime_B,	//main task maximum time
	stuParamIoDinDi0_B,
	stuParamIoDinDi1_B,
	stuParamIoDinDi2_B,
	stuParamIoDinDi3_B,
	stuParamIoDinDi4_B,
	stuParamIoDinDi5_B,
	stuParamIoDinDi6_B,
	stuParamIoDinDi7_B,
	stuParamIoDinDiSts_B,
	stuParamIoAinThermocouple_B,
	stuParamIoAinConnectorTemp_B,
	stuParamIoAinLambdaCurrent_B,
	stuParamIoAinReserved_B,
	stuParamIoAinLambda_B,
	stuParamIoAinPhotoRes_B,
	stuParamIoAinPhotoTrans_B,
	stuParamIoDoutDo0_B,
	stuParamIoDoutDo1_B,
	stuParamIoDoutDo2_B,
	stuParamIoDoutDo3_B,
	stuParamIoDoutDo4_B,
	stuParamIoDoutDo5_B,
	stuParamIoDoutDo6_B,
	stuParamIoDoutDo7_B,
	stuParamIoDoutDoNOutEn_B,
	stuParamIoDoutDoLambdaPower_B,
	stuParamIoAoutAo0_B,
	// Section Parameters.Param Desc
	strParamConfNecessaryVariable_B,
	strParamPstLanguage_B,
	strParamPstSetupMyAddress_B,
	strParamPstSetupCrc_B,
	strParamPstSetupTCoupleMVoltOnC_B,
	strParamPstSetupTCoupleAmpfGain_B,
	strParamPstSetupTCoupleAmpfOffset_B,
	strParamPstSetupTCoupleFilterConst_B,
	strParamPstSetupTCoupleSens_B,
	strParamPstSetupTCouplea0_B,
	strParamPstSetupTCouplea1_B,
	strParamPstSetupTCouplea2_B,
	strParamPstSetupTCouplea3_B,
	strParamPstSetupTCouplea4_B,
	strParamPstSetupTCouplea5_B,
	strParamPstSetupTCouplea6_B,
	strParamPstSetupTCouplea7_B,
	strParamPstSetupTCouplea8_B,
	strParamPstSetupTCouplea9_B,
	strParamPstSetupLambdaAmpfGain_B,
	strParamPstSetupLambdaAmpfOffset_B,
	strParamPstSetupLambdaLevel_B,
	strParamPstSetupLambdaFilterConst_B,
	strParamPstSetupLambdaX1_B,
	strParamPstSetupLambdaY1_B,
	strParamPstSetupLambdaX2_B,
	strParamPstSetupLambdaY2_B,
	strParamPstSetupPhotoFilterConst_B,
	strParamPstSetupPhotoResPower_B,
	strParamPstSetupPhotoResLevel_B,
	strParamPstSetupPhotoTransLevel_B,
	strParamPstSetupGlowTimeBefore_B,
	strParamPstSetupGlowTimeAfter_B,
	strParamSwInfoProtocolVersion_B,	//protocol version
	strParamSwInfoProjectIdent_B,	//project identifier
	strParamSwInfoRevisionDate_B,	//revision date
	strParamSwInfoHwVersion_B,	//hardware version
	strParamSwInfoHwRevision_B,	//hardware revision
	strParamSwInfoSwVersion_B,	//software version
	strParamSwInfoSwRevision_B,	//software revision
	strParamSwInfoDataVersion_B,	//data version
	strParamSwInfoNvDataVersion_B,	//non-volatile data version
	strParamSwInfoPstDataVersion_B,	//persistent data version
	strParamMeasureCoupleVolt_B,
	strParamMeasureCoupleTemp_B,
	strParamMeasureJunctionVolt_B,
	strParamMeasureJunctionTemp_B,
	strParamMeasureLambdaVolt_B,
	strParamMeasureLambdaCurrent_B,
	strParamMeasureResVolt_B,
	strParamMeasureRes_B,
	strParamMeasureTransVolt_B,
	strParamMeasureGlow_B,
	strParamMeasureLamPower_B,
	strParamMeasureResOn_B,
	strParamMeasureStatus_B,
	strParamTaskTimesFastTime_B,	//fast task time
	strParamTaskTimesFastMaxTime_B,	//fast task maximum time
	strParamTaskTimesSlowTime_B,	//slow task time
	strParamTaskTimesSlowMaxTime_B,	//slow task maximum time
	strParamTaskTimesMainTime_B,	//main task time
	strParamTaskTimesMainMaxTime_B,	//main task maximum time
	strParamIoDinDi0_B,
	strParamIoDinDi1_B,
	strParamIoDinDi2_B,
	strParamIoDinDi3_B,
	strParamIoDinDi4_B,
	strParamIoDinDi5_B,
	strParamIoDinDi6_B,
	strParamIoDinDi7_B,
	strParamIoDinDiSts_B,
	strParamIoAinThermocouple_B,
	strParamIoAinConnectorTemp_B,
	strParamIoAinLambdaCurrent_B,
	strParamIoAinReserved_B,
	strParamIoAinLambda_B,
	strParamIoAinPhotoRes_B,
	strParamIoAinPhotoTrans_B,
	strParamIoDoutDo0_B,
	strParamIoDoutDo1_B,
	strParamIoDoutDo2_B,
	strParamIoDoutDo3_B,
	strParamIoDoutDo4_B,
	strParamIoDoutDo5_B,
	strParamIoDoutDo6_B,
	strParamIoDoutDo7_B,
	strParamIoDoutDoNOutEn_B,
	strParamIoDoutDoLambdaPower_B,
	strParamIoAoutAo0_B,

	// Section Definitions.Enum
	strACCESS0_B,
	strACCESS1_B,
	strACCESS2_B,
	strACCESS3_B,
	strACCESS4_B,
	strACCESS5_B,
	strACCESS6_B,
	strACCESS7_B,
	strLangEnglish_B,
	strLangCzech_B,
	strLangRussian_B,
	strLangGerman_B,
	strLangSpare1_B,
	strLangSpare2_B,

	// Section Strings
};


