/*
 * Persistent store: one RAM block saved periodically into two banks with a
 * CRC each and a selector naming the bank written last. A save goes to the
 * other bank, is read back, and only then does the selector switch, so a
 * power cut during a save leaves the previous bank whole.
 */
#include <string.h>

#include "paramstore.h"
#include "platform.h"

#define PST_BANK0_ADDR 70u
#define PST_BANK_CRC_POLYNOMIAL 0x8005u

static nvptr_t pstBankAddr(const PARAMSTORE_PST_CTX *_pst, uint8_t _bank) {
  return (nvptr_t)(PST_BANK0_ADDR + _bank * (_pst->DataSize + 2u));
}

static nvptr_t pstSelectorAddr(const PARAMSTORE_PST_CTX *_pst) {
  return (nvptr_t)(PST_BANK0_ADDR + 2u * (_pst->DataSize + 2u));
}

static uint16_t pstHeaderCrc(const PST_HEADER *_hdr) {
  return CalcBuffCrc16(CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START, _hdr, 4);
}

crc16_t pstCrcChunk(crc16_t _running, const void *_chunk, uint16_t _size) {
  return CalcBuffCrc16(PST_BANK_CRC_POLYNOMIAL, TRUE, _running, _chunk, _size);
}

crc16_t pstBankCrc(const void *_data, ptr_t _size) {
  crc16_t crc = PST_CRC_START;
  for (ptr_t i = 0; i < _size; i += PST_CRC_CHUNK) {
    ptr_t n = _size - i < PST_CRC_CHUNK ? _size - i : PST_CRC_CHUNK;
    crc = pstCrcChunk(crc, (const uint8_t *)_data + i, (uint16_t)n);
  }
  return crc;
}

static nvptr_t pstMin(ptr_t _a, nvptr_t _b) { return _a < _b ? (nvptr_t)_a : _b; }

/* ---- Life cycle and commands ---- */

bool_t PstStoreInitialize(PARAMSTORE_CTX *_ctx, NVMEMDESC *_pstMem, ticks_t _pstPeriod, void *_pstBuf,
                          void *_pstPtr, ptr_t _pstSize) {
  PARAMSTORE_PST_CTX *pst = &_ctx->Pst;
  memset(pst, 0, sizeof *pst);
  _ctx->GetPstVersion = pmGetPstVersion;
  _ctx->CheckPstVersion = pmCheckPstVersion;
  _ctx->WriteParamToRAM = confWriteParamToRAM;
  stmInitialize(&pst->Stm);
  pst->Period = _pstPeriod;
  pst->DataBuf = _pstBuf;
  pst->DataPtr = _pstPtr;
  pst->DataSize = _pstSize;
  _ctx->flRunning = TRUE;
  if (_pstMem == NULL) {
    return TRUE;
  }
  if (_pstBuf == NULL || _pstPtr == NULL || _pstMem->MaxReadSize < PST_HEADER_SIZE ||
      _pstMem->MaxWriteSize < PST_HEADER_SIZE || _pstSize > 0x7FFFFFFFu ||
      (uint64_t)PST_BANK0_ADDR + 2u * ((uint64_t)_pstSize + 2u) + 1u > _pstMem->NvMemSize) {
    return FALSE;
  }
  pst->Mem = _pstMem;
  stmReqRestart(&pst->Stm);
  return TRUE;
}

void PstStoreFinalize(PARAMSTORE_CTX *_ctx) { _ctx->flRunning = FALSE; }

static bool_t pstReadyLocked(const PARAMSTORE_PST_CTX *_pst) {
  return (bool_t)(_pst->Stm.State == PSST_WAITCMD && _pst->Cmd == PSCMD_NONE);
}

bool_t pstReady(PARAMSTORE_CTX *_ctx) {
  if (_ctx->Pst.Mem == NULL) {
    return TRUE;
  }
  flock_t lock = FastLock();
  bool_t ready = pstReadyLocked(&_ctx->Pst);
  FastUnlock(lock);
  return ready;
}

static bool_t pstCommand(PARAMSTORE_CTX *_ctx, PST_CMD _cmd) {
  PARAMSTORE_PST_CTX *pst = &_ctx->Pst;
  if (pst->Mem == NULL) {
    return FALSE;
  }
  flock_t lock = FastLock();
  bool_t taken = FALSE;
  switch (_cmd) {
    case PSCMD_STOP:
      taken = (bool_t)(pst->Cmd == PSCMD_START);
      break;
    case PSCMD_WRITENOW:
      taken = (bool_t)(pstReadyLocked(pst) ||
                       (pst->Cmd == PSCMD_START &&
                        (pst->Stm.State == PSST_WAITCMD || pst->Stm.State == PSST_WRITE_TIMEOUT_WAIT)));
      if (taken) {
        pst->PrevCmd = pst->Cmd;
      }
      break;
    default:
      taken = pstReadyLocked(pst);
      break;
  }
  if (taken) {
    pst->Cmd = _cmd;
  }
  FastUnlock(lock);
  return taken;
}

bool_t pstInit(PARAMSTORE_CTX *_ctx) { return pstCommand(_ctx, PSCMD_CHECK); }
bool_t pstSetDefault(PARAMSTORE_CTX *_ctx) { return pstCommand(_ctx, PSCMD_DEFAULT); }
bool_t pstStart(PARAMSTORE_CTX *_ctx) { return pstCommand(_ctx, PSCMD_START); }
bool_t pstStop(PARAMSTORE_CTX *_ctx) { return pstCommand(_ctx, PSCMD_STOP); }
bool_t pstWriteNow(PARAMSTORE_CTX *_ctx) { return pstCommand(_ctx, PSCMD_WRITENOW); }

/* ---- Machine helpers ---- */

static void pstSetCmd(PARAMSTORE_PST_CTX *_pst, PST_CMD _cmd) {
  flock_t lock = FastLock();
  _pst->Cmd = _cmd;
  FastUnlock(lock);
}

/* After a write-now save, back to the command that was running. */
static void pstEndWriteNow(PARAMSTORE_PST_CTX *_pst) {
  flock_t lock = FastLock();
  if (_pst->Cmd == PSCMD_WRITENOW) {
    _pst->Cmd = _pst->PrevCmd;
  }
  FastUnlock(lock);
}

static void pstReport(PARAMSTORE_CTX *_ctx, PST_ERROR _error) {
  if (_ctx->Pst.cbPstError != NULL) {
    _ctx->Pst.cbPstError(_ctx, _error, _ctx->Pst.cbPstErrorUserData);
  }
}

/* Another attempt after MemRestart and a 100 ms wait. */
static void pstRetry(PARAMSTORE_PST_CTX *_pst, stmachine_t _state) {
  _pst->Mem->MemRestart(_pst->Mem);
  stmWait(&_pst->Stm, PST_RETRY_WAIT_MS);
  (void)stmGoTo(&_pst->Stm, _state);
}

/* A check or defaults run that ends here leaves nothing the next start
 * would load (or could not read what is there): a save would report success
 * and then be lost, or go over data that was not read. */
static void pstFail(PARAMSTORE_CTX *_ctx, PST_ERROR _error) {
  PARAMSTORE_PST_CTX *pst = &_ctx->Pst;
  NvMemUnlock(pst->Mem);
  pst->Error = _error;
  pst->SaveRefusal = _error;
  pstSetCmd(pst, PSCMD_NONE);
  pstReport(_ctx, _error);
  (void)stmGoTo(&pst->Stm, PSST_WAITCMD);
}

/* The check could not read what is stored: keep RAM, write nothing. */
static void pstFailUnread(PARAMSTORE_CTX *_ctx) { pstFail(_ctx, PSERR_READ); }

/* Starts the reads of one item of the check: the header, the selector or a
 * bank. */
static void pstBeginReads(PARAMSTORE_PST_CTX *_pst) {
  _pst->WrongReads = 0;
  _pst->ReadsAgree = TRUE;
}

/* Notes one read of the item that did not read back right: _data is what it
 * brought back (_size bytes), NULL when the read failed. ReadsAgree stays
 * TRUE while every such read succeeds and brings back the first one's bytes:
 * only such an item is really blank or wrong. */
static void pstNoteWrongRead(PARAMSTORE_PST_CTX *_pst, const void *_data, size_t _size) {
  if (_data == NULL) {
    _pst->ReadsAgree = FALSE;
  } else if (_pst->WrongReads == 0) {
    memcpy(_pst->FirstRead, _data, _size);
  } else if (memcmp(_pst->FirstRead, _data, _size) != 0) {
    _pst->ReadsAgree = FALSE;
  }
  _pst->WrongReads++;
}

/* A bank read that failed, or whose CRCs do not match: the store keeps no
 * second copy of a bank, so its reads are told apart by their two CRCs. */
static void pstNoteWrongBankRead(PARAMSTORE_PST_CTX *_pst, bool_t _readOk) {
  crc16_t crcs[2] = {_pst->CalcCrc, _pst->MemCrc};
  pstNoteWrongRead(_pst, _readOk ? crcs : NULL, sizeof crcs);
}

static void pstBuildHeader(PARAMSTORE_CTX *_ctx, uint16_t _crc) {
  _ctx->Pst.HdrBuf.Magic = PST_MAGIC;
  _ctx->Pst.HdrBuf.Version = _ctx->GetPstVersion(_ctx);
  _ctx->Pst.HdrBuf.Crc = _crc;
}

static bool_t pstHeaderGood(PARAMSTORE_CTX *_ctx, uint16_t _crc) {
  const PST_HEADER *hdr = &_ctx->Pst.HdrBuf;
  return (bool_t)(_ctx->Pst.Mem->Status == NVMEM_OK && hdr->Magic == PST_MAGIC &&
                  _ctx->CheckPstVersion(_ctx, hdr->Version) && hdr->Crc == _crc);
}

/* Reads the next piece of the block into DataBuf; TRUE when all is read. */
static bool_t pstReadNextPiece(PARAMSTORE_PST_CTX *_pst) {
  if (_pst->DataIndex >= _pst->DataSize) {
    return TRUE;
  }
  nvptr_t n = pstMin(_pst->DataSize - _pst->DataIndex, _pst->Mem->MaxReadSize);
  _pst->Mem->MemRead(_pst->Mem, (uint8_t *)_pst->DataBuf + _pst->DataIndex, (nvptr_t)(_pst->Addr + _pst->DataIndex), n);
  _pst->DataIndex += n;
  return FALSE;
}

/* Writes the next piece of DataBuf into the bank; TRUE when all is written. */
static bool_t pstWriteNextPiece(PARAMSTORE_PST_CTX *_pst) {
  if (_pst->DataIndex >= _pst->DataSize) {
    return TRUE;
  }
  nvptr_t n = pstMin(_pst->DataSize - _pst->DataIndex, _pst->Mem->MaxWriteSize);
  _pst->Mem->MemWrite(_pst->Mem, (nvptr_t)(_pst->Addr + _pst->DataIndex), (const uint8_t *)_pst->DataBuf + _pst->DataIndex,
                      n);
  _pst->DataIndex += n;
  return FALSE;
}

/* Length of the CRC chunk that starts at DataIndex. */
static nvptr_t pstChunkLen(const PARAMSTORE_PST_CTX *_pst) {
  return pstMin(_pst->DataSize - _pst->DataIndex, PST_CRC_CHUNK);
}

/* Next read of the read-back into CrcBuffer: at most one memory transfer. */
static nvptr_t pstVerifyPieceLen(const PARAMSTORE_PST_CTX *_pst) {
  return pstMin(pstChunkLen(_pst) - _pst->ChunkFill, _pst->Mem->MaxReadSize);
}

/* ---- Machine ---- */

void PstTick(PARAMSTORE_CTX *_ctx) {
  PARAMSTORE_PST_CTX *pst = &_ctx->Pst;
  STMACHINE *stm = &pst->Stm;
  NVMEMDESC *mem = pst->Mem;
  const ptr_t S = pst->DataSize;
  bool_t again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = FALSE;
    switch (s) {
      case STM_RESTART:
        STM_TRACE(stm, STM_RESTART);
        pstSetCmd(pst, PSCMD_CHECK);
        again = stmGoTo(stm, PSST_CHECK_CONSISTENCE);
        break;

      case PSST_WAITCMD: {
        STM_TRACE(stm, PSST_WAITCMD);
        flock_t lock = FastLock();
        PST_CMD cmd = pst->Cmd;
        FastUnlock(lock);
        switch (cmd) {
          case PSCMD_NONE:
            break;
          case PSCMD_CHECK:
            pst->Error = PSERR_NONE;
            again = stmGoTo(stm, PSST_CHECK_CONSISTENCE);
            break;
          case PSCMD_DEFAULT:
            pst->Error = PSERR_NONE;
            again = stmGoTo(stm, PSST_SET_DEFAULT);
            break;
          case PSCMD_START:
            pst->Timer = ltmTimeout(pst->Period);
            pst->Error = PSERR_NONE;
            (void)stmGoTo(stm, PSST_WRITE_TIMEOUT_WAIT);
            break;
          case PSCMD_STOP:
            /* A stop that overtook its start: nothing is running. */
            pstSetCmd(pst, PSCMD_NONE);
            break;
          case PSCMD_WRITENOW:
            pst->Error = PSERR_NONE;
            again = stmCall(stm, PSST_WRITE_LOCKMEM);
            break;
          default:
            pst->Error = PSERR_UNKNOWN_CMD;
            pstSetCmd(pst, PSCMD_NONE);
            pstReport(_ctx, PSERR_UNKNOWN_CMD);
            break;
        }
        break;
      }

      /* ---- Check and load ---- */
      case PSST_CHECK_CONSISTENCE:
        STM_TRACE(stm, PSST_CHECK_CONSISTENCE);
        if (NvMemTryLock(mem)) {
          pst->Counter = PST_ATTEMPTS - 1u;
          pstBeginReads(pst);
          again = stmGoTo(stm, PSST_CHECK_READ_HEADER);
        }
        break;
      case PSST_CHECK_READ_HEADER:
        STM_TRACE(stm, PSST_CHECK_READ_HEADER);
        if (NvMemReady(mem)) {
          memset(&pst->HdrBuf, 0, sizeof pst->HdrBuf);
          mem->MemRead(mem, &pst->HdrBuf, PST_HEADER_ADDR, PST_HEADER_SIZE);
          (void)stmGoTo(stm, PSST_CHECK_READ_HEADER_VERIFY);
        }
        break;
      case PSST_CHECK_READ_HEADER_VERIFY:
        STM_TRACE(stm, PSST_CHECK_READ_HEADER_VERIFY);
        if (NvMemReady(mem)) {
          if (pstHeaderGood(_ctx, pstHeaderCrc(&pst->HdrBuf))) {
            pst->Counter = PST_ATTEMPTS - 1u;
            again = stmGoTo(stm, PSST_CHECK_READ_SELECTOR);
            break;
          }
          pstNoteWrongRead(pst, mem->Status == NVMEM_OK ? &pst->HdrBuf : NULL, sizeof pst->HdrBuf);
          if (pst->Counter > 0) {
            pst->Counter--;
            pstRetry(pst, PSST_CHECK_READ_HEADER);
          } else if (!pst->ReadsAgree) {
            /* Not blank, not an old format: a failing or glitching memory,
             * whose banks may still be good. */
            pstFailUnread(_ctx);
          } else {
            NvMemUnlock(mem);
            pstReport(_ctx, pst->Error);
            again = stmGoTo(stm, PSST_SET_DEFAULT);
          }
        }
        break;
      case PSST_CHECK_READ_SELECTOR:
        /* One attempt at the selector: its first read. */
        STM_TRACE(stm, PSST_CHECK_READ_SELECTOR);
        if (NvMemReady(mem)) {
          pstBeginReads(pst);
          mem->MemRead(mem, &pst->Selector, pstSelectorAddr(pst), 1);
          (void)stmGoTo(stm, PSST_CHECK_READ_SELECTOR_VERIFY);
        }
        break;
      case PSST_CHECK_READ_SELECTOR_VERIFY:
        STM_TRACE(stm, PSST_CHECK_READ_SELECTOR_VERIFY);
        if (NvMemReady(mem)) {
          /* The selector has no check of its own, so no single read of it
           * is right or wrong: it names a bank only when every read of an
           * attempt brings back the same byte. A pick on fewer would send
           * the next save over the newest bank whenever a glitch named the
           * older one. */
          pstNoteWrongRead(pst, mem->Status == NVMEM_OK ? &pst->Selector : NULL, 1);
          if (!pst->ReadsAgree) {
            if (pst->Counter > 0) {
              pst->Counter--;
              pstRetry(pst, PSST_CHECK_READ_SELECTOR);
            } else {
              pstFailUnread(_ctx);
            }
            break;
          }
          if (pst->WrongReads < PARAMSTORE_READS) {
            mem->MemRead(mem, &pst->Selector, pstSelectorAddr(pst), 1);
            break;
          }
          if (pst->Selector > 1) {
            /* No save writes such a byte: it is what the memory held before
             * the first save (a fresh memory's 0xFF, read the same every
             * time), when both banks hold the block the defaults wrote. */
            pst->Selector = 0;
          }
          pst->Addr = pstBankAddr(pst, pst->Selector);
          pst->Counter = PST_ATTEMPTS;
          pstBeginReads(pst);
          again = stmGoTo(stm, PSST_CHECK_CONSISTENCE_READ);
        }
        break;
      case PSST_CHECK_CONSISTENCE_READ:
        STM_TRACE(stm, PSST_CHECK_CONSISTENCE_READ);
        if (pst->Counter > 0) {
          pst->Counter--;
          again = stmGoTo(stm, PSST_CHECK_CONSISTENCE_READDATA);
          break;
        }
        if (!pst->ReadsAgree) {
          /* A bank that failed to read, or read differently each time, may
           * still hold the data: neither the other bank's older data nor
           * the defaults may take its place, as the next save would go
           * over it. */
          pstFailUnread(_ctx);
        } else if (pst->Addr != pstBankAddr(pst, pst->Selector)) {
          /* Both banks read wrong, the same way every time. */
          NvMemUnlock(mem);
          again = stmGoTo(stm, PSST_SET_DEFAULT);
        } else {
          pst->Addr = pstBankAddr(pst, (uint8_t)(1u - pst->Selector));
          pst->Counter = PST_ATTEMPTS - 1u;
          pstBeginReads(pst);
          again = stmGoTo(stm, PSST_CHECK_CONSISTENCE_READDATA);
        }
        break;
      case PSST_CHECK_CONSISTENCE_READDATA:
        /* The bank comes in pieces of at most MaxReadSize, one per pass. */
        STM_TRACE(stm, PSST_CHECK_CONSISTENCE_READDATA);
        if (NvMemReady(mem)) {
          if (stm->FirstPass) {
            pst->DataIndex = 0;
          } else if (mem->Status != NVMEM_OK) {
            pstNoteWrongBankRead(pst, FALSE);
            pstRetry(pst, PSST_CHECK_CONSISTENCE_READ);
            break;
          }
          if (pstReadNextPiece(pst)) {
            again = stmGoTo(stm, PSST_CHECK_CONSISTENCE_READCRC);
          }
        }
        break;
      case PSST_CHECK_CONSISTENCE_READCRC:
        STM_TRACE(stm, PSST_CHECK_CONSISTENCE_READCRC);
        if (NvMemReady(mem)) {
          if (mem->Status != NVMEM_OK) {
            pstNoteWrongBankRead(pst, FALSE);
            pstRetry(pst, PSST_CHECK_CONSISTENCE_READ);
          } else {
            pst->MemCrc = (crc16_t)~pst->CalcCrc;
            mem->MemRead(mem, &pst->MemCrc, (nvptr_t)(pst->Addr + S), 2);
            (void)stmGoTo(stm, PSST_CHECK_CONSISTENCE_CALCCRC);
          }
        }
        break;
      case PSST_CHECK_CONSISTENCE_CALCCRC:
        STM_TRACE(stm, PSST_CHECK_CONSISTENCE_CALCCRC);
        if (!stm->ReturnPass) {
          again = stmCall(stm, PSST_CALCCRC);
        } else if (NvMemReady(mem)) {
          if (mem->Status != NVMEM_OK || pst->CalcCrc != pst->MemCrc) {
            pstNoteWrongBankRead(pst, (bool_t)(mem->Status == NVMEM_OK));
            pstRetry(pst, PSST_CHECK_CONSISTENCE_READ);
          } else {
            NvMemUnlock(mem);
            /* The next save must go to the other bank: if the named bank was
             * damaged, that is the damaged one, never the one just loaded. */
            pst->Selector = (uint8_t)(pst->Addr == pstBankAddr(pst, 0) ? 0 : 1);
            pst->SaveRefusal = PSERR_NONE;
            flock_t lock = FastLock();
            memcpy(pst->DataPtr, pst->DataBuf, S);
            pst->Cmd = PSCMD_NONE;
            FastUnlock(lock);
            (void)stmGoTo(stm, PSST_WAITCMD);
          }
        }
        break;

      /* ---- Defaults: RAM into both banks ---- */
      case PSST_SET_DEFAULT:
        STM_TRACE(stm, PSST_SET_DEFAULT);
        if (NvMemTryLock(mem)) {
          pst->Counter = PST_ATTEMPTS;
          again = stmGoTo(stm, PSST_INVALIDATE);
        }
        break;
      case PSST_INVALIDATE:
        STM_TRACE(stm, PSST_INVALIDATE);
        if (NvMemReady(mem)) {
          if (pst->Counter == 0) {
            pstFail(_ctx, PSERR_INVALIDATE);
          } else {
            pst->Counter--;
            memset(&pst->HdrBuf, 0x00, sizeof pst->HdrBuf);
            mem->MemWrite(mem, PST_HEADER_ADDR, &pst->HdrBuf, PST_HEADER_SIZE);
            (void)stmGoTo(stm, PSST_INVALIDATE_WAIT);
          }
        }
        break;
      case PSST_INVALIDATE_WAIT:
        STM_TRACE(stm, PSST_INVALIDATE_WAIT);
        if (NvMemReady(mem)) {
          if (mem->Status != NVMEM_OK) {
            pstRetry(pst, PSST_INVALIDATE);
          } else {
            memset(&pst->HdrBuf, 0xFF, sizeof pst->HdrBuf);
            mem->MemRead(mem, &pst->HdrBuf, PST_HEADER_ADDR, PST_HEADER_SIZE);
            (void)stmGoTo(stm, PSST_INVALIDATE_VERIFY);
          }
        }
        break;
      case PSST_INVALIDATE_VERIFY:
        STM_TRACE(stm, PSST_INVALIDATE_VERIFY);
        if (NvMemReady(mem)) {
          static const PST_HEADER cleared = {0, 0, 0};
          if (mem->Status == NVMEM_OK && memcmp(&pst->HdrBuf, &cleared, sizeof cleared) == 0) {
            flock_t lock = FastLock();
            memcpy(pst->DataBuf, pst->DataPtr, S);
            FastUnlock(lock);
            again = stmGoTo(stm, PSST_SET_DEFAULT_DATA_0);
          } else {
            pstRetry(pst, PSST_INVALIDATE);
          }
        }
        break;
      case PSST_SET_DEFAULT_DATA_0:
      case PSST_SET_DEFAULT_DATA_1:
        if (s == PSST_SET_DEFAULT_DATA_0) {
          STM_TRACE(stm, PSST_SET_DEFAULT_DATA_0);
        } else {
          STM_TRACE(stm, PSST_SET_DEFAULT_DATA_1);
        }
        if (!stm->ReturnPass) {
          pst->Selector = s == PSST_SET_DEFAULT_DATA_0 ? 0 : 1;
          again = stmCall(stm, PSST_WRITE_BEGIN);
        } else if (pst->Error != PSERR_NONE) {
          pstFail(_ctx, s == PSST_SET_DEFAULT_DATA_0 ? PSERR_SETDEFAULT_BANK0 : PSERR_SETDEFAULT_BANK1);
        } else if (s == PSST_SET_DEFAULT_DATA_0) {
          again = stmGoTo(stm, PSST_SET_DEFAULT_DATA_1);
        } else {
          pstBuildHeader(_ctx, 0);
          pst->MemCrc = pstHeaderCrc(&pst->HdrBuf);
          pst->HdrBuf.Crc = pst->MemCrc;
          pst->Counter = PST_ATTEMPTS;
          again = stmGoTo(stm, PSST_SET_DEFAULT_HEADER);
        }
        break;
      case PSST_SET_DEFAULT_HEADER:
        STM_TRACE(stm, PSST_SET_DEFAULT_HEADER);
        if (NvMemReady(mem)) {
          if (pst->Counter == 0) {
            pstFail(_ctx, PSERR_SETDEFAULT_HEADER);
          } else {
            pst->Counter--;
            mem->MemWrite(mem, PST_HEADER_ADDR, &pst->HdrBuf, PST_HEADER_SIZE);
            (void)stmGoTo(stm, PSST_SET_DEFAULT_HEADER_WAIT);
          }
        }
        break;
      case PSST_SET_DEFAULT_HEADER_WAIT:
        STM_TRACE(stm, PSST_SET_DEFAULT_HEADER_WAIT);
        if (NvMemReady(mem)) {
          if (mem->Status != NVMEM_OK) {
            pstRetry(pst, PSST_SET_DEFAULT_HEADER);
          } else {
            memset(&pst->HdrBuf, 0, sizeof pst->HdrBuf);
            mem->MemRead(mem, &pst->HdrBuf, PST_HEADER_ADDR, PST_HEADER_SIZE);
            (void)stmGoTo(stm, PSST_SET_DEFAULT_HEADER_VERIFY);
          }
        }
        break;
      case PSST_SET_DEFAULT_HEADER_VERIFY:
        STM_TRACE(stm, PSST_SET_DEFAULT_HEADER_VERIFY);
        if (NvMemReady(mem)) {
          if (pstHeaderGood(_ctx, pst->MemCrc)) {
            NvMemUnlock(mem);
            flock_t lock = FastLock();
            if (pst->Cmd == PSCMD_CHECK) {
              pst->Error = PSERR_SET_DEFAULT;
            }
            pst->SaveRefusal = PSERR_NONE;
            pst->Cmd = PSCMD_NONE;
            FastUnlock(lock);
            (void)stmGoTo(stm, PSST_WAITCMD);
          } else {
            pstBuildHeader(_ctx, pst->MemCrc);
            pstRetry(pst, PSST_SET_DEFAULT_HEADER);
          }
        }
        break;

      /* ---- Periodic save ---- */
      case PSST_WRITE_TIMEOUT_WAIT: {
        STM_TRACE(stm, PSST_WRITE_TIMEOUT_WAIT);
        flock_t lock = FastLock();
        PST_CMD cmd = pst->Cmd;
        if (cmd == PSCMD_STOP) {
          pst->Cmd = PSCMD_NONE;
        }
        FastUnlock(lock);
        if (cmd == PSCMD_STOP) {
          (void)stmGoTo(stm, PSST_WAITCMD);
        } else if (cmd == PSCMD_WRITENOW || ltmElapsed(pst->Timer)) {
          pst->Error = PSERR_NONE;
          pst->Timer = ltmTimeout(pst->Period);
          again = stmCall(stm, PSST_WRITE_LOCKMEM);
        }
        break;
      }
      case PSST_WRITE_LOCKMEM:
        STM_TRACE(stm, PSST_WRITE_LOCKMEM);
        if (pst->SaveRefusal != PSERR_NONE) {
          /* Either the save would go over data that could not be read, or
           * the next start would not load it. */
          pst->Error = pst->SaveRefusal;
          pstEndWriteNow(pst);
          pstReport(_ctx, pst->SaveRefusal);
          again = stmReturn(stm);
        } else if (NvMemTryLock(mem)) {
          again = stmGoTo(stm, PSST_WRITE);
        }
        break;
      case PSST_WRITE:
        STM_TRACE(stm, PSST_WRITE);
        if (!stm->ReturnPass) {
          flock_t lock = FastLock();
          memcpy(pst->DataBuf, pst->DataPtr, S);
          FastUnlock(lock);
          pst->Selector = (uint8_t)(1u - pst->Selector);
          again = stmCall(stm, PSST_WRITE_BEGIN);
        } else if (pst->Error != PSERR_NONE) {
          NvMemUnlock(mem);
          pstEndWriteNow(pst);
          /* The selector byte still names the bank written before, and so
           * must the next save's choice: it has to go to the bank just
           * damaged, not over the only good one. */
          pst->Selector = (uint8_t)(1u - pst->Selector);
          again = stmReturn(stm);
        } else {
          pst->Counter = PST_ATTEMPTS;
          again = stmGoTo(stm, PSST_WRITE_SELECTOR);
        }
        break;
      case PSST_WRITE_SELECTOR:
        STM_TRACE(stm, PSST_WRITE_SELECTOR);
        if (NvMemReady(mem)) {
          if (pst->Counter == 0) {
            NvMemUnlock(mem);
            pstEndWriteNow(pst);
            /* The byte may name either bank now. The next save goes to the
             * bank just written again, never over the one that holds the
             * last save that was done. */
            pst->Selector = (uint8_t)(1u - pst->Selector);
            pst->Error = PSERR_WRITE_SELECTOR;
            pstReport(_ctx, PSERR_WRITE_SELECTOR);
            again = stmReturn(stm);
          } else {
            pst->Counter--;
            mem->MemWrite(mem, pstSelectorAddr(pst), &pst->Selector, 1);
            (void)stmGoTo(stm, PSST_WRITE_SELECTOR_WAIT);
          }
        }
        break;
      case PSST_WRITE_SELECTOR_WAIT:
        STM_TRACE(stm, PSST_WRITE_SELECTOR_WAIT);
        if (NvMemReady(mem)) {
          if (mem->Status != NVMEM_OK) {
            pstRetry(pst, PSST_WRITE_SELECTOR);
          } else {
            pst->CrcBuffer[0] = (uint8_t)~pst->Selector;
            mem->MemRead(mem, pst->CrcBuffer, pstSelectorAddr(pst), 1);
            (void)stmGoTo(stm, PSST_WRITE_SELECTOR_VERIFY);
          }
        }
        break;
      case PSST_WRITE_SELECTOR_VERIFY:
        /* A write can report success and not land: the next start would
         * then load the bank before. */
        STM_TRACE(stm, PSST_WRITE_SELECTOR_VERIFY);
        if (NvMemReady(mem)) {
          if (mem->Status == NVMEM_OK && pst->CrcBuffer[0] == pst->Selector) {
            NvMemUnlock(mem);
            pstEndWriteNow(pst);
            again = stmReturn(stm);
          } else {
            pstRetry(pst, PSST_WRITE_SELECTOR);
          }
        }
        break;

      /* ---- Bank write (called; Selector names the bank) ---- */
      case PSST_WRITE_BEGIN:
        STM_TRACE(stm, PSST_WRITE_BEGIN);
        if (!stm->ReturnPass) {
          again = stmCall(stm, PSST_CALCCRC);
        } else {
          pst->Addr = pstBankAddr(pst, pst->Selector);
          pst->Counter = PST_ATTEMPTS;
          again = stmGoTo(stm, PSST_WRITE_DATA);
        }
        break;
      case PSST_WRITE_DATA:
        STM_TRACE(stm, PSST_WRITE_DATA);
        if (NvMemReady(mem)) {
          if (pst->Counter == 0) {
            pst->Error = PSERR_WRITE_DATA;
            pstReport(_ctx, PSERR_WRITE_DATA);
            again = stmReturn(stm);
          } else {
            pst->Counter--;
            pst->DataIndex = 0;
            (void)pstWriteNextPiece(pst);
            (void)stmGoTo(stm, PSST_WRITE_CRC);
          }
        }
        break;
      case PSST_WRITE_CRC:
        STM_TRACE(stm, PSST_WRITE_CRC);
        if (NvMemReady(mem)) {
          if (mem->Status != NVMEM_OK) {
            pstRetry(pst, PSST_WRITE_DATA);
          } else if (pstWriteNextPiece(pst)) {
            mem->MemWrite(mem, (nvptr_t)(pst->Addr + S), &pst->CalcCrc, 2);
            (void)stmGoTo(stm, PSST_WRITE_CRC_WAIT);
          }
        }
        break;
      case PSST_WRITE_CRC_WAIT:
        STM_TRACE(stm, PSST_WRITE_CRC_WAIT);
        if (NvMemReady(mem)) {
          if (mem->Status != NVMEM_OK) {
            pstRetry(pst, PSST_WRITE_DATA);
          } else {
            pst->DataIndex = 0;
            pst->ChunkFill = 0;
            pst->MemCrc = PST_CRC_START;
            again = stmGoTo(stm, PSST_WRITE_DATA_VERIFY);
          }
        }
        break;
      case PSST_WRITE_DATA_VERIFY:
        /* Read-back in CRC chunks of 64 bytes (each in pieces of at most
         * MaxReadSize), one piece per pass. */
        STM_TRACE(stm, PSST_WRITE_DATA_VERIFY);
        if (NvMemReady(mem)) {
          if (!stm->FirstPass) {
            if (mem->Status != NVMEM_OK) {
              pstRetry(pst, PSST_WRITE_DATA);
              break;
            }
            pst->ChunkFill += pstVerifyPieceLen(pst);
            if (pst->ChunkFill == pstChunkLen(pst)) {
              pst->MemCrc = pstCrcChunk(pst->MemCrc, pst->CrcBuffer, (uint16_t)pst->ChunkFill);
              pst->DataIndex += pst->ChunkFill;
              pst->ChunkFill = 0;
            }
          }
          if (pst->DataIndex < S) {
            mem->MemRead(mem, pst->CrcBuffer + pst->ChunkFill, (nvptr_t)(pst->Addr + pst->DataIndex + pst->ChunkFill),
                         pstVerifyPieceLen(pst));
          } else if (pst->MemCrc == pst->CalcCrc) {
            pst->MemCrc = (crc16_t)~pst->CalcCrc;
            mem->MemRead(mem, &pst->MemCrc, (nvptr_t)(pst->Addr + S), 2);
            (void)stmGoTo(stm, PSST_WRITE_CRC_VERIFY);
          } else {
            pstRetry(pst, PSST_WRITE_DATA);
          }
        }
        break;
      case PSST_WRITE_CRC_VERIFY:
        STM_TRACE(stm, PSST_WRITE_CRC_VERIFY);
        if (NvMemReady(mem)) {
          if (mem->Status == NVMEM_OK && pst->MemCrc == pst->CalcCrc) {
            again = stmReturn(stm);
          } else {
            pstRetry(pst, PSST_WRITE_DATA);
          }
        }
        break;

      /* ---- Bank CRC of DataBuf (called), one chunk per tick ---- */
      case PSST_CALCCRC:
        STM_TRACE(stm, PSST_CALCCRC);
        if (stm->FirstPass) {
          pst->CalcCrc = PST_CRC_START;
          pst->DataIndex = 0;
        }
        if (pst->DataIndex >= S) {
          again = stmReturn(stm);
        } else {
          nvptr_t n = pstChunkLen(pst);
          pst->CalcCrc = pstCrcChunk(pst->CalcCrc, (const uint8_t *)pst->DataBuf + pst->DataIndex, (uint16_t)n);
          pst->DataIndex += n;
        }
        break;

      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}
