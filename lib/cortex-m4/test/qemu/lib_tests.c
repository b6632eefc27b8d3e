/*
 * The portable library's behaviour on the target: what depends on the
 * processor, the compiler's types or the runtime library (64-bit and
 * floating-point texts, 4-byte booleans, wrap-safe time, the run-bootloader
 * request reaching the port).
 */
#include <math.h>

#include "crc16.h"
#include "dbgw.h"
#include "mathutil.h"
#include "qtest.h"
#include "timetick.h"
#include "uqdp.h"

/* The port's jump to the boot loader, caught here: qemu has no SAM4E flash. */
static unsigned gBootJumps;
void GotoBootLoader(void) { gBootJumps++; }

static void RunBootRequestNeedsItsGuard(void) {
  gBootJumps = 0;
  cmBLRunBootRq(NULL, QDP_BLDR_RUNBOOT_MAGIC ^ 1u);
  QCHECK(gBootJumps == 0);
  cmBLRunBootRq(NULL, 0);
  QCHECK(gBootJumps == 0);
  cmBLRunBootRq(NULL, QDP_BLDR_RUNBOOT_MAGIC);
  QCHECK(gBootJumps == 1);
}

static void Crc16(void) {
  static const char check[] = "123456789";
  /* 0x29B1 is the well-known check value for polynomial 0x1021 with start value 0xFFFF,
     unreflected, over these nine digits. The length 9 leaves out the terminating NUL. */
  QCHECK(CalcBuffCrc16(0x1021, FALSE, 0xFFFF, check, 9) == 0x29B1);
  /* 0x31 is the character '1', so the single-byte step must agree with the buffer routine run over
     one byte. */
  QCHECK(CalcCrc16Msb(0x1021, 0xFFFF, 0x31) == CalcBuffCrc16(0x1021, FALSE, 0xFFFF, check, 1));
}

static void WrapSafeTime(void) {
  /* 0x0005 - 0xFFF0 is 0x0015 modulo 2^16, a short way forward, so 5 counts as the later time
     although it is the smaller number. */
  QCHECK(tmGE(0x0005, 0xFFF0));
  QCHECK(!tmGE(0xFFF0, 0x0005));
  /* The limit is half the range: a distance of 0x7FFF still counts as later, 0x8000 already as
     earlier. */
  QCHECK(tmGE(0x8000 - 1, 0));
  QCHECK(!tmGE(0x8000, 0));
  QCHECK(ltmGE(5u, 0xFFFFFFF0u));
  QCHECK(!ltmGE(0x80000000u, 0));
  QCHECK(sizeof(bool_t) == 4);
}

/* An empty watch table: the group count is 0, and the NULL is there because an array needs an
   element. */
static const DBGW_GROUP *const kNoGroups[] = {NULL};
const DBGW_TABLE gDbgwTable = {0, kNoGroups};

static void WatchValueTexts(void) {
  char buf[32];
  QCHECK_STR(DbgwValueText(0x8000000000000000ull, 0x07, buf, sizeof buf), "-9223372036854775808");
  QCHECK_STR(DbgwValueText(0xFFFFFFFFFFFFFFFFull, 0x97, buf, sizeof buf), "18446744073709551615");
  /* The type code decides the sign: all ones under 0x03 read as -1, while 0x80000000 under 0x13
     reads as 2147483648. */
  QCHECK_STR(DbgwValueText(0xFFFFFFFFu, 0x03, buf, sizeof buf), "-1");
  QCHECK_STR(DbgwValueText(0x80000000u, 0x13, buf, sizeof buf), "2147483648");
  float f = -2.25f;
  uint32_t bits;
  /* Copies the bit pattern, 0xC0100000 for -2.25; an assignment would convert the value instead. */
  memcpy(&bits, &f, sizeof bits);
  QCHECK_STR(DbgwValueText(bits, 0x23, buf, sizeof buf), "-2.250000");
  QCHECK_STR(DbgwValueText(2, 0xB0, buf, sizeof buf), "TRUE");
  QCHECK_STR(DbgwTypeName(0x97, buf, sizeof buf), "u64 fn()");
  QCHECK(DbgwGroupCount() == 0);
}

static void FloatMath(void) {
  /* The line through (0, 0) and (10, 100) gives 50 at 5. At 20 it would reach 200, which the
     clamped form holds at 100. */
  QCHECK(MathFloatNear(MathLinear(5.0f, 0.0f, 0.0f, 10.0f, 100.0f), 50.0f, 1e-4f));
  QCHECK(MathFloatNear(MathLinearClamp(20.0f, 0.0f, 0.0f, 10.0f, 100.0f), 100.0f, 1e-4f));
  /* The rounded root squared is not exactly 2, hence a comparison with a tolerance. */
  QCHECK(MathDoubleNear(sqrt(2.0) * sqrt(2.0), 2.0, 1e-12));
}

const QTEST_CASE gLibTests[] = {
    {"run-bootloader request needs its guard", RunBootRequestNeedsItsGuard},
    {"CRC-16", Crc16},
    {"wrap-safe time", WrapSafeTime},
    {"watch value texts", WatchValueTexts},
    {"float math", FloatMath},
};
/* Counted here because the header declares the array without a size, so the runner cannot use
   sizeof on it. */
const size_t gLibTestCount = sizeof gLibTests / sizeof gLibTests[0];
