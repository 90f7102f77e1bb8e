// The import of one client's migration export ("MIGRATION_IMPORT", type
// 124) into the client of the same serial number on this server.  The
// export directory holds the dump "mig_db", the client's stored sets below
// "mig_root" (<set>/<app>/<bucket>/<dir>/<file>.<gen>, each folder with its
// "_dirdesc") and its library files below "mig_lib" (named by the exported
// library id).
//
// Run, in order: the client's ids and cookies; its storage directory; the
// dump checked (header, language, body digest, index: CMigDumpReader); the
// tables (cookies adopted where this server's are empty, the cluster
// names replaced, private library candidates handed on, the library
// merged under the system-wide library lock, LDAP accounts added); then
// the stored sets, copied block by block (location id 0 or below) or moved
// set by set onto the given location, every library reference rewritten
// to this server's library id and scope.  In move mode the dump ends as
// "mig_db.bak" so the export cannot be imported twice.
//
// Only regular files of the export directory are read (no link followed).
// A library reference the dump does not map is an error for that file: it
// is stored (or kept) without its library link rewritten and counted as
// failed, never pointed at library id 0.
//
// Locks: the caller's backup-set lock on the client (kind 8) is held from
// construction to destruction; the library lock (kind 24 on everything)
// only while the library rows are merged.  m_BodyMutex is held by Run
// throughout; Interrupt waits for it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "activity/migration/importlibrary.h"
#include "activity/migration/migdumpreader.h"
#include "system/chain/systemactivity.h"

class CActivityManager;
class CApiError;
class CBackupSetLock;

class CImportClient : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 124;
    static constexpr size_t kCopyBuffer = 65536;

    // sDirectory gets a trailing separator; nLocationId above 0 selects the
    // move mode onto that storage location, 0 or below the copy mode.  The
    // import keeps pLock (a read/write lock on the client) until it is
    // destroyed.
    CImportClient(std::string sClientNumber, std::string sDirectory, int64_t nLocationId,
                  std::shared_ptr<CBackupSetLock> pLock);
    ~CImportClient() override;

    // Starts the import's body through the activity manager and names it
    // the owner of its lock; false with the manager's error when it does
    // not start (the lock is let go then).
    static bool Start(const std::shared_ptr<CImportClient>& pImport, CActivityManager& activities,
                      CApiError& error);

    // The whole import; errors go to the activity's log, the result code
    // follows the error count.
    void Run() override;
    // Returns once Run has finished.
    void Interrupt() override;

    const std::string& ClientNumber() const { return m_sClientNumber; }
    const std::string& Directory() const { return m_sDirectory; }
    int64_t LocationId() const { return m_nLocationId; }
    bool IsMoveMode() const { return m_nLocationId > 0; }
    // The library map the table import filled (exported id -> here).
    const migimport::LibraryMap& Library() const { return m_Library; }
    int64_t ImportedFiles() const { return m_nImportedFiles; }

private:
    // The customer, client, group and cookies of the client number; false
    // with the database error or "QVERR_FAILED_TO_GET_QVBOX_INFO".
    bool ReadClient(CApiError& error);
    // Header, language, body digest, index.
    bool VerifyDump(CApiError& error);

    // ---- tables (importclienttables.cpp) ------------------------------------
    // False ends the import: no customer or client record, conflicting
    // cookies, a failed cookie update, a failed cluster delete or insert, a
    // dump read failure.  True also when a stop cut it short.
    bool ImportTables(CApiError& error);
    bool AdoptCookies(CApiError& error);
    bool ImportClusters(CApiError& error);
    bool ImportPrivateFiles(CApiError& error);
    bool ImportLibrary(CApiError& error);
    bool ImportLdap(CApiError& error);

    std::string StoredPath(int64_t nSet, int64_t nApp = 0, int64_t nDir = 0, int64_t nFile = 0,
                           int64_t nGen = 0) const;

    const std::string m_sClientNumber;
    std::string m_sDirectory;
    std::string m_sDumpPath;
    const int64_t m_nLocationId;
    std::shared_ptr<CBackupSetLock> m_pLock;

    int64_t m_nAccountId = 0;
    int64_t m_nClientId = 0;
    long m_nGroup = 0;
    unsigned char m_CustomerCookie[16] = {};
    unsigned char m_ClientCookie[16] = {};

    std::unique_ptr<CMigDumpReader> m_pDump;  // open from the dump check to the end of the stored data
    std::unique_ptr<unsigned char[]> m_pCopyBuffer;
    migimport::LibraryMap m_Library;

    int64_t m_nImportedFiles = 0;

    std::mutex m_BodyMutex;
};
