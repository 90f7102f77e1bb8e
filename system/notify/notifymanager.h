// The notification manager: decides whether an administrator notification
// of a type is due now (the type's repeat rule over the level and time of
// the last one sent) and hands it to the mail sender, addressed to the
// system's notification address (notif_email of var_data).
//
// The settings are the rows of table notification_admin (database id 0 of
// the process's database manager), read on the first question and again
// after Invalidate.  A type without a row is never due.
//
// Locks: m_Mutex (held while the settings are read: the process's manager
// lock and the database locks come after it); the mail is queued after it
// is released.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class CQvNotifyManager {
public:
    // Notification types used by the server.
    enum : int64_t {
        kTypeClientQuota = 1,
        kTypeStorageLevelRepeat = 2,  // no sender today; the rule of type 3
        kTypeStorageLevel = 3,
        kTypeNodeLost = 8,
        kTypeClusterFormed = 9,
        kTypeStorageLock = 10,
        kTypeStorageUsage = 11,
        kTypeStandbyRestore = 12,
        kTypeCriticalStatus = 15,
    };

    // When the type is enabled and due at nLevel (IsNotificationDue), queues
    // the mail with the body and subject for the system's notification
    // address (SmtpSender::SendToLocation); a refused mail is written to the
    // event log.  The notification counts as sent either way.  Any thread.
    void SendNotification(int64_t nType, const std::string& sBody, const std::string& sSubject,
                          int64_t nLevel);
    // The repeat rule of the type at the time nNow (seconds since 1970); when
    // due, records nLevel and nNow as the type's last notification.  Types
    // 8, 9, 10, 12 and 15 are due whenever enabled; types 2 and 3 when the
    // level differs from the last one or that level's interval (freq1..freq3)
    // has passed; type 1 when the level's interval is 0; type 11 when freq1 has
    // passed and the local hour lies strictly between param1 and param2
    // (across midnight when param1 is not below param2); other types never.
    // Settings that cannot be read: false, written to the event log, and
    // read again at the next question.
    bool IsNotificationDue(int64_t nType, int64_t nLevel, int64_t nNow);

    // Forgets the settings and the last notifications, so that the next
    // question reads notification_admin again.  Under the manager's mutex;
    // any thread.
    void Invalidate();

    // Forgets the level and time of every type's last notification (with
    // the settings, which the next question reads again), so the next
    // warning of any type is sent as a first one.  The operator's save of
    // the settings calls it, on every node of a cluster.  As Invalidate.
    void ResetWarning() { Invalidate(); }

    // Whether the operator wants the standby-VM restore reports: bits 0x4
    // and 0x8 both set in flag of the first row of notification_settings.
    // False without a row; false, written to the event log, when the table
    // cannot be read.  Reads the database every time, without the manager's
    // mutex.  The restore activities send their type-12 report only when
    // this and IsNotificationDue for type 12 both hold.  Any thread.
    bool IsVuvNotifyEnabled() const;

private:
    // One row of notification_admin; intervals in seconds.
    struct NotifyRecord {
        int64_t nEnabled = 0;
        int64_t nParam[3] = {0, 0, 0};
        int64_t nFreq[3] = {0, 0, 0};
        int64_t nLevel = 0;  // of the last notification
        int64_t nTime = 0;   // seconds since 1970
    };
    // Reads the table into m_Settings (m_Mutex held).
    bool LoadSettings();

    std::mutex m_Mutex;   // the members below
    std::map<int64_t, NotifyRecord> m_Settings;
    bool m_bLoaded = false;
};

// The process-wide notification manager.
extern CQvNotifyManager g_NotifyManager;
