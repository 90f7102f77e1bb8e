#pragma once

#include "ombrixapi/apierror.h"

// The event-log error of one of the run's own activities that would not
// start: the activity manager's refusal with the activity's display name
// (from its key, e.g. "SYSDB_BACKUP") added as text.  A refusal that says
// nothing (no number, no text) is replaced by pszFallbackKey's message
// (type 769), so that the row still says what happened.
CApiError ActivityNotStartedError(const CApiError& refusal, const char* pszActivityKey,
                                  const char* pszFallbackKey);
