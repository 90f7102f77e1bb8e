#include "activity/maintenance/retirestoragescan.h"

#include "api/eventlog.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/relocation.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/storagegroup.h"
#include "system/streams/nonstoperrorholder.h"

namespace {

constexpr size_t kMaxNumberDigits = 18;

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
        if (!walk.bOk)
            walk.vNames.clear();
        return walk;
    }
    void Add(int64_t nAccountId, int64_t nBoxId, int64_t nSetId)
    {
        m_Pieces.push_back(RetireStorageRequest{m_nLocation, nAccountId, nBoxId, nSetId});
    }
    void Bucket(const std::string& sPath, extendfs::CStorageLocation* pParent)
    {
        const SScanWalk bucket = Walk(sPath, 0, pParent);
        for (const std::string& sName : bucket.vNames)
            if (const int64_t nAccountId = RetireFolderNumber(sName))
                Account(sPath + "/" + sName, nAccountId, bucket.pHolder);
    }
    void Account(const std::string& sPath, int64_t nAccountId, extendfs::CStorageLocation* pParent)
    {
        const SScanWalk account = Walk(sPath, CQvStorageGroup::GetAccountGroup(nAccountId), pParent);
        if (account.bOk && account.vNames.empty())
            return;
        Add(nAccountId, 0, 0);
        for (const std::string& sName : account.vNames) {
            if (sName == "acc")
                Add(nAccountId, RetireStorageRequest::kRetireLibraryLevel, 0);
            else if (const int64_t nBoxId = RetireFolderNumber(sName))
                Client(sPath + "/" + sName, nAccountId, nBoxId, account.pHolder);
        }
    }
    void Client(const std::string& sPath, int64_t nAccountId, int64_t nBoxId, extendfs::CStorageLocation* pParent)
    {
        const SScanWalk client = Walk(sPath, g_StorageGroup.GetClientGroup(nBoxId), pParent);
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

    extendfs::CExtendFSManager& m_Manager;
    const int64_t m_nLocation;
    std::vector<RetireStorageRequest>& m_Pieces;
    CRetireScanLog m_Log;
};

} // namespace

int64_t RetireFolderNumber(const std::string& sName)
{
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
