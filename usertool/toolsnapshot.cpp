#include "usertool/toolsnapshot.h"

#include <ostream>

#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/serversettingsmessages.h"
#include "ombrixapi/operator/storageadminmessages.h"
#include "ombrixapi/operator/storagelocationmessages.h"
#include "ombrixapi/records/clusterrecords.h"
#include "usertool/toollink.h"

namespace toolsnapshot {
namespace {

constexpr int64_t kUseSnapshotId = 79;
constexpr int64_t kZfsFilerKind = 4;
constexpr const char* kLocalAddress = "127.0.0.1";
constexpr const char* kSnapshotLocationPath = "/zdata/root/";

template <typename TRequest, typename TResponse>
bool Call(CQvSysConnection& connection, TRequest& request, TResponse& response, int nOperation, CApiError& error)
{
    connection.Manager().CallOperation(&request, &response, nOperation, 0);
    if (response.m_Error.m_nNumber != 0) {
        // Texts added before stay in front of the server's error.
        std::string sEarlier;
        const size_t nOpen = error.m_sText.find(" (");
        if (error.m_nNumber != 0 && nOpen != std::string::npos)
            sEarlier = error.m_sText.substr(nOpen);
        error = response.m_Error;
        error.m_sText += sEarlier;
        return false;
    }
    return true;
}

// The number of a record that holds only added texts.
constexpr int64_t kAddedTextsOnly = -1;

// Adds a text to the record; an empty record gets it as its whole text
// after a leading error marker is set (kAddedTextsOnly), so the caller's
// line shows it.
void AddText(CApiError& error, const char* pszText)
{
    if (error.m_nNumber == 0) {
        error.m_nNumber = kAddedTextsOnly;
        error.m_nType = 0x301;
    }
    error.AddErrorText(pszText);
}

bool ListSettings(CQvSysConnection& connection, AdvConfig_Response_Msg& response, AdvConfigList*& pEntry,
                  CApiError& error)
{
    AdvConfig_Request_Msg request;
    pEntry = nullptr;
    if (!Call(connection, request, response, 1, error))
        return false;
    for (AdvConfigList& item : response.m_Items) {
        if (item.m_sName == "UseSnapshot" && item.m_nConfigId == kUseSnapshotId) {
            pEntry = &item;
            return true;
        }
    }
    AddText(error, "No UseSnapshot setting inside Advance Configuration");
    return false;
}

bool ListFilers(CQvSysConnection& connection, StorageFiler_Response_Msg& response, StorageFilerList*& pFiler,
                CApiError& error)
{
    StorageFiler_Request_Msg request;
    pFiler = nullptr;
    if (!Call(connection, request, response, 3, error))
        return false;
    for (StorageFilerList& filer : response.m_Items) {
        if (filer.m_sAddress == kLocalAddress && filer.m_nFilerType == kZfsFilerKind) {
            pFiler = &filer;
            return true;
        }
    }
    AddText(error, "No FreeBSD ZFS storage found");
    return false;
}

bool ListLocations(CQvSysConnection& connection, ExtStorageLoc_Response_Msg& response,
                   ExtStorageLocList*& pLocation, CApiError& error)
{
    ExtStorageLoc_Request_Msg request;
    pLocation = nullptr;
    if (!Call(connection, request, response, 2, error))
        return false;
    for (ExtStorageLocList& location : response.m_Items) {
        if (location.m_sPath == kSnapshotLocationPath) {
            pLocation = &location;
            return true;
        }
    }
    AddText(error, "No Storage Location with /zdata/root/");
    return false;
}

// The record holds a failed request's error (not only added texts).
bool RequestFailed(const CApiError& error)
{
    return error.m_nNumber != 0 && error.m_nNumber != kAddedTextsOnly;
}

} // namespace
} // namespace toolsnapshot

using namespace toolsnapshot;

bool GetUseSnapshot(CQvSysConnection& connection, CApiError& error)
{
    AdvConfig_Response_Msg response;
    AdvConfigList* pEntry = nullptr;
    return ListSettings(connection, response, pEntry, error) && pEntry->m_sValue == "1";
}

bool SetUseSnapshot(CQvSysConnection& connection, bool bOn, CApiError& error)
{
    AdvConfig_Response_Msg listed;
    AdvConfigList* pEntry = nullptr;
    if (!ListSettings(connection, listed, pEntry, error))
        return false;
    AdvConfig_Request_Msg request;
    AdvConfig_Response_Msg response;
    AdvConfigList entry = *pEntry;
    entry.m_sValue = bOn ? "1" : "0";
    request.m_Items.push_back(entry);
    return Call(connection, request, response, 0, error);
}

int64_t FindSnapshotFiler(CQvSysConnection& connection, CApiError& error)
{
    StorageFiler_Response_Msg response;
    StorageFilerList* pFiler = nullptr;
    return ListFilers(connection, response, pFiler, error) ? pFiler->m_nFilerId : -1;
}

bool SetSnapshotFilerPassword(CQvSysConnection& connection, const std::string& sPassword, CApiError& error)
{
    StorageFiler_Response_Msg listed;
    StorageFilerList* pFiler = nullptr;
    if (!ListFilers(connection, listed, pFiler, error))
        return false;
    StorageFiler_Request_Msg request;
    StorageFiler_Response_Msg response;
    StorageFilerList filer = *pFiler;
    filer.m_sParam2 = sPassword;
    request.m_Items.push_back(filer);
    return Call(connection, request, response, 2, error);
}

bool AddSnapshotFiler(CQvSysConnection& connection, const std::string& sPassword, CApiError& error)
{
    StorageFiler_Request_Msg request;
    StorageFiler_Response_Msg response;
    StorageFilerList filer;
    filer.m_nFilerType = kZfsFilerKind;
    filer.m_sAddress = kLocalAddress;
    filer.m_sParam1 = "root";
    filer.m_sParam2 = sPassword;
    request.m_Items.push_back(filer);
    return Call(connection, request, response, 0, error);
}

int64_t FindSnapshotVolume(CQvSysConnection& connection, int64_t nFilerId, CApiError& error)
{
    StorageVolume_Request_Msg request;
    StorageVolume_Response_Msg response;
    if (!Call(connection, request, response, 3, error))
        return -1;
    for (const StorageVolumeList& volume : response.m_Items) {
        if (volume.m_nFilerId == nFilerId)
            return volume.m_nVolumeId;
    }
    AddText(error, "No Storage Volume with FilerID");
    return -1;
}

bool AddSnapshotVolume(CQvSysConnection& connection, int64_t nFilerId, CApiError& error)
{
    StorageVolume_Request_Msg request;
    StorageVolume_Response_Msg response;
    StorageVolumeList volume;
    volume.m_nFilerId = nFilerId;
    volume.m_sName = "storage";
    volume.m_sPath = "/";
    request.m_Items.push_back(volume);
    return Call(connection, request, response, 0, error);
}

bool IsSnapshotLocationOnVolume(CQvSysConnection& connection, int64_t nVolumeId, CApiError& error)
{
    ExtStorageLoc_Response_Msg response;
    ExtStorageLocList* pLocation = nullptr;
    return ListLocations(connection, response, pLocation, error) && pLocation->m_nVolumeId == nVolumeId;
}

bool SetSnapshotLocationVolume(CQvSysConnection& connection, int64_t nVolumeId, CApiError& error)
{
    ExtStorageLoc_Response_Msg listed;
    ExtStorageLocList* pLocation = nullptr;
    if (!ListLocations(connection, listed, pLocation, error))
        return false;
    ExtStorageLoc_Request_Msg request;
    ExtStorageLoc_Response_Msg response;
    ExtStorageLocList location = *pLocation;
    location.m_nVolumeId = nVolumeId;
    request.m_Items.push_back(location);
    return Call(connection, request, response, 1, error);
}

std::string GetSnapshotStorageStatus(CQvSysConnection& connection)
{
    // Stops at the first piece that is missing or whose look-up failed;
    // nothing of that is shown.
    CApiError step;
    if (!GetUseSnapshot(connection, step))
        return "0";
    const int64_t nFiler = FindSnapshotFiler(connection, step);
    if (nFiler < 0)
        return "0";
    const int64_t nVolume = FindSnapshotVolume(connection, nFiler, step);
    if (nVolume < 0)
        return "0";
    return IsSnapshotLocationOnVolume(connection, nVolume, step) ? "1" : "0";
}

bool SetSnapshotStorageSupport(CQvSysConnection& connection, const std::string& sSwitch,
                               const std::string* pPassword, CApiError& error)
{
    const bool bWanted = !sSwitch.empty() && sSwitch[0] == '1';
    // 1. The present state, every piece looked up.
    const bool bOn = GetUseSnapshot(connection, error);
    int64_t nFiler = FindSnapshotFiler(connection, error);
    int64_t nVolume = -1;
    bool bExamined = false;
    bool bLinked = false;
    if (nFiler >= 0) {
        nVolume = FindSnapshotVolume(connection, nFiler, error);
        if (nVolume >= 0) {
            bLinked = IsSnapshotLocationOnVolume(connection, nVolume, error);
            bExamined = true;
        }
    }
    // A look-up the server refused (or that did not arrive) is no state:
    // nothing is changed on it, and the run fails with the refusal.
    if (RequestFailed(error))
        return false;
    // 2. The switch first, then what it needs.
    if (bOn != bWanted && !SetUseSnapshot(connection, bWanted, error))
        return false;
    // 3. Switching off leaves filer, volume and location as they are.
    if (!bWanted) {
        error = CApiError();
        return true;
    }
    // 4. The filer.
    if (nFiler < 0) {
        if (pPassword == nullptr) {
            AddText(error, "No password is given for the new filer");
            return false;
        }
        if (!AddSnapshotFiler(connection, *pPassword, error))
            return false;
        nFiler = FindSnapshotFiler(connection, error);
    }
    // 5. The volume.
    if (!bExamined) {
        if (nFiler < 0) {
            AddText(error, "Unable to retrieve the new FilerID");
            return false;
        }
        if (!AddSnapshotVolume(connection, nFiler, error))
            return false;
        nVolume = FindSnapshotVolume(connection, nFiler, error);
    }
    // 6. and 7. The location.
    if (!bLinked) {
        if (nVolume < 0) {
            AddText(error, "Unable to retrieve the new VolID");
            return false;
        }
        if (!SetSnapshotLocationVolume(connection, nVolume, error))
            return false;
    }
    error = CApiError();
    return true;
}

void PrintClusterStatus(CQvSysConnection& connection, std::ostream& out)
{
    ClusterStatus_Request_Msg request;
    ClusterStatus_Response_Msg response;
    CApiError error;
    if (!Call(connection, request, response, 2, error))
        return;
    for (const ClusterStatusList& node : response.m_Items)
        out << node.m_sHost << ": " << node.m_nNodeState << '\n';
}
