// The set-level look-ups over the machine records: the list's entries, the
// machines stored for the set, and the most common values of the set's
// machine and disk rows.
#include <memory>

#include "activity/vdractivity/vdrbackupset.h"
#include "extendfs/dirdesc.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"

namespace vdrsetmachines {
namespace {

// The ids one level of the stored layout lists (applications of a set,
// directories of an application), in listing order; none when it cannot be
// listed.
std::vector<int64_t> ListLevel(CBasicPathManager& pathManager, int64_t nAccountId, int64_t nClientId,
                               int64_t nRequestId, int64_t nApplId = 0)
{
    // With nApplId 0 the iterator lists the set's applications, with another value the directories
    // of that application.
    std::vector<int64_t> ids;
    CSimpleErrorHolder holder;
    CApiError listError;
    std::unique_ptr<extendfs::CIDIterator> pNames =
        pathManager.NewListingIterator(&holder, &listError, nAccountId, nClientId, nRequestId, nApplId);
    if (!pNames)
        return ids;
    int64_t nId = 0;
    int64_t nGeneration = 0;
    // The iterator gives a generation with each id; at these two levels it is read and dropped.
    while (pNames->Next(&nId, &nGeneration))
        ids.push_back(nId);
    return ids;
}

// The loose stored files (file id, generation) of one machine directory.
std::vector<std::pair<int64_t, int64_t>> ListFiles(CBasicPathManager& pathManager, int64_t nAccountId,
                                                   int64_t nClientId, int64_t nRequestId, int64_t nApplId,
                                                   int64_t nDirId)
{
    std::vector<std::pair<int64_t, int64_t>> files;
    CSimpleErrorHolder holder;
    CApiError listError;
    std::unique_ptr<extendfs::CIDIterator> pNames =
        pathManager.NewListingIterator(&holder, &listError, nAccountId, nClientId, nRequestId, nApplId, nDirId);
    // The error stays in this function, so callers see a directory that cannot be listed as one
    // without files.
    if (!pNames)
        return files;
    int64_t nId = 0;
    int64_t nGeneration = 0;
    while (pNames->Next(&nId, &nGeneration))
        files.emplace_back(nId, nGeneration);
    return files;
}

// Column names cannot be bound as parameters and are joined into the SQL text, so this exact,
// case-sensitive list decides what may get there. A new numeric column has to be added here before
// it can be asked for.
bool IsMachineNumberColumn(const std::string& sColumn)
{
    return sColumn == "vuv_id" || sColumn == "esx_id";
}

// Kept apart from the numeric columns because the two kinds are counted differently: numbers by
// the database, texts by MostFrequentText.
bool IsMachineTextColumn(const std::string& sColumn)
{
    return sColumn == "datacenter" || sColumn == "host" || sColumn == "folder";
}

}  // namespace
}  // namespace vdrsetmachines

using namespace vdrsetmachines;

// Copies the first entry with both ids. The result is independent of the list, so later changes to
// it do not reach m_Machines, and the copy carries the host password as well. Without a match,
// machine is left as it was.
bool CVDRBackupSet::FindMachine(int64_t nApplId, int64_t nDirId, CVDRVirtualMachine& machine) const
{
    for (const CVDRVirtualMachine& entry : m_Machines) {
        if (entry.m_nApplId == nApplId && entry.m_nDirId == nDirId) {
            machine = entry;
            return true;
        }
    }
    return false;
}

// Changes the entry in the list itself; an index past the end is ignored without a sign to the
// caller.
void CVDRBackupSet::SetMachineState(size_t nIndex, int32_t nState)
{
    if (nIndex < m_Machines.size())
        m_Machines[nIndex].m_nState = nState;
}

int64_t CVDRBackupSet::GetSelectedDiskSize()
{
    int64_t nTotal = 0;
    // Taken by reference and not const, so ComputeDiskSizes works on the list's own entries and
    // whatever it stores in them stays there.
    for (CVDRVirtualMachine& machine : m_Machines) {
        if ((machine.m_nFlags & kVuvMachineSelected) != 0)
            nTotal += machine.ComputeDiskSizes(*this);
    }
    return nTotal;
}

// Collects (application id, directory id) pairs. Generation 0 takes each listed directory; another
// value takes only those with a loose file of that generation. With loose files (5, 3) and (6, 4),
// asking for 4 includes the directory and asking for 2 does not. An empty result can also mean
// that the directory store could not be loaded.
std::set<std::pair<int64_t, int64_t>> CVDRBackupSet::ListStoredMachines(int64_t nGeneration)
{
    std::set<std::pair<int64_t, int64_t>> machines;
    CDirStore dirStore(m_nAccountId, m_nClientId, m_nRequestId, m_pPathManager);
    CApiError error;
    // The load only serves as a test that the directory store can be read; the ids themselves come
    // from the listings below.
    if (!dirStore.Load(error, CDirStore::MODE_READ))
        return machines;
    for (int64_t nApplId : ListLevel(*m_pPathManager, m_nAccountId, m_nClientId, m_nRequestId)) {
        for (int64_t nDirId : ListLevel(*m_pPathManager, m_nAccountId, m_nClientId, m_nRequestId, nApplId)) {
            if (nGeneration == 0) {
                machines.emplace(nApplId, nDirId);
                continue;
            }
            // Looks at loose files only; entries held inside the directory's file store do not
            // count here.
            for (const auto& file : ListFiles(*m_pPathManager, m_nAccountId, m_nClientId, m_nRequestId, nApplId, nDirId)) {
                if (file.second == nGeneration) {
                    machines.emplace(nApplId, nDirId);
                    // One matching file is enough; this leaves the file loop and goes on with the
                    // next directory.
                    break;
                }
            }
        }
    }
    return machines;
}

void CVDRBackupSet::ListStoredFileGenerations(std::vector<int64_t>& dirIds, std::vector<int64_t>& fileIds,
                                              std::vector<int64_t>& generations)
{
    // The three vectors run in parallel: index i in each describes the same file. Adding through
    // this one helper keeps their lengths equal. They are not cleared first, so results are
    // appended to whatever the caller passed in.
    auto append = [&](int64_t nDirId, int64_t nFileId, int64_t nGeneration) {
        dirIds.push_back(nDirId);
        fileIds.push_back(nFileId);
        generations.push_back(nGeneration);
    };
    for (int64_t nApplId : ListLevel(*m_pPathManager, m_nAccountId, m_nClientId, m_nRequestId)) {
        for (int64_t nDirId : ListLevel(*m_pPathManager, m_nAccountId, m_nClientId, m_nRequestId, nApplId)) {
            for (const auto& file : ListFiles(*m_pPathManager, m_nAccountId, m_nClientId, m_nRequestId, nApplId, nDirId)) {
                // Loose files with generation 0 or below are left out; the file store's entries
                // further down are taken without this test.
                if (file.second > 0)
                    append(nDirId, file.first, file.second);
            }
            CFileStore store(m_pPathManager);
            CApiError error;
            // A store that cannot be opened ends only this directory's turn: its loose files are
            // already in the lists, and the walk goes on.
            if (!store.Open(m_nAccountId, m_nClientId, m_nRequestId, nApplId, nDirId, error, CFileStore::MODE_READ))
                continue;
            std::vector<std::pair<int32_t, int32_t>> keys;
            store.ListEntries(keys);
            // Each key is a 32-bit pair of file id and generation, widened to 64 bits by append.
            for (const auto& key : keys)
                append(nDirId, key.first, key.second);
        }
    }
}

int64_t CVDRBackupSet::GetMostCommonMachineNumber(const std::string& sColumn) const
{
    if (!IsMachineNumberColumn(sColumn))
        return 0;
    // The column is one of two fixed names, never outside text.
    ApiPreparedStatement query;
    // The second sort key settles ties in favour of the smaller number: two rows with 1000 and two
    // with 2000 give 1000. The result is 0 for no rows, a failed query or a refused column, so it
    // cannot be told from a stored 0.
    query.m_sSQL = "SELECT " + sColumn + " FROM vuv_machines WHERE vbs_id = :VbsID GROUP BY " + sColumn +
                   " ORDER BY COUNT(*) DESC, " + sColumn + " LIMIT 1";
    query.SetLong(":VbsID", m_nVbsId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows || rows->Next() != 0)
        return 0;
    return sysdb::ColumnLong(*rows, 0);
}

std::string CVDRBackupSet::GetMostCommonMachineText(const std::string& sColumn) const
{
    if (!IsMachineTextColumn(sColumn))
        return std::string();
    ApiPreparedStatement query;
    // Fetches one text per machine and leaves the counting to MostFrequentText, so ties are
    // settled by byte order and not by the database's collation.
    query.m_sSQL = "SELECT " + sColumn + " FROM vuv_machines WHERE vbs_id = :VbsID";
    query.SetLong(":VbsID", m_nVbsId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    return rows ? MostFrequentText(*rows) : std::string();
}

std::string CVDRBackupSet::GetMostCommonDatastore() const
{
    ApiPreparedStatement query;
    // The join gives one row per disk, so a machine with three disks on one datastore outweighs
    // two machines with one disk each on another.
    query.m_sSQL = "SELECT d.datastore FROM vuv_disks d JOIN vuv_machines m ON d.vm_id = m.vm_id "
                   "WHERE m.vbs_id = :VbsID";
    query.SetLong(":VbsID", m_nVbsId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    return rows ? MostFrequentText(*rows) : std::string();
}

std::string GetStoredDirectoryName(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nApplId,
                                   int64_t nDirId, CApiError& error)
{
    CDirStore dirStore(nAccountId, nClientId, nRequestId, &g_sPathManager);
    // A failed load is not final: the entry is asked for anyway. Clearing the error first means
    // that what the caller finds in it comes from GetEntry and not from the load.
    if (!dirStore.Load(error, CDirStore::MODE_READ))
        error = CApiError();
    CDirDesc desc(g_sPathManager.GetExtendFS());
    if (!dirStore.GetEntry(nApplId, nDirId, desc, error))
        return std::string();
    return desc.text1;
}
