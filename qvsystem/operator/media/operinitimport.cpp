#include "qvsystem/operator/media/operinitimport.h"

#include <string.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "activity/backup/initialmanager.h"
#include "api/encryptedvalue.h"
#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/storagegroup.h"
#include "qvsystem/operator/media/noderoots.h"
#include "qvsystem/operator/opernodecontext.h"
#include "serv/clnt/recordtext.h"
#include "system/chain/activitymanager.h"
#include "system/streams/cqvregno.h"
#include "system/streams/filehelpers.h"

namespace operinitimport {
namespace {

constexpr int32_t kKeyType = 0x301;
constexpr const char kGroupLocationsSQL[] = "SELECT id, path FROM storage_locations WHERE ext_group_id = :Group";
constexpr const char kNoGroupLocationsSQL[] =
    "SELECT id, path FROM storage_locations WHERE (ext_group_id = 0 OR ext_group_id IS NULL)";

std::string WithSlash(std::string sPath)
{
    if (sPath.empty() || sPath.back() != '/')
        sPath += '/';
    return sPath;
}

bool IsDecimal(const std::string& sName)
{
    if (sName.empty() || sName.size() > 18)
        return false;
    for (char c : sName)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The registration record keeps at most this many key bytes.
constexpr size_t kMaxKeyBytes = 32;
constexpr size_t kCookieBytes = 16;
constexpr const char kClientSQL[] = "SELECT qvbox_snum, enc_cookie FROM qvbox WHERE box_id = :BoxID";

// The folder of seeded set nSet inside the import folder, as the stored
// layout names a set's folder.
std::string SetFolder(const std::string& sPath, int64_t nSet)
{
    std::string sFolder = WithSlash(sPath);
    g_sPathManager.GetSetPath(sFolder, 0, 0, nSet);
    return sFolder;
}

// A set folder must be a directory that resolves inside an import root (a
// link out of the roots is refused before anything is read or written).
bool CheckSetFolder(const std::string& sFolder, CApiError& error)
{
    if (!noderoots::CheckUnderRoots(sFolder, noderoots::ImportRoots(), error))
        return false;
    struct stat st {};
    if (stat(sFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetKeyError(error, kKeyType, "RODOZIRIZ_DIR_NOT_FOUND_ERR");
        error.AddErrorText(sFolder.c_str());
        return false;
    }
    return true;
}

// One set's registration as it will be written: the folder and the key
// kind and bytes.  The key bytes are wiped when the value goes.
struct PreparedSet {
    std::string sFolder;
    int16_t nKind = 0;
    unsigned char key[kMaxKeyBytes] = {};
    size_t nKeyLength = 0;

    PreparedSet() = default;
    PreparedSet(const PreparedSet&) = delete;
    PreparedSet& operator=(const PreparedSet&) = delete;
    ~PreparedSet() { explicit_bzero(key, sizeof(key)); }
};

// The plain bytes of a stored-secret key text into set.key; false with the
// decoder's error, "QVERR_MISSING_PARAMETER" for an empty key or
// "QVERR_INVALID_DATA_LEN" for one over kMaxKeyBytes bytes.
bool DecodeSetKey(const std::string& sStored, PreparedSet& set, CApiError& error)
{
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    std::string sPlain;
    bool bOk = value.SetValue(sStored.c_str(), true, error) && value.GetPlainValue(sPlain, false, error);
    if (bOk && sPlain.empty()) {
        SetKeyError(error, kKeyType, "QVERR_MISSING_PARAMETER");
        bOk = false;
    } else if (bOk && sPlain.size() > kMaxKeyBytes) {
        SetKeyError(error, kKeyType, "QVERR_INVALID_DATA_LEN");
        bOk = false;
    }
    if (bOk) {
        std::memcpy(set.key, sPlain.data(), sPlain.size());
        set.nKeyLength = sPlain.size();
    }
    explicit_bzero(sPlain.data(), sPlain.size());
    return bOk;
}

// The client's number and cookie (empty and zero without a row).
bool ReadImportClient(int64_t nClientId, std::string& sNumber, unsigned char cookie[kCookieBytes], CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kClientSQL;
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        sNumber = sysdb::ColumnText(*rows, 0);
        rows->getBinary(1, reinterpret_cast<char*>(cookie), static_cast<int>(kCookieBytes));
    }
    return true;
}

// The folder must be inside an import root and exist.
bool CheckImportFolder(const std::string& sPath, CApiError& error)
{
    if (!noderoots::CheckUnderRoots(sPath, noderoots::ImportRoots(), error))
        return false;
    struct stat st {};
    if (stat(sPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetKeyError(error, kKeyType, "RODOZIRIZ_DIR_NOT_FOUND_ERR");
        error.AddErrorText(sPath.c_str());
        return false;
    }
    return true;
}

void List(StartInitImport_Request_Msg& request, StartInitImport_Response_Msg& response)
{
    CApiError& error = response.m_Error;
    if (!ListInitialImportSets(request.m_Header.m_sPath, response.m_Items, error))
        return;
    response.m_Header.m_nSuggestedLocationId = 0;
    if (response.m_Items.size() == 0)
        return;
    for (const StartInitImportList& item : response.m_Items)
        if (item.m_nKeyKind != 0)
            return;
    const int64_t nGroup = g_StorageGroup.GetClientGroup(request.m_Header.m_nBoxId);
    response.m_Header.m_nSuggestedLocationId = FindRenameTargetLocation(nGroup, request.m_Header.m_sPath, error);
}

void Import(CActivityManager& activities, StartInitImport_Request_Msg& request, CApiError& error)
{
    const StartInitImportReq& header = request.m_Header;
    if (!RegisterImportSets(header.m_sPath, header.m_nBoxId, request.m_Items, error))
        return;
    std::vector<StartInitImportList> sets(request.m_Items.begin(), request.m_Items.end());
    auto pManager = std::make_shared<CInitialManager>(header.m_sPath, header.m_nAccountId, header.m_nBoxId,
                                                      header.m_nLocationId, header.m_nMaxImports, header.m_nThreads,
                                                      std::move(sets));
    pManager->SetOwner(header.m_nBoxId, RecordFieldText(header.m_szBoxNumber).c_str());
    pManager->SetActivityManager(&activities);
    activities.StartActivity(pManager, error);
}

}  // namespace
}  // namespace operinitimport

int64_t StartInitImportNode(const StartInitImport_Request_Msg& request, int64_t nOwnNode)
{
    const int64_t nNode = request.m_Header.m_nNodeId;
    return nOwnNode > 0 && nNode > 0 && nNode != nOwnNode ? nNode : 0;
}

int64_t FindRenameTargetLocation(int64_t nGroupId, const std::string& sPath, CApiError& error)
{
    ApiPreparedStatement query;
    if (nGroupId >= 1) {
        query.m_sSQL = operinitimport::kGroupLocationsSQL;
        query.SetLong(":Group", nGroupId);
    } else
        query.m_sSQL = operinitimport::kNoGroupLocationsSQL;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return -1;
    const std::string sFrom = operinitimport::WithSlash(sPath);
    while (rows->Next() == 0) {
        const std::string sTo = operinitimport::WithSlash(sysdb::ColumnText(*rows, 1));
        if (platformfs::CanRename(sFrom.c_str(), sTo.c_str()))
            return sysdb::ColumnLong(*rows, 0);
    }
    return 0;
}

bool ListInitialImportSets(const std::string& sPath, ApiItems<StartInitImportList>& items, CApiError& error)
{
    using namespace operinitimport;
    std::list<std::string> names;
    if (!ListDirectoryEntries(sPath, names, error))
        return false;
    for (const std::string& sName : names) {
        if (!IsDecimal(sName))
            continue;
        const int64_t nSet = std::strtoll(sName.c_str(), nullptr, 10);
        // No set is numbered 0; such a name would name the import folder.
        if (nSet < 1)
            continue;
        const std::string sFolder = SetFolder(sPath, nSet);
        if (!CheckSetFolder(sFolder, error))
            return false;
        int16_t nKind = 0;
        if (!ReadRegEncryptionType(sFolder.c_str(), nKind, error)) {
            // A read error names the file; a version refusal names none.
            if (error.m_sText.find(sFolder) == std::string::npos)
                error.AddErrorText(sFolder.c_str());
            return false;
        }
        CDirDesc desc(nullptr);
        if (!desc.LoadFromEncStream(sFolder, error, nullptr, 0))
            return false;
        StartInitImportList& item = items.emplace_back();
        item.m_nSetNumber = nSet;
        item.m_sDescName = desc.text1;
        item.m_nKeyKind = nKind;
    }
    return true;
}

bool RegisterImportSets(const std::string& sPath, int64_t nClientId, const ApiItems<StartInitImportList>& rows,
                        CApiError& error)
{
    using namespace operinitimport;
    if (rows.size() == 0)
        return true;
    std::string sNumber;
    unsigned char cookie[kCookieBytes] = {};
    struct WipeCookie {
        unsigned char* p;
        ~WipeCookie() { explicit_bzero(p, kCookieBytes); }
    } wipeCookie{cookie};
    if (!ReadImportClient(nClientId, sNumber, cookie, error))
        return false;

    // Every folder and every key first, so that a refusal writes nothing.
    std::vector<std::unique_ptr<PreparedSet>> sets;
    sets.reserve(rows.size());
    for (const StartInitImportList& row : rows) {
        auto pSet = std::make_unique<PreparedSet>();
        if (row.m_nSetNumber < 1) {
            SetKeyError(error, kKeyType, "QVERR_INIT_IMPORT_SET_NUMBER_INVALID", row.m_nSetNumber);
            return false;
        }
        pSet->sFolder = SetFolder(sPath, row.m_nSetNumber);
        if (!CheckSetFolder(pSet->sFolder, error))
            return false;
        if (row.m_nKeyKind == 1) {
            pSet->nKind = 1;
            std::memcpy(pSet->key, cookie, kCookieBytes);
            pSet->nKeyLength = kCookieBytes;
        } else if (row.m_nKeyKind == 2) {
            pSet->nKind = 2;
            if (!DecodeSetKey(row.m_sKey, *pSet, error)) {
                error.AddErrorText(pSet->sFolder.c_str());
                return false;
            }
        }
        sets.push_back(std::move(pSet));
    }

    for (const std::unique_ptr<PreparedSet>& pSet : sets) {
        CQvRegNo reg;
        reg.SetClientNumber(sNumber.c_str());
        reg.SetClientCookie(cookie, kCookieBytes);
        reg.SetKey(pSet->nKind, pSet->key, pSet->nKeyLength);
        if (!reg.Save(pSet->sFolder.c_str(), error))
            return false;
    }
    return true;
}

int RunStartInitImport(CActivityManager& activities, StartInitImport_Request_Msg& request,
                       StartInitImport_Response_Msg& response, int nOperation)
{
    using namespace operinitimport;
    CApiError& error = response.m_Error;
    // The folder is checked before the operation code.
    if (!CheckImportFolder(request.m_Header.m_sPath, error))
        return 0;
    if (nOperation < 0 || nOperation > 2) {
        SetKeyError(error, kKeyType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (nOperation == 0)
        List(request, response);
    else if (nOperation == 2)
        RegisterImportSets(request.m_Header.m_sPath, request.m_Header.m_nBoxId, request.m_Items, error);
    else
        Import(activities, request, error);
    return 0;
}

int OperOnStartInitImport(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation)
{
    auto& request = static_cast<StartInitImport_Request_Msg&>(*pRequest);
    auto& response = static_cast<StartInitImport_Response_Msg&>(*pResponse);
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    if (!RouteNodeRequest(*context.pCluster, pDispatcher, request.m_Header.m_nNodeId, NodeIdZero::kReceiver, pRequest,
                          pResponse, nOperation))
        return 0;
    return RunStartInitImport(*context.pActivities, request, response, nOperation);
}
