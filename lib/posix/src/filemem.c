/*
 * Non-volatile memory in a file: the NVMEMDESC driver of the host port.
 * Every method completes before it returns.
 */
#include "filemem.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform.h"
#include "regfile.h"

/* The range check of all three methods: refused transfers leave the memory
 * untouched and end with a range error. */
static bool_t fmInRange(FILEMEMDESC *_fm, nvptr_t _memPtr, nvptr_t _size, bool_t _write) {
  nvptr_t maxSize = _write ? _fm->Parent.MaxWriteSize : _fm->Parent.MaxReadSize;
  if (((uint64_t)_memPtr + _size) <= _fm->Parent.NvMemSize && _size <= maxSize) {
    return TRUE;
  }
  AssertFunc(_write
                 ? "((_memPtr + _size) <= ctx->Parent.NvMemSize) && (_size <= ctx->Parent.MaxWriteSize)"
                 : "((_memPtr + _size) <= ctx->Parent.NvMemSize) && (_size <= ctx->Parent.MaxReadSize)",
             __FILE__, __LINE__, "address %lu size %lu", (unsigned long)_memPtr, (unsigned long)_size);
  _fm->Parent.Status = NVMEM_RANGE_ERROR;
  return FALSE;
}

static void fmRead(NVMEMDESC *_ctx, void *_dst, nvptr_t _memPtr, nvptr_t _size) {
  FILEMEMDESC *fm = (FILEMEMDESC *)_ctx;
  if (!fmInRange(fm, _memPtr, _size, FALSE)) {
    return;
  }
  _ctx->Status = NVMEM_BUSY;
  memcpy(_dst, fm->Image + _memPtr, _size);
  _ctx->Status = NVMEM_OK;
}

static void fmVerify(NVMEMDESC *_ctx, const void *_src, nvptr_t _memPtr, nvptr_t _size) {
  FILEMEMDESC *fm = (FILEMEMDESC *)_ctx;
  if (!fmInRange(fm, _memPtr, _size, FALSE)) {
    return;
  }
  _ctx->Status = NVMEM_BUSY;
  _ctx->Status = memcmp(_src, fm->Image + _memPtr, _size) == 0 ? NVMEM_OK : NVMEM_VERIFY_ERROR;
}

static bool_t fmFill(FILE *_file, nvptr_t _count) {
  static const uint8_t erased[64] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  while (_count > 0) {
    size_t n = _count < sizeof erased ? _count : sizeof erased;
    if (fwrite(erased, 1, n, _file) != n) {
      return FALSE;
    }
    _count -= (nvptr_t)n;
  }
  return TRUE;
}

static void fmWrite(NVMEMDESC *_ctx, nvptr_t _memPtr, const void *_src, nvptr_t _size) {
  FILEMEMDESC *fm = (FILEMEMDESC *)_ctx;
  if (!fmInRange(fm, _memPtr, _size, TRUE)) {
    return;
  }
  _ctx->Status = NVMEM_BUSY;
  bool_t ok = TRUE;
  if (_memPtr > fm->FileLength) {
    /* The gap reads as erased memory, so it is written as such. */
    ok = (bool_t)(fseek(fm->File, (long)fm->FileLength, SEEK_SET) == 0 && fmFill(fm->File, _memPtr - fm->FileLength));
  }
  ok = (bool_t)(ok && fseek(fm->File, (long)_memPtr, SEEK_SET) == 0 && fwrite(_src, 1, _size, fm->File) == _size);
  ok = (bool_t)(fflush(fm->File) == 0 && ok);
  if (!ok) {
    /* The image keeps the last content known to be on file. Parts of this
     * write may have reached the file; reading them back would be wrong too,
     * as a store treats the whole transfer as failed and writes it again. */
    _ctx->Status = NVMEM_WRITE_ERROR;
    return;
  }
  memcpy(fm->Image + _memPtr, _src, _size);
  if (_memPtr + _size > fm->FileLength) {
    fm->FileLength = _memPtr + _size;
  }
  _ctx->Status = NVMEM_OK;
}

/* Methods of a memory whose file is missing: every operation fails. */
static void fmFailedRead(NVMEMDESC *_ctx, void *_dst, nvptr_t _memPtr, nvptr_t _size) {
  (void)_dst;
  (void)_memPtr;
  (void)_size;
  _ctx->Status = NVMEM_WRITE_ERROR;
}

static void fmFailedVerify(NVMEMDESC *_ctx, const void *_src, nvptr_t _memPtr, nvptr_t _size) {
  (void)_src;
  (void)_memPtr;
  (void)_size;
  _ctx->Status = NVMEM_WRITE_ERROR;
}

static void fmFailedWrite(NVMEMDESC *_ctx, nvptr_t _memPtr, const void *_src, nvptr_t _size) {
  (void)_src;
  (void)_memPtr;
  (void)_size;
  _ctx->Status = NVMEM_WRITE_ERROR;
}

static bool_t fmFail(FILEMEMDESC *_fm) {
  FileMemFinalize(_fm);
  return FALSE;
}

bool_t FileMemInitialize(FILEMEMDESC *_fm, const char_t *_fileName, nvptr_t _memSize, nvptr_t _pageSize) {
  memset((void *)_fm, 0, sizeof *_fm);
  (void)NvMemInitialize(&_fm->Parent, MEM_TYPE_FILE, _memSize, _pageSize, _memSize, _memSize);
  /* Created when missing, never truncated. Anything planted in its place
   * (a link to another file, a FIFO, a folder) is refused like a file that
   * cannot be opened. */
  int fd = RegularFileOpen(_fileName, O_RDWR | O_CREAT, 0666);
  if (fd < 0) {
    DebugMessage("filemem::FileMemInitialize 'cannot open %s'\n", _fileName);
    return fmFail(_fm);
  }
  /* Two devices on one file would write over each other's banks: the second
   * is turned away and runs without a memory, as with a file it cannot open. */
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    DebugMessage("filemem::FileMemInitialize '%s is in use by another program'\n", _fileName);
    close(fd);
    return fmFail(_fm);
  }
  _fm->File = fdopen(fd, "r+b");
  if (_fm->File == NULL) {
    close(fd);
    return fmFail(_fm);
  }
  if (fseek(_fm->File, 0, SEEK_END) != 0) {
    return fmFail(_fm);
  }
  long length = ftell(_fm->File);
  rewind(_fm->File);
  _fm->Image = (uint8_t *)malloc(_memSize > 0 ? _memSize : 1);
  if (length < 0 || _fm->Image == NULL) {
    return fmFail(_fm);
  }
  memset(_fm->Image, 0xFF, _memSize);
  /* A longer file keeps its tail; only the memory's own bytes are served. */
  _fm->FileLength = (uint64_t)length > _memSize ? _memSize : (nvptr_t)length;
  if (fread(_fm->Image, 1, _fm->FileLength, _fm->File) != _fm->FileLength) {
    return fmFail(_fm);
  }
  _fm->Parent.MemRead = fmRead;
  _fm->Parent.MemVerify = fmVerify;
  _fm->Parent.MemWrite = fmWrite;
  _fm->Parent.flRunning = TRUE;
  return TRUE;
}

void FileMemFinalize(FILEMEMDESC *_fm) {
  free(_fm->Image);
  _fm->Image = NULL;
  if (_fm->File != NULL) {
    fclose(_fm->File);
    _fm->File = NULL;
  }
  _fm->Parent.flRunning = FALSE;
  /* A store still ticking on a closed memory gets errors, never a stale image. */
  _fm->Parent.MemRead = fmFailedRead;
  _fm->Parent.MemVerify = fmFailedVerify;
  _fm->Parent.MemWrite = fmFailedWrite;
}
