// The system validation of one backup set ("SYS_VALIDATE", type 153).
//
// Today the activity is in its least form: it holds the set's read/write
// lock (lock type 13) for its run, announces a start by a schedule and
// ends; it reads no stored data and therefore never reports the set as
// validated (its validation time stays as it was).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qvsystem/director/backupsetlocks.h"
#include "system/activitymanager.h"
#include "system/systemactivity.h"

class CApiError;

class CSysValidation : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 153;
    // The director's lock type of a validation.
    static constexpr int32_t kLockType = 13;
    // Option bit: a schedule started the validation.
    static constexpr int64_t kOptionScheduled = 0x8000;

    // What one validation covers.
    struct Target {
        int64_t nAccountId = 0;
        int64_t nClientId = 0;
        int64_t nSetId = 0;   // the set's req_id
        std::string sClientNumber;
        std::string sSetName;
        int64_t nOptions = 0;
        int32_t nThreads = 0;   // the schedule's second parameter
    };

    // pLock: the set's lock, held until Run ends (or, when Run never runs,
    // until the activity goes); may be null.
    CSysValidation(Target target, std::shared_ptr<CBackupSetLock> pLock);

    // Hands its lock to its own activity id in the director's table,
    // announces "MON_MSG_ACTIVITY_SCHEDULED" when kOptionScheduled is set,
    // lets the lock go, reports how it ended and sets its completion code.
    void Run() override;

    const Target& GetTarget() const { return m_Target; }
    bool IsScheduledStart() const { return (m_Target.nOptions & kOptionScheduled) != 0; }

private:
    const Target m_Target;
    std::mutex m_Lock;   // a leaf; m_pLock
    std::shared_ptr<CBackupSetLock> m_pLock;
};

// Makes a validation of the client's set without starting it: reads the
// client's account id and number ("QVERR_FAILED_GET_ACC_CLN_NUMBER" with the
// client id when the client has no row or the query fails) and the set's
// newest name ("QVERR_VALIDATION_SET_NOT_FOUND"), then takes the set's
// read/write lock through the director (lock type 13, the display name of
// "SYS_VALIDATE"); a refusal keeps the director's error with the client
// number and the set name appended.  Null with the error on any failure.
std::shared_ptr<CSysValidation> MakeSysValidationActivity(int64_t nClientId, int64_t nSetId, int64_t nOptions,
                                                          int32_t nThreads, CApiError& error);

// MakeSysValidationActivity, then the start through the manager; a refused
// start keeps the manager's error with the client number and the set name
// appended (the activity and its lock are dropped).  out, when not null,
// receives the started activity.
bool StartSysValidationActivity(CActivityManager& manager, int64_t nClientId, int64_t nSetId, int64_t nOptions,
                                int32_t nThreads, CApiError& error, std::shared_ptr<CSysValidation>* pOut);

// The parameter text another node sends to start a validation here:
// client id, set id, second parameter, options ("%ld:%ld:%ld:%ld").
std::string SysValidationStartText(int64_t nClientId, int64_t nSetId, int64_t nThreads, int64_t nOptions);
// Makes the validation the text asks for (not started: the caller starts
// it); null when the text is not exactly four numbers, when the second
// parameter does not fit an int, or when the making fails.  The remote-start
// maker of type 153.
std::shared_ptr<CGenericActivity> MakeRemoteSysValidation(const std::string& sParameters, CApiError& error);
