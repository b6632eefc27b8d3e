/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlConstMin.h"
#include <datadef.h>


// Section Parameters.Param

const tParam cminParam PCONST = {/*Param*/ 
	{/*Conf*/ /*NecessaryVariable*/ FALSE}, 
	{/*Pst*/ /*Language*/ 0, 
		{/*Setup*/ /*MyAddress*/ 1, /*Crc*/ FALSE, 
			{/*TCouple*/ /*MVoltOnC*/ -1e36f, /*AmpfGain*/ -1e36f, /*AmpfOffset*/ -1e36f, /*FilterConst*/ 0.0f, /*Sens*/ -1e36f, /*a0*/ -1e36f, /*a1*/ -1e36f, /*a2*/ -1e36f, /*a3*/ -1e36f, /*a4*/ -1e36f, /*a5*/ -1e36f, /*a6*/ -1e36f, /*a7*/ -1e36f, /*a8*/ -1e36f, /*a9*/ -1e36f}, 
			{/*Lambda*/ /*AmpfGain*/ -1e36f, /*AmpfOffset*/ -1e36f, /*Level*/ -1e36f, /*FilterConst*/ 0.0f, /*X1*/ -1e36f, /*Y1*/ -1e36f, /*X2*/ -1e36f, /*Y2*/ -1e36f}, 
			{/*Photo*/ /*FilterConst*/ 0.0f, /*ResPower*/ -1e36f, /*ResLevel*/ -1e36f, /*TransLevel*/ -1e36f}, 
			{/*Glow*/ /*TimeBefore*/ 0, /*TimeAfter*/ 0}
		}
	}, 
	{/*SwInfo*/ /*ProtocolVersion*/ 0, /*ProjectIdent*/ 0, /*RevisionDate*/ 0, /*HwVersion*/ 0, /*HwRevision*/ 0, /*SwVersion*/ 0, /*SwRevision*/ 0, /*DataVersion*/ 0, /*NvDataVersion*/ 0, /*PstDataVersion*/ 0}, 
	{/*Measure*/ /*CoupleVolt*/ -1e36f, /*CoupleTemp*/ -10.0f, /*JunctionVolt*/ -1e36f, /*JunctionTemp*/ -10.0f, /*LambdaVolt*/ -1e36f, /*LambdaCurrent*/ -1e36f, /*ResVolt*/ -1e36f, /*Res*/ -1e36f, /*TransVolt*/ -1e36f, /*Glow*/ FALSE, /*LamPower*/ FALSE, /*ResOn*/ FALSE, /*Status*/ 0}, 
	{/*TaskTimes*/ /*FastTime*/ 0, /*FastMaxTime*/ 0, /*SlowTime*/ 0, /*SlowMaxTime*/ 0, /*MainTime*/ 0, /*MainMaxTime*/ 0}, 
	{/*Io*/ 
		{/*Din*/ /*Di0*/ FALSE, /*Di1*/ FALSE, /*Di2*/ FALSE, /*Di3*/ FALSE, /*Di4*/ FALSE, /*Di5*/ FALSE, /*Di6*/ FALSE, /*Di7*/ FALSE, /*DiSts*/ FALSE}, 
		{/*Ain*/ /*Thermocouple*/ 0, /*ConnectorTemp*/ 0, /*LambdaCurrent*/ 0, /*Reserved*/ 0, /*Lambda*/ 0, /*PhotoRes*/ 0, /*PhotoTrans*/ 0}, 
		{/*Dout*/ /*Do0*/ FALSE, /*Do1*/ FALSE, /*Do2*/ FALSE, /*Do3*/ FALSE, /*Do4*/ FALSE, /*Do5*/ FALSE, /*Do6*/ FALSE, /*Do7*/ FALSE, /*DoNOutEn*/ FALSE, /*DoLambdaPower*/ FALSE}, 
		{/*Aout*/ /*Ao0*/ 0}
	}
};
const struct _tParam *ptrcminParam = &cminParam;	//Pointer to constant struct cminParam


