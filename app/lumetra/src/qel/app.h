/*
 * The device application of the simulated sensor: start-up and shut-down
 * (Initialize and Finalize, run by the library's entry on the firmware
 * thread), the parameter stores on the memory file "fram.bin", the three
 * tasks, and the communication stack: Qdp on the pipe pair
 * "LumetraA"/"LumetraB", the Modbus RTU slave on serial port 7.
 *
 * All objects are static and live for the whole process, so that a second
 * power-on initialises the same objects again.
 */
#ifndef LUMETRA_APP_H
#define LUMETRA_APP_H

#include "datadef.h"
#include "filemem.h"
#include "mbslave.h"
#include "paramstore.h"
#include "uart.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "uqdp.h"
#include "vpipe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Names and settings of the device's links. */
#define APP_NVMEM_FILE "fram.bin"
#define APP_PIPE_OUT "LumetraA"
#define APP_PIPE_IN "LumetraB"
#define APP_MODBUS_PORT 7u
#define APP_MODBUS_BAUD 38400u
#define APP_QDP_RETRIES 3u
#define APP_QDP_TIMEOUT_MS 200u
/* The persistent store keeps parameters 1-32: 124 bytes from offset 4. */
#define APP_PST_OFFSET 4u
#define APP_PST_SIZE 124u
#define APP_PST_PERIOD_MS 500u

/* Objects the window and the tests look at. */
extern DATADEF_CTX gAppDatadef;   /* plain context of the Qdp engine */
extern PARAMSTORE_CTX gAppStore;  /* configuration and persistent store */
extern FILEMEMDESC gAppBoardMem;  /* "fram.bin" */
extern VPIPEDESC gAppPipe;        /* Qdp link */
extern UARTDESC gAppUart;         /* Modbus link */
extern QDPDESC gAppQdp;
extern MODBUSDESC gAppModbus;

bool_t InitParams(void);
void InitSwInfo(void);
bool_t AppCheckConfVersion(PARAMSTORE_CTX *_ctx, uint16_t _version);
bool_t AppCheckPstVersion(PARAMSTORE_CTX *_ctx, uint16_t _version);
void AppFastTick(void);
void AppSlowTick(void);
void AppMainTick(void);
bool_t AppCommInitialize(void);
void AppCommTick(void);
void AppCommFinalize(void);

#ifdef __cplusplus
}
#endif

#endif
