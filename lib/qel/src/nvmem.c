/*
 * Non-volatile memory access: default driver methods and the user lock.
 */
#include "nvmem.h"

#include <string.h>

#include "platform.h"

/* Gives a memory descriptor working defaults and a one-user lock shared by the stores.
   Initialising clears the descriptor and installs stub methods, which a driver then replaces with
   its own. Users take the lock before an operation and release it afterwards; it is a plain flag
   that the transfer methods here do not check. */
static void nvmDefaultTick(NVMEMDESC *_ctx) { (void)_ctx; }

static void nvmDefaultRead(NVMEMDESC *_ctx, void *_dst, nvptr_t _memPtr, nvptr_t _size) {
  (void)_dst;
  (void)_memPtr;
  (void)_size;
  /* Ends the operation within the call, so a caller polling NvMemReady goes on at once, with its
     destination buffer untouched. */
  _ctx->Status = NVMEM_OK;
}

static void nvmDefaultVerify(NVMEMDESC *_ctx, const void *_src, nvptr_t _memPtr, nvptr_t _size) {
  (void)_src;
  (void)_memPtr;
  (void)_size;
  (void)_ctx;
  /* A memory without verify: whoever asks has wired the wrong driver. */
  QEL_ASSERT(0);
}

static void nvmDefaultWrite(NVMEMDESC *_ctx, nvptr_t _memPtr, const void *_src, nvptr_t _size) {
  (void)_src;
  (void)_memPtr;
  (void)_size;
  _ctx->Status = NVMEM_OK;
}

static void nvmDefaultRestart(NVMEMDESC *_ctx) { (void)_ctx; }

bool_t NvMemInitialize(NVMEMDESC *_ctx, MEM_TYPE _type, nvptr_t _nvMemSize, nvptr_t _pageSize, nvptr_t _maxReadSize,
                       nvptr_t _maxWriteSize) {
  memset((void *)_ctx, 0, sizeof *_ctx);
  _ctx->NvMemType = _type;
  _ctx->NvMemSize = _nvMemSize;
  _ctx->PageSize = _pageSize;
  _ctx->MaxReadSize = _maxReadSize;
  _ctx->MaxWriteSize = _maxWriteSize;
  _ctx->MemTick = nvmDefaultTick;
  _ctx->MemRead = nvmDefaultRead;
  _ctx->MemVerify = nvmDefaultVerify;
  _ctx->MemWrite = nvmDefaultWrite;
  _ctx->MemRestart = nvmDefaultRestart;
  return TRUE;
}

void NvMemFinalize(NVMEMDESC *_ctx) { (void)_ctx; }

bool_t NvMemReadable(const NVMEMDESC *_ctx) { return (bool_t)(_ctx->MemRead != nvmDefaultRead); }

bool_t NvMemTryLock(NVMEMDESC *_ctx) {
  flock_t lock = FastLock();
  bool_t wasLocked = _ctx->Lock;
  /* Storing TRUE over TRUE changes nothing for the current holder, so the old value alone decides
     who got the lock. */
  _ctx->Lock = TRUE;
  FastUnlock(lock);
  return (bool_t)!wasLocked;
}

void NvMemLock(NVMEMDESC *_ctx) {
  QEL_ASSERT(NvMemTryLock(_ctx));
}

void NvMemUnlock(NVMEMDESC *_ctx) {
  QEL_ASSERT(_ctx->Lock);
  _ctx->Lock = FALSE;
}
