// Non-volatile memory access: the user lock and the default methods.
#include <gtest/gtest.h>

#include "nvmem.h"
#include "storetest.h"

namespace {

TEST(NvMem, LockIsHeldByOneUserAtATime) {
  storetest::AssertRecorder asserts;
  NVMEMDESC mem;
  ASSERT_TRUE(NvMemInitialize(&mem, MEM_TYPE_FRAM, 2048, 0, 64, 64));
  EXPECT_TRUE(NvMemTryLock(&mem));
  EXPECT_FALSE(NvMemTryLock(&mem));
  // The lock is still held here, so NvMemLock fails its own try and asserts. The recorder keeps
  // the text of the failed expression and lets the test go on, so the expected string must match
  // that text exactly.
  NvMemLock(&mem);
  EXPECT_EQ(asserts.Exprs(), (std::vector<std::string>{"NvMemTryLock(_ctx)"}));
  NvMemUnlock(&mem);
  EXPECT_TRUE(NvMemTryLock(&mem));
  NvMemUnlock(&mem);
  // Recorded asserts pile up; without clearing, the next comparison would also see the one from
  // NvMemLock.
  asserts.Exprs().clear();
  NvMemUnlock(&mem);
  EXPECT_EQ(asserts.Exprs(), (std::vector<std::string>{"_ctx->Lock"}));
  // Unlocking a free lock asserts but still leaves it free.
  EXPECT_FALSE(mem.Lock);
}

TEST(NvMem, DefaultMethodsDoNothingAndFinishAtOnce) {
  storetest::AssertRecorder asserts;
  NVMEMDESC mem;
  ASSERT_TRUE(NvMemInitialize(&mem, MEM_TYPE_EEPROM, 512, 32, 16, 8));
  EXPECT_FALSE(mem.flRunning);
  EXPECT_EQ(mem.NvMemSize, 512u);
  EXPECT_EQ(mem.PageSize, 32u);
  EXPECT_EQ(mem.MaxReadSize, 16u);
  EXPECT_EQ(mem.MaxWriteSize, 8u);
  uint8_t buf[4] = {1, 2, 3, 4};
  mem.MemRead(&mem, buf, 0, 4);
  EXPECT_EQ(mem.Status, NVMEM_OK);
  // The default read reports success without touching the buffer, so buf[0] keeps its 1.
  EXPECT_EQ(buf[0], 1);
  mem.MemWrite(&mem, 0, buf, 4);
  mem.MemTick(&mem);
  mem.MemRestart(&mem);
  EXPECT_EQ(mem.Status, NVMEM_OK);
  EXPECT_TRUE(asserts.Exprs().empty());
  // Verify is the exception among the defaults: it asserts on a constant 0, so calling it without
  // a driver's own method is reported.
  mem.MemVerify(&mem, buf, 0, 4);
  EXPECT_EQ(asserts.Exprs(), (std::vector<std::string>{"0"}));
}

// Until a driver puts its own read method in place there is no medium to
// read from.
TEST(NvMem, ReadableOnceADriverReads) {
  NVMEMDESC mem;
  NvMemInitialize(&mem, MEM_TYPE_FRAM, 16, 0, 16, 16);
  EXPECT_FALSE(NvMemReadable(&mem));
  mem.MemWrite = [](NVMEMDESC *_m, nvptr_t, const void *, nvptr_t) { _m->Status = NVMEM_OK; };
  EXPECT_FALSE(NvMemReadable(&mem)) << "writes alone give nothing back";
  mem.MemRead = [](NVMEMDESC *_m, void *, nvptr_t, nvptr_t) { _m->Status = NVMEM_OK; };
  EXPECT_TRUE(NvMemReadable(&mem));
}

TEST(NvMem, ReadyIsFalseOnlyWhileBusy) {
  NVMEMDESC mem;
  NvMemInitialize(&mem, MEM_TYPE_FRAM, 16, 0, 16, 16);
  for (uint8_t status : {0, 1, 2, 5, 8, 11}) {
    mem.Status = status;
    // Busy is the single status that must give false. The cast to int makes a failure print a
    // number, since a uint8_t would stream as a character.
    EXPECT_EQ(NvMemReady(&mem), status != NVMEM_BUSY) << int(status);
  }
}

}  // namespace
