/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlStringTable_D.h"


tStringTable cStringTable_D PCONST = {
	// Language name
	strLanguage_D,	//Language name
	// Section Parameters.Param Unit
	stuParamConfNecessaryVariable_D,
	stuParamPstLanguage_D,
	stuParamPstSetupMyAddress_D,
	stuParamPstSetupCrc_D,
	stuParamPstSetupTCoupleMVoltOnC_D,
	stuParamPstSetupTCoupleAmpfGain_D,
	stuParamPstSetupTCoupleAmpfOffset_D,
	stuParamPstSetupTCoupleFilterConst_D,
	stuParamPstSetupTCoupleSens_D,
	stuParamPstSetupTCouplea0_D,
	stuParamPstSetupTCouplea1_D,
	stuParamPstSetupTCouplea2_D,
	stuParamPstSetupTCouplea3_D,
	stuParamPstSetupTCouplea4_D,
	stuParamPstSetupTCouplea5_D,
	stuParamPstSetupTCouplea6_D,
	stuParamPstSetupTCouplea7_D,
	stuParamPstSetupTCouplea8_D,
	stuParamPstSetupTCouplea9_D,
	stuParamPstSetupLambdaAmpfGain_D,
	stuParamPstSetupLambdaAmpfOffset_D,
	stuParamPstSetupLambdaLevel_D,
	stuParamPstSetupLambdaFilterConst_D,
	stuParamPstSetupLambdaX1_D,
	stuParamPstSetupLambdaY1_D,
	stuParamPstSetupLambdaX2_D,
	stuParamPstSetupLambdaY2_D,
	stuParamPstSetupPhotoFilterConst_D,
	stuParamPstSetupPhotoResPower_D,
	stuParamPstSetupPhotoResLevel_D,
	stuParamPstSetupPhotoTransLevel_D,
	stuParamPstSetupGlowTimeBefore_D,
	stuParamPstSetupGlowTimeAfter_D,
	stuParamSwInfoProtocolVersion_D,	//protocol version
	stuParamSwInfoProjectIdent_D,	//project identifier
	stuParamSwInfoRevisionDate_D,	//revision date
	stuParamSwInfoHwVersion_D,	//hardware version
	stuParamSwInfoHwRevision_D,	//hardware revision
	stuParamSwInfoSwVersion_D,	//software version
	stuParamSwInfoSwRevision_D,	//software revision
	stuParamSwInfoDataVersion_D,	//data version
	stuParamSwInfoNvDataVersion_D,	//non-volatile data version
	stuParamSwInfoPstDataVersion_D,	//persistent data version
	stuParamMeasureCoupleVolt_D,
	stuParamMeasureCoupleTemp_D,
	stuParamMeasureJunctionVolt_D,
	stuParamMeasureJunctionTemp_D,
	stuParamMeasureLambdaVolt_D,
	stuParamMeasureLambdaCurrent_D,
	stuParamMeasureResVolt_D,
	stuParamMeasureRes_D,
	stuParamMeasureTransVolt_D,
	stuParamMeasureGlow_D,
	stuParamMeasureLamPower_D,
	stuParamMeasureResOn_D,
	stuParamMeasureStatus_D,
	stuParamTaskTimesFastTime_D,	//fast task time
	stuParamTaskTimesFastMaxTime_D,	//fast task maximum time
	stuParamTaskTimesSlowTime_D,	//slow task time
	stuParamTaskTimesSlowMaxTime_D,	//slow task maximum time
	stuParamTaskTimesMainTime_D,	//main task time
	stuParamTaskTimesMainMaxTime_D,	//main task maximum time
	stuParamIoDinDi0_D,
	stuParamIoDinDi1_D,
	stuParamIoDinDi2_D,
	stuParamIoDinDi3_D,
	stuParamIoDinDi4_D,
	stuParamIoDinDi5_D,
	stuParamIoDinDi6_D,
	stuParamIoDinDi7_D,
	stuParamIoDinDiSts_D,
	stuParamIoAinThermocouple_D,
	stuParamIoAinConnectorTemp_D,
	stuParamIoAinLambdaCurrent_D,
	stuParamIoAinReserved_D,
	stuParamIoAinLambda_D,
	stuParamIoAinPhotoRes_D,
	stuParamIoAinPhotoTrans_D,
	stuParamIoDoutDo0_D,
	stuParamIoDoutDo1_D,
	stuParamIoDoutDo2_D,
	stuParamIoDoutDo3_D,
	stuParamIoDoutDo4_D,
	stuParamIoDoutDo5_D,
	stuParamIoDoutDo6_D,
	stuParamIoDoutDo7_D,
	stuParamIoDoutDoNOutEn_D,
	stuParamIoDoutDoLambdaPower_D,
	stuParamIoAoutAo0_D,
	// Section Parameters.Param Desc
	strParamConfNecessaryVariable_D,
	strParamPstLanguage_D,
	strParamPstSetupMyAddress_D,
	strParamPstSetupCrc_D,
	strParamPstSetupTCoupleMVoltOnC_D,
	strParamPstSetupTCoupleAmpfGain_D,
	strParamPstSetupTCoupleAmpfOffset_D,
	strParamPstSetupTCoupleFilterConst_D,
	strParamPstSetupTCoupleSens_D,
	strParamPstSetupTCouplea0_D,
	strParamPstSetupTCouplea1_D,
	strParamPstSetupTCouplea2_D,
	strParamPstSetupTCouplea3_D,
	strParamPstSetupTCouplea4_D,
	strParamPstSetupTCouplea5_D,
	strParamPstSetupTCouplea6_D,
	strParamPstSetupTCouplea7_D,
	strParamPstSetupTCouplea8_D,
	strParamPstSetupTCouplea9_D,
	strParamPstSetupLambdaAmpfGain_D,
	strParamPstSetupLambdaAmpfOffset_D,
	strParamPstSetupLambdaLevel_D,
	strParamPstSetupLambdaFilterConst_D,
	strParamPstSetupLambdaX1_D,
	strParamPstSetupLambdaY1_D,
	strParamPstSetupLambdaX2_D,
	strParamPstSetupLambdaY2_D,
	strParamPstSetupPhotoFilterConst_D,
	strParamPstSetupPhotoResPower_D,
	strParamPstSetupPhotoResLevel_D,
	strParamPstSetupPhotoTransLevel_D,
	strParamPstSetupGlowTimeBefore_D,
	strParamPstSetupGlowTimeAfter_D,
	strParamSwInfoProtocolVersion_D,	//protocol version
	strParamSwInfoProjectIdent_D,	//project identifier
	strParamSwInfoRevisionDate_D,	//revision date
	strParamSwInfoHwVersion_D,	//hardware version
	strParamSwInfoHwRevision_D,	//hardware revision
	strParamSwInfoSwVersion_D,	//software version
	strParamSwInfoSwRevision_D,	//software revision
	strParamSwInfoDataVersion_D,	//data version
	strParamSwInfoNvDataVersion_D,	//non-volatile data version
	strParamSwInfoPstDataVersion_D,	//persistent data version
	strParamMeasureCoupleVolt_D,
	strParamMeasureCoupleTemp_D,
	strParamMeasureJunctionVolt_D,
	strParamMeasureJunctionTemp_D,
	strParamMeasureLambdaVolt_D,
	strParamMeasureLambdaCurrent_D,
	strParamMeasureResVolt_D,
	strParamMeasureRes_D,
	strParamMeasureTransVolt_D,
	strParamMeasureGlow_D,
	strParamMeasureLamPower_D,
	strParamMeasureResOn_D,
	strParamMeasureStatus_D,
	strParamTaskTimesFastTime_D,	//fast task time
	strParamTaskTimesFastMaxTime_D,	//fast task maximum time
	strParamTaskTimesSlowTime_D,	//slow task time
	strParamTaskTimesSlowMaxTime_D,	//slow task maximum time
	strParamTaskTimesMainTime_D,	//main task time
	strParamTaskTimesMainMaxTime_D,	//main task maximum time
	strParamIoDinDi0_D,
	strParamIoDinDi1_D,
	strParamIoDinDi2_D,
	strParamIoDinDi3_D,
	strParamIoDinDi4_D,
	strParamIoDinDi5_D,
	strParamIoDinDi6_D,
	strParamIoDinDi7_D,
	strParamIoDinDiSts_D,
	strParamIoAinThermocouple_D,
	strParamIoAinConnectorTemp_D,
	strParamIoAinLambdaCurrent_D,
	strParamIoAinReserved_D,
	strParamIoAinLambda_D,
	strParamIoAinPhotoRes_D,
	strParamIoAinPhotoTrans_D,
	strParamIoDoutDo0_D,
	strParamIoDoutDo1_D,
	strParamIoDoutDo2_D,
	strParamIoDoutDo3_D,
	strParamIoDoutDo4_D,
	strParamIoDoutDo5_D,
	strParamIoDoutDo6_D,
	strParamIoDoutDo7_D,
	strParamIoDoutDoNOutEn_D,
	strParamIoDoutDoLambdaPower_D,
	strParamIoAoutAo0_D,

	// Section Definitions.Enum
	strACCESS0_D,
	strACCESS1_D,
	strACCESS2_D,
	strACCESS3_D,
	strACCESS4_D,
	strACCESS5_D,
	strACCESS6_D,
	strACCESS7_D,
	strLangEnglish_D,
	strLangCzech_D,
	strLangRussian_D,
	strLangGerman_D,
	strLangSpare1_D,
	strLangSpare2_D,

	// Section Strings
};


