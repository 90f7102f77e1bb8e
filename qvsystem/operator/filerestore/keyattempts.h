// The operator's key trials, counted per operator: a RestoreFileRequest that
// checks new keys and each EncryptionKeyCheck is one trial.  At most
// kKeyTrialLimit trials an operator in any kKeyTrialWindowSeconds; beyond
// that a trial is refused with "QVERR_OPER_KEY_TRIALS_LIMITED" (the
// operator and the seconds to wait) and an event row names the operator.
//
// One mutex guards the counts; nothing else is held under it.  Any thread.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

constexpr int kKeyTrialLimit = 30;
constexpr int64_t kKeyTrialWindowSeconds = 60;

// Counts one trial of the operator; false with the refusal once the limit
// is reached (a refused trial is not counted).
bool TakeKeyTrial(const std::string& sOperator, CApiError& error);

// The clock of the counts (seconds; null: the system's).  For tests.
using KeyTrialClock = int64_t (*)();
void SetKeyTrialClock(KeyTrialClock pfnClock);
// Forgets every count.  For tests.
void ClearKeyTrials();
