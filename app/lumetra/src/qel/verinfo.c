/*
 * Version constants of the simulated sensor's software.
 */
#include "verinfo.h"

#include <time.h>

#include "XmlConditions.h"

/* The project identifier and the versions of the stored data come from the
 * device description; the conditions file defines constants for the data
 * versions only. */
const uint16_t constVERINFO_PROJECT_IDENT = VERINFO_PROJECT_IDENT;

uint16_t VerInfoGetProjectIdent(void) { return constVERINFO_PROJECT_IDENT; }
uint16_t VerInfoGetRevisionDate(void) { return VERINFO_REVISION_DATE; }
uint8_t VerInfoGetHWVersion(void) { return VERINFO_HW_VERSION; }
uint8_t VerInfoGetHWRevision(void) { return VERINFO_HW_REVISION; }
uint8_t VerInfoGetSWVersion(void) { return VERINFO_SW_VERSION; }
uint8_t VerInfoGetSWRevision(void) { return VERINFO_SW_REVISION; }
uint8_t VerInfoGetDataVersion(void) { return VERINFO_DATA_VERSION; }
uint8_t VerInfoGetNvDataVersion(void) { return VERINFO_NVDATA_VERSION; }
uint8_t VerInfoGetPstDataVersion(void) { return VERINFO_PSTDATA_VERSION; }

int32_t VerInfoRevisionTime(void) {
  uint16_t d = VerInfoGetRevisionDate();
  struct tm t = {0};
  t.tm_mday = d & 0x1F;
  t.tm_mon = ((d >> 5) & 0x0F) - 1;
  t.tm_year = ((d >> 9) & 0x3F) + 2000 - 1900;
  t.tm_isdst = -1;
  time_t s = mktime(&t);
  return (int32_t)(uint32_t)(uint64_t)s;
}
