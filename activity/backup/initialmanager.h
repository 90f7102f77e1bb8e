// The import of a client's seeded initial backups ("IMPORT_INITBACKUP",
// type 111): the sets listed by the operator under one import folder, each
// imported by an import of its own, at most a given number at a time.  With
// a target location id of 1 or more the seeded files are handed to the
// extended file system of that storage location (the folder was suggested
// because it can be renamed into it), otherwise they are copied.
//
// Threads: Run on the activity's own thread; the parameters are fixed at
// construction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ombrixapi/records/noderequestrecords.h"
#include "system/chain/systemactivity.h"

class CInitialManager : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 111;

    // A maximum below 1 counts as 1; a thread count below 1 as 1.
    CInitialManager(const std::string& sPath, int64_t nAccountId, int64_t nClientId, int64_t nLocationId,
                    int64_t nMaxImports, int64_t nThreads, std::vector<StartInitImportList> sets);

    const std::string& GetPath() const { return m_sPath; }
    int64_t GetAccountId() const { return m_nAccountID; }
    int64_t GetClientId() const { return m_nClientID; }
    int64_t GetLocationId() const { return m_nLocationId; }
    int64_t GetMaxImports() const { return m_nMaxImports; }
    int64_t GetThreads() const { return m_nThreads; }
    const std::vector<StartInitImportList>& GetSets() const { return m_Sets; }

    // Imports the sets in order.  The import of one seeded set is not part
    // of this server yet: each set is reported with
    // "QVERR_INITIAL_IMPORT_UNAVAILABLE" and its number, nothing is changed
    // in storage, and the run ends with errors.
    void Run() override;

private:
    const std::string m_sPath;
    const int64_t m_nAccountID;
    const int64_t m_nClientID;
    const int64_t m_nLocationId;
    const int64_t m_nMaxImports;
    const int64_t m_nThreads;
    const std::vector<StartInitImportList> m_Sets;
};
