/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#ifndef _XML_TYPES_H_
#define _XML_TYPES_H_

#include "XmlImplicit.h"
#include "XmlConditions.h"
#include "XmlEnumTypes.h"


// Forward types

// Section Definitions.Manual

// Section Definitions.Automatic
struct _tParamConf;
struct _tParamPstSetupTCouple;
struct _tParamPstSetupLambda;
struct _tParamPstSetupPhoto;
struct _tParamPstSetupGlow;
struct _tParamPstSetup;
struct _tParamPst;
struct _tParamSwInfo;
struct _tParamMeasure;
struct _tParamTaskTimes;
struct _tParamIoDin;
struct _tParamIoAin;
struct _tParamIoDout;
struct _tParamIoAout;
struct _tParamIo;
struct _tParam;

// Types

// Section Definitions.Manual

// Section Definitions.Automatic
typedef struct _tParamConf{
	// One byte at offset 0. The language value that follows starts at offset 4, so three bytes of
	// padding lie between them.
	bool_t NecessaryVariable;
} tParamConf;

// Fifteen floats take 60 bytes, from offset 12 to 72 of the whole structure. The parameter
// descriptors address values by offset, so adding or moving a field shifts whatever follows and
// the descriptors must change with it.
typedef struct _tParamPstSetupTCouple{
	float MVoltOnC;
	float AmpfGain;
	float AmpfOffset;
	float FilterConst;
	float Sens;
	// The coefficients must stay contiguous and in order: parameter n from 9 to 18 is expected at
	// 32 + 4 * (n - 9), which puts a9 at 68.
	float a0;
	float a1;
	float a2;
	float a3;
	float a4;
	float a5;
	float a6;
	float a7;
	float a8;
	float a9;
} tParamPstSetupTCouple;

typedef struct _tParamPstSetupLambda{
	float AmpfGain;
	float AmpfOffset;
	float Level;
	float FilterConst;
	float X1;
	float Y1;
	float X2;
	float Y2;
} tParamPstSetupLambda;

typedef struct _tParamPstSetupPhoto{
	float FilterConst;
	float ResPower;
	float ResLevel;
	float TransLevel;
} tParamPstSetupPhoto;

typedef struct _tParamPstSetupGlow{
	uint32_t TimeBefore;
	uint32_t TimeAfter;
} tParamPstSetupGlow;

typedef struct _tParamPstSetup{
	// The address and the flag after it occupy offsets 8 and 9; two padding bytes then align the
	// floats at 12.
	uint8_t MyAddress;
	bool_t Crc;
	tParamPstSetupTCouple TCouple;
	tParamPstSetupLambda Lambda;
	tParamPstSetupPhoto Photo;
	tParamPstSetupGlow Glow;
} tParamPstSetup;

// This is the persistent block, parameters 1 to 32, running from offset 4 up to 128.
typedef struct _tParamPst{
	eLanguage Language;
	tParamPstSetup Setup;
} tParamPst;

typedef struct _tParamSwInfo{
	// The single byte at 128 is followed by one of padding, because the 16-bit value after it is
	// aligned to 130.
	uint8_t ProtocolVersion;
	uint16_t ProjectIdent;
	time32_t RevisionDate;
	uint8_t HwVersion;
	uint8_t HwRevision;
	uint8_t SwVersion;
	uint8_t SwRevision;
	uint8_t DataVersion;
	uint8_t NvDataVersion;
	uint8_t PstDataVersion;
} tParamSwInfo;

typedef struct _tParamMeasure{
	float CoupleVolt;
	float CoupleTemp;
	float JunctionVolt;
	float JunctionTemp;
	float LambdaVolt;
	float LambdaCurrent;
	float ResVolt;
	float Res;
	float TransVolt;
	bool_t Glow;
	bool_t LamPower;
	bool_t ResOn;
	uint8_t Status;
} tParamMeasure;

typedef struct _tParamTaskTimes{
	uint16_t FastTime;
	uint16_t FastMaxTime;
	uint16_t SlowTime;
	uint16_t SlowMaxTime;
	uint16_t MainTime;
	uint16_t MainMaxTime;
} tParamTaskTimes;

typedef struct _tParamIoDin{
	bool_t Di0;
	bool_t Di1;
	bool_t Di2;
	bool_t Di3;
	bool_t Di4;
	bool_t Di5;
	bool_t Di6;
	bool_t Di7;
	// Nine one-byte flags end at offset 205, so one padding byte precedes the 16-bit analogue
	// inputs at 206.
	bool_t DiSts;
} tParamIoDin;

typedef struct _tParamIoAin{
	uint16_t Thermocouple;
	uint16_t ConnectorTemp;
	uint16_t LambdaCurrent;
	uint16_t Reserved;
	uint16_t Lambda;
	uint16_t PhotoRes;
	uint16_t PhotoTrans;
} tParamIoAin;

typedef struct _tParamIoDout{
	bool_t Do0;
	bool_t Do1;
	bool_t Do2;
	bool_t Do3;
	bool_t Do4;
	bool_t Do5;
	bool_t Do6;
	bool_t Do7;
	bool_t DoNOutEn;
	bool_t DoLambdaPower;
} tParamIoDout;

typedef struct _tParamIoAout{
	uint16_t Ao0;
} tParamIoAout;

typedef struct _tParamIo{
	tParamIoDin Din;
	tParamIoAin Ain;
	tParamIoDout Dout;
	tParamIoAout Aout;
} tParamIo;

// The member order fixes both the parameter numbering and the offsets. The total is 232 bytes,
// ending with the 16-bit analogue output at 230.
typedef struct _tParam{
	tParamConf Conf;
	tParamPst Pst;
	tParamSwInfo SwInfo;
	tParamMeasure Measure;
	tParamTaskTimes TaskTimes;
	tParamIo Io;
} tParam;


#endif // _XML_TYPES_H_

