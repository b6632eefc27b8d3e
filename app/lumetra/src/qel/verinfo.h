/*
 * Version constants of the simulated sensor's software: the record a tool
 * reads with the software-information request, and the versions the
 * parameter stores keep with their data.
 */
#ifndef LUMETRA_VERINFO_H
#define LUMETRA_VERINFO_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Day in bits 0-4, month in bits 5-8, year - 2000 in bits 9-14: 25 May 2012. */
#define VERINFO_REVISION_DATE 0x18B9u
#define VERINFO_HW_VERSION 1u
#define VERINFO_HW_REVISION 1u
#define VERINFO_SW_VERSION 6u
#define VERINFO_SW_REVISION 4u

/* The constants the library reads by name (the parameter stores' versions). */
extern const uint16_t constVERINFO_PROJECT_IDENT;

uint16_t VerInfoGetProjectIdent(void);
uint16_t VerInfoGetRevisionDate(void);
uint8_t VerInfoGetHWVersion(void);
uint8_t VerInfoGetHWRevision(void);
uint8_t VerInfoGetSWVersion(void);
uint8_t VerInfoGetSWRevision(void);
uint8_t VerInfoGetDataVersion(void);
uint8_t VerInfoGetNvDataVersion(void);
uint8_t VerInfoGetPstDataVersion(void);
/* The revision date as local midnight of that day, in seconds (mktime). */
int32_t VerInfoRevisionTime(void);

#ifdef __cplusplus
}
#endif

#endif
