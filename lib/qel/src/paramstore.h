/*
 * Parameter store: makes a device's parameters survive a power cycle.
 *
 * Two stores share one context:
 *  - the configuration store keeps the parameters Min ... Max each at its own
 *    place in a non-volatile memory (header at 0, value at 8 + the element's
 *    offset in the value area), loads them at start, and writes every change
 *    of the range to the memory before it confirms it through the requester's
 *    done callback;
 *  - the persistent store saves one block of RAM periodically into two
 *    CRC-protected banks and a selector naming the bank written last (header
 *    at 64), so a power cut during a save leaves the previous bank intact.
 *
 * The context begins with a DATADEF_CTX whose load and save methods are the
 * store's: a save of a configuration parameter returns PERR_WAITFORSAVE and
 * its final result arrives later through the done callback (the deferred
 * reply of a protocol engine); every other save is written to RAM at once.
 *
 * Both machines run only inside ParamStoreTick.
 *
 * A memory that cannot be read is not a memory that holds nothing. A header
 * that reads back wrong (magic, version, CRC), or two banks that read back
 * with wrong CRCs, are replaced by the defaults as usual. But when a check
 * could not read what is stored (the memory reported an error on reading the
 * configuration header, on an attempt to read the persistent header or a
 * bank that never read back right, or on the persistent selector in every
 * attempt; or its reads disagreed in every attempt), the data may still be good,
 * and a transient fault must not destroy it. The store then reports
 * the error (Conf.Error = PERR_MEM; Pst.Error and cbPstError PSERR_READ),
 * runs on the defaults in RAM (the configuration store copies its defaults
 * in; the persistent block keeps what the application put there) and writes
 * nothing to the memory.
 *
 * A save reports success only when the next start will load what it wrote.
 * So after a check or load that did not end well, the store refuses its
 * saves for the rest of the run: the configuration store after any memory
 * error of a whole-range load (Conf.flSavesRefused: the elements not loaded
 * hold defaults, and after a failed defaults or header write the next start
 * would replace every saved value) and after it spoilt the header (below),
 * the persistent store after a check that could not read the memory or a
 * defaults run that did not finish
 * (Pst.SaveRefusal: without the header the next start writes the defaults
 * over any bank). Queued configuration saves are then answered with PERR_MEM and
 * write nothing; persistent saves (periodic or write-now) write nothing and
 * report the check's error (PSERR_READ, PSERR_INVALIDATE,
 * PSERR_SETDEFAULT_BANK0/1 or PSERR_SETDEFAULT_HEADER). The refusal ends
 * only with a later load or check of the same store that completes
 * (confInitLoad, pstInit) or with an explicit pstSetDefault that completes:
 * the application's own decision to replace the stored block.
 *
 * A read that succeeds can still bring back other bytes than the memory
 * holds (a glitch on the bus). Before either store writes the defaults or a
 * fitted value over what the memory holds, it reads that data again: only a
 * header, bank or value that reads back wrong PARAMSTORE_READS times in a
 * row, the same way each time, is replaced. A read that comes
 * back right on the way ends the doubt. A memory that is blank or holds an
 * old format brings back the same bytes on every read; a failing or
 * glitching one does not. Wrong reads that disagree with each other, or a
 * failed read among them, are treated as a memory that could not be read
 * (above): the error is reported, RAM runs on the defaults, nothing is
 * written and later saves are refused. A bank's reads are compared by their
 * CRCs (the one computed over the bytes read and the one read beside them),
 * as the store keeps no second copy of a bank. The selector byte has no check
 * of its own, and a wrong pick would load the older bank and send the next
 * save over the newest one: no read of it can be told right, so an attempt
 * at it is PARAMSTORE_READS reads, and it names a bank only when every read
 * of an attempt succeeded and brought back the same byte. An attempt with a
 * failed or disagreeing read is tried again after MemRestart and a wait, as
 * the header and the banks are (PST_ATTEMPTS in all); when no attempt finds
 * agreement the memory could not be read.
 *
 * Every write of the configuration store (a saved value, a value fitted to
 * its limits, a page rewrite, the defaults and the header) is read back, in
 * reads of at most CONF_READBACK_CHUNK bytes, before it counts: a write
 * that fails or does not read back as written is a memory error, never
 * retried. A save is reported done only once its value reads back; the
 * whole-range load ends well only once the defaults and then the header
 * read back, so a memory that reports its writes done and keeps none of
 * them (a write-protected one) makes the load report PERR_MEM and refuse the
 * run's saves instead of losing them at the next start. A memory without a
 * medium (its read method still the default of NvMemInitialize) has nothing
 * to read back; its writes count as they report, and it keeps no save.
 *
 * A write that fails or does not read back may have landed some of its
 * bytes and not the others (a memory that tears a write and reports it
 * done): an element half old, half new, which the next start would load as
 * a value nobody saved. So the piece that failed is written again with the
 * bytes the memory held there, and read back: for a save, the element's RAM
 * value (what the last load or save left in the memory); for a fitted
 * value, the fitted value again (the next start would fit the stored one to
 * it anyway); for a page rewrite, the pages' RAM values again (the elements
 * that read fine hold there what the memory holds; one whose read failed
 * has no old bytes but the RAM value it keeps). These bytes count once they
 * read back, whatever their write reported. Should they not, the store
 * spoils the header (writes a magic of 0): the next start then gives every
 * element its default rather than a value nobody saved, and saves are
 * refused until a whole-range load completes, as that start would put the
 * defaults over them. The write fails either way: a save answers PERR_MEM,
 * a load ends in a memory error. The defaults and the header have nothing
 * to put back: the header goes last, and until it reads back the next start
 * stores the defaults again.
 *
 * A write longer than one transfer (the defaults, a page rewrite, the
 * header) goes in pieces of at most MaxWriteSize. A piece of stored values
 * with more to follow ends between two elements, so whatever stops the
 * write after a piece (a failed write, a piece that does not read back, a
 * power cut) leaves each element its old or its new bytes, never half of
 * each, which the next start would load as valid. Every value fits one
 * transfer (4 bytes at most; MaxWriteSize is 4 or more); the header may be
 * cut, and its CRC tells. A transfer torn by the power itself can still
 * leave one element half written, which the stored format cannot tell; so
 * can a power cut during the repair of a piece that tore (the element that
 * tear ran through stays as the tear left it).
 *
 * A read of the whole-range load that asks for its page to be rewritten
 * (NVMEM_READ_FIXPAGE) leaves its element's RAM value in place and marks the
 * memory pages (PageSize, on memory addresses) that the element lies in. The
 * marked pages are rewritten from RAM only once the walk has read every
 * element in them, that is when it reaches an element beyond them or the end
 * of the range, so each element that read fine keeps its stored value. The
 * rewrite covers the marked pages' share of the stored values, never the
 * header nor anything outside Min ... Max, and counts each page it rewrote
 * in FixedPages. The walk goes in code order, which is the order of the
 * elements in the value area.
 *
 * Every write of the persistent store is tried up to PST_ATTEMPTS times
 * with MemRestart and a wait between, and read back before it counts: the
 * header, each bank with its CRC, and the selector. A save is done only once
 * the selector reads back naming the bank just written.
 */
#ifndef QEL_PARAMSTORE_H
#define QEL_PARAMSTORE_H

#include "crc16.h"
#include "datadef.h"
#include "nvmem.h"
#include "stmachine.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _PARAMSTORE_CTX;

/* ---- Configuration store ---- */

#define CONF_MAGIC 0xA4C1u
#define CONF_HEADER_SIZE 8u
#define CONF_QUEUE_SIZE 5u   /* slots; at most four items wait at a time */
/* Reads of a header, bank or value that looks wrong before it is replaced. */
#define PARAMSTORE_READS 3u
/* Largest read of the read-back of a configuration store write. */
#define CONF_READBACK_CHUNK 32u

/* Memory header, little-endian at address 0. */
typedef struct _CONF_HEADER {
  uint16_t Magic;     /* CONF_MAGIC */
  uint16_t Version;   /* GetConfVersion */
  uint16_t Reserved;  /* 0xFFFF */
  uint16_t Crc;       /* CRC-16 (0x1021, start 0xFFFF, MSB first) of the first 6 bytes */
} CONF_HEADER;

typedef enum _PARAM_CMD {
  PCMD_NONE = 0,      /* take queued saves */
  PCMD_LOAD = 1,      /* reload one parameter */
  PCMD_INITLOAD = 2   /* load the whole range */
} PARAM_CMD;

enum _PARAMSTATE {
  PRST_READ = STM_FIRST_USER_STATE,
  PRST_WAITLOAD,
  PRST_WRITE,
  PRST_WAITSAVE,
  PRST_READALL
};

enum _LOADSTATE {
  PLST_READVERSION = STM_FIRST_USER_STATE,
  PLST_CHECKHEADER,
  PLST_READ,
  PLST_LOAD,
  PLST_FIX_PARAM,
  PLST_FIX_PAGE,
  PLST_WRITE_WAIT,
  PLST_NEXT_PARAM,
  PLST_SAVE_DEFAULTS,
  PLST_WRITE_DEFAULTS,
  PLST_SAVE_HEADER,
  PLST_SAVE_HEADER_CHUNK,
  PLST_SAVE_HEADER_DONE,
  PLST_FSCK
};

typedef struct _CONF_QUEUE_ITEM {
  paramcode_t Code;
  datavalue_t Value;      /* the value to store (ordinal for ordinal enums) */
  dtacbDone Callback;     /* told the final result; may be null */
  const void *UserData;   /* the callback's user data */
} CONF_QUEUE_ITEM;

/* A write of the configuration store: Size bytes from Src to Addr, in pieces
 * of at most MaxWriteSize, each read back before the next is written. A
 * write of stored values ends each piece that has more to follow between
 * two elements, and puts the bytes a failed piece went over back. */
typedef struct _CONF_WRITE {
  nvptr_t Addr;                 /* address of the piece in progress */
  const uint8_t *Src;           /* its bytes */
  nvptr_t Size;                 /* bytes from Addr on still to write, the piece in progress included */
  nvptr_t Piece;                /* bytes of the piece in progress; 0: not yet written */
  nvptr_t Checked;              /* bytes of the piece read back as written */
  nvptr_t Reading;              /* bytes of the read-back in flight; 0: the piece's write is in flight */
  const uint8_t *Undo;          /* the bytes the memory holds at Src's place, put back over a piece
                                 * that fails; NULL: none */
  uint8_t Phase;                /* what the piece in progress writes: the bytes, the undo, or the
                                 * spoilt header */
  bool_t Values;                /* the bytes are stored values, at their places */
  paramcode_t Element;          /* of those: the first element of the range that may end past Addr */
  uint8_t ReadBack[CONF_READBACK_CHUNK];
} CONF_WRITE;

typedef struct _PARAMSTORE_LOAD_STATS {
  bool_t DefaultsStored;     /* the memory was re-initialised with defaults */
  uint8_t FixedPages;        /* pages rewritten after a page read error */
  uint16_t ParamUnderRange;  /* stored values below the minimum, replaced by it */
  uint16_t ParamOverRange;   /* stored values above the maximum, replaced by it */
} PARAMSTORE_LOAD_STATS;

typedef struct _PARAMSTORE_LOAD_CTX {
  STMACHINE Stm;
  paramcode_t Code;             /* code being loaded */
  PARAMETER_ITEM Desc;          /* its item */
  datavalue_t DataBuf;          /* value read from memory */
  CONF_HEADER Header;
  const uint8_t *DataPtr;       /* the defaults in RAM, to write at StartAddr (Size bytes) */
  nvptr_t StartAddr;
  nvptr_t Size;
  PARAMSTORE_LOAD_STATS Stats;  /* cleared at the start of each load */
  bool_t FirstPass;             /* set at the start of each load */
  uint8_t Reads;                /* reads so far of the header or value that looked wrong */
  uint8_t FirstRead[CONF_HEADER_SIZE]; /* what the first of those reads brought back */
  bool_t ReadsAgree;            /* every one of those reads brought back the same */
  nvptr_t PageStart, PageEnd;   /* memory pages to rewrite once the walk has read their elements;
                                 * equal: none */
  bool_t WalkDone;              /* every element of the range has been read */
} PARAMSTORE_LOAD_CTX;

typedef struct _PARAMSTORE_CONF_CTX {
  STMACHINE Stm;
  NVMEMDESC *Mem;               /* configuration memory; NULL: store not used */
  param_t Min, Max;             /* parameter numbers kept in memory */
  PARAM_CMD Cmd;
  /* A single-parameter reload (PCMD_LOAD): whoever issues it sets these four,
   * then Cmd, then requests a restart of Stm. */
  paramcode_t Code;
  const void *Data;
  PARAM_ERROR Error;            /* result of the last command */
  dtacbDone cbDone;
  const void *UserData;
  uint8_t DataVersion;          /* not used by the store */
  datavalue_t SavedBuf;         /* not used by the store */
  CONF_QUEUE_ITEM ActQItem;     /* the save being written */
  CONF_WRITE Write;             /* the write in progress, of a save or of the load */
  CONF_QUEUE_ITEM Queue[CONF_QUEUE_SIZE];
  uint8_t QFront, QTail;
  bool_t flSavesRefused;        /* the last whole-range load ended in a memory error, or a write's
                                 * old bytes did not go back: saves are refused until a load
                                 * completes */
} PARAMSTORE_CONF_CTX;

/* ---- Persistent store ---- */

#define PST_MAGIC 0xCE46u
#define PST_HEADER_ADDR 64u
#define PST_HEADER_SIZE 6u
#define PST_CRC_START 0x8303u
#define PST_CRC_CHUNK 64u
#define PST_ATTEMPTS PARAMSTORE_READS
#define PST_RETRY_WAIT_MS 100u


typedef struct _PST_HEADER {
  uint16_t Magic;    /* PST_MAGIC */
  uint16_t Version;  /* GetPstVersion */
  uint16_t Crc;      /* CRC-16 (0x1021, start 0xFFFF, MSB first) of the first 4 bytes */
} PST_HEADER;

typedef enum _PST_CMD {
  PSCMD_NONE = 0,
  PSCMD_CHECK = 1,     /* check and load */
  PSCMD_DEFAULT = 2,   /* write RAM into both banks */
  PSCMD_START = 3,     /* periodic saving */
  PSCMD_STOP = 4,
  PSCMD_WRITENOW = 5
} PST_CMD;

typedef enum _PST_ERROR {
  PSERR_NONE = 0,
  PSERR_UNKNOWN_CMD = 1,
  PSERR_SET_DEFAULT = 2,        /* a check found nothing valid and stored RAM: information */
  PSERR_INVALIDATE = 3,
  PSERR_SETDEFAULT_BANK0 = 4,
  PSERR_SETDEFAULT_BANK1 = 5,
  PSERR_SETDEFAULT_HEADER = 6,
  PSERR_WRITE_SELECTOR = 7,
  PSERR_WRITE_DATA = 8,
  PSERR_READ = 9                /* a check could not read the memory; saves are refused */
} PST_ERROR;

enum _PSTSTATE {
  PSST_WAITCMD = STM_FIRST_USER_STATE,
  PSST_CHECK_CONSISTENCE,
  PSST_CHECK_READ_HEADER,
  PSST_CHECK_READ_HEADER_VERIFY,
  PSST_CHECK_READ_SELECTOR,
  PSST_CHECK_CONSISTENCE_READ,
  PSST_CHECK_CONSISTENCE_READDATA,
  PSST_CHECK_CONSISTENCE_READCRC,
  PSST_CHECK_CONSISTENCE_CALCCRC,
  PSST_SET_DEFAULT,
  PSST_INVALIDATE,
  PSST_INVALIDATE_WAIT,
  PSST_INVALIDATE_VERIFY,
  PSST_SET_DEFAULT_DATA_0,
  PSST_SET_DEFAULT_DATA_1,
  PSST_SET_DEFAULT_HEADER,
  PSST_SET_DEFAULT_HEADER_WAIT,
  PSST_SET_DEFAULT_HEADER_VERIFY,
  PSST_WRITE_TIMEOUT_WAIT,
  PSST_WRITE_LOCKMEM,
  PSST_WRITE,
  PSST_WRITE_SELECTOR,
  PSST_WRITE_SELECTOR_WAIT,
  PSST_WRITE_BEGIN,
  PSST_WRITE_DATA,
  PSST_WRITE_CRC,
  PSST_WRITE_CRC_WAIT,
  PSST_WRITE_DATA_VERIFY,
  PSST_WRITE_CRC_VERIFY,
  PSST_CALCCRC,
  PSST_CHECK_READ_SELECTOR_VERIFY,
  PSST_WRITE_SELECTOR_VERIFY
};

typedef void (*pmPstErrorCb_t)(struct _PARAMSTORE_CTX *_ctx, PST_ERROR _error, void *_userData);

typedef struct _PARAMSTORE_PST_CTX {
  STMACHINE Stm;
  NVMEMDESC *Mem;               /* NULL: store not used */
  void *DataPtr;                /* the application's RAM block */
  void *DataBuf;                /* DataSize bytes owned by the application */
  ptr_t DataSize;               /* S, bytes of the block */
  PST_HEADER HdrBuf;
  uint8_t Selector;             /* bank written last (0 or 1) */
  PST_ERROR Error;              /* result of the last command */
  PST_CMD Cmd;                  /* pending or running command */
  PST_CMD PrevCmd;              /* command to return to after PSCMD_WRITENOW */
  lticks_t Timer;               /* time of the next periodic save */
  ticks_t Period;               /* save period in ms */
  crc16_t MemCrc;               /* CRC read from memory or carried over the read-back */
  crc16_t CalcCrc;              /* bank CRC of DataBuf */
  ptr_t DataIndex;              /* progress of a chunked CRC or transfer */
  nvptr_t Addr;                 /* bank being read or written */
  uint8_t Counter;              /* attempts left */
  pmPstErrorCb_t cbPstError;    /* told every error; may be null */
  void *cbPstErrorUserData;
  uint8_t CrcBuffer[PST_CRC_CHUNK]; /* one CRC chunk of the read-back */
  nvptr_t ChunkFill;            /* bytes of CrcBuffer read so far */
  uint8_t WrongReads;           /* reads so far of the header or bank that looked wrong, or of the
                                 * selector in this attempt (every read: none can be told right) */
  uint8_t FirstRead[PST_HEADER_SIZE]; /* what the first of those reads brought back (of a bank: its two
                                       * CRCs) */
  bool_t ReadsAgree;            /* every one of those reads succeeded and brought back the same */
  PST_ERROR SaveRefusal;        /* PSERR_NONE, or the error every save is refused with: the last check
                                 * could not read the memory, or the last defaults run did not finish */
} PARAMSTORE_PST_CTX;

/* ---- Shared context ---- */

typedef bool_t (*pmCheckConfVersion_t)(struct _PARAMSTORE_CTX *_ctx, uint16_t _version);
typedef bool_t (*pmCheckPstVersion_t)(struct _PARAMSTORE_CTX *_ctx, uint16_t _version);
typedef uint16_t (*pmGetConfVersion_t)(struct _PARAMSTORE_CTX *_ctx);
typedef uint16_t (*pmGetPstVersion_t)(struct _PARAMSTORE_CTX *_ctx);
/* Puts a checked value into RAM and reports it through _done; returns the
 * result the done callback was given. */
typedef PARAM_ERROR (*pmWriteParamToRAM_t)(struct _PARAMSTORE_CTX *_ctx, paramcode_t _code,
                                           const datavalue_t *_value, void *_userData, dtacbDone _done,
                                           const void *_cbUserData);

typedef struct _PARAMSTORE_CTX {
  DATADEF_CTX Parent;           /* first: the store's methods reach the rest from it */
  volatile bool_t flRunning;    /* between initialise and finalise */
  PARAMSTORE_PST_CTX Pst;
  PARAMSTORE_LOAD_CTX Load;
  PARAMSTORE_CONF_CTX Conf;
  pmCheckConfVersion_t CheckConfVersion;
  pmCheckPstVersion_t CheckPstVersion;
  pmGetConfVersion_t GetConfVersion;
  pmGetPstVersion_t GetPstVersion;
  pmWriteParamToRAM_t WriteParamToRAM;
  void *WriteParamToRAMUserData;
} PARAMSTORE_CTX;

/* ---- Module ---- */

/* Sets up the context with the generated tables (DatadefInitializeGenerated),
 * then as ParamStoreInitializeWithParent. Linking it needs the generated
 * globals. */
bool_t ParamStoreInitialize(PARAMSTORE_CTX *_ctx, NVMEMDESC *_confMem, param_t _minParam, param_t _maxParam,
                            NVMEMDESC *_pstMem, ticks_t _pstPeriod, void *_pstBuf, void *_pstPtr,
                            ptr_t _pstSize);
/* For a context whose Parent the caller has just set up with
 * DatadefInitialize: clears the rest, initialises the persistent store, then
 * the configuration store; TRUE only when both initialised. */
bool_t ParamStoreInitializeWithParent(PARAMSTORE_CTX *_ctx, NVMEMDESC *_confMem, param_t _minParam,
                                      param_t _maxParam, NVMEMDESC *_pstMem, ticks_t _pstPeriod, void *_pstBuf,
                                      void *_pstPtr, ptr_t _pstSize);
/* One step of each store whose memory is set; call periodically. */
void ParamStoreTick(PARAMSTORE_CTX *_ctx);
/* Clears the running flags; stops no machine. */
void ParamStoreFinalize(PARAMSTORE_CTX *_ctx);

/* ---- Configuration store ---- */

/* A NULL memory means the store is not used: every save goes to RAM at once.
 * FALSE when the memory's MaxReadSize or MaxWriteSize is 3 or less, or
 * _minParam/_maxParam is no valid parameter number (or _minParam > _maxParam).
 * Otherwise the first tick starts the whole-range load. */
bool_t ConfStoreInitialize(PARAMSTORE_CTX *_ctx, NVMEMDESC *_confMem, param_t _minParam, param_t _maxParam);
void ConfStoreFinalize(PARAMSTORE_CTX *_ctx);
/* One step of the configuration machine, then the memory's MemTick. */
void ConfTick(PARAMSTORE_CTX *_ctx);
/* Asks for a whole-range load at the machine's next restart: TRUE when the
 * machine was idle, else Error = PERR_BUSY and FALSE. */
bool_t confInitLoad(PARAMSTORE_CTX *_ctx);

/* The load and save methods installed in Parent. dmSaveParam answers at
 * once (through _done as well) a value that fails its check: an ordinal
 * enum's entry not in its table, another type's value beyond its limits,
 * and a value of Min ... Max that the whole-range load would fit to its
 * limits (an ordinal below the minimum) with that load's range error. */
PARAM_ERROR dmLoadParam(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, uint16_t *_size);
PARAM_ERROR dmSaveParam(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, dtacbDone _done,
                        const void *_cbUserData);
/* The default WriteParamToRAM. */
PARAM_ERROR confWriteParamToRAM(PARAMSTORE_CTX *_ctx, paramcode_t _code, const datavalue_t *_value,
                                void *_userData, dtacbDone _done, const void *_cbUserData);
/* Runs the after-hook on (code, value, error) and tells done its result. */
PARAM_ERROR confSavingDone(PARAMSTORE_CTX *_ctx, paramcode_t _code, const datavalue_t *_value, PARAM_ERROR _error,
                           dtacbDone _done, const void *_cbUserData);

/* Default version methods: project identifier << 8 | data version. */
uint16_t pmGetConfVersion(PARAMSTORE_CTX *_ctx);
bool_t pmCheckConfVersion(PARAMSTORE_CTX *_ctx, uint16_t _version);
uint16_t pmGetPstVersion(PARAMSTORE_CTX *_ctx);
bool_t pmCheckPstVersion(PARAMSTORE_CTX *_ctx, uint16_t _version);

/* ---- Persistent store ---- */

/* A NULL memory means the store is not used (it then reports ready and
 * takes no command). FALSE when the memory is too small for header, both
 * banks and selector, or its MaxReadSize or MaxWriteSize is below the 6-byte
 * header. Otherwise the first tick checks and loads (PSCMD_CHECK). */
bool_t PstStoreInitialize(PARAMSTORE_CTX *_ctx, NVMEMDESC *_pstMem, ticks_t _pstPeriod, void *_pstBuf,
                          void *_pstPtr, ptr_t _pstSize);
void PstStoreFinalize(PARAMSTORE_CTX *_ctx);
void PstTick(PARAMSTORE_CTX *_ctx);
/* Commands, any thread: TRUE when the command now stands in Cmd. Each save
 * that pstStart or pstWriteNow asks for ends with its result in Error; while
 * the last check or defaults run has not ended well (SaveRefusal), it ends
 * with that error at once and writes nothing. */
bool_t pstInit(PARAMSTORE_CTX *_ctx);
bool_t pstSetDefault(PARAMSTORE_CTX *_ctx);
bool_t pstStart(PARAMSTORE_CTX *_ctx);
bool_t pstStop(PARAMSTORE_CTX *_ctx);
bool_t pstWriteNow(PARAMSTORE_CTX *_ctx);
/* Idle in PSST_WAITCMD with no command. */
bool_t pstReady(PARAMSTORE_CTX *_ctx);
/* Bank CRC: running value from PST_CRC_START carried over 64-byte chunks. */
crc16_t pstBankCrc(const void *_data, ptr_t _size);
/* Carries the running bank CRC over one chunk (at most 64 bytes). */
crc16_t pstCrcChunk(crc16_t _running, const void *_chunk, uint16_t _size);

#ifdef __cplusplus
}
#endif

#endif
