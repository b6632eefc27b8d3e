/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#ifndef _XML_STRING_INDEX_H_
#define _XML_STRING_INDEX_H_

#include "XmlImplicit.h"
#include "XmlConditions.h"


// Numbers every text the program can look up, so one index picks the same text in each language's
// string table. The order is the contract: cStringTable_A, _B and _C are filled by position, with
// no designators, so an entry added, removed or moved here must be changed at the same place in
// each table, or later indexes silently fetch the wrong text. The blocks are the language name at
// 0, parameter units at 1 to 89, parameter descriptions at 90 to 178, then enum value names at 179
// to 192. The numbers in angle brackets are plain comments and do not follow an edit by
// themselves.
enum _StringIndex {
	// Language name
	sniLanguage,	//<0> Language name
	// Section Parameters.Param
	snuParamConfNecessaryVariable,	//<1>  
	// The snu block follows the order of _ParamIndex, shifted by one because slot 0 holds the
	// language name. A unit index is therefore the parameter index plus
	// snuParamConfNecessaryVariable: piParamPstLanguage is 1, giving 2 here.
	snuParamPstLanguage,	//<2>  
	snuParamPstSetupMyAddress,	//<3>  
	snuParamPstSetupCrc,	//<4>  
	snuParamPstSetupTCoupleMVoltOnC,	//<5>  
	snuParamPstSetupTCoupleAmpfGain,	//<6>  
	snuParamPstSetupTCoupleAmpfOffset,	//<7>  
	snuParamPstSetupTCoupleFilterConst,	//<8>  
	snuParamPstSetupTCoupleSens,	//<9>  
	// The entries for a0 to a9 are consecutive, so an offset from this one reaches the others: a3
	// is 10 + 3 = 13.
	snuParamPstSetupTCouplea0,	//<10>  
	snuParamPstSetupTCouplea1,	//<11>  
	snuParamPstSetupTCouplea2,	//<12>  
	snuParamPstSetupTCouplea3,	//<13>  
	snuParamPstSetupTCouplea4,	//<14>  
	snuParamPstSetupTCouplea5,	//<15>  
	snuParamPstSetupTCouplea6,	//<16>  
	snuParamPstSetupTCouplea7,	//<17>  
	snuParamPstSetupTCouplea8,	//<18>  
	snuParamPstSetupTCouplea9,	//<19>  
	snuParamPstSetupLambdaAmpfGain,	//<20>  
	snuParamPstSetupLambdaAmpfOffset,	//<21>  
	snuParamPstSetupLambdaLevel,	//<22>  
	snuParamPstSetupLambdaFilterConst,	//<23>  
	snuParamPstSetupLambdaX1,	//<24>  
	snuParamPstSetupLambdaY1,	//<25>  
	snuParamPstSetupLambdaX2,	//<26>  
	snuParamPstSetupLambdaY2,	//<27>  
	snuParamPstSetupPhotoFilterConst,	//<28>  
	snuParamPstSetupPhotoResPower,	//<29>  
	snuParamPstSetupPhotoResLevel,	//<30>  
	snuParamPstSetupPhotoTransLevel,	//<31>  
	snuParamPstSetupGlowTimeBefore,	//<32>  
	snuParamPstSetupGlowTimeAfter,	//<33>  
	snuParamSwInfoProtocolVersion,	//<34>  protocol version
	snuParamSwInfoProjectIdent,	//<35>  project identifier
	snuParamSwInfoRevisionDate,	//<36>  revision date
	snuParamSwInfoHwVersion,	//<37>  hardware version
	snuParamSwInfoHwRevision,	//<38>  hardware revision
	snuParamSwInfoSwVersion,	//<39>  software version
	snuParamSwInfoSwRevision,	//<40>  software revision
	snuParamSwInfoDataVersion,	//<41>  data version
	snuParamSwInfoNvDataVersion,	//<42>  non-volatile data version
	snuParamSwInfoPstDataVersion,	//<43>  persistent data version
	snuParamMeasureCoupleVolt,	//<44>  
	snuParamMeasureCoupleTemp,	//<45>  
	snuParamMeasureJunctionVolt,	//<46>  
	snuParamMeasureJunctionTemp,	//<47>  
	snuParamMeasureLambdaVolt,	//<48>  
	snuParamMeasureLambdaCurrent,	//<49>  
	snuParamMeasureResVolt,	//<50>  
	snuParamMeasureRes,	//<51>  
	snuParamMeasureTransVolt,	//<52>  
	snuParamMeasureGlow,	//<53>  
	snuParamMeasureLamPower,	//<54>  
	snuParamMeasureResOn,	//<55>  
	snuParamMeasureStatus,	//<56>  
	snuParamTaskTimesFastTime,	//<57>  fast task time
	snuParamTaskTimesFastMaxTime,	//<58>  fast task maximum time
	snuParamTaskTimesSlowTime,	//<59>  slow task time
	snuParamTaskTimesSlowMaxTime,	//<60>  slow task maximum time
	snuParamTaskTimesMainTime,	//<61>  main task time
	snuParamTaskTimesMainMaxTime,	//<62>  main task maximum time
	// Di0 to Di7 also run without a gap, matching piParamIoDinDi0 onwards: parameter 62 has its
	// unit at 63, and parameter 69 at 70.
	snuParamIoDinDi0,	//<63>  
	snuParamIoDinDi1,	//<64>  
	snuParamIoDinDi2,	//<65>  
	snuParamIoDinDi3,	//<66>  
	snuParamIoDinDi4,	//<67>  
	snuParamIoDinDi5,	//<68>  
	snuParamIoDinDi6,	//<69>  
	snuParamIoDinDi7,	//<70>  
	snuParamIoDinDiSts,	//<71>  
	snuParamIoAinThermocouple,	//<72>  
	snuParamIoAinConnectorTemp,	//<73>  
	snuParamIoAinLambdaCurrent,	//<74>  
	snuParamIoAinReserved,	//<75>  
	snuParamIoAinLambda,	//<76>  
	snuParamIoAinPhotoRes,	//<77>  
	snuParamIoAinPhotoTrans,	//<78>  
	snuParamIoDoutDo0,	//<79>  
	snuParamIoDoutDo1,	//<80>  
	snuParamIoDoutDo2,	//<81>  
	snuParamIoDoutDo3,	//<82>  
	snuParamIoDoutDo4,	//<83>  
	snuParamIoDoutDo5,	//<84>  
	snuParamIoDoutDo6,	//<85>  
	snuParamIoDoutDo7,	//<86>  
	snuParamIoDoutDoNOutEn,	//<87>  
	snuParamIoDoutDoLambdaPower,	//<88>  
	snuParamIoAoutAo0,	//<89>  
	// Second pass over the same parameters in the same order, this time for the description texts
	// (str names in the tables, where units use stu). The base is 1 + ParamIndex_max = 1 + 89 =
	// 90, so a description lies 89 above the unit of the same parameter. A new parameter needs an
	// entry in both blocks, and this base then moves up by one.
	sniParamConfNecessaryVariable,	//<90>  
	sniParamPstLanguage,	//<91>  
	sniParamPstSetupMyAddress,	//<92>  
	sniParamPstSetupCrc,	//<93>  
	sniParamPstSetupTCoupleMVoltOnC,	//<94>  
	sniParamPstSetupTCoupleAmpfGain,	//<95>  
	sniParamPstSetupTCoupleAmpfOffset,	//<96>  
	sniParamPstSetupTCoupleFilterConst,	//<97>  
	sniParamPstSetupTCoupleSens,	//<98>  
	sniParamPstSetupTCouplea0,	//<99>  
	sniParamPstSetupTCouplea1,	//<100>  
	sniParamPstSetupTCouplea2,	//<101>  
	sniParamPstSetupTCouplea3,	//<102>  
	sniParamPstSetupTCouplea4,	//<103>  
	sniParamPstSetupTCouplea5,	//<104>  
	sniParamPstSetupTCouplea6,	//<105>  
	sniParamPstSetupTCouplea7,	//<106>  
	sniParamPstSetupTCouplea8,	//<107>  
	sniParamPstSetupTCouplea9,	//<108>  
	sniParamPstSetupLambdaAmpfGain,	//<109>  
	sniParamPstSetupLambdaAmpfOffset,	//<110>  
	sniParamPstSetupLambdaLevel,	//<111>  
	sniParamPstSetupLambdaFilterConst,	//<112>  
	sniParamPstSetupLambdaX1,	//<113>  
	sniParamPstSetupLambdaY1,	//<114>  
	sniParamPstSetupLambdaX2,	//<115>  
	sniParamPstSetupLambdaY2,	//<116>  
	sniParamPstSetupPhotoFilterConst,	//<117>  
	sniParamPstSetupPhotoResPower,	//<118>  
	sniParamPstSetupPhotoResLevel,	//<119>  
	sniParamPstSetupPhotoTransLevel,	//<120>  
	sniParamPstSetupGlowTimeBefore,	//<121>  
	sniParamPstSetupGlowTimeAfter,	//<122>  
	// Worked example: piParamSwInfoProtocolVersion is 33, so its description is 90 + 33 = 123 and
	// its unit is 1 + 33 = 34.
	sniParamSwInfoProtocolVersion,	//<123>  protocol version
	sniParamSwInfoProjectIdent,	//<124>  project identifier
	sniParamSwInfoRevisionDate,	//<125>  revision date
	sniParamSwInfoHwVersion,	//<126>  hardware version
	sniParamSwInfoHwRevision,	//<127>  hardware revision
	sniParamSwInfoSwVersion,	//<128>  software version
	sniParamSwInfoSwRevision,	//<129>  software revision
	sniParamSwInfoDataVersion,	//<130>  data version
	sniParamSwInfoNvDataVersion,	//<131>  non-volatile data version
	sniParamSwInfoPstDataVersion,	//<132>  persistent data version
	sniParamMeasureCoupleVolt,	//<133>  
	sniParamMeasureCoupleTemp,	//<134>  
	sniParamMeasureJunctionVolt,	//<135>  
	sniParamMeasureJunctionTemp,	//<136>  
	sniParamMeasureLambdaVolt,	//<137>  
	sniParamMeasureLambdaCurrent,	//<138>  
	sniParamMeasureResVolt,	//<139>  
	sniParamMeasureRes,	//<140>  
	sniParamMeasureTransVolt,	//<141>  
	sniParamMeasureGlow,	//<142>  
	sniParamMeasureLamPower,	//<143>  
	sniParamMeasureResOn,	//<144>  
	sniParamMeasureStatus,	//<145>  
	sniParamTaskTimesFastTime,	//<146>  fast task time
	sniParamTaskTimesFastMaxTime,	//<147>  fast task maximum time
	sniParamTaskTimesSlowTime,	//<148>  slow task time
	sniParamTaskTimesSlowMaxTime,	//<149>  slow task maximum time
	sniParamTaskTimesMainTime,	//<150>  main task time
	sniParamTaskTimesMainMaxTime,	//<151>  main task maximum time
	sniParamIoDinDi0,	//<152>  
	sniParamIoDinDi1,	//<153>  
	sniParamIoDinDi2,	//<154>  
	sniParamIoDinDi3,	//<155>  
	sniParamIoDinDi4,	//<156>  
	sniParamIoDinDi5,	//<157>  
	sniParamIoDinDi6,	//<158>  
	sniParamIoDinDi7,	//<159>  
	sniParamIoDinDiSts,	//<160>  
	sniParamIoAinThermocouple,	//<161>  
	sniParamIoAinConnectorTemp,	//<162>  
	sniParamIoAinLambdaCurrent,	//<163>  
	sniParamIoAinReserved,	//<164>  
	sniParamIoAinLambda,	//<165>  
	sniParamIoAinPhotoRes,	//<166>  
	sniParamIoAinPhotoTrans,	//<167>  
	sniParamIoDoutDo0,	//<168>  
	sniParamIoDoutDo1,	//<169>  
	sniParamIoDoutDo2,	//<170>  
	sniParamIoDoutDo3,	//<171>  
	sniParamIoDoutDo4,	//<172>  
	sniParamIoDoutDo5,	//<173>  
	sniParamIoDoutDo6,	//<174>  
	sniParamIoDoutDo7,	//<175>  
	sniParamIoDoutDoNOutEn,	//<176>  
	sniParamIoDoutDoLambdaPower,	//<177>  
	// Last description: parameter 88 gives 90 + 88 = 178, so the enum names start right after it.
	sniParamIoAoutAo0,	//<178>  

	// Section Definitions.Enum
	sniACCESS0,	//<179>  
	// Access level names keep the order of _eAccess, whose base index is published as snieAccess.
	// Adding the enum value gives the text: ACCESS1 is 179 + 1 = 180.
	sniACCESS1,	//<180>  
	sniACCESS2,	//<181>  
	sniACCESS3,	//<182>  
	sniACCESS4,	//<183>  
	sniACCESS5,	//<184>  
	sniACCESS6,	//<185>  
	sniACCESS7,	//<186>  
	// Base of the language names, published as snieLanguage. The order must match _eLanguage:
	// LangGerman is 3, giving 187 + 3 = 190. These name the selectable languages, whereas
	// sniLanguage is the name each table gives for itself.
	sniLangEnglish,	//<187>  
	sniLangCzech,	//<188>  
	sniLangRussian,	//<189>  
	sniLangGerman,	//<190>  
	// The spare values need entries too, since _eLanguage counts them and base plus value must
	// stay inside this block.
	sniLangSpare1,	//<191>  
	sniLangSpare2,	//<192>  

	// Section Strings
	sniStringIndex_max	//<193> StringIndex type maximum
};

// Fixes the stored width at 16 bits, since the size of a C enum is left to the implementation.
typedef uint16_t StringIndex;
#define StringIndex_max sniStringIndex_max	//StringIndex type maximum
// One language's texts, one pointer per index, with both the characters and the pointers constant.
// The array length comes from the enum, so an initializer with too many entries is rejected, but
// one with too few compiles and leaves null pointers at the end.
typedef const char_t* const tStringTable[sniStringIndex_max];	// String table type

// Number of table slots, not of languages present: cLanguageTable fills slots 0 to 3 and sets 4 to
// 9 to NULL.
#define MAX_LANGUAGE 10	// Languages
// Each element points to a whole string table, so a lookup dereferences it before indexing:
// (*cLanguageTable[language])[index]. The language must be below MAX_LANGUAGE and its slot must
// not be NULL.
typedef const tStringTable * tLanguageTable[MAX_LANGUAGE];	// Language string table type
extern  const tLanguageTable cLanguageTable;	// Language string table


#endif // _XML_STRING_INDEX_H_

