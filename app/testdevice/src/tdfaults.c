/*
 * Fault rules of the test device.
 */
#include "tdfaults.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

typedef struct _TDFAULT {
  TDFAULT_KIND Kind;
  uint32_t Code;
  uint32_t Left;   /* requests still to act on; 0 with Always set: no limit */
  bool_t Always;
  bool_t SetOnly; /* "set:CODE": writes of the code only */
  uint32_t Arg;
} TDFAULT;

/* Rules are kept in the order they were added, and the first that applies wins. */
static TDFAULT gRules[TDF_RULES_MAX];
static unsigned gRuleCount;
static uint32_t gLastCode;

/* Base 0 also takes hexadecimal (0x10) and octal (010) texts. The minus sign is refused because
   strtoull would accept it and turn the value into a large or wrapped one. */
static bool_t ParseU32(const char *_text, uint32_t *_out) {
  if (_text == NULL || *_text == '\0') {
    return FALSE;
  }
  char *end;
  errno = 0;
  unsigned long long v = strtoull(_text, &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || _text[0] == '-') {
    return FALSE;
  }
  *_out = (uint32_t)v;
  return TRUE;
}

/* Takes "kind,code,count" with an argument for error and delay only: "delay,5,2,100" acts on the
   next two requests for code 5 with argument 100. The table changes only once every part has been
   accepted. */
bool_t TdFaultAdd(const char *_text) {
  static const struct {
    const char *Name;
    TDFAULT_KIND Kind;
    bool_t NeedsArg;
  } kKinds[] = {{"error", TDF_ERROR, TRUE},    {"delay", TDF_DELAY, TRUE},
                {"drop", TDF_DROP, FALSE},     {"duplicate", TDF_DUPLICATE, FALSE},
                {"disconnect", TDF_DISCONNECT, FALSE}, {"short", TDF_SHORT, FALSE},
                {"mismatch", TDF_MISMATCH, FALSE}, {"rename", TDF_RENAME, FALSE}};
  char buf[128];
  if (gRuleCount >= TDF_RULES_MAX || strlen(_text) >= sizeof buf) {
    return FALSE;
  }
  /* strtok_r writes into its text, so it works on a copy. */
  strcpy(buf, _text);
  char *save = NULL;
  char *kind = strtok_r(buf, ",", &save);
  char *code = strtok_r(NULL, ",", &save);
  char *count = strtok_r(NULL, ",", &save);
  char *arg = strtok_r(NULL, ",", &save);
  if (kind == NULL || code == NULL || count == NULL || strtok_r(NULL, ",", &save) != NULL) {
    return FALSE;
  }
  TDFAULT rule;
  memset(&rule, 0, sizeof rule);
  for (size_t i = 0; i < sizeof kKinds / sizeof kKinds[0]; i++) {
    if (strcmp(kind, kKinds[i].Name) == 0) {
      rule.Kind = kKinds[i].Kind;
      /* A missing argument is NULL, which ParseU32 refuses; a surplus one is refused too. */
      if (kKinds[i].NeedsArg ? !ParseU32(arg, &rule.Arg) : arg != NULL) {
        return FALSE;
      }
    }
  }
  if (rule.Kind == TDF_NONE) {
    return FALSE;
  }
  if (strcmp(code, "any") == 0) {
    rule.Code = TDF_CODE_ANY;
  } else if (strcmp(code, "swinfo") == 0) {
    rule.Code = TDF_CODE_SWINFO;
  } else if (strcmp(code, "tstmsg") == 0) {
    rule.Code = TDF_CODE_TSTMSG;
  } else {
    rule.SetOnly = (bool_t)(strncmp(code, "set:", 4) == 0);
    if (!ParseU32(rule.SetOnly ? code + 4 : code, &rule.Code) || rule.Code >= TDF_CODE_TSTMSG) {
      return FALSE;
    }
  }
  if (!ParseU32(count, &rule.Left)) {
    return FALSE;
  }
  /* A count of 0 stands for no limit, so the rule is never used up. */
  rule.Always = rule.Left == 0;
  gRules[gRuleCount++] = rule;
  return TRUE;
}

static bool_t Matches(const TDFAULT *_rule, uint32_t _request, uint8_t _count, const uint32_t *_codes) {
  /* Test messages match only rules made for them; even "any" does not cover them. */
  if (_request == TDF_CODE_TSTMSG || _rule->Code == TDF_CODE_TSTMSG) {
    return (bool_t)(_request == _rule->Code);
  }
  if (_rule->Code == TDF_CODE_ANY) {
    return TRUE;
  }
  if (_rule->SetOnly && _request != TDF_REQUEST_SET) {
    return FALSE;
  }
  if (_rule->Code == TDF_CODE_SWINFO) {
    return (bool_t)(_request == TDF_CODE_SWINFO);
  }
  /* One matching code is enough for the whole block request. */
  for (uint8_t i = 0; i < _count; i++) {
    if (_codes[i] == _rule->Code) {
      return TRUE;
    }
  }
  return FALSE;
}

/* Returns the first rule that applies and uses up one of its requests. With "error,5,1,3" before
   "drop,5,0", the first request for code 5 gets the error and later ones are dropped. Without a
   match, _arg is left untouched. */
TDFAULT_KIND TdFaultFor(uint32_t _request, uint8_t _count, const uint32_t *_codes, uint32_t *_arg) {
  flock_t lock = FastLock();
  TDFAULT_KIND kind = TDF_NONE;
  for (unsigned i = 0; i < gRuleCount && kind == TDF_NONE; i++) {
    TDFAULT *r = &gRules[i];
    if ((r->Always || r->Left > 0) && Matches(r, _request, _count, _codes)) {
      if (!r->Always) {
        r->Left--;
      }
      kind = r->Kind;
      *_arg = r->Arg;
      gLastCode = r->Code;
    }
  }
  FastUnlock(lock);
  return kind;
}

/* Gives the code as written in the last rule that acted, so after an "any" rule it is TDF_CODE_ANY
   and not the code requested. */
uint32_t TdFaultCode(void) {
  flock_t lock = FastLock();
  uint32_t code = gLastCode;
  FastUnlock(lock);
  return code;
}
