#include "qvsystem/operator/vuvsets/opervuvhypervsets.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "activity/vdractivity/hyperv/hypervstoredfiles.h"
#include "activity/vdractivity/vdrvirtualmachine.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/operator/operframe.h"
#include "system/stores/filestore.h"
#include "vuv/vuvpaths.h"

namespace opervuvhypervsets {
namespace {

const char kHyperVPrefix[] = "VirtualShare:HyperV";
constexpr size_t kPrefixLength = sizeof kHyperVPrefix - 1;  // 19
constexpr size_t kHostStart = 20;                          // after the separator

// The latest generation of one stored file of a directory and where it is.
struct LatestFile {
    int64_t nGeneration = -1;
    bool bInStore = false;
};

void ReleaseReader(QvDataReaderRef* pRef)
{
    if (pRef != nullptr)
        pRef->Release();
}

VuvStoredReader Shared(QvDataReader* pReader)
{
    if (pReader == nullptr)
        return VuvStoredReader();
    return VuvStoredReader(QvDataReaderRef::Create(pReader), ReleaseReader);
}

// Opens the file's latest generation where it lies; empty with the open's
// error when it does not open.
VuvStoredReader OpenLatest(const HyperVStoredRef& ref, bool bInStore, CApiError& error)
{
    if (bInStore) {
        CFileStore store(&g_sPathManager);
        if (!store.Open(ref.nAccountId, ref.nClientId, ref.nRequestId, ref.nApplId, ref.nDirId, error,
                        CFileStore::MODE_READ))
            return VuvStoredReader();
        return Shared(store.OpenEntry(ref.nFileId, ref.nGeneration, error).release());
    }
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, ref.nAccountId, ref.nClientId, ref.nRequestId, ref.nApplId, ref.nDirId,
                              ref.nFileId, ref.nGeneration);
    return Shared(g_sPathManager.GetExtendFS()->OpenFile(
        sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error,
        extendfs::g_DefaultScanModeInfo));
}

// Whether a stored name describes a virtual machine: cut at its first '('
// and without trailing blanks, it ends in ".VM" in any case.
bool IsMachineFileName(const std::string& sName)
{
    std::string sPlain = sName.substr(0, sName.find('('));
    while (!sPlain.empty() && sPlain.back() == ' ')
        sPlain.pop_back();
    if (sPlain.size() < 3)
        return false;
    const std::string sEnd = sPlain.substr(sPlain.size() - 3);
    return sEnd[0] == '.' && std::toupper(static_cast<unsigned char>(sEnd[1])) == 'V' &&
           std::toupper(static_cast<unsigned char>(sEnd[2])) == 'M';
}

// The host part of a Hyper-V directory's name; false when the directory
// is no Hyper-V host directory.
bool HostOfDirectory(const std::string& sName, std::string& sHost)
{
    if (sName.compare(0, kPrefixLength, kHyperVPrefix) != 0)
        return false;
    sHost = sName.size() > kHostStart ? sName.substr(kHostStart) : std::string();
    if (sHost == "<HAVMs>")
        sHost.clear();
    return true;
}

// Lists one directory's machines; false (error set) when a file does not
// open or read, which ends the whole listing.
bool ListDirectory(const HyperVStoredRef& directory, const std::map<int64_t, LatestFile>& files,
                   VUVConfigure_Response_Msg& response)
{
    CApiError nameError;
    const std::string sDirName =
        ToForwardSlashes(GetStoredDirectoryName(directory.nAccountId, directory.nClientId, directory.nRequestId,
                                                directory.nApplId, directory.nDirId, nameError));
    std::string sHost;
    if (!HostOfDirectory(sDirName, sHost))
        return true;
    for (const auto& file : files) {
        HyperVStoredRef ref = directory;
        ref.nFileId = file.first;
        ref.nGeneration = file.second.nGeneration;
        CApiError& error = response.m_Error;
        VuvStoredReader pReader = OpenLatest(ref, file.second.bInStore, error);
        extendfs::CDataHeader dataHeader;
        std::string sName;
        if (!pReader || !ReadHyperVStoredHeader(pReader, dataHeader, &sName, error)) {
            if (error.m_nNumber == 0)
                operframe::SetKeyFailure(error, "QVERR_STORED_GENERATION_NOT_OPENED");
            return false;
        }
        if (!IsMachineFileName(sName))
            continue;
        VUVConfigureList item;
        item.m_sName = sHost.empty() ? sName : sName + " (" + sHost + ")";
        item.m_lApplID = ref.nApplId;
        item.m_lDirID = ref.nDirId;
        item.m_lConfigID = ref.nFileId;
        response.m_Items.push_back(item);
    }
    return true;
}

}  // namespace
}  // namespace opervuvhypervsets

void ListHyperVSetMachines(const VUVConfigureReq& header, VUVConfigure_Response_Msg& response)
{
    using namespace opervuvhypervsets;
    response.m_Header.m_lPoweronPrioDelay = g_Configure.GetVdrConfigSetting();
    std::map<int64_t, LatestFile> files;
    bool bEnded = false;
    WalkHyperVStoredSet(
        g_sPathManager, header.m_lAccountID, header.m_lBoxID, header.m_lReqID,
        [&](const HyperVStoredItem& item) {
            if (bEnded)
                return false;
            LatestFile& latest = files[item.ref.nFileId];
            const bool bInStore = item.pStore != nullptr;
            if (item.ref.nGeneration > latest.nGeneration ||
                (item.ref.nGeneration == latest.nGeneration && bInStore)) {
                latest.nGeneration = item.ref.nGeneration;
                latest.bInStore = bInStore;
            }
            return true;
        },
        [&](int64_t nApplId, int64_t nDirId) {
            if (!bEnded) {
                const HyperVStoredRef directory{header.m_lAccountID, header.m_lBoxID, header.m_lReqID, nApplId,
                                                nDirId, 0, 0};
                bEnded = !ListDirectory(directory, files, response);
            }
            files.clear();
        });
}
