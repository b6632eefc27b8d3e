/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#ifndef _XML_PARAM_INDEX_H_
#define _XML_PARAM_INDEX_H_

#include "XmlImplicit.h"
#include "XmlConditions.h"


// Section Parameters.Param

enum _ParamIndex {
	piParamConfNecessaryVariable,	//<0> 
	piParamPstLanguage,	//<1> 
	piParamPstSetupMyAddress,	//<2> 
	piParamPstSetupCrc,	//<3> 
	piParamPstSetupTCoupleMVoltOnC,	//<4> 
	piParamPstSetupTCoupleAmpfGain,	//<5> 
	piParamPstSetupTCoupleAmpfOffset,	//<6> 
	piParamPstSetupTCoupleFilterConst,	//<7> 
	piParamPstSetupTCoupleSens,	//<8> 
	piParamPstSetupTCouplea0,	//<9> 
	piParamPstSetupTCouplea1,	//<10> 
	piParamPstSetupTCouplea2,	//<11> 
	piParamPstSetupTCouplea3,	//<12> 
	piParamPstSetupTCouplea4,	//<13> 
	piParamPstSetupTCouplea5,	//<14> 
	piParamPstSetupTCouplea6,	//<15> 
	piParamPstSetupTCouplea7,	//<16> 
	piParamPstSetupTCouplea8,	//<17> 
	piParamPstSetupTCouplea9,	//<18> 
	piParamPstSetupLambdaAmpfGain,	//<19> 
	piParamPstSetupLambdaAmpfOffset,	//<20> 
	piParamPstSetupLambdaLevel,	//<21> 
	piParamPstSetupLambdaFilterConst,	//<22> 
	piParamPstSetupLambdaX1,	//<23> 
	piParamPstSetupLambdaY1,	//<24> 
	piParamPstSetupLambdaX2,	//<25> 
	piParamPstSetupLambdaY2,	//<26> 
	piParamPstSetupPhotoFilterConst,	//<27> 
	piParamPstSetupPhotoResPower,	//<28> 
	piParamPstSetupPhotoResLevel,	//<29> 
	piParamPstSetupPhotoTransLevel,	//<30> 
	piParamPstSetupGlowTimeBefore,	//<31> 
	piParamPstSetupGlowTimeAfter,	//<32> 
	piParamSwInfoProtocolVersion,	//<33> protocol version
	piParamSwInfoProjectIdent,	//<34> project identifier
	piParamSwInfoRevisionDate,	//<35> revision date
	piParamSwInfoHwVersion,	//<36> hardware version
	piParamSwInfoHwRevision,	//<37> hardware revision
	piParamSwInfoSwVersion,	//<38> software version
	piParamSwInfoSwRevision,	//<39> software revision
	piParamSwInfoDataVersion,	//<40> data version
	piParamSwInfoNvDataVersion,	//<41> non-volatile data version
	piParamSwInfoPstDataVersion,	//<42> persistent data version
	piParamMeasureCoupleVolt,	//<43> 
	piParamMeasureCoupleTemp,	//<44> 
	piParamMeasureJunctionVolt,	//<45> 
	piParamMeasureJunctionTemp,	//<46> 
	piParamMeasureLambdaVolt,	//<47> 
	piParamMeasureLambdaCurrent,	//<48> 
	piParamMeasureResVolt,	//<49> 
	piParamMeasureRes,	//<50> 
	piParamMeasureTransVolt,	//<51> 
	piParamMeasureGlow,	//<52> 
	piParamMeasureLamPower,	//<53> 
	piParamMeasureResOn,	//<54> 
	piParamMeasureStatus,	//<55> 
	piParamTaskTimesFastTime,	//<56> fast task time
	piParamTaskTimesFastMaxTime,	//<57> fast task maximum time
	piParamTaskTimesSlowTime,	//<58> slow task time
	piParamTaskTimesSlowMaxTime,	//<59> slow task maximum time
	piParamTaskTimesMainTime,	//<60> main task time
	piParamTaskTimesMainMaxTime,	//<61> main task maximum time
	piParamIoDinDi0,	//<62> 
	piParamIoDinDi1,	//<63> 
	piParamIoDinDi2,	//<64> 
	piParamIoDinDi3,	//<65> 
	piParamIoDinDi4,	//<66> 
	piParamIoDinDi5,	//<67> 
	piParamIoDinDi6,	//<68> 
	piParamIoDinDi7,	//<69> 
	piParamIoDinDiSts,	//<70> 
	piParamIoAinThermocouple,	//<71> 
	piParamIoAinConnectorTemp,	//<72> 
	piParamIoAinLambdaCurrent,	//<73> 
	piParamIoAinReserved,	//<74> 
	piParamIoAinLambda,	//<75> 
	piParamIoAinPhotoRes,	//<76> 
	piParamIoAinPhotoTrans,	//<77> 
	piParamIoDoutDo0,	//<78> 
	piParamIoDoutDo1,	//<79> 
	piParamIoDoutDo2,	//<80> 
	piParamIoDoutDo3,	//<81> 
	piParamIoDoutDo4,	//<82> 
	piParamIoDoutDo5,	//<83> 
	piParamIoDoutDo6,	//<84> 
	piParamIoDoutDo7,	//<85> 
	piParamIoDoutDoNOutEn,	//<86> 
	piParamIoDoutDoLambdaPower,	//<87> 
	piParamIoAoutAo0,	//<88> 
	piParamIndex_max		//<89> ParamIndex type maximum
};

typedef uint16_t ParamIndex;
#define ParamIndex_max piParamIndex_max	//ParamIndex type maximum
#define PARAM_CONF_FIRST piParamConfNecessaryVariable	//ParamIndex Conf first parameter
#define PARAM_CONF_LAST piParamConfNecessaryVariable	//ParamIndex Conf last parameter
#define PARAM_PST_FIRST piParamPstLanguage	//ParamIndex Pst first parameter
#define PARAM_PST_LAST piParamPstSetupGlowTimeAfter	//ParamIndex Pst last parameter

#endif // _XML_PARAM_INDEX_H_

