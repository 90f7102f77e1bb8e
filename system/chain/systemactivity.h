// CGenericSystemActivity: an activity with a session row in connection_log
// (inserted by Begin, completed by End), a completion code, event-log
// messages of its own and, for client activities, the client's own event
// records in clients_event_log.  Background work derives from it directly.
#pragma once

#include <atomic>
#include <cstdint>

#include "system/chain/activity.h"

class Abstract_Api_Structure;

class CGenericSystemActivity : public CActivity {
public:
    explicit CGenericSystemActivity(int nConstructionType);
    ~CGenericSystemActivity() override;

    // Inserts the session row (every value bound); a failed insert is an
    // error of the activity (type 0x304, the driver's number or -2).
    void OpenSessionLog() override;
    // Turns a completion code of -2 into -1, then completes the row with
    // the end time, the counts, the totals and the completion code; a
    // failure is ignored.
    void CloseSessionLog() override;
    // Stores the id and, once begun, the row's set_id (NULL for 0).
    void SetBackupSet(int64_t nSetId) override;
    int64_t GetLockSubKey() { return m_nSubKey; }

    // Keeps code and text like StopWithReason without stopping.
    void SetStopReasonText(int nCode, const char* pszText) { KeepStopReason(nCode, pszText); }
    // Sets the completion code: above 0 -> -12 with warnings, else -10;
    // 0 -> from the counts (0, -10, -11, -12); -11 -> -12 with errors;
    // -10 -> -12 with warnings; any other negative code as it is.
    void SetResultCode(int64_t nCode);
    // One event_log row with the type (0 information, 1 warning, 2 error),
    // counted (1 a warning, 2 an error, which also calls OnError); null
    // texts are empty.  The last error is not touched.
    void LogMessage(int nType, int nKind, int64_t nNumber, const char* pszText, const char* pszUser,
                    const char* pszExText);
    // AddError with the given user and extra text.
    void AddErrorWithText(const CApiError& error, const char* pszUser, const char* pszExText);
    // Copies the error and warning counts into the monitor record.
    void UpdateMonitorCounters();
    // Stores the client's event records of a Complete request (260) and its
    // completion code (unless -3); the outcome goes into the response's
    // error record.  Always 0.
    int LogClientEvent(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);

    int64_t m_nClientKey = 0;
    int64_t m_nSetKey = 0;
    int64_t m_nSubKey = 0;
    // The client's view of a client session: its own session number (bound
    // by the connection, ActivityStatus operation 1), its stop code (-1 at
    // construction for client-session types, else 0) and its error and
    // warning counts (ActivityStatus operation 0).  Written by the
    // connection's request threads while the body runs, read when the
    // session row is written: atomics.
    std::atomic<int64_t> m_nClientStop{0};
    std::atomic<int64_t> m_nClientSessionId{0};
    std::atomic<int64_t> m_nClientErrors{0};
    std::atomic<int64_t> m_nClientWarnings{0};
};
