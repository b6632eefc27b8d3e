/*
 * The device application of the simulated sensor.
 */
#include "app.h"

#include <string.h>

#include "XmlConstDft.h"
#include "XmlConstMax.h"
#include "XmlConstMin.h"
#include "XmlDataDesc.h"
#include "XmlIndexDesc.h"
#include "XmlParamDesc.h"
#include "XmlVariables.h"
#include "board.h"
#include "dbgmon.h"
#include "dbgw.h"
#include "iolib.h"
#include "main.h"
#include "measure.h"
#include "platform.h"
#include "simio.h"
#include "ticktimer.h"
#include "timetick.h"
#include "verinfo.h"

/* Brings the simulated sensor up, runs its three periodic tasks and takes it down again.
   Initialize holds the fast lock over the whole set-up, except while InitParams waits for the
   stores, and only then hands the tick library its task functions. From there on the main task
   drives the stores and both links, while the fast and slow tasks move the I/O image and the
   measurement. gParam is the state they share: the stores, Qdp and Modbus all work on it. Finalize
   stops the links first and the tick source near the end. */
#define TICK_PERIOD_MS 10u
#define FAST_SPEED 10u  /* ticks: every 100 ms */
#define SLOW_SPEED 20u  /* ticks: every 200 ms */
#define WDT_PERIOD_MS 1280u
#define STARTUP_BLINK_MS 50u
/* The stores end their start-up checks within a few hundred ms; a memory
 * that never answers must not hang the start-up for good. */
#define STARTUP_MAX_PASSES 1000u
#define CONF_MEM_SIZE 1024u
#define CONF_MEM_ACCESS 32u

DATADEF_CTX gAppDatadef;
PARAMSTORE_CTX gAppStore;
FILEMEMDESC gAppBoardMem;
VPIPEDESC gAppPipe;
UARTDESC gAppUart;
QDPDESC gAppQdp;
MODBUSDESC gAppModbus;

/* The configuration store's memory: no medium behind it. */
static NVMEMDESC gConfMem;
/* As long as the stretch of gParam that the persistent store covers, because ParamStoreInitialize
   gets one size for both. */
static uint8_t gPstWork[APP_PST_SIZE];
static KLP1ADESC gKlp1A;
static KLP2ADESC gKlp2A;
static MODBUSAPP gModbusApp;

/* The I/O image. Nothing inverts an input or output. */
static uint8_t gDInpVal[IO_DIG_BYTES(SIMIO_DINP_COUNT)];
static uint8_t gDInpX[IO_DIG_BYTES(SIMIO_DINP_COUNT)];
static DFILTER_CTX gDInpFilters[SIMIO_DINP_COUNT];
/* IOInitialize takes pointers to filters, so entry i points to gDInpFilters[i]; Initialize fills
   the table before handing it over. */
static DFILTER_CTX *gDInpFilter[SIMIO_DINP_COUNT];
static uint8_t gDOutpVal[IO_DIG_BYTES(SIMIO_DOUTP_COUNT)];
static uint8_t gDOutpX[IO_DIG_BYTES(SIMIO_DOUTP_COUNT)];
static aiodata_t gAInpVal[SIMIO_AINP_COUNT];
static aiodata_t gAOutpVal[SIMIO_AOUTP_COUNT];

/* ---- Watch table ---- */

static const DBGW_ITEM kTimeTickItems[] = {
    {"gAddTimerCnt", 0x11, {.Addr = &gTimeTickCtx.AddTimerCnt}},
    {"gTimerCnt", 0x13, {.Addr = &gTimeTickCtx.TimerCnt}},
    {"tmTicks", 0x91, {.Get16 = tmTicks}},
    {"ltmTicks", 0x93, {.Get32 = ltmTicks}},
    {NULL, DBGW_TYPE_NONE, {.Addr = NULL}},
};
static const DBGW_GROUP kTimeTickGroup = {"TimeTicks", kTimeTickItems};
static const DBGW_GROUP *const kDbgwGroups[] = {&kTimeTickGroup, NULL};
const DBGW_TABLE gDbgwTable = {0, kDbgwGroups};

/* ---- Parameters ---- */

bool_t AppCheckConfVersion(PARAMSTORE_CTX *_ctx, uint16_t _version) {
  (void)_ctx;
  (void)_version;
  /* The version itself plays no part: any configuration is accepted as long as jumper 0 is open. */
  return (bool_t)!JumperGet(0);
}

bool_t AppCheckPstVersion(PARAMSTORE_CTX *_ctx, uint16_t _version) {
  /* With jumper 0 set, even a matching version is turned down. */
  return (bool_t)(_version == _ctx->GetPstVersion(_ctx) && !JumperGet(0));
}

void InitSwInfo(void) {
  /* One hold of the lock covers all fields, so a reader that takes the lock gets a matching set. */
  flock_t lock = FastLock();
  tParamSwInfo *s = &gParam.SwInfo;
  s->ProtocolVersion = QDP_PROTOCOL_VERSION;
  s->ProjectIdent = VerInfoGetProjectIdent();
  s->RevisionDate = VerInfoRevisionTime();
  s->HwVersion = VerInfoGetHWVersion();
  s->HwRevision = VerInfoGetHWRevision();
  s->SwVersion = VerInfoGetSWVersion();
  s->SwRevision = VerInfoGetSWRevision();
  s->DataVersion = VerInfoGetDataVersion();
  s->NvDataVersion = VerInfoGetNvDataVersion();
  s->PstDataVersion = VerInfoGetPstDataVersion();
  FastUnlock(lock);
}

static bool_t PstStartupDone(void) {
  flock_t lock = FastLock();
  /* Waiting for a command isn't enough, as one may already be pending; both fields are read under
     one lock so that they belong to the same moment. */
  bool_t done = (bool_t)(gAppStore.Pst.Stm.State == PSST_WAITCMD && gAppStore.Pst.Cmd == PSCMD_NONE);
  FastUnlock(lock);
  return done;
}

bool_t InitParams(void) {
  /* Start from the defaults, so that a parameter no store loads still has a defined value. */
  memcpy(&gParam, &cdftParam, sizeof gParam);
  (void)DatadefInitialize(&gAppDatadef, &gParam, &cminParam, &cmaxParam, &cdftParam, ParamIndex_max,
                          cParamDescTable, cDataDescTable, cIndexDescTable);
  bool_t ok1 = NvMemInitialize(&gConfMem, MEM_TYPE_FRAM, CONF_MEM_SIZE, 0, CONF_MEM_ACCESS, CONF_MEM_ACCESS);
  /* The store's window is bytes 4 to 127 of gParam: 124 bytes from offset 4. */
  bool_t ok2 = ParamStoreInitialize(&gAppStore, &gConfMem, 0, 0, &gAppBoardMem.Parent, APP_PST_PERIOD_MS,
                                    gPstWork, (uint8_t *)&gParam + APP_PST_OFFSET, APP_PST_SIZE);
  /* Both checks must be in place before the first ParamStoreTick below, which starts the stores'
     reading. */
  gAppStore.CheckPstVersion = AppCheckPstVersion;
  gAppStore.CheckConfVersion = AppCheckConfVersion;

  /* The stores read their memories now; the tick thread must run meanwhile
   * so that their waits end. */
  FastUnlockAll();
  ticks_t blink = tmTimeout(STARTUP_BLINK_MS);
  unsigned passes = 0;
  /* The limit counts passes, not time. Running out of them isn't noted here; the second
     PstStartupDone call below turns it into a failure. */
  while (!PstStartupDone() && passes++ < STARTUP_MAX_PASSES) {
    ParamStoreTick(&gAppStore);
    if (tmElapsed(blink)) {
      LedToggle(0);
      blink = tmTimeout(STARTUP_BLINK_MS);
    }
    MainLoopPause();
  }
  LedSet(0, FALSE);
  /* Initialize goes on with its set-up under the lock, so it is taken again before any return,
     failed ones included. */
  FastLockAll();

  PST_ERROR pst = gAppStore.Pst.Error;
  /* Falling back to defaults counts as a good start. */
  bool_t status = (bool_t)(ok1 && ok2 && PstStartupDone() && (pst == PSERR_NONE || pst == PSERR_SET_DEFAULT));
  QEL_ASSERT(status);
  if (!status) {
    return FALSE;
  }
  status = (bool_t)(gAppStore.Conf.Error == PERR_NONE);
  QEL_ASSERT(status);
  if (!status) {
    /* LED 0 stays lit for a configuration error only; a failure of the persistent store above
       returns with it off. Either way pstStart isn't reached. */
    LedSet(0, TRUE);
    return FALSE;
  }
  InitSwInfo();
  (void)pstStart(&gAppStore);
  return TRUE;
}

/* ---- Tasks ---- */

static uint16_t Low16(hrctime_t _t) { return (uint16_t)_t; }

void AppFastTick(void) {
  IOReadTick();
  IOWriteTick();
  flock_t lock = FastLock();
  /* The parameter has 16 bits, so longer times wrap: 70000 shows as 4464. */
  gParam.TaskTimes.FastTime = Low16(gTimeTickCtx.FastTickTime);
  gParam.TaskTimes.FastMaxTime = Low16(gTimeTickCtx.FastTickMaxTime);
  FastUnlock(lock);
}

void AppSlowTick(void) {
  /* The measurement step runs before the lock is taken here; the lock covers only the copying of
     the times. */
  MeasSlowStep();
  flock_t lock = FastLock();
  gParam.TaskTimes.SlowTime = Low16(gTimeTickCtx.SlowTickTime);
  gParam.TaskTimes.SlowMaxTime = Low16(gTimeTickCtx.SlowTickMaxTime);
  FastUnlock(lock);
}

/* The application's own main-task work; the simulator has none. */
static void AppHook(void) {}

void AppMainTick(void) {
  ParamStoreTick(&gAppStore);
  AppCommTick();
  AppHook();
  /* Comes after the communication step, so that a value written over Modbus in this pass is
     already in gParam. */
  MeasLoadParams();
  flock_t lock = FastLock();
  gParam.TaskTimes.MainTime = Low16(gTimeTickCtx.MainTickTime);
  gParam.TaskTimes.MainMaxTime = Low16(gTimeTickCtx.MainTickMaxTime);
  FastUnlock(lock);
}

/* ---- Communication ---- */

bool_t AppCommInitialize(void) {
  const QDP_SWINFO info = {QDP_SWINFO_MAGIC,         QDP_PROTOCOL_VERSION,      0,
                           VerInfoGetProjectIdent(), VerInfoGetRevisionDate(),  VerInfoGetHWVersion(),
                           VerInfoGetHWRevision(),   VerInfoGetSWVersion(),     VerInfoGetSWRevision(),
                           VerInfoGetDataVersion(),  VerInfoGetNvDataVersion()};
  QdpSetSWInfo(&info);
  /* A missing pipe pair is only logged and the set-up goes on; the result returned is the serial
     port's alone. */
  if (!VPipeInitialize(&gAppPipe, APP_PIPE_OUT, APP_PIPE_IN, 10)) {
    DebugMessage("'app::AppCommInitialize no pipe pair'\n");
  }
  bool_t uart = UartInitialize(&gAppUart, APP_MODBUS_PORT, APP_MODBUS_BAUD, UART_DATA_8, UART_PARITY_EVEN,
                               UART_STOP_1, 1, 5);
  (void)Klp1AInitialize(&gKlp1A, &gAppPipe.Cmm);
  (void)Klp2AInitialize(&gKlp2A, &gAppPipe.Cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START);
  (void)QdpInitialize(&gAppQdp, &gAppPipe.Cmm, APP_QDP_RETRIES, APP_QDP_TIMEOUT_MS, NULL, &gAppDatadef);
  (void)ModbusInitialize(&gAppModbus, &gAppUart.Cmm);
  (void)ModbusAppInitialize(&gModbusApp, &gAppModbus);
  return uart;
}

void AppCommTick(void) {
  /* Qdp is ticked only while it runs, the Modbus slave in every pass. */
  if (gAppQdp.flRunning) {
    gAppQdp.Tick(&gAppQdp);
  }
  ModbusTick(&gAppModbus);
}

void AppCommFinalize(void) {
  if (gAppQdp.flRunning) {
    /* The pipe closes before the protocol layers on top of it are taken down. */
    VPipeFinalize(&gAppPipe);
    Klp1AFinalize(&gKlp1A);
    Klp2AFinalize(&gKlp2A);
    QdpFinalize(&gAppQdp);
  }
  /* The next start-up must find the port closed and its threads ended. */
  UartFinalize(&gAppUart);
}

/* ---- Start-up and shut-down ---- */

bool_t Initialize(void) {
  (void)SyncInitialize();
  FastLockAll();
  (void)BoardInitialize(&gAppBoardMem, APP_NVMEM_FILE);

  /* The arrays are static, so a second power-on in the same process would otherwise start with the
     last run's values. */
  memset(gDInpVal, 0, sizeof gDInpVal);
  memset(gDInpX, 0, sizeof gDInpX);
  memset(gDOutpVal, 0, sizeof gDOutpVal);
  memset(gDOutpX, 0, sizeof gDOutpX);
  memset(gAInpVal, 0, sizeof gAInpVal);
  memset(gAOutpVal, 0, sizeof gAOutpVal);
  for (unsigned i = 0; i < SIMIO_DINP_COUNT; i++) {
    DFilterInitialize(&gDInpFilters[i]);
    gDInpFilter[i] = &gDInpFilters[i];
  }
  IOInitialize(gDInpVal, gDInpX, gDInpFilter, gDOutpVal, gDOutpX, gAInpVal, NULL, gAOutpVal, SIMIO_DINP_COUNT,
               SIMIO_DOUTP_COUNT, SIMIO_AINP_COUNT, SIMIO_AOUTP_COUNT);
  SimIODeviceInitialize(&gSimIODevice);
  (void)IORegisterDevice(&gSimIODevice.Dev, 0, 0, 0, 0);

  (void)TimeTickInitialize();
  (void)TimeTicksHWInitialize(TICK_PERIOD_MS);
  (void)InitParams();

  /* Set after InitParams on purpose: ticks already run while it waits with the lock released, and
     the tasks must not work on parameters still being loaded. */
  TimeTickSetFastSpeed(FAST_SPEED);
  TimeTickSetSlowSpeed(SLOW_SPEED);
  TimeTickSetFastTick(AppFastTick);
  TimeTickSetSlowTick(AppSlowTick);
  TimeTickSetMainTick(AppMainTick);

  (void)AppCommInitialize();
  (void)DbgInitialize(&gDbg, &gAppQdp);
  IOEnable();
  MeasInitialize();
  MeasClearChannels();
  /* Reset first so that the watchdog starts with a full period, and enabled only now because the
     wait for the stores may be long. */
  wdtReset();
  wdtEnable(WDT_PERIOD_MS);
  FastUnlockAll();
  return TRUE;
}

void Finalize(void) {
  /* The links go first, while the ticks still run and the memory file is open. */
  AppCommFinalize();
  DbgFinalize(&gDbg);
  (void)pstStop(&gAppStore);
  IODisable();
  /* Keeps the tasks out while the memory file closes under them; pstStop has already ended the
     store's use of it. */
  FastLockAll();
  (void)BoardFinalize(&gAppBoardMem);
  TimeTickFinalize();
  /* The tick source steps out of the lock while it waits for its thread, so
   * a tick that waits for the lock can finish. */
  TimeTicksHWFinalize();
  SyncFinalize();
}
