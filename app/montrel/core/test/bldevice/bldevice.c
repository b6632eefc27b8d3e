/*
 * A device with a boot loader, for the bootloader master's tests: its own
 * process on the library's device side, serving the FIFO pair and a loopback
 * TCP listener.
 *
 *   montrel_bldevice [--pipe NAME] [--tcp PORT] [--version MAJOR.MINOR]
 *                    [--block-size N] [--report-block-size N] [--hwid N]
 *                    [--appinfo ADDR] [--boot 1]
 *                    [--xor 1] [--bad-desc 1] [--desc-count N] [--slow-ms MS]
 *                    [--log PATH] [--fault RULE]... [--help]
 *
 * Application mode answers the software-information and test messages,
 * ignores everything of the boot loader and, on a run-boot-loader request
 * with the right guard, enters its boot loader without answering. The boot
 * loader answers the boot-loader and configuration requests on four
 * memories (block-written flash, byte-wise RAM, paged data flash, a slow
 * EEPROM) and a configuration image; it answers neither 0xE0 nor 0xE6.
 *
 * Every request the boot loader gets is logged as one line:
 *   "F0 <address> <length> <region>", "F1 <address> <length> <region>",
 *   "F2 <address> <length> <region>", "F3 <text>", "F8", "F9", "FA",
 *   "FB <index>", "FC <a> <b> <c>", "D0 <offset> <length>",
 *   "D1 <offset> <length>"  (numbers in hexadecimal), and "boot" when the
 * application enters the boot loader.
 *
 * Fault rules KIND,MSGID,SKIP,COUNT[,ARG] act on the boot loader's replies
 * to MSGID (hexadecimal, or "any"): the first SKIP matching requests are
 * served normally, the next COUNT (0: all further) get the fault:
 *   drop, dup (answered twice), late (ARG ms), error (status ARG),
 *   badcrc, short (a read answers ARG bytes less), empty (a read answers no
 *   data), long (a read answers ARG bytes more).
 */
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform.h"
#include "posixport.h"
#include "tdlisten.h"
#include "ticktimer.h"
#include "timetick.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "uqdp.h"
#include "vpipe.h"
#include "xor8.h"

#define GAP_MS 10u
#define CFG_SIZE 512u
#define REGIONS_MAX 8u
#define RULES_MAX 16u

/* One simulated memory. A master learns only Start, BlockSize, Count, Flags and Kind from the
   descriptor; Nor, Paged and Slow steer this side alone, so Flags must be chosen to match them. */
typedef struct {
  uint32_t Start;
  uint32_t BlockSize;
  uint16_t Count;
  uint16_t Flags;
  uint8_t Kind;
  bool_t Nor;   /* writes clear bits only; erase sets them */
  bool_t Paged; /* requests carry page << shift | offset */
  bool_t Slow;  /* erase and write take SlowMs */
  uint8_t *Mem; /* null: a descriptor without memory behind it */
} REGION;

typedef enum { F_NONE, F_DROP, F_DUP, F_LATE, F_ERROR, F_BADCRC, F_SHORT, F_EMPTY, F_LONG } FKIND;

typedef struct {
  FKIND Kind;
  int MsgId; /* -1: any */
  unsigned long Skip;
  unsigned long Count; /* 0: all */
  unsigned long Arg;
  /* Counts the requests the rule has matched, those served normally included; Skip and Count are
     measured against it. */
  unsigned long Seen;
} RULE;

/* One connection with its whole stack. Qdp keeps pointers to the link itself (as its user data)
   and to Bufs, so a LINK must stay in place while it is open. */
typedef struct {
  bool_t IsTcp;
  VPIPEDESC Pipe;
  TDLISTEN Tcp;
  KLP1ADESC L1;
  KLP2ADESC L2;
  KLPXORDESC Lx;
  QDPDESC Qdp;
  QDPWIDEBUF Bufs[4];
  bool_t flOpen;
} LINK;

/* Both links share this state: a write through the pipe is read back through TCP, entering the
   boot loader on one link enters it on the other, and the fault rules count the requests of both. */
static struct {
  bool_t Boot;
  uint8_t Major, Minor;
  uint16_t BlockSize;         /* the most data bytes one transfer carries */
  uint16_t ReportedBlockSize; /* what the boot information says it is */
  uint8_t HwId;
  uint32_t AppInfo;
  bool_t Xor;
  int DescCount; /* -1: the real count */
  unsigned long SlowMs;
  REGION Regions[REGIONS_MAX];
  unsigned RegionCount;
  uint8_t Cfg[CFG_SIZE];
  RULE Rules[RULES_MAX];
  unsigned RuleCount;
  FILE *Log;
  bool_t RunApp; /* leave the boot loader once the reply is out */
} gDev;

static volatile sig_atomic_t gStop;

static void OnSignal(int _sig) {
  (void)_sig;
  gStop = 1;
}

static void Logf(const char *_fmt, ...) __attribute__((format(printf, 1, 2)));
static void Logf(const char *_fmt, ...) {
  if (gDev.Log == NULL) {
    return;
  }
  va_list ap;
  va_start(ap, _fmt);
  vfprintf(gDev.Log, _fmt, ap);
  va_end(ap);
  fputc('\n', gDev.Log);
  /* Flushed line by line, so a test can read the log while the process still runs. */
  fflush(gDev.Log);
}

/* Sleeps with the fast lock given up and then takes it back as it was held, so whatever else needs
   the lock can go on meanwhile. 1500 ms become 1 s and 500000000 ns. */
static void PauseUnlocked(unsigned long _ms) {
  flock_t held = FastLockSuspend();
  struct timespec ts = {(time_t)(_ms / 1000u), (long)(_ms % 1000u) * 1000000L};
  nanosleep(&ts, NULL);
  FastLockResume(held);
}

static void WaitReplySent(QDPDESC *_qdp) {
  /* Gives up after 2000 pauses of 1 ms, about two seconds, so a link that no longer sends cannot
     hold the device for good. */
  for (unsigned i = 0; i < 2000u && !BufDescReady(&_qdp->sSend->Desc); i++) {
    PauseUnlocked(1);
  }
}

/* ---- memories ---- */

static uint16_t AccessFlags(unsigned _access) {
  /* The two-bit access field moved up one bit with loader 2.5. */
  bool_t newLayout = (bool_t)(gDev.Major > 2 || (gDev.Major == 2 && gDev.Minor >= 5));
  /* Access 3 gives 0x18 before version 2.5 and 0x30 from it on. */
  return (uint16_t)(_access << (newLayout ? 4 : 3));
}

/* Appends without a bound check: BuildRegions adds at most seven regions, and REGIONS_MAX must
   grow with it. Without _memory, Mem stays null from the static gDev. */
static void AddRegion(uint32_t _start, uint32_t _blockSize, uint16_t _count, uint16_t _flags, uint8_t _kind,
                      bool_t _nor, bool_t _paged, bool_t _slow, bool_t _memory) {
  REGION *r = &gDev.Regions[gDev.RegionCount++];
  r->Start = _start;
  r->BlockSize = _blockSize;
  r->Count = _count;
  r->Flags = _flags;
  r->Kind = _kind;
  r->Nor = _nor;
  r->Paged = _paged;
  r->Slow = _slow;
  if (_memory) {
    r->Mem = malloc((size_t)_blockSize * _count);
    /* Memory starts out as an erase leaves it, every byte 0xFF. */
    memset(r->Mem, 0xFF, (size_t)_blockSize * _count);
  }
}

/* Runs after the options are read, since the version decides the layout of the flags. */
static void BuildRegions(bool_t _bad) {
  bool_t newLayout = (bool_t)(gDev.Major > 2 || (gDev.Major == 2 && gDev.Minor >= 5));
  /* 0: 128 KiB of flash written in 512-byte blocks, erased first, blank-checkable */
  AddRegion(0x00400000u, 512u, 256u, (uint16_t)(0x0001u | 0x0002u | AccessFlags(3)), 6, TRUE, FALSE, FALSE,
            TRUE);
  /* 1: 64 KiB of RAM, byte-wise; reads cross blocks from loader 2.5 on */
  AddRegion(0x20000000u, 0x400u, 64u, (uint16_t)(newLayout ? 0x0100u : 0u), 1, FALSE, FALSE, FALSE, TRUE);
  /* 2: data flash of 256 pages of 264 bytes, addressed by page and offset */
  AddRegion(0x00000000u, 264u, 256u, (uint16_t)(0x0008u | AccessFlags(3)), 10, FALSE, TRUE, FALSE, TRUE);
  /* 3: a slow EEPROM of 2 KiB */
  AddRegion(0x00800000u, 64u, 32u, 0x0040u, 7, FALSE, FALSE, TRUE, TRUE);
  if (_bad) {
    /* descriptors a master must not divide by or overflow with */
    AddRegion(0x30000000u, 0u, 16u, 0, 9, FALSE, FALSE, FALSE, FALSE);
    /* 0x01000000 * 0x200 is 2^33, which is 0 in 32 bits. The next region starts at 0xFFFFF000 and
       is 0x2000 long, so its end wraps to 0x1000. */
    AddRegion(0x40000000u, 0x01000000u, 0x200u, 0, 9, FALSE, FALSE, FALSE, FALSE);
    AddRegion(0xFFFFF000u, 0x1000u, 2u, 0, 9, FALSE, FALSE, FALSE, FALSE);
  }
  if (gDev.RegionCount > 0) {
    /* the configuration image: magic, version 1, no items, its CRC */
    gDev.Cfg[0] = 0xA6;
    gDev.Cfg[1] = 0x15;
    gDev.Cfg[2] = 1;
    /* The CRC covers the three bytes before it and is stored low byte first. */
    crc16_t crc = CalcBuffCrc16(CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START, gDev.Cfg, 3);
    gDev.Cfg[3] = (uint8_t)crc;
    gDev.Cfg[4] = (uint8_t)(crc >> 8);
  }
}

/* The byte offset of a request's address inside the region, or -1 when
 * [address, address + length) is not inside it. */
static long long Offset(const REGION *_r, uint32_t _address, uint32_t _length) {
  uint64_t linear = _address;
  if (_r->Paged) {
    unsigned shift = 0;
    /* Finds the smallest power of two that holds a page: 264 bytes need shift 9. Address 1096 is
       then page 2, offset 72, or linear 2 * 264 + 72 = 600. */
    while ((1u << shift) < _r->BlockSize) {
      shift++;
    }
    uint32_t page = _address >> shift;
    uint32_t in = _address & ((1u << shift) - 1u);
    /* With 264-byte pages, offsets 264 to 511 can be written in an address but have no memory
       behind them. */
    if (in >= _r->BlockSize) {
      return -1;
    }
    linear = (uint64_t)page * _r->BlockSize + in;
  }
  uint64_t size = (uint64_t)_r->BlockSize * _r->Count;
  /* The test against Start comes before the subtraction, which would otherwise wrap. The 64-bit
     sum keeps a huge length from passing as a small one. */
  if (_r->Mem == NULL || linear < _r->Start || linear - _r->Start + _length > size) {
    return -1;
  }
  return (long long)(linear - _r->Start);
}

/* ---- faults ---- */

static RULE *FaultFor(uint8_t _msgId) {
  /* The first rule in its active window wins. Rules passed over on the way still count the
     request, those after the winner do not, so the order of the --fault options matters. */
  for (unsigned i = 0; i < gDev.RuleCount; i++) {
    RULE *r = &gDev.Rules[i];
    if (r->MsgId >= 0 && r->MsgId != _msgId) {
      continue;
    }
    unsigned long n = r->Seen++;
    /* With Skip 2 and Count 1, requests n = 0 and 1 are passed over, n = 2 gets the fault, and
       from n = 3 on the rule is spent and later rules get their turn. */
    if (n < r->Skip) {
      continue;
    }
    if (r->Count != 0 && n - r->Skip >= r->Count) {
      continue;
    }
    return r;
  }
  return NULL;
}

/* Works because Stack hands the link to QdpInitializeEx as the user data. */
static LINK *LinkOf(QDPDESC *_qdp) { return (LINK *)_qdp->mUserData; }

/* Sends a reply as the rule says. */
static void Reply(QDPDESC *_qdp, uint8_t _msgId, const uint8_t *_p, uint16_t _size, const RULE *_rule) {
  FKIND kind = _rule != NULL ? _rule->Kind : F_NONE;
  switch (kind) {
    case F_DROP:
      return;
    case F_ERROR:
      (void)QdpSSendErrorRsp(_qdp, _msgId, (uint16_t)_rule->Arg);
      return;
    case F_LATE:
      /* Only the reply is late: the request has already been carried out, and after the pause the
         reply goes out normally below. */
      PauseUnlocked(_rule->Arg);
      break;
    case F_BADCRC: {
      LINK *link = LinkOf(_qdp);
      flock_t lock = FastLock();
      /* The reply is sent with another CRC start value, so the receiver's check fails; the same
         XOR again restores it. The fast lock spans all three steps, so that nothing else done
         under it meets the altered value. */
      link->L2.InitVal ^= 0x5A5Au;
      (void)QdpSSendRsp(_qdp, _msgId, _p, _size);
      link->L2.InitVal ^= 0x5A5Au;
      FastUnlock(lock);
      return;
    }
    case F_DUP:
      (void)QdpSSendRsp(_qdp, _msgId, _p, _size);
      /* The first copy has to leave the send buffer before the second is put there. */
      WaitReplySent(_qdp);
      break;
    /* The short, empty and long faults need nothing here: ReadData has already changed the size. */
    default:
      break;
  }
  (void)QdpSSendRsp(_qdp, _msgId, _p, _size);
}

/* ---- boot loader ---- */

static void PutU16(uint8_t *_p, uint16_t _v) {
  _p[0] = (uint8_t)_v;
  _p[1] = (uint8_t)(_v >> 8);
}

static void BootInfo(QDPDESC *_qdp, const RULE *_rule) {
  uint8_t p[20];
  QdpPutU32(p, 0x5A5A0001u);
  PutU16(p + 4, 0x0102u);
  p[6] = gDev.Major;
  p[7] = gDev.Minor;
  p[8] = gDev.HwId;
  p[9] = 0;
  /* This may differ from gDev.BlockSize, the limit Memory really enforces, so that a test can see
     what a master makes of a wrong report. */
  PutU16(p + 10, gDev.ReportedBlockSize);
  /* --desc-count changes only the number told; Descriptor still refuses an index at or above
     RegionCount. */
  PutU16(p + 12, (uint16_t)(gDev.DescCount >= 0 ? (unsigned)gDev.DescCount : gDev.RegionCount));
  PutU16(p + 14, 0x4000u);
  QdpPutU32(p + 16, gDev.AppInfo);
  Reply(_qdp, 0xF8, p, sizeof p, _rule);
}

static void Descriptor(QDPDESC *_qdp, uint8_t _index, const RULE *_rule) {
  if (_index >= gDev.RegionCount) {
    /* A refusal is sent with its own rule in place of the caller's, so a configured fault does not
       alter it, though FaultFor has already counted the request. */
    Reply(_qdp, 0xFB, NULL, 0, &(RULE){.Kind = F_ERROR, .Arg = QDPS_INVALID_ADDRESS});
    return;
  }
  const REGION *r = &gDev.Regions[_index];
  /* Start and block size take 4 bytes each, count and flags 2 each, kind 1: 13 in all. */
  uint8_t p[13];
  QdpPutU32(p, r->Start);
  QdpPutU32(p + 4, r->BlockSize);
  PutU16(p + 8, r->Count);
  PutU16(p + 10, r->Flags);
  p[12] = r->Kind;
  Reply(_qdp, 0xFB, p, sizeof p, _rule);
}

static void ReadData(QDPDESC *_qdp, uint8_t _msgId, const uint8_t *_src, uint32_t _length,
                     const RULE *_rule) {
  static uint8_t out[QDP_WIDE_FRAME_MAX];
  uint32_t n = _length;
  if (_rule != NULL) {
    if (_rule->Kind == F_SHORT) {
      /* Shortening stops at 0: a read of 4 bytes with ARG 10 answers no data. */
      n = _rule->Arg < n ? n - (uint32_t)_rule->Arg : 0;
    } else if (_rule->Kind == F_EMPTY) {
      n = 0;
    } else if (_rule->Kind == F_LONG) {
      n += (uint32_t)_rule->Arg;
    }
  }
  /* Whatever a long rule adds, the answer must still fit out and one frame beside its header. */
  if (n > QDP_WIDE_FRAME_MAX - QDP_HDR_SIZE) {
    n = QDP_WIDE_FRAME_MAX - QDP_HDR_SIZE;
  }
  /* The filler shows where real data ends: a read of 16 bytes with ARG 4 sends 20, the last four
     0xA5. The copy takes at most _length bytes, so it does not read past the checked range. */
  memset(out, 0xA5, n);
  memcpy(out, _src, n < _length ? n : _length);
  Reply(_qdp, _msgId, out, (uint16_t)n, _rule);
}

static void Memory(QDPDESC *_qdp, uint8_t _msgId, const uint8_t *_p, uint32_t _len, const RULE *_rule) {
  uint32_t address = QdpGetU32(_p);
  bool_t write = (bool_t)(_msgId == 0xF1);
  /* A write puts the region right after the address and its data behind it; reads and erases carry
     a length in between. OnBootRequest has made sure these bytes are there. */
  uint8_t region = write ? _p[4] : _p[8];
  /* A write states no length of its own: it is what remains of the message after the 5 bytes of
     address and region. */
  uint32_t length = write ? (_len >= 5 ? _len - 5 : 0) : QdpGetU32(_p + 4);
  Logf("%02X %X %X %X", _msgId, address, length, region);
  if (region >= gDev.RegionCount) {
    Reply(_qdp, _msgId, NULL, 0, &(RULE){.Kind = F_ERROR, .Arg = QDPS_INVALID_ADDRESS});
    return;
  }
  REGION *r = &gDev.Regions[region];
  /* Bounds are checked before mem is formed, so the switch below works on memory inside the
     region. */
  long long off = Offset(r, address, length);
  if (off < 0) {
    Reply(_qdp, _msgId, NULL, 0, &(RULE){.Kind = F_ERROR, .Arg = QDPS_PLATFORM_DEP + 6});
    return;
  }
  /* An erase carries no data, so it may span more than one transfer. */
  if (_msgId != 0xF2 && length > gDev.BlockSize) {
    Reply(_qdp, _msgId, NULL, 0, &(RULE){.Kind = F_ERROR, .Arg = QDPS_BUFFER_OVERFLOW});
    return;
  }
  uint8_t *mem = r->Mem + off;
  switch (_msgId) {
    case 0xF0:
      ReadData(_qdp, _msgId, mem, length, _rule);
      return;
    case 0xF1:
      for (uint32_t i = 0; i < length; i++) {
        /* NOR flash can only clear bits: writing 0x3C over 0xF0 leaves 0x30. A master that skips
           the erase therefore reads back something other than it wrote. */
        mem[i] = r->Nor ? (uint8_t)(mem[i] & _p[5 + i]) : _p[5 + i];
      }
      break;
    /* Only 0xF2, the erase, gets here; it works on any region and any byte range, not just on
       whole blocks. */
    default:
      memset(mem, 0xFF, length);
      break;
  }
  /* The memory has already changed when the pause begins, so a master that gives up waiting and
     repeats the request finds the work done. Reads have returned above and are not slowed. */
  if (r->Slow && gDev.SlowMs != 0) {
    PauseUnlocked(gDev.SlowMs);
  }
  Reply(_qdp, _msgId, NULL, 0, _rule);
}

static void Config(QDPDESC *_qdp, uint8_t _msgId, const uint8_t *_p, uint32_t _len, const RULE *_rule) {
  uint32_t offset = QdpGetU32(_p);
  uint32_t length = _msgId == 0xD1 ? (_len >= 4 ? _len - 4 : 0) : QdpGetU32(_p + 4);
  Logf("%02X %X %X", _msgId, offset, length);
  /* The offset is tested first, so that CFG_SIZE - offset cannot wrap; at offset 500 at most 12
     bytes pass. */
  if (offset > CFG_SIZE || length > CFG_SIZE - offset || length > gDev.BlockSize + 1u) {
    Reply(_qdp, _msgId, NULL, 0, &(RULE){.Kind = F_ERROR, .Arg = QDPS_INVALID_ADDRESS});
    return;
  }
  if (_msgId == 0xD0) {
    ReadData(_qdp, _msgId, gDev.Cfg + offset, length, _rule);
    return;
  }
  memcpy(gDev.Cfg + offset, _p + 4, length);
  Reply(_qdp, _msgId, NULL, 0, _rule);
}

/* Takes the requests that have no callback of their own. In application mode it stays silent, and
   messages other than requests are dropped in either mode. */
static void OnBootRequest(QDPDESC *_qdp, QDPBUFDESC *_reply, QDPBUFDESC *_rcv) {
  (void)_reply;
  if (!gDev.Boot || _rcv->Msg.Header.Flags != QDP_FLAGS_REQUEST) {
    return;
  }
  uint8_t msgId = _rcv->Msg.Header.MsgId;
  const uint8_t *p = BufDescData(&_rcv->Desc) + QDP_HDR_SIZE;
  uint32_t len = _rcv->Desc.UsedSize > QDP_HDR_SIZE ? _rcv->Desc.UsedSize - QDP_HDR_SIZE : 0;
  /* The least number of payload bytes per message, checked before any field is read; entries not
     named are 0. A read needs 9: address 4, length 4, region 1. */
  static const uint8_t kNeed[] = {[0] = 9, [1] = 5, [2] = 9, [0xB] = 1, [0xC] = 6};
  uint8_t need = msgId >= 0xF0 && msgId <= 0xFC ? kNeed[msgId - 0xF0]
                                                : (msgId == 0xD0   ? 8
                                                   : msgId == 0xD1 ? 4
                                                                   : 0);
  if (len < need) {
    /* Sent before FaultFor is asked, so a request that is too short does not use up a rule. */
    Reply(_qdp, msgId, NULL, 0, &(RULE){.Kind = F_ERROR, .Arg = QDPS_INVALID_REQUEST});
    return;
  }
  const RULE *rule = FaultFor(msgId);
  switch (msgId) {
    case 0xF0:
    case 0xF1:
    case 0xF2:
      Memory(_qdp, msgId, p, len, rule);
      break;
    case 0xF3:
      /* The text's last byte is taken for its terminator and left out; the precision also stops
         the output at the payload's end if no terminator is there. */
      Logf("F3 %.*s", (int)(len > 0 ? len - 1 : 0), (const char *)p);
      Reply(_qdp, msgId, NULL, 0, rule);
      break;
    case 0xF8:
      Logf("F8");
      BootInfo(_qdp, rule);
      break;
    case 0xF9:
      Logf("F9");
      Reply(_qdp, msgId, NULL, 0, rule);
      /* Boot is not cleared here, as the reply may still be in the send buffer; TickLink does it
         once that is free. */
      gDev.RunApp = TRUE;
      break;
    case 0xFB:
      Logf("FB %X", p[0]);
      Descriptor(_qdp, p[0], rule);
      break;
    case 0xFC:
      Logf("FC %X %X %X", p[0], p[1], QdpGetU32(p + 2));
      /* The reply is an echo of the six bytes received. */
      Reply(_qdp, msgId, p, 6, rule);
      break;
    case 0xD0:
    case 0xD1:
      Config(_qdp, msgId, p, len, rule);
      break;
    default:
      (void)QdpSSendErrorRsp(_qdp, msgId, QDPS_INVALID_MSGID);
      break;
  }
}

/* In the boot loader the request is answered whatever its guard, subject to the fault rules. In
   the application a wrong guard is ignored, and the right one only sets Boot and logs it. */
static void OnRunBoot(QDPDESC *_qdp, uint32_t _guard) {
  if (gDev.Boot) {
    Logf("FA");
    Reply(_qdp, QDP_MSGID_BLDR_RUNBOOT, NULL, 0, FaultFor(QDP_MSGID_BLDR_RUNBOOT));
  } else if (_guard == QDP_BLDR_RUNBOOT_MAGIC) {
    /* the application restarts into its boot loader without a word */
    Logf("boot");
    gDev.Boot = TRUE;
  }
}

/* The boot loader speaks no application protocol. */
static void OnSwInfo(QDPDESC *_qdp) {
  if (!gDev.Boot) {
    cmGetSWInfoRq(_qdp);
  }
}

static void OnTstMsg(QDPDESC *_qdp, uint8_t _byte) {
  /* Silence in the boot loader is what makes a master's test message fail, as with a device whose
     application does not run. */
  if (!gDev.Boot) {
    cmGetTstMsgRq(_qdp, _byte);
  }
}

/* ---- links ---- */

static COMMDESC *Cmm(LINK *_link) { return _link->IsTcp ? &_link->Tcp.Cmm : &_link->Pipe.Cmm; }

static bool_t Stack(LINK *_link) {
  COMMDESC *cmm = Cmm(_link);
  QDP_CONFIG cfg;
  /* The defaults come first, since this call would overwrite the fields set below. */
  QdpConfigDefaults(&cfg);
  cfg.Wide = _link->Bufs;
  cfg.NoParams = TRUE;
  cfg.DropUnpaired = TRUE;
  bool_t layers =
      Klp1AInitialize(&_link->L1, cmm) &&
      (gDev.Xor ? KlpXorInitialize(&_link->Lx, cmm)
                : Klp2AInitialize(&_link->L2, cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START));
  if (!layers || !QdpInitializeEx(&_link->Qdp, cmm, 0, 500, _link, NULL, &cfg)) {
    return FALSE;
  }
  /* The protocol layer is already on the link at this point, so the callbacks are put in place
     together under the fast lock. */
  flock_t lock = FastLock();
  _link->Qdp.cbGetSWInfoRq = OnSwInfo;
  _link->Qdp.cbGetTstMsgRq = OnTstMsg;
  _link->Qdp.cbBLRunBootRq = OnRunBoot;
  _link->Qdp.cbUnknownRq = OnBootRequest;
  FastUnlock(lock);
  /* Set only when the whole stack stands: TickLink steps, and CloseLink finalizes, the protocol
     layer on this flag alone. */
  _link->flOpen = TRUE;
  return TRUE;
}

static bool_t OpenPipe(LINK *_link, const char *_name) {
  char out[VPIPE_NAME_SIZE], in[VPIPE_NAME_SIZE];
  /* The device writes A and reads B, the mirror of the master's side. snprintf returns the length
     it needed, so a name that would be cut short is refused. */
  if (snprintf(out, sizeof out, "%sA", _name) >= (int)sizeof out ||
      snprintf(in, sizeof in, "%sB", _name) >= (int)sizeof in) {
    return FALSE;
  }
  _link->IsTcp = FALSE;
  return VPipeInitialize(&_link->Pipe, out, in, GAP_MS) && Stack(_link);
}

static bool_t OpenTcp(LINK *_link, uint16_t _port) {
  /* Stack picks the transport through Cmm by this flag, so it is set before. */
  _link->IsTcp = TRUE;
  return TdListenInitialize(&_link->Tcp, _port, GAP_MS) && Stack(_link);
}

static void TickLink(LINK *_link) {
  if (_link->flOpen && _link->Qdp.flRunning) {
    _link->Qdp.Tick(&_link->Qdp);
    /* A free send buffer means that the reply to 0xF9 has left; only then does the device turn
       back into the application. */
    if (gDev.RunApp && BufDescReady(&_link->Qdp.sSend->Desc)) {
      gDev.RunApp = FALSE;
      gDev.Boot = FALSE;
    }
  }
}

static void CloseLink(LINK *_link) {
  if (_link->IsTcp) {
    TdListenFinalize(&_link->Tcp);
  } else {
    VPipeFinalize(&_link->Pipe);
  }
  /* A link whose stack failed halfway has its transport closed above but no protocol layer to
     finalize. */
  if (_link->flOpen) {
    QdpFinalize(&_link->Qdp);
    _link->flOpen = FALSE;
  }
}

/* ---- options ---- */

static bool_t Number(const char *_text, unsigned long _max, unsigned long *_out) {
  char *end;
  /* strtoul accepts a minus sign and wraps the value to a large one, so it is refused first. */
  if (_text[0] == '\0' || _text[0] == '-') {
    return FALSE;
  }
  /* Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal: "010" is 8. */
  unsigned long v = strtoul(_text, &end, 0);
  if (*end != '\0' || v > _max) {
    return FALSE;
  }
  *_out = v;
  return TRUE;
}

/* Parses into the next free slot and counts it only at the end, so a rejected rule leaves
   RuleCount as it was. "error,F1,2,1,5" answers the third write with status 5. */
static bool_t AddRule(const char *_text) {
  static const struct {
    const char *Name;
    FKIND Kind;
  } kKinds[] = {{"drop", F_DROP},     {"dup", F_DUP},     {"late", F_LATE},   {"error", F_ERROR},
                {"badcrc", F_BADCRC}, {"short", F_SHORT}, {"empty", F_EMPTY}, {"long", F_LONG}};
  char buf[128];
  if (gDev.RuleCount >= RULES_MAX || strlen(_text) >= sizeof buf) {
    return FALSE;
  }
  /* strtok writes into the text it splits, so it works on a copy. */
  strcpy(buf, _text);
  char *field[5] = {NULL};
  unsigned n = 0;
  /* strtok treats neighbouring commas as one, so "drop,,0,1" yields three fields and is refused
     below. */
  for (char *tok = strtok(buf, ","); tok != NULL && n < 5; tok = strtok(NULL, ",")) {
    field[n++] = tok;
  }
  if (n < 4) {
    return FALSE;
  }
  RULE *r = &gDev.Rules[gDev.RuleCount];
  /* Zeroing makes Kind F_NONE, which marks an unknown name further down; F_NONE must therefore
     stay the first enumerator. Arg stays 0 when no fifth field is given. */
  memset(r, 0, sizeof *r);
  for (size_t i = 0; i < sizeof kKinds / sizeof kKinds[0]; i++) {
    if (strcmp(field[0], kKinds[i].Name) == 0) {
      r->Kind = kKinds[i].Kind;
    }
  }
  unsigned long id;
  if (strcmp(field[1], "any") == 0) {
    r->MsgId = -1;
  } else {
    char *end;
    /* Always hexadecimal, with or without 0x: "F0" is 240. */
    id = strtoul(field[1], &end, 16);
    if (*end != '\0' || id > 0xFF) {
      return FALSE;
    }
    r->MsgId = (int)id;
  }
  if (r->Kind == F_NONE || !Number(field[2], 1000000, &r->Skip) || !Number(field[3], 1000000, &r->Count) ||
      (n == 5 && !Number(field[4], 0xFFFF, &r->Arg))) {
    return FALSE;
  }
  gDev.RuleCount++;
  return TRUE;
}

static void PrintUsage(FILE *_out) {
  fputs(
      "usage: montrel_bldevice [OPTION]...\n"
      "  --pipe NAME            serves the FIFO pair NAME (default BlDev)\n"
      "  --tcp PORT             also listens on 127.0.0.1:PORT (0: a port the system picks)\n"
      "  --version MAJOR.MINOR  the boot loader's version (0-255 each, default 3.0)\n"
      "  --block-size N         the most data bytes one transfer carries (1-2048, default 1024)\n"
      "  --report-block-size N  reports N (0-65535) as that size whatever it serves, for a\n"
      "                         master that must not take it on trust\n"
      "  --hwid N               the hardware identifier (0-255, default 7)\n"
      "  --appinfo ADDR         the application-information address (default 0x41F000)\n"
      "  --boot 1               starts in its boot loader, not in the application\n"
      "  --xor 1                frames with the xor8 check instead of CRC-16\n"
      "  --bad-desc 1           describes memories that cannot be addressed\n"
      "  --desc-count N         the number of memory descriptors it reports\n"
      "  --slow-ms MS           each erase and write of the slow EEPROM takes MS ms (0-10000)\n"
      "  --log PATH             appends a line per request the boot loader gets\n"
      "  --fault KIND,MSGID,SKIP,COUNT[,ARG]\n"
      "                         misbehaves on the boot loader's replies to MSGID (repeatable):\n"
      "                         drop, dup, late, error, badcrc, short, empty, long\n"
      "  --help                 prints this text\n",
      _out);
}

static int Usage(const char *_fmt, ...) __attribute__((format(printf, 1, 2)));
/* Returns the exit status 2, so main can report and leave in one statement. */
static int Usage(const char *_fmt, ...) {
  va_list ap;
  va_start(ap, _fmt);
  fputs("montrel_bldevice: ", stderr);
  vfprintf(stderr, _fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  PrintUsage(stderr);
  return 2;
}

/* The options of the usage text; each but --help takes a value. */
static bool_t KnownOption(const char *_opt) {
  /* Must match the chain in main: its last branch takes any option not handled before it as
     --fault. */
  static const char *const kOptions[] = {
      "--pipe", "--tcp", "--version",  "--block-size", "--report-block-size", "--hwid", "--appinfo",
      "--boot", "--xor", "--bad-desc", "--desc-count", "--slow-ms",           "--log",  "--fault"};
  for (size_t i = 0; i < sizeof kOptions / sizeof kOptions[0]; i++) {
    if (strcmp(_opt, kOptions[i]) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

/* "0" or "1". */
static bool_t Flag(const char *_text, bool_t *_out) {
  if (strcmp(_text, "0") != 0 && strcmp(_text, "1") != 0) {
    return FALSE;
  }
  *_out = (bool_t)(_text[0] == '1');
  return TRUE;
}

/* MAJOR.MINOR, each decimal 0-255. */
static bool_t Version(const char *_text, uint8_t *_major, uint8_t *_minor) {
  unsigned long part[2] = {0, 0};
  unsigned k = 0, digits = 0;
  for (const char *c = _text;; c++) {
    /* At most three digits a part, so the sum cannot overflow; a fourth falls through to the
       refusal. */
    if (*c >= '0' && *c <= '9' && digits < 3) {
      part[k] = part[k] * 10u + (unsigned long)(*c - '0');
      digits++;
    } else if (digits != 0 && ((*c == '.' && k == 0) || (*c == '\0' && k == 1))) {
      if (*c == '\0') {
        break;
      }
      k++;
      digits = 0;
    } else {
      return FALSE;
    }
  }
  /* Three digits still allow 999, so "2.300" gets past the loop and fails here. */
  if (part[0] > 255 || part[1] > 255) {
    return FALSE;
  }
  *_major = (uint8_t)part[0];
  *_minor = (uint8_t)part[1];
  return TRUE;
}

static LINK gPipe;
static LINK gTcp;

int main(int _argc, char **_argv) {
  const char *pipeName = "BlDev";
  /* -1 means no listener, because port 0 is a valid choice that lets the system pick. */
  long tcpPort = -1;
  bool_t bad = FALSE;
  long reportedBlockSize = -1;
  unsigned long n = 0;
  gDev.Major = 3;
  gDev.Minor = 0;
  gDev.BlockSize = 1024;
  gDev.HwId = 7;
  gDev.AppInfo = 0x0041F000u;
  gDev.DescCount = -1;
  gDev.SlowMs = 0;
  for (int i = 1; i < _argc; i++) {
    const char *opt = _argv[i];
    if (strcmp(opt, "--help") == 0) {
      PrintUsage(stdout);
      return 0;
    }
    if (opt[0] != '-') {
      return Usage("unexpected argument %s", opt);
    }
    if (!KnownOption(opt)) {
      return Usage("unknown option %s", opt);
    }
    if (i + 1 >= _argc) {
      return Usage("option %s lacks its value", opt);
    }
    const char *val = _argv[++i];
    bool_t ok = TRUE;
    if (strcmp(opt, "--pipe") == 0) {
      pipeName = val;
    } else if (strcmp(opt, "--tcp") == 0) {
      ok = Number(val, 65535, &n);
      tcpPort = (long)n;
    } else if (strcmp(opt, "--version") == 0) {
      ok = Version(val, &gDev.Major, &gDev.Minor);
    } else if (strcmp(opt, "--block-size") == 0) {
      /* A transfer carries at least a byte, and no more than a frame holds
       * beside a write's address and region. */
      ok = Number(val, QDP_WIDE_FRAME_MAX - QDP_HDR_SIZE - 5u, &n) && n != 0;
      gDev.BlockSize = (uint16_t)n;
    } else if (strcmp(opt, "--report-block-size") == 0) {
      ok = Number(val, 65535, &n);
      reportedBlockSize = (long)n;
    } else if (strcmp(opt, "--hwid") == 0) {
      ok = Number(val, 255, &n);
      gDev.HwId = (uint8_t)n;
    } else if (strcmp(opt, "--appinfo") == 0) {
      ok = Number(val, 0xFFFFFFFFul, &n);
      gDev.AppInfo = (uint32_t)n;
    } else if (strcmp(opt, "--boot") == 0) {
      ok = Flag(val, &gDev.Boot);
    } else if (strcmp(opt, "--xor") == 0) {
      ok = Flag(val, &gDev.Xor);
    } else if (strcmp(opt, "--bad-desc") == 0) {
      ok = Flag(val, &bad);
    } else if (strcmp(opt, "--desc-count") == 0) {
      ok = Number(val, 65535, &n);
      gDev.DescCount = (int)n;
    } else if (strcmp(opt, "--slow-ms") == 0) {
      ok = Number(val, 10000, &n);
      gDev.SlowMs = n;
    } else if (strcmp(opt, "--log") == 0) {
      if (gDev.Log != NULL) {
        fclose(gDev.Log);
      }
      gDev.Log = fopen(val, "a");
      if (gDev.Log == NULL) {
        return Usage("cannot open the log %s", val);
      }
    } else if (!AddRule(val)) {
      return Usage("bad fault rule %s", val);
    }
    /* The value has been stored by now, even a bad one, but the process ends before using it. */
    if (!ok) {
      return Usage("bad value for %s: %s", opt, val);
    }
  }
  /* Resolved after the loop, so --block-size and --report-block-size may come in either order. */
  gDev.ReportedBlockSize = reportedBlockSize >= 0 ? (uint16_t)reportedBlockSize : gDev.BlockSize;
  BuildRegions(bad);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  /* The handler does no more than set gStop; links, log and memory are released at the end of
     main. */
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);

  (void)SyncInitialize();
  (void)TimeTickInitialize();
  if (!TimeTicksHWInitialize(1)) {
    fprintf(stderr, "montrel_bldevice: cannot start\n");
    return 1;
  }
  const QDP_SWINFO info = {QDP_SWINFO_MAGIC, QDP_PROTOCOL_VERSION, 0, 0x0B10, 0x2A61, 1, 0, 2, 3, 1, 1};
  /* Set before a link opens, so the first request for it already finds the information. */
  QdpSetSWInfo(&info);
  if (!OpenPipe(&gPipe, pipeName)) {
    fprintf(stderr, "montrel_bldevice: cannot open the pipe pair %s\n", pipeName);
    return 1;
  }
  if (tcpPort >= 0) {
    if (!OpenTcp(&gTcp, (uint16_t)tcpPort)) {
      fprintf(stderr, "montrel_bldevice: cannot listen on port %ld\n", tcpPort);
      CloseLink(&gPipe);
      return 1;
    }
    /* Tells whoever started the process the real port, which matters when 0 was asked for; it
       comes before "ready", so a reader waiting for that line has it. */
    printf("tcp-port %u\n", (unsigned)gTcp.Tcp.Port);
  }
  printf("ready\n");
  /* Output to a pipe is buffered, and without the flush a waiting test would not see "ready". */
  fflush(stdout);

  /* 100000 ns, so the links are stepped at most about every 0.1 ms and the loop does not take a
     whole processor. */
  const struct timespec pause = {0, 100000L};
  while (!gStop) {
    TickLink(&gPipe);
    if (tcpPort >= 0) {
      TickLink(&gTcp);
    }
    nanosleep(&pause, NULL);
  }
  if (tcpPort >= 0) {
    CloseLink(&gTcp);
  }
  CloseLink(&gPipe);
  TimeTicksHWFinalize();
  /* The log and the memories go after the links are closed, as the request handlers use both. */
  if (gDev.Log != NULL) {
    fclose(gDev.Log);
  }
  for (unsigned i = 0; i < gDev.RegionCount; i++) {
    free(gDev.Regions[i].Mem);
  }
  return 0;
}
