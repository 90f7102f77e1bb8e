/*
 * Finds what is still to be moved off a storage location and lists it as requests, going level by
 * level from "data" through buckets, accounts and clients to sets. The names a walk returns decide
 * where the scan goes next, and the location it reports is handed down as a hint for the level
 * below. Accounts and their clients are relocated in shares first; their requests are appended
 * afterwards from the kept results, which restores depth-first order. A failure is logged and the
 * scan goes on.
 */
#include "activity/maintenance/retirestoragescan.h"

#include <algorithm>
#include <iterator>

#include "api/eventlog.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/relocation.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/storagegroup.h"
#include "system/streams/nonstoperrorholder.h"

namespace {

// The largest 18-digit number, 999999999999999999, fits in int64_t, so RetireFolderNumber can
// build its value without an overflow check; 19 digits could overflow.
constexpr size_t kMaxNumberDigits = 18;
// Folders of one level relocated together, their new copies forced to disk
// once.
constexpr size_t kFoldersTogether = 1000;

// Goes on whatever happens, and writes down what happened.
class CRetireScanLog : public CNonStopErrorHolder {
public:
    explicit CRetireScanLog(int64_t nLocationId) : m_nLocationId(nLocationId) {}
    void AddError(const CApiError& error) override
    {
        LogApiError(error, "", m_nLocationId, "RetireStorageAdd");
    }

private:
    const int64_t m_nLocationId;
};

// One folder's walk.
struct SScanWalk {
    // vNames is empty both for a folder with nothing left and for a failed walk; callers need bOk
    // to tell them apart.
    bool bOk = false;
    extendfs::CStorageLocation* pHolder = nullptr;
    std::vector<std::string> vNames;
};

class CRetireScan {
public:
    CRetireScan(extendfs::CExtendFSManager& manager, int64_t nLocationId, std::vector<RetireStorageRequest>& pieces)
        : m_Manager(manager), m_nLocation(nLocationId), m_Pieces(pieces), m_Log(nLocationId)
    {
    }

    void Run()
    {
        const SScanWalk data = Walk("data", 0, nullptr);
        if (!data.bOk) {
            Add(0, 0, 0);
            return;
        }
        if (data.vNames.empty())
            return;
        Add(0, 0, 0);
        for (const std::string& sName : data.vNames) {
            if (sName == "pub")
                Add(RetireStorageRequest::kRetireLibraryLevel, 0, 0);
            else if (RetireFolderNumber(sName) > 0)
                Bucket("data/" + sName, data.pHolder);
        }
    }

private:
    SScanWalk Walk(const std::string& sPath, int64_t nGroup, extendfs::CStorageLocation* pParent)
    {
        SScanWalk walk;
        int64_t nBytes = 0;
        walk.bOk = extendfs::RelocateDirectoryTree(m_Manager, sPath, m_nLocation, nGroup, pParent, walk.pHolder,
                                                   walk.vNames, nBytes, m_Log);
        // Names from a failed walk may be incomplete; dropping them keeps callers from descending
        // into a partial list.
        if (!walk.bOk)
            walk.vNames.clear();
        return walk;
    }
    void Add(int64_t nAccountId, int64_t nBoxId, int64_t nSetId)
    {
        m_Pieces.push_back(RetireStorageRequest{m_nLocation, nAccountId, nBoxId, nSetId});
    }
    // The accounts of a bucket are walked together, a share at a time, and
    // then the clients of that share together: one forcing to disk for
    // many folders.  The pieces come in the order of a walk folder by folder.
    void Bucket(const std::string& sPath, extendfs::CStorageLocation* pParent)
    {
        // A bucket gets no request of its own, even when its walk fails: Run has already added the
        // one for all of "data", whose tree includes the bucket.
        const SScanWalk bucket = Walk(sPath, 0, pParent);
        std::vector<extendfs::DirectoryRelocation> vAccounts;
        std::vector<int64_t> vAccountIds;
        for (const std::string& sName : bucket.vNames) {
            if (const int64_t nAccountId = RetireFolderNumber(sName)) {
                vAccounts.push_back(Entry(sPath + "/" + sName, CQvStorageGroup::GetAccountGroup(nAccountId),
                                          bucket.pHolder));
                vAccountIds.push_back(nAccountId);
            }
            // vAccountIds must grow and be cleared together with vAccounts, since Accounts pairs
            // them by index. 2500 accounts go out as 1000, 1000 and, after the loop, 500.
            if (vAccounts.size() == kFoldersTogether) {
                Accounts(vAccounts, vAccountIds);
                vAccounts.clear();
                vAccountIds.clear();
            }
        }
        Accounts(vAccounts, vAccountIds);
    }
    void Accounts(std::vector<extendfs::DirectoryRelocation>& vAccounts, const std::vector<int64_t>& vAccountIds)
    {
        // The accounts go first because their results supply both the client names and the
        // location hint for the clients.
        WalkTogether(vAccounts);
        std::vector<extendfs::DirectoryRelocation> vClients;
        for (size_t i = 0; i < vAccounts.size(); ++i) {
            const extendfs::DirectoryRelocation& account = vAccounts[i];
            for (const std::string& sName : account.vNames) {
                if (sName == "acc")
                    continue;
                if (const int64_t nBoxId = RetireFolderNumber(sName))
                    vClients.push_back(Entry(account.sPath + "/" + sName, g_StorageGroup.GetClientGroup(nBoxId),
                                             account.pHolder));
            }
        }
        WalkTogether(vClients);
        // This pass must meet the clients in the order the first pass queued them, with the same
        // tests on the names. If account 7 lists "acc", "12", "15" and account 9 lists "3",
        // vClients holds 12, 15, 3 and the index runs 0, 1, 2; a filter changed in one loop alone
        // would attach results to the wrong client.
        size_t nNextClient = 0;
        for (size_t i = 0; i < vAccounts.size(); ++i) {
            const extendfs::DirectoryRelocation& account = vAccounts[i];
            const int64_t nAccountId = vAccountIds[i];
            // Skips accounts with nothing left. A failed one also has no names but keeps its
            // request through bOk.
            if (account.bOk && account.vNames.empty())
                continue;
            Add(nAccountId, 0, 0);
            for (const std::string& sName : account.vNames) {
                if (sName == "acc")
                    Add(nAccountId, RetireStorageRequest::kRetireLibraryLevel, 0);
                else if (const int64_t nBoxId = RetireFolderNumber(sName))
                    Client(vClients[nNextClient++], nAccountId, nBoxId);
            }
        }
    }
    void Client(const extendfs::DirectoryRelocation& client, int64_t nAccountId, int64_t nBoxId)
    {
        if (client.bOk && client.vNames.empty())
            return;
        Add(nAccountId, nBoxId, 0);
        for (const std::string& sName : client.vNames) {
            if (sName == "cln")
                Add(nAccountId, nBoxId, RetireStorageRequest::kRetireLibraryLevel);
            else if (const int64_t nSetId = RetireFolderNumber(sName))
                Add(nAccountId, nBoxId, nSetId);
        }
    }
    static extendfs::DirectoryRelocation Entry(const std::string& sPath, int64_t nGroup,
                                               extendfs::CStorageLocation* pHint)
    {
        extendfs::DirectoryRelocation entry;
        entry.sPath = sPath;
        entry.nGroup = nGroup;
        entry.pHint = pHint;
        return entry;
    }
    // RelocateDirectories over the folders, kFoldersTogether at a time; a
    // folder whose walk failed names nothing.
    void WalkTogether(std::vector<extendfs::DirectoryRelocation>& vFolders)
    {
        // Each share is moved out, relocated and moved back to the same indexes, so the callers'
        // index pairing holds. 2300 clients make the ranges 0-999, 1000-1999 and 2000-2299.
        // RelocateDirectories must leave the size and order of vShare as they are.
        for (size_t nFirst = 0; nFirst < vFolders.size(); nFirst += kFoldersTogether) {
            const size_t nEnd = std::min(vFolders.size(), nFirst + kFoldersTogether);
            std::vector<extendfs::DirectoryRelocation> vShare(std::make_move_iterator(vFolders.begin() + nFirst),
                                                              std::make_move_iterator(vFolders.begin() + nEnd));
            extendfs::RelocateDirectories(m_Manager, m_nLocation, vShare, m_Log);
            for (size_t i = 0; i < vShare.size(); ++i) {
                if (!vShare[i].bOk)
                    vShare[i].vNames.clear();
                vFolders[nFirst + i] = std::move(vShare[i]);
            }
        }
    }

    extendfs::CExtendFSManager& m_Manager;
    const int64_t m_nLocation;
    std::vector<RetireStorageRequest>& m_Pieces;
    CRetireScanLog m_Log;
};

} // namespace

int64_t RetireFolderNumber(const std::string& sName)
{
    // A request carries the number, not the name, and its path is built from the number again, so
    // "007" must not pass for 7. The zero test also refuses "0" itself.
    if (sName.empty() || sName.size() > kMaxNumberDigits || sName[0] == '0')
        return 0;
    int64_t nValue = 0;
    for (const char c : sName) {
        if (c < '0' || c > '9')
            return 0;
        nValue = nValue * 10 + (c - '0');
    }
    return nValue;
}

void ScanRetiredLocation(extendfs::CExtendFSManager& manager, int64_t nLocationId,
                         std::vector<RetireStorageRequest>& pieces)
{
    CRetireScan(manager, nLocationId, pieces).Run();
}
