/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlConstMax.h"
#include <datadef.h>


// Section Parameters.Param

const tParam cmaxParam PCONST = {/*Param*/ 
	{/*Conf*/ /*NecessaryVariable*/ TRUE}, 
	{/*Pst*/ /*Language*/ 3, 
		{/*Setup*/ /*MyAddress*/ 247, /*Crc*/ TRUE, 
			{/*TCouple*/ /*MVoltOnC*/ 1e36f, /*AmpfGain*/ 1e36f, /*AmpfOffset*/ 1e36f, /*FilterConst*/ 1.0f, /*Sens*/ 1e36f, /*a0*/ 1e36f, /*a1*/ 1e36f, /*a2*/ 1e36f, /*a3*/ 1e36f, /*a4*/ 1e36f, /*a5*/ 1e36f, /*a6*/ 1e36f, /*a7*/ 1e36f, /*a8*/ 1e36f, /*a9*/ 1e36f}, 
			{/*Lambda*/ /*AmpfGain*/ 1e36f, /*AmpfOffset*/ 1e36f, /*Level*/ 1e36f, /*FilterConst*/ 1.0f, /*X1*/ 1e36f, /*Y1*/ 1e36f, /*X2*/ 1e36f, /*Y2*/ 1e36f}, 
			{/*Photo*/ /*FilterConst*/ 1.0f, /*ResPower*/ 1e36f, /*ResLevel*/ 1e36f, /*TransLevel*/ 1e36f}, 
			{/*Glow*/ /*TimeBefore*/ 4294967295, /*TimeAfter*/ 4294967295}
		}
	}, 
	{/*SwInfo*/ /*ProtocolVersion*/ 255, /*ProjectIdent*/ 65535, /*RevisionDate*/ 2147483647, /*HwVersion*/ 255, /*HwRevision*/ 255, /*SwVersion*/ 255, /*SwRevision*/ 255, /*DataVersion*/ 255, /*NvDataVersion*/ 255, /*PstDataVersion*/ 255}, 
	{/*Measure*/ /*CoupleVolt*/ 1e36f, /*CoupleTemp*/ 500.0f, /*JunctionVolt*/ 1e36f, /*JunctionTemp*/ 500.0f, /*LambdaVolt*/ 1e36f, /*LambdaCurrent*/ 1e36f, /*ResVolt*/ 1e36f, /*Res*/ 1e36f, /*TransVolt*/ 1e36f, /*Glow*/ TRUE, /*LamPower*/ TRUE, /*ResOn*/ TRUE, /*Status*/ 255}, 
	{/*TaskTimes*/ /*FastTime*/ 65535, /*FastMaxTime*/ 65535, /*SlowTime*/ 65535, /*SlowMaxTime*/ 65535, /*MainTime*/ 65535, /*MainMaxTime*/ 65535}, 
	{/*Io*/ 
		{/*Din*/ /*Di0*/ TRUE, /*Di1*/ TRUE, /*Di2*/ TRUE, /*Di3*/ TRUE, /*Di4*/ TRUE, /*Di5*/ TRUE, /*Di6*/ TRUE, /*Di7*/ TRUE, /*DiSts*/ TRUE}, 
		{/*Ain*/ /*Thermocouple*/ 65535, /*ConnectorTemp*/ 65535, /*LambdaCurrent*/ 65535, /*Reserved*/ 65535, /*Lambda*/ 65535, /*PhotoRes*/ 65535, /*PhotoTrans*/ 65535}, 
		{/*Dout*/ /*Do0*/ TRUE, /*Do1*/ TRUE, /*Do2*/ TRUE, /*Do3*/ TRUE, /*Do4*/ TRUE, /*Do5*/ TRUE, /*Do6*/ TRUE, /*Do7*/ TRUE, /*DoNOutEn*/ TRUE, /*DoLambdaPower*/ TRUE}, 
		{/*Aout*/ /*Ao0*/ 65535}
	}
};
const struct _tParam *ptrcmaxParam = &cmaxParam;	//Pointer to constant struct cmaxParam


