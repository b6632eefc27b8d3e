/*
 * Non-volatile memory access: one descriptor that every memory driver (FRAM,
 * EEPROM, flash, a file on the host) fills in, and the lock that lets several
 * stores share one memory.
 *
 * Contract between users and drivers:
 *  1. A user takes the lock (NvMemTryLock; on FALSE it tries again on a later
 *     tick) before it starts an operation and keeps it until it has read the
 *     final status; one operation at a time.
 *  2. A transfer asks for at most MaxReadSize (read, verify) or MaxWriteSize
 *     (write) bytes, inside NvMemSize. Larger blocks are split by the user.
 *  3. The driver sets Status to NVMEM_BUSY while the operation runs and to the
 *     final status when it ends; a synchronous driver does both in the call.
 *  4. The user polls NvMemReady on later ticks (or at once), then reads Status.
 *  5. After an error the user may call MemRestart and try again.
 *  6. The user calls MemTick periodically so an asynchronous driver progresses.
 */
#ifndef QEL_NVMEM_H
#define QEL_NVMEM_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t nvptr_t;   /* address or size in the memory */
typedef bool_t nvmemlock_t;

typedef enum _MEM_TYPE {
  MEM_TYPE_UNDEFINED = 0,
  MEM_TYPE_RAM = 1,
  MEM_TYPE_ROM = 2,
  MEM_TYPE_IO = 3,
  MEM_TYPE_NVRAM = 4,
  MEM_TYPE_FRAM = 5,
  MEM_TYPE_FLASH = 6,
  MEM_TYPE_EEPROM = 7,
  MEM_TYPE_SDRAM = 8,
  MEM_TYPE_SRAM = 9,
  MEM_TYPE_DATAFLASH = 10,
  MEM_TYPE_FILE = 100,
  MEM_TYPE_FLASHFS = 101,
  MEM_TYPE_BACKLOG = 102,
  MEM_TYPE_MAX = 103
} MEM_TYPE;

/* Status values the stores tell apart; any other non-zero value is an error too. */
enum _NVMEM_STATUS {
  NVMEM_OK = 0,             /* the last operation succeeded */
  NVMEM_BUSY = 1,           /* an operation is running */
  NVMEM_WRITE_ERROR = 2,    /* write (or file) error */
  NVMEM_RANGE_ERROR = 5,    /* address or size out of range */
  NVMEM_READ_FIXPAGE = 8,   /* read error: rewrite the page around the element */
  NVMEM_VERIFY_ERROR = 11   /* verify found a difference */
};

struct _NVMEMDESC;
typedef void (*nvmMemTick_t)(struct _NVMEMDESC *_ctx);
typedef void (*nvmMemRead_t)(struct _NVMEMDESC *_ctx, void *_dst, nvptr_t _memPtr, nvptr_t _size);
typedef void (*nvmMemVerify_t)(struct _NVMEMDESC *_ctx, const void *_src, nvptr_t _memPtr, nvptr_t _size);
/* Note the order: address before source, unlike read and verify. */
typedef void (*nvmMemWrite_t)(struct _NVMEMDESC *_ctx, nvptr_t _memPtr, const void *_src, nvptr_t _size);
typedef void (*nvmMemRestart_t)(struct _NVMEMDESC *_ctx);

typedef struct _NVMEMDESC {
  volatile bool_t flRunning;   /* set by a driver when its memory is open */
  volatile uint8_t Status;     /* result of the last operation (_NVMEM_STATUS) */
  volatile uint8_t State;      /* driver's own state */
  nvmemlock_t Lock;            /* one user at a time */
  nvmMemTick_t MemTick;
  nvmMemRead_t MemRead;
  nvmMemVerify_t MemVerify;
  nvmMemWrite_t MemWrite;
  nvmMemRestart_t MemRestart;
  union {
    const void *RO;
    void *RW;
  } RamPtr;                    /* driver's own use */
  nvptr_t MemPtr;              /* driver's own use */
  nvptr_t DataSize;            /* driver's own use */
  nvptr_t NvMemSize;           /* size of the memory in bytes */
  nvptr_t PageSize;            /* page size in bytes, 0 without pages */
  MEM_TYPE NvMemType;          /* kind of memory; only stored */
  nvptr_t MaxReadSize;         /* largest read or verify one call may ask for */
  nvptr_t MaxWriteSize;        /* largest write one call may ask for */
} NVMEMDESC;

/* Clears the descriptor, stores the sizes and installs methods that do nothing
 * (status stays 0); the default MemVerify reports a failed assertion "0" (a
 * memory without verify). flRunning stays 0 until a driver sets it. TRUE. */
bool_t NvMemInitialize(NVMEMDESC *_ctx, MEM_TYPE _type, nvptr_t _nvMemSize, nvptr_t _pageSize, nvptr_t _maxReadSize,
                       nvptr_t _maxWriteSize);
/* Nothing to release. */
void NvMemFinalize(NVMEMDESC *_ctx);

/* Takes the memory under the fast lock: TRUE when it was free. */
bool_t NvMemTryLock(NVMEMDESC *_ctx);
/* NvMemTryLock that must succeed; a failure is reported as "NvMemTryLock(_ctx)". */
void NvMemLock(NVMEMDESC *_ctx);
/* Releases the memory; unlocking a free memory is reported as "_ctx->Lock". */
void NvMemUnlock(NVMEMDESC *_ctx);
/* FALSE while the read method is still the default one, which delivers
 * nothing: no driver has put a medium behind the descriptor. */
bool_t NvMemReadable(const NVMEMDESC *_ctx);
/* FALSE only while an operation runs. */
static inline bool_t NvMemReady(const NVMEMDESC *_ctx) { return (bool_t)(_ctx->Status != NVMEM_BUSY); }

#ifdef __cplusplus
}
#endif

#endif
