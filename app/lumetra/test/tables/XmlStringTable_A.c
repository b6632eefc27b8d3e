/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlStringTable_A.h"


tStringTable cStringTable_A PCONST = {
	// Language name
	strLanguage_A,	//Language name
	// Section Parameters.Param Unit
	stuParamConfNecessaryVariable_A,
	stuParamPstLanguage_A,
	stuParamPstSetupMyAddress_A,
	stuParamPstSetupCrc_A,
	stuParamPstSetupTCoupleMVoltOnC_A,
	stuParamPstSetupTCoupleAmpfGain_A,
	stuParamPstSetupTCoupleAmpfOffset_A,
	stuParamPstSetupTCoupleFilterConst_A,
	stuParamPstSetupTCoupleSens_A,
	stuParamPstSetupTCouplea0_A,
	stuParamPstSetupTCouplea1_A,
	stuParamPstSetupTCouplea2_A,
	stuParamPstSetupTCouplea3_A,
	stuParamPstSetupTCouplea4_A,
	stuParamPstSetupTCouplea5_A,
	stuParamPstSetupTCouplea6_A,
	stuParamPstSetupTCouplea7_A,
	stuParamPstSetupTCouplea8_A,
	stuParamPstSetupTCouplea9_A,
	stuParamPstSetupLambdaAmpfGain_A,
	stuParamPstSetupLambdaAmpfOffset_A,
	stuParamPstSetupLambdaLevel_A,
	stuParamPstSetupLambdaFilterConst_A,
	stuParamPstSetupLambdaX1_A,
	stuParamPstSetupLambdaY1_A,
	stuParamPstSetupLambdaX2_A,
	stuParamPstSetupLambdaY2_A,
	stuParamPstSetupPhotoFilterConst_A,
	stuParamPstSetupPhotoResPower_A,
	stuParamPstSetupPhotoResLevel_A,
	stuParamPstSetupPhotoTransLevel_A,
	stuParamPstSetupGlowTimeBefore_A,
	stuParamPstSetupGlowTimeAfter_A,
	stuParamSwInfoProtocolVersion_A,	//protocol version
	stuParamSwInfoProjectIdent_A,	//project identifier
	stuParamSwInfoRevisionDate_A,	//revision date
	stuParamSwInfoHwVersion_A,	//hardware version
	stuParamSwInfoHwRevision_A,	//hardware revision
	stuParamSwInfoSwVersion_A,	//software version
	stuParamSwInfoSwRevision_A,	//software revision
	stuParamSwInfoDataVersion_A,	//data version
	stuParamSwInfoNvDataVersion_A,	//non-volatile data version
	stuParamSwInfoPstDataVersion_A,	//persistent data version
	stuParamMeasureCoupleVolt_A,
	stuParamMeasureCoupleTemp_A,
	stuParamMeasureJunctionVolt_A,
	stuParamMeasureJunctionTemp_A,
	stuParamMeasureLambdaVolt_A,
	stuParamMeasureLambdaCurrent_A,
	stuParamMeasureResVolt_A,
	stuParamMeasureRes_A,
	stuParamMeasureTransVolt_A,
	stuParamMeasureGlow_A,
	stuParamMeasureLamPower_A,
	stuParamMeasureResOn_A,
	stuParamMeasureStatus_A,
	stuParamTaskTimesFastTime_A,	//fast task time
	stuParamTaskTimesFastMaxTime_A,	//fast task maximum time
	stuParamTaskTimesSlowTime_A,	//slow task time
	stuParamTaskTimesSlowMaxTime_A,	//slow task maximum time
	stuParamTaskTimesMainTime_A,	//main task time
	stuParamTaskTimesMainMaxTime_A,	//main task maximum time
	stuParamIoDinDi0_A,
	stuParamIoDinDi1_A,
	stuParamIoDinDi2_A,
	stuParamIoDinDi3_A,
	stuParamIoDinDi4_A,
	stuParamIoDinDi5_A,
	stuParamIoDinDi6_A,
	stuParamIoDinDi7_A,
	stuParamIoDinDiSts_A,
	stuParamIoAinThermocouple_A,
	stuParamIoAinConnectorTemp_A,
	stuParamIoAinLambdaCurrent_A,
	stuParamIoAinReserved_A,
	stuParamIoAinLambda_A,
	stuParamIoAinPhotoRes_A,
	stuParamIoAinPhotoTrans_A,
	stuParamIoDoutDo0_A,
	stuParamIoDoutDo1_A,
	stuParamIoDoutDo2_A,
	stuParamIoDoutDo3_A,
	stuParamIoDoutDo4_A,
	stuParamIoDoutDo5_A,
	stuParamIoDoutDo6_A,
	stuParamIoDoutDo7_A,
	stuParamIoDoutDoNOutEn_A,
	stuParamIoDoutDoLambdaPower_A,
	stuParamIoAoutAo0_A,
	// Section Parameters.Param Desc
	strParamConfNecessaryVariable_A,
	strParamPstLanguage_A,
	strParamPstSetupMyAddress_A,
	strParamPstSetupCrc_A,
	strParamPstSetupTCoupleMVoltOnC_A,
	strParamPstSetupTCoupleAmpfGain_A,
	strParamPstSetupTCoupleAmpfOffset_A,
	strParamPstSetupTCoupleFilterConst_A,
	strParamPstSetupTCoupleSens_A,
	strParamPstSetupTCouplea0_A,
	strParamPstSetupTCouplea1_A,
	strParamPstSetupTCouplea2_A,
	strParamPstSetupTCouplea3_A,
	strParamPstSetupTCouplea4_A,
	strParamPstSetupTCouplea5_A,
	strParamPstSetupTCouplea6_A,
	strParamPstSetupTCouplea7_A,
	strParamPstSetupTCouplea8_A,
	strParamPstSetupTCouplea9_A,
	strParamPstSetupLambdaAmpfGain_A,
	strParamPstSetupLambdaAmpfOffset_A,
	strParamPstSetupLambdaLevel_A,
	strParamPstSetupLambdaFilterConst_A,
	strParamPstSetupLambdaX1_A,
	strParamPstSetupLambdaY1_A,
	strParamPstSetupLambdaX2_A,
	strParamPstSetupLambdaY2_A,
	strParamPstSetupPhotoFilterConst_A,
	strParamPstSetupPhotoResPower_A,
	strParamPstSetupPhotoResLevel_A,
	strParamPstSetupPhotoTransLevel_A,
	strParamPstSetupGlowTimeBefore_A,
	strParamPstSetupGlowTimeAfter_A,
	strParamSwInfoProtocolVersion_A,	//protocol version
	strParamSwInfoProjectIdent_A,	//project identifier
	strParamSwInfoRevisionDate_A,	//revision date
	strParamSwInfoHwVersion_A,	//hardware version
	strParamSwInfoHwRevision_A,	//hardware revision
	strParamSwInfoSwVersion_A,	//software version
	strParamSwInfoSwRevision_A,	//software revision
	strParamSwInfoDataVersion_A,	//data version
	strParamSwInfoNvDataVersion_A,	//non-volatile data version
	strParamSwInfoPstDataVersion_A,	//persistent data version
	strParamMeasureCoupleVolt_A,
	strParamMeasureCoupleTemp_A,
	strParamMeasureJunctionVolt_A,
	strParamMeasureJunctionTemp_A,
	strParamMeasureLambdaVolt_A,
	strParamMeasureLambdaCurrent_A,
	strParamMeasureResVolt_A,
	strParamMeasureRes_A,
	strParamMeasureTransVolt_A,
	strParamMeasureGlow_A,
	strParamMeasureLamPower_A,
	strParamMeasureResOn_A,
	strParamMeasureStatus_A,
	strParamTaskTimesFastTime_A,	//fast task time
	strParamTaskTimesFastMaxTime_A,	//fast task maximum time
	strParamTaskTimesSlowTime_A,	//slow task time
	strParamTaskTimesSlowMaxTime_A,	//slow task maximum time
	strParamTaskTimesMainTime_A,	//main task time
	strParamTaskTimesMainMaxTime_A,	//main task maximum time
	strParamIoDinDi0_A,
	strParamIoDinDi1_A,
	strParamIoDinDi2_A,
	strParamIoDinDi3_A,
	strParamIoDinDi4_A,
	strParamIoDinDi5_A,
	strParamIoDinDi6_A,
	strParamIoDinDi7_A,
	strParamIoDinDiSts_A,
	strParamIoAinThermocouple_A,
	strParamIoAinConnectorTemp_A,
	strParamIoAinLambdaCurrent_A,
	strParamIoAinReserved_A,
	strParamIoAinLambda_A,
	strParamIoAinPhotoRes_A,
	strParamIoAinPhotoTrans_A,
	strParamIoDoutDo0_A,
	strParamIoDoutDo1_A,
	strParamIoDoutDo2_A,
	strParamIoDoutDo3_A,
	strParamIoDoutDo4_A,
	strParamIoDoutDo5_A,
	strParamIoDoutDo6_A,
	strParamIoDoutDo7_A,
	strParamIoDoutDoNOutEn_A,
	strParamIoDoutDoLambdaPower_A,
	strParamIoAoutAo0_A,

	// Section Definitions.Enum
	strACCESS0_A,
	strACCESS1_A,
	strACCESS2_A,
	strACCESS3_A,
	strACCESS4_A,
	strACCESS5_A,
	strACCESS6_A,
	strACCESS7_A,
	strLangEnglish_A,
	strLangCzech_A,
	strLangRussian_A,
	strLangGerman_A,
	strLangSpare1_A,
	strLangSpare2_A,

	// Section Strings
};


