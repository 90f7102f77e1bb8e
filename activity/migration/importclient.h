// The import of one client's migration export into the client of the same
// serial number on this server.  The import's own work (reading the dump
// and moving or copying mig_root) is not on this server yet: Start refuses
// with "QVERR_MIGRATION_IMPORT_NOT_AVAILABLE" and lets the caller's
// backup-set lock go, so nothing is changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CApiError;
class CBackupSetLock;

class CImportClient {
public:
    // sDirectory ends with a separator and holds a client export whose
    // header has been checked; nLocationId: the storage location that takes
    // the data by renaming (0: the server chooses and copies).  The import
    // keeps pLock (a read/write lock on the client) until it ends.
    CImportClient(std::string sClientNumber, std::string sDirectory, int64_t nLocationId,
                  std::shared_ptr<CBackupSetLock> pLock);

    // Starts the import; false with the error when it does not start (the
    // lock is let go then).  Today always false.
    bool Start(CApiError& error);

    const std::string& ClientNumber() const { return m_sClientNumber; }
    const std::string& Directory() const { return m_sDirectory; }
    int64_t LocationId() const { return m_nLocationId; }

private:
    std::string m_sClientNumber;
    std::string m_sDirectory;
    int64_t m_nLocationId;
    std::shared_ptr<CBackupSetLock> m_pLock;
};
