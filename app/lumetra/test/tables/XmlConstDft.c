/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlConstDft.h"
#include <datadef.h>


// Section Parameters.Param

const tParam cdftParam PCONST = {/*Param*/ 
	{/*Conf*/ /*NecessaryVariable*/ FALSE}, 
	{/*Pst*/ /*Language*/ 0, 
		{/*Setup*/ /*MyAddress*/ 2, /*Crc*/ TRUE, 
			{/*TCouple*/ /*MVoltOnC*/ 10.0f, /*AmpfGain*/ 100.0f, /*AmpfOffset*/ 200.0f, /*FilterConst*/ 0.8f, /*Sens*/ 40.4f, /*a0*/ 0.2265846f, /*a1*/ 24152.11f, /*a2*/ 67233.42f, /*a3*/ 2210340.8f, /*a4*/ -8.609639e8f, /*a5*/ 4.83506e10f, /*a6*/ -1.18452e12f, /*a7*/ 1.3869e13f, /*a8*/ -6.33708e13f, /*a9*/ 0.0f}, 
			{/*Lambda*/ /*AmpfGain*/ 100.0f, /*AmpfOffset*/ 200.0f, /*Level*/ 200.0f, /*FilterConst*/ 0.8f, /*X1*/ 1.669f, /*Y1*/ 0.0f, /*X2*/ 3.3f, /*Y2*/ 5.0f}, 
			{/*Photo*/ /*FilterConst*/ 0.8f, /*ResPower*/ 0.273f, /*ResLevel*/ 200.0f, /*TransLevel*/ 200.0f}, 
			{/*Glow*/ /*TimeBefore*/ 5000, /*TimeAfter*/ 5000}
		}
	}, 
	{/*SwInfo*/ /*ProtocolVersion*/ 3, /*ProjectIdent*/ 25, /*RevisionDate*/ 0, /*HwVersion*/ 1, /*HwRevision*/ 2, /*SwVersion*/ 0, /*SwRevision*/ 0, /*DataVersion*/ 0, /*NvDataVersion*/ 0, /*PstDataVersion*/ 0}, 
	{/*Measure*/ /*CoupleVolt*/ 0.0f, /*CoupleTemp*/ 0.0f, /*JunctionVolt*/ 0.0f, /*JunctionTemp*/ 0.0f, /*LambdaVolt*/ 0.0f, /*LambdaCurrent*/ 0.0f, /*ResVolt*/ 0.0f, /*Res*/ 0.0f, /*TransVolt*/ 0.0f, /*Glow*/ FALSE, /*LamPower*/ FALSE, /*ResOn*/ FALSE, /*Status*/ 0}, 
	{/*TaskTimes*/ /*FastTime*/ 0, /*FastMaxTime*/ 0, /*SlowTime*/ 0, /*SlowMaxTime*/ 0, /*MainTime*/ 0, /*MainMaxTime*/ 0}, 
	{/*Io*/ 
		{/*Din*/ /*Di0*/ FALSE, /*Di1*/ FALSE, /*Di2*/ FALSE, /*Di3*/ FALSE, /*Di4*/ FALSE, /*Di5*/ FALSE, /*Di6*/ FALSE, /*Di7*/ FALSE, /*DiSts*/ FALSE}, 
		{/*Ain*/ /*Thermocouple*/ 0, /*ConnectorTemp*/ 0, /*LambdaCurrent*/ 0, /*Reserved*/ 0, /*Lambda*/ 0, /*PhotoRes*/ 0, /*PhotoTrans*/ 0}, 
		{/*Dout*/ /*Do0*/ FALSE, /*Do1*/ FALSE, /*Do2*/ FALSE, /*Do3*/ FALSE, /*Do4*/ FALSE, /*Do5*/ FALSE, /*Do6*/ FALSE, /*Do7*/ FALSE, /*DoNOutEn*/ FALSE, /*DoLambdaPower*/ FALSE}, 
		{/*Aout*/ /*Ao0*/ 0}
	}
};
const struct _tParam *ptrcdftParam = &cdftParam;	//Pointer to constant struct cdftParam


