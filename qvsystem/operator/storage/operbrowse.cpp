// The operator's QvSGetDirs: a node's mounts and directories.
#include "qvsystem/operator/storage/operbrowse.h"

#include <sys/stat.h>

#include <mutex>
#include <string_view>
#include <vector>

#include "cluster/noderoute.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "platform/platformfs.h"
#include "platform/sysprobe.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/opernodecontext.h"

namespace {

constexpr int32_t kBrowseErrorType = 0x301;
constexpr int32_t kKindDirectory = 17;
constexpr int32_t kKindOtherEntry = 19;

enum BrowseOperation { kMounts = 0, kSubdirectories = 1, kEntries = 2, kShares = 3 };

struct MountKindRow {
    std::string_view sType;
    int32_t nKind;
};
// Exact type names only.  Besides the classic names, Linux's own: nfs4 is a
// network mount, and the kernel's pseudo file systems are the system's.
constexpr MountKindRow kMountKinds[] = {
    {"vfat", 2},       {"subfs", 2},       {"fuse", 2},
    {"ext2", 3},       {"ext3", 3},        {"xfs", 3},        {"reiserfs", 3},  {"ntfs", 3},
    {"ufs", 3},        {"ext4", 3},        {"zfs", 3},        {"vxfs", 3},
    {"cifs", 4},       {"ncpfs", 4},       {"smbfs", 4},      {"nfs", 4},       {"nfs4", 4},
    {"iso9660", 5},    {"udf", 5},         {"cd9660", 5},
    {"ramfs", 6},      {"tmpfs", 6},
    {"proc", 15},      {"var", 15},        {"sysfs", 15},     {"devpts", 15},   {"devfs", 15},
    {"devtmpfs", 15},  {"cgroup", 15},     {"cgroup2", 15},   {"mqueue", 15},   {"securityfs", 15},
    {"debugfs", 15},   {"tracefs", 15},    {"pstore", 15},    {"bpf", 15},      {"configfs", 15},
    {"fusectl", 15},   {"hugetlbfs", 15},  {"autofs", 15},    {"binfmt_misc", 15},
    {"efivarfs", 15},  {"selinuxfs", 15},  {"rpc_pipefs", 15}, {"nsfs", 15},
};

// Guards g_sMountTablePath; a leaf.
std::mutex g_MountTableLock;
std::string g_sMountTablePath;

std::string MountTablePath()
{
    std::lock_guard<std::mutex> lock(g_MountTableLock);
    return g_sMountTablePath.empty() ? std::string(kProcMountinfoPath) : g_sMountTablePath;
}

std::string WithSlash(const std::string& sPath)
{
    return !sPath.empty() && sPath.back() == '/' ? sPath : sPath + "/";
}

// An absolute path without a ".." component (and without a NUL, behind
// which the file system would see a shorter path than the one checked).
bool IsBrowsablePath(const std::string& sPath)
{
    if (sPath.empty() || sPath[0] != '/' || sPath.find('\0') != std::string::npos)
        return false;
    size_t nStart = 0;
    while (nStart <= sPath.size()) {
        size_t nEnd = sPath.find('/', nStart);
        if (nEnd == std::string::npos)
            nEnd = sPath.size();
        if (sPath.compare(nStart, nEnd - nStart, "..") == 0)
            return false;
        nStart = nEnd + 1;
    }
    return true;
}

void ListMountedFileSystems(QvSGetDirs_Response_Msg& response)
{
    std::vector<MountTableEntry> mounts;
    ReadMountTable(mounts, MountTablePath().c_str());
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        QvSGetDirsList item;
        item.m_sName = it->sMountPoint;
        item.m_nKind = BrowseMountKind(it->sType);
        response.m_Items.push_back(std::move(item));
    }
}

// The entries of sOpen, each looked up as sPrefix + name; only directories
// when bDirectoriesOnly.
bool ListDirectory(const std::string& sOpen, const std::string& sPrefix, bool bDirectoriesOnly,
                   QvSGetDirs_Response_Msg& response)
{
    CDirectoryReader reader;
    if (!reader.Open(sOpen.c_str()))
        return false;
    std::string sName;
    std::string sEntry;
    while (reader.ReadNext(sName)) {
        sEntry.assign(sPrefix).append(sName);
        struct stat st {};
        if (stat(sEntry.c_str(), &st) != 0)
            continue;
        // Links are followed: a link to a directory is a directory, any
        // other entry (a file, a device, a pipe, a socket) is listed as one.
        const bool bDirectory = S_ISDIR(st.st_mode);
        if (!bDirectory && bDirectoriesOnly)
            continue;
        QvSGetDirsList item;
        item.m_sName = sName;
        item.m_nKind = bDirectory ? kKindDirectory : kKindOtherEntry;
        response.m_Items.push_back(std::move(item));
    }
    return true;
}

} // namespace

int32_t BrowseMountKind(const std::string& sType)
{
    for (const MountKindRow& row : kMountKinds)
        if (row.sType == sType)
            return row.nKind;
    return 0;
}

void SetBrowseMountTablePath(const std::string& sPath)
{
    std::lock_guard<std::mutex> lock(g_MountTableLock);
    g_sMountTablePath = sPath;
}

int OperOnQvSGetDirs(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<QvSGetDirs_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<QvSGetDirs_Response_Msg*>(pResponse);
    if (pAsk == nullptr || pAnswer == nullptr) {
        SetKeyError(pResponse->m_Error, kBrowseErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    if (!CallerIsAdministrator(context, pDispatcher, "QVERR_BROWSE_NOT_ADMINISTRATOR", pAnswer->m_Error))
        return 0;
    const QvSGetDirsReq& ask = pAsk->m_Header;
    if (!RouteNodeRequest(*context.pCluster, pDispatcher, ask.m_nNodeId, NodeIdZero::kReceiver, pRequest, pResponse,
                          nOperation))
        return 0;
    std::string& sAnswerPath = pAnswer->m_Header.m_sPath;
    if (nOperation >= kMounts && nOperation <= kShares)
        pAnswer->m_Items.clear();
    switch (nOperation) {
    case kMounts:
        sAnswerPath = ask.m_sPath.empty() ? std::string() : WithSlash(ask.m_sPath);
        ListMountedFileSystems(*pAnswer);
        return 0;
    case kSubdirectories:
    case kEntries: {
        if (!IsBrowsablePath(ask.m_sPath)) {
            SetKeyError(pAnswer->m_Error, kBrowseErrorType, "QVERR_BROWSE_PATH_REFUSED", ask.m_sPath);
            return 0;
        }
        const std::string sDirectory = WithSlash(ask.m_sPath);
        // Operation 1 opens the directory with its slash, 2 the path as given.
        const std::string& sOpen = nOperation == kSubdirectories ? sDirectory : ask.m_sPath;
        if (!ListDirectory(sOpen, sDirectory, nOperation == kSubdirectories, *pAnswer)) {
            pAnswer->m_Items.clear();
            SetKeyError(pAnswer->m_Error, kBrowseErrorType, "QVERR_BROWSE_GETDIRECTORIES_FAILURE", sOpen);
            return 0;
        }
        sAnswerPath = sDirectory;
        return 0;
    }
    case kShares:
        sAnswerPath = "\\\\";
        return 0;
    default:
        SetKeyError(pAnswer->m_Error, kBrowseErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
}
