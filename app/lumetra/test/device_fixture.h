// The whole firmware on its threads in the test process: a private working
// folder (for "fram.bin") and pipe directory, port 7 mapped to a test line,
// and a Qdp master of our own on the pipe pair.
#ifndef LUMETRA_TEST_DEVICE_FIXTURE_H
#define LUMETRA_TEST_DEVICE_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "firmware.h"
#include "platform.h"
#include "posixport.h"
#include "qdp_master.h"
#include "timetick.h"
#include "uart.h"
#include "vpipe.h"

class DeviceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumetra-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_TRUE(VPipeSetDirectory((dir_ + "/pipes").c_str()));
    // No serial line unless a test gives one.
    ASSERT_TRUE(UartSetPortPath(APP_MODBUS_PORT, (dir_ + "/no-such-tty").c_str()));
    gAsserts.clear();
    RegisterAssert(RecordAssert);
  }

  void TearDown() override {
    master_.Close();
    if (FirmwareRunning()) {
      FirmwareStop();
    }
    UnregisterAssert();
    UartSetPortPath(APP_MODBUS_PORT, nullptr);
    VPipeSetDirectory(nullptr);
    EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  static void RecordAssert(const char_t *_expr, const char_t *, int, const char_t *, ...) {
    gAsserts.push_back(_expr);
  }

  static void Sleep(int _ms) { std::this_thread::sleep_for(std::chrono::milliseconds(_ms)); }

  // Polls _done (under the fast lock) until it holds or 10 s have passed.
  static bool WaitFor(const std::function<bool()> &_done) {
    for (int i = 0; i < 1000; i++) {
      flock_t lock = FastLock();
      bool done = _done();
      FastUnlock(lock);
      if (done) {
        return true;
      }
      Sleep(10);
    }
    return false;
  }

  // Waits until _n more slow-task passes have started (each start stamps
  // gTimeTickCtx.SlowTickCnt); all but the last have then ended, as slow
  // passes never overlap.
  static bool SlowPassesStart(int _n) {
    for (int i = 0; i < _n; i++) {
      flock_t lock = FastLock();
      hrccnt_t seen = gTimeTickCtx.SlowTickCnt;
      FastUnlock(lock);
      if (!WaitFor([seen] { return gTimeTickCtx.SlowTickCnt != seen; })) {
        return false;
      }
    }
    return true;
  }

  std::string dir_;
  std::string oldCwd_;
  QdpMaster master_;
  static inline std::vector<std::string> gAsserts;
};

#endif
