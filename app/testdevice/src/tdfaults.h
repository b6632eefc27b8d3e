/*
 * Misbehaviour on request: rules, given on the command line, that make the
 * test device answer a request with an error reply, late, twice, not at all,
 * or by dropping the connection.
 *
 * A rule reads KIND,CODE,COUNT[,ARG]:
 *   KIND  error (ARG: the status), delay (ARG: milliseconds), drop,
 *         duplicate, disconnect (TCP only; the request is dropped),
 *         short (a single value one byte short of its size), mismatch (a
 *         block reply carries a different code in the matching code's place),
 *         rename (a single or block reply carries a different code in the
 *         matching code's place);
 *   CODE  a parameter code, "set:" and a parameter code (a write of that
 *         parameter only, not its reads), "any", "swinfo" (the
 *         software-information request) or "tstmsg" (a tool's test message,
 *         which "any" does not take; error and drop only); a block request
 *         matches when it holds the code;
 *   COUNT how many matching requests the rule acts on (0: all of them).
 */
#ifndef TESTDEVICE_TDFAULTS_H
#define TESTDEVICE_TDFAULTS_H

#include <stdint.h>

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum _TDFAULT_KIND {
  TDF_NONE = 0,   /* answer normally */
  TDF_ERROR,      /* error reply with Arg as the status */
  TDF_DELAY,      /* answer after Arg ms */
  TDF_DROP,       /* no answer */
  TDF_DUPLICATE,  /* answer twice */
  TDF_DISCONNECT, /* drop the request and the connection */
  TDF_SHORT,      /* a get reply one byte short */
  TDF_MISMATCH,   /* a block reply with the rule's code changed */
  TDF_RENAME      /* a single or block reply with the rule's code changed */
} TDFAULT_KIND;

#define TDF_CODE_ANY 0xFFFFFFFFu
#define TDF_CODE_SWINFO 0xFFFFFFFEu
#define TDF_CODE_TSTMSG 0xFFFFFFFDu
/* _request of TdFaultFor for a write (its one code in _codes). */
#define TDF_REQUEST_SET 1u
#define TDF_RULES_MAX 16

/* Adds a rule from its text; false when the text is not a rule or the rules
 * are full. */
bool_t TdFaultAdd(const char *_text);
/* The rule for a request with these codes, or for the software-information
 * request or a test message (_request TDF_CODE_SWINFO or TDF_CODE_TSTMSG,
 * no codes; TDF_REQUEST_SET for a write; else 0), counting it against the rule; TDF_NONE when no rule
 * applies. *_arg receives the rule's argument. */
TDFAULT_KIND TdFaultFor(uint32_t _request, uint8_t _count, const uint32_t *_codes, uint32_t *_arg);
/* The code the last matching rule named (TDF_CODE_ANY for "any"). */
uint32_t TdFaultCode(void);

#ifdef __cplusplus
}
#endif

#endif
