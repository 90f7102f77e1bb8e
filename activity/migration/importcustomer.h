// The import of a whole customer's migration export ("MIGRATION_IMPORT",
// type 124): the customer, its clients and their stored data become new on
// this server (new ids, an account number of its own when the exported one
// is taken, new client numbers).
//
// Run, in order: the dump checked (kind 1; header, language, body digest,
// index); the tables (importcustomertables.cpp: countries and provinces
// this server lacks, new locations, the customer and its clients through
// the installed savers, their addresses and cluster names, quotas, tools,
// bandwidth, private library candidates, the library merged under the
// library lock, LDAP accounts); the stored sets of every imported client
// (CStoredSetImport over mig_root/<exported client>, each set under its
// own backup-set lock); then every imported client whose import logged no
// error goes from status 3 to 1.  In move mode (location id above 0) an
// export from which anything was moved ends as "mig_db.bak".
//
// Records that name a client the dump did not import are skipped with a
// warning, never applied to client 0; a stored-data folder of such a
// client is skipped with an error.
//
// Locks: no lock on the customer as a whole; a set lock per set and the
// library lock while the library is merged.  m_BodyMutex is held by Run
// throughout; Interrupt waits for it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "activity/migration/importlibrary.h"
#include "activity/migration/migdumpreader.h"
#include "system/chain/systemactivity.h"

class CActivityManager;
class CApiError;
class ApiDatabase;

class CQvImportCustomer : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 124;
    static constexpr size_t kCopyBuffer = 65536;

    // sDirectory gets a trailing separator; nExtGroupId: the location group
    // of the new customer and its data; nLocationId above 0 selects the move
    // mode onto that location, 0 or below the copy mode.
    CQvImportCustomer(std::string sDirectory, int64_t nExtGroupId, int64_t nLocationId);
    ~CQvImportCustomer() override;

    // Starts the body through the activity manager; false with the error
    // when it does not start ("QVERR_MIGRATION_IMPORT_NOT_AVAILABLE" when
    // the program installed no customer and client savers).
    static bool Start(const std::shared_ptr<CQvImportCustomer>& pImport, CActivityManager& activities,
                      CApiError& error);

    void Run() override;
    void Interrupt() override;

    const std::string& Directory() const { return m_sDirectory; }
    int64_t ExtGroupId() const { return m_nExtGroupId; }
    int64_t LocationId() const { return m_nLocationId; }
    bool IsMoveMode() const { return m_nLocationId > 0; }

private:
    // ---- tables (importcustomertables.cpp) -------------------------------
    // False ends the import with the error: a dump read failure, a failed
    // look-up of existing rows, no customer record, a failed save of the
    // customer or a client, a failed removal of a new client's default rows
    // or insert of its address or cluster rows.
    bool ImportTables(CApiError& error);
    bool ImportCountries(ApiDatabase& db, CApiError& error);
    bool ImportProvinces(ApiDatabase& db, CApiError& error);
    bool ImportLocations(ApiDatabase& db, CApiError& error);
    bool ImportCustomerRow(ApiDatabase& db, CApiError& error);
    bool ImportClientRows(ApiDatabase& db, CApiError& error);
    bool ImportAddresses(ApiDatabase& db, CApiError& error);
    bool ImportClusters(ApiDatabase& db, CApiError& error);
    bool ImportSettings(ApiDatabase& db, CApiError& error);
    bool ImportPrivateFiles(CApiError& error);
    bool ImportLibrary(CApiError& error);
    bool ImportLdap(ApiDatabase& db, CApiError& error);
    // The client here of an exported one; 0 (with a warning naming the
    // record kind) when the dump imported no such client.
    int64_t MappedClient(int64_t nExported, const char* pszRecord);
    // The session row names the new customer's account number (a failure
    // changes nothing else).
    void UpdateSessionAccount(ApiDatabase& db);
    // A failed statement's error added, counted against the client.
    void AddClientError(int64_t nClientId, const CApiError& error);

    void ImportClientData();
    void ActivateClients();

    std::string m_sDirectory;
    std::string m_sDumpPath;
    const int64_t m_nExtGroupId;
    const int64_t m_nLocationId;

    std::unique_ptr<CMigDumpReader> m_pDump;
    std::unique_ptr<unsigned char[]> m_pCopyBuffer;
    int64_t m_nAccountId = 0;
    std::string m_sNewAccountNumber;
    std::map<int64_t, int64_t> m_Locations;  // exported location id -> here
    std::map<int64_t, int64_t> m_Clients;    // exported client id -> here
    std::map<int64_t, std::string> m_ClientNumbers;  // client here -> its number
    std::set<int64_t> m_FailedClients;       // clients here whose import logged an error
    migimport::LibraryMap m_Library;
    bool m_bMoved = false;

    std::mutex m_BodyMutex;
};
