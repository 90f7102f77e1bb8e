// The export of a client's (or a customer's) data into an export directory,
// the first step of a migration and of a client deletion.  The export's own
// work (mig_root, mig_resume, mig_db) is not on this server yet: Start
// refuses with "QVERR_MIGRATION_EXPORT_NOT_AVAILABLE" and the caller's lock
// and rows stay as they were.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CApiError;
class CBackupSetLock;

class CQvMigExport {
public:
    // Flags: 2 a client deletion, 4 named by the serial number alone;
    // 1, 8, 0x10 and 0x20 concern the export's own work.
    static constexpr int32_t kFlagClientDeletion = 2;
    static constexpr int32_t kFlagNamedBySerial = 4;

    // sClientNumber empty exports the whole customer; sDirectory ends with
    // a separator; a worker setting outside 1 to 100 becomes 3.  The export
    // keeps pLock until it ends.
    CQvMigExport(std::string sAccountNumber, std::string sClientNumber, std::string sDirectory, int32_t nFlags,
                 int64_t nWorkers, std::shared_ptr<CBackupSetLock> pLock, std::string sUser);

    // Starts the export; false with the error when it does not start (the
    // lock is let go then).  Today always false.
    bool Start(CApiError& error);

    const std::string& Directory() const { return m_sDirectory; }
    int32_t Flags() const { return m_nFlags; }
    int64_t Workers() const { return m_nWorkers; }
    // The activity type: 104 for a client deletion, else 124.
    int32_t ActivityType() const { return (m_nFlags & kFlagClientDeletion) != 0 ? 104 : 124; }

private:
    std::string m_sAccountNumber;
    std::string m_sClientNumber;
    std::string m_sDirectory;
    int32_t m_nFlags;
    int64_t m_nWorkers;
    std::shared_ptr<CBackupSetLock> m_pLock;
    std::string m_sUser;
};
