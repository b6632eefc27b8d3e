/*
 * Hand-written stand-in for the file Tablor_cmd generates from
 * data/lumetra/Lumetra.xml (same name, same C names). Temporary: the build
 * switches to the generated file once the generator runs in it.
 */
#include "XmlVariables.h"
#include <datadef.h>


// Section Parameters.Param

tParam gParam;
struct _tParam *ptrgParam = &gParam;	//Pointer to struct gParam


