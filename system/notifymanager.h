// The notification manager: decides whether an administrator notification
// of a type is due now (its repeat rule over the level and time of the last
// warning sent) and hands it to the mail sender.
//
// Today it holds only the last-warning state, which nothing records yet and
// the application clears at the start of every run.  The notifications' own
// work adds the settings of table notification_admin (read again on the
// next question after a reset), the repeat rules that record a warning when
// one is due, and the mail.
//
// Locks: m_Mutex is a leaf.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

class CQvNotifyManager {
public:
    // Clears the last-warning state of every type, so that notifications
    // are evaluated afresh (and the settings read again before the next
    // one).  Under the manager's mutex; any thread.
    void ResetWarning();

private:
    // The last warning sent for one notification type.
    struct SLastWarning {
        int64_t nLevel = 0;
        int64_t nTime = 0;   // seconds since 1970
    };

    std::mutex m_Mutex;   // the members below
    std::map<int64_t, SLastWarning> m_LastWarnings;
    bool m_bLoaded = false;
};

// The process-wide notification manager.
extern CQvNotifyManager g_NotifyManager;
