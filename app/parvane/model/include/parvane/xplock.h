// Scope guard of the program-wide recursive lock (FastLock/FastUnlock of the
// host port). Every model operation that reads or writes shared state holds
// one; the GUI thread and the tick thread may both call the model.
#pragma once

#include "posixport.h"

class CXpLock {
 public:
  CXpLock() : Token(FastLockNested()) {}
  ~CXpLock() { FastUnlockNested(Token); }
  CXpLock(const CXpLock&) = delete;
  CXpLock& operator=(const CXpLock&) = delete;

 private:
  flock_t Token;  // the nesting level FastLock returned
};
