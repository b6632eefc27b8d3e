/*
 * Cooperative state machine: the skeleton's entry steps and the checked
 * sub-state call and return.
 */
#include <stdio.h>

#include "stmachine.h"

/* The loop comes round again only after a restart, to recheck the timer with State now
   STM_RESTART. */
static bool_t TickBeginLocked(STMACHINE *_stm) {
  for (;;) {
    if (_stm->Abort) {
      _stm->Abort = FALSE;
      _stm->Restart = FALSE;
      _stm->Finish = TRUE;
      /* Must be computed before State is overwritten: aborting a machine already in STM_FINISHED
         gives FALSE, so the reset below is skipped. */
      _stm->FirstPass = (bool_t)(_stm->State != STM_FINISHED);
      _stm->State = STM_FINISHED;
      _stm->ReturnPass = FALSE;
    } else if (!_stm->FlTimer) {
      if (!ltmElapsed(_stm->Timer)) {
        return FALSE;
      }
      _stm->Timer = ltmTicks();
    }
    if (_stm->State != STM_FINISHED) {
      return TRUE;
    }
    if (_stm->FirstPass) {
      _stm->RptCount = 0;
      _stm->StackIdx = 0;
      _stm->Timer = ltmTicks();
    }
    /* Restart stays set during the run; stmFinish or an abort clears it. A state that reaches
       STM_FINISHED through plain stmGoTo therefore starts over. */
    if (!_stm->Restart) {
      return TRUE;
    }
    (void)stmGoTo(_stm, STM_RESTART);
  }
}

bool_t stmTickBegin(STMACHINE *_stm) {
  flock_t lock = FastLock();
  bool_t run = TickBeginLocked(_stm);
  FastUnlock(lock);
  return run;
}

bool_t stmCall(STMACHINE *_stm, stmachine_t _s) {
  if (_stm->StackIdx >= STM_STACK_SIZE) {
    /* Running on would overwrite the record behind the stack; stop instead. */
    QEL_ASSERT(_stm->StackIdx < STM_STACK_SIZE);
    _stm->Abort = TRUE;
    return FALSE;
  }
  _stm->Stack[_stm->StackIdx] = _stm->State;
  _stm->StackIdx++;
  return stmGoTo(_stm, _s);
}

bool_t stmReturn(STMACHINE *_stm) {
  if (_stm->StackIdx == 0) {
    QEL_ASSERT(_stm->StackIdx > 0);
    stmFinish(_stm);
    return FALSE;
  }
  _stm->StackIdx--;
  flock_t lock = FastLock();
  /* Not done through stmGoTo, which would set FirstPass for the differing state and make the
     caller start its operation again. */
  _stm->State = _stm->Stack[_stm->StackIdx];
  FastUnlock(lock);
  _stm->FirstPass = FALSE;
  _stm->ReturnPass = TRUE;
  return TRUE;
}

#if !QEL_CORTEX_M4
void stmTraceState(const STMACHINE *_stm, const char_t *_stateName) {
  char_t line[STM_TRACE_SIZE];
  /* Text beyond 63 characters is cut, the newline first. */
  snprintf(line, sizeof line, "%s: %s\n", _stm->Name != NULL ? _stm->Name : "stm", _stateName);
  DebugMessage("%s", line);
}
#endif
