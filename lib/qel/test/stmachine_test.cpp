// Cooperative state machine: skeleton, waits, sub-state calls, abort, trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "posixport.h"
#include "stmachine.h"
#include "storetest.h"

namespace {

// Own states start at STM_FIRST_USER_STATE, which keeps them apart from the machine's own states
// such as STM_RESTART, handled in the same switch.
enum { ST_A = STM_FIRST_USER_STATE, ST_WAIT, ST_CALLER, ST_SUB, ST_POLL, ST_DEEP, ST_LAST };

// A machine whose states log what they see; the test picks the route.
struct Machine {
  STMACHINE stm;
  std::vector<std::string> log;
  // The state STM_RESTART goes to. A test sets it before stmReqRestart to choose its route.
  stmachine_t after_restart = ST_A;
  uint32_t wait_ms = 100;
  int calls = 0;
  int depth = 0;

  // One tick may run several states: the loop goes on as long as the last state's stmGoTo, stmCall
  // or stmReturn asks for another pass.
  void Tick() {
    bool_t again = stmTickBegin(&stm);
    while (again) {
      // Kept because a transition changes stm.State during the pass, while stmPassEnd needs the
      // state that ran.
      stmachine_t s = stm.State;
      // A state that waits, polls or finishes leaves this FALSE, which ends the tick.
      again = FALSE;
      switch (s) {
        case STM_RESTART:
          STM_TRACE(&stm, STM_RESTART);
          log.push_back("RESTART");
          again = stmGoTo(&stm, after_restart);
          break;
        case ST_A:
          STM_TRACE(&stm, ST_A);
          log.push_back(stm.FirstPass ? "A first" : "A");
          stmFinish(&stm);
          break;
        case ST_WAIT:
          if (stm.FirstPass) {
            log.push_back("WAIT start");
            stmWait(&stm, wait_ms);
          } else {
            log.push_back("WAIT done");
            stmFinish(&stm);
          }
          break;
        case ST_CALLER:
          log.push_back(std::string("CALLER first=") + (stm.FirstPass ? "1" : "0") +
                        " return=" + (stm.ReturnPass ? "1" : "0"));
          // Two calls give three passes here: the first entry, then one return after each ST_SUB.
          // The third finishes.
          if (calls < 2) {
            calls++;
            again = stmCall(&stm, ST_SUB);
          } else {
            stmFinish(&stm);
          }
          break;
        case ST_SUB:
          log.push_back("SUB");
          again = stmReturn(&stm);
          break;
        case ST_POLL:
          if (stm.FirstPass) {
            stmSetStateTimer(&stm, 50);
            log.push_back("POLL start");
          } else if (stmStateTimerElapsed(&stm)) {
            log.push_back("POLL done");
            stmFinish(&stm);
          } else {
            log.push_back("POLL");
          }
          break;
        case ST_DEEP:
          // Counted before the call, so the pass whose call is refused counts too.
          depth++;
          again = stmCall(&stm, ST_DEEP);
          break;
        default:
          break;
      }
      stmPassEnd(&stm, s);
    }
  }
};

class StmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storetest::SetClock(1000);
    stmInitialize(&m.stm);
  }
  Machine m;
};

TEST_F(StmTest, IdleUntilRestartThenRunsRestartInSameTick) {
  EXPECT_TRUE(stmFinished(&m.stm));
  EXPECT_TRUE(m.stm.Finish);
  m.Tick();
  m.Tick();
  EXPECT_TRUE(m.log.empty());
  stmReqRestart(&m.stm);
  EXPECT_FALSE(m.stm.Finish);
  m.Tick();
  EXPECT_EQ(m.log, (std::vector<std::string>{"RESTART", "A first"}));
  EXPECT_TRUE(stmFinished(&m.stm));
  EXPECT_TRUE(m.stm.Finish);
  EXPECT_FALSE(m.stm.Restart);
}

TEST_F(StmTest, WaitRunsOnFirstTickAtOrAfterDeadlineAlsoAcrossWrap) {
  // The second start lies 64 ticks before the 32-bit clock wraps, so its 100 ms wait ends at 36. A
  // plain comparison of clock and deadline would end it too early.
  for (lticks_t start : {lticks_t{1000}, lticks_t{0xFFFFFFC0u}}) {
    SCOPED_TRACE(start);
    storetest::SetClock(start);
    stmInitialize(&m.stm);
    // Both rounds share one fixture, so the first round's lines must go.
    m.log.clear();
    m.after_restart = ST_WAIT;
    stmReqRestart(&m.stm);
    m.Tick();
    ASSERT_EQ(m.log.back(), "WAIT start");
    storetest::AdvanceMs(99);
    m.Tick();
    EXPECT_EQ(m.log.back(), "WAIT start");
    storetest::AdvanceMs(1);
    m.Tick();
    EXPECT_EQ(m.log.back(), "WAIT done");
    EXPECT_TRUE(stmFinished(&m.stm));
  }
}

TEST_F(StmTest, StatePolledTimerRunsEveryTick) {
  m.after_restart = ST_POLL;
  stmReqRestart(&m.stm);
  m.Tick();
  // This tick comes at 0 ms and the next at 49 ms: both poll in vain. The one at 50 ms finds the
  // timer elapsed.
  m.Tick();
  storetest::AdvanceMs(49);
  m.Tick();
  storetest::AdvanceMs(1);
  m.Tick();
  EXPECT_EQ(m.log, (std::vector<std::string>{"RESTART", "POLL start", "POLL", "POLL", "POLL done"}));
}

TEST_F(StmTest, CalledStateReturnsToCallerWithReturnPass) {
  m.after_restart = ST_CALLER;
  stmReqRestart(&m.stm);
  m.Tick();
  EXPECT_EQ(m.log, (std::vector<std::string>{"RESTART", "CALLER first=1 return=0", "SUB",
                                             "CALLER first=0 return=1", "SUB", "CALLER first=0 return=1"}));
  EXPECT_EQ(m.stm.StackIdx, 0);
  EXPECT_TRUE(stmFinished(&m.stm));
}

TEST_F(StmTest, CallsDeeperThanStackAreRefusedAndAbortTheMachine) {
  storetest::AssertRecorder asserts;
  m.after_restart = ST_DEEP;
  stmReqRestart(&m.stm);
  m.Tick();
  // With a stack of 5, five calls succeed and the sixth pass is refused, so depth is 6.
  EXPECT_EQ(m.depth, STM_STACK_SIZE + 1);
  EXPECT_EQ(m.stm.StackIdx, STM_STACK_SIZE);
  ASSERT_EQ(asserts.Exprs().size(), 1u);
  EXPECT_EQ(asserts.Exprs()[0], "_stm->StackIdx < 5");
  // The refused call only ended its tick; this tick finishes the machine without running ST_DEEP
  // again.
  m.Tick();
  EXPECT_TRUE(stmFinished(&m.stm));
  EXPECT_EQ(m.depth, STM_STACK_SIZE + 1);
}

TEST_F(StmTest, ReturnWithEmptyStackFinishes) {
  storetest::AssertRecorder asserts;
  stmInitialize(&m.stm);
  // Set directly, without a restart or a call, so stmReturn finds nothing on the stack.
  m.stm.State = ST_SUB;
  m.Tick();
  EXPECT_TRUE(stmFinished(&m.stm));
  EXPECT_EQ(asserts.Exprs(), (std::vector<std::string>{"_stm->StackIdx > 0"}));
}

TEST_F(StmTest, AbortDuringWaitEndsAtNextTickWithoutRunningStates) {
  m.after_restart = ST_WAIT;
  stmReqRestart(&m.stm);
  m.Tick();
  ASSERT_EQ(m.stm.State, ST_WAIT);
  stmReqAbort(&m.stm);
  m.Tick();
  EXPECT_TRUE(stmFinished(&m.stm));
  EXPECT_TRUE(m.stm.Finish);
  EXPECT_FALSE(m.stm.Abort);
  EXPECT_FALSE(m.stm.Restart);
  EXPECT_EQ(m.log, (std::vector<std::string>{"RESTART", "WAIT start"}));
  // Goes past the 100 ms deadline to show that the aborted wait does not come back to life.
  storetest::AdvanceMs(200);
  m.Tick();
  EXPECT_EQ(m.log.size(), 2u);
}

TEST_F(StmTest, TraceLinesNameTheMachineOrStm) {
  char *text = nullptr;
  size_t size = 0;
  // The stream sets text and size when it is flushed or closed, so text is read only after fclose,
  // and the test must free it.
  FILE *log = open_memstream(&text, &size);
  DebugSetLogFile(log);
  DebugSetStderr(FALSE);
  m.stm.Trace = TRUE;
  stmReqRestart(&m.stm);
  m.Tick();
  // The first run has no name set and prints "stm"; the second prints this name.
  m.stm.Name = "pst";
  stmReqRestart(&m.stm);
  m.Tick();
  // Detached before fclose, so that the debug output does not keep a closed stream.
  DebugSetLogFile(nullptr);
  DebugSetStderr(TRUE);
  fclose(log);
  EXPECT_EQ(std::string(text), "stm: STM_RESTART\nstm: ST_A\npst: STM_RESTART\npst: ST_A\n");
  free(text);
}

}  // namespace
