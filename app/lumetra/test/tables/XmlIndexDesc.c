/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlIndexDesc.h"
#include "XmlVariables.h"


const tIndexDescTable cIndexDescTable PCONST = {	// IndexDesc constants
	{/*Count0*/ 0, /*Size0*/ (indexsize_t)(0),
		/*Count1*/ 0, /*Size1*/ (indexsize_t)(0),
		/*Count2*/ 0, /*Size2*/ (indexsize_t)(0)}
};

const tIndexDescItem *ptrcIndexDescTable = cIndexDescTable;

