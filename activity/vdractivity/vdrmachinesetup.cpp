// The creation and the activation of a machine's standby machine
// (CVDRMachineThread, vdrmachinethread.h): the VUVMachine requests that
// prepare, create and activate it, the changed-sector check of its disks,
// the comparison of the stored configurations of two generations, the
// configuration update and the messages of the result codes.
#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "activity/vdractivity/vdractivity.h"
#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrclock.h"
#include "activity/vdractivity/vdrmachinethread.h"
#include "activity/vdractivity/vdrstoredconfig.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "ombrixapi/vuv/vuvconfigmessages.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "qvlocale/localizedstring.h"
#include "system/filerestore/filerestoremanager.h"
#include "util/configids.h"
#include "util/settings.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvpaths.h"

namespace vdrmachinesetup {
namespace {

constexpr int64_t kCreateFlag = 0x8;
constexpr int64_t kActivateFlag = 0x20000;

// The texts of a comma-separated setting, empty pieces dropped.
std::vector<std::string> SplitSetting(int nId)
{
    std::vector<std::string> pieces;
    const std::string sValue = Settings().GetString(nId);
    size_t nStart = 0;
    while (nStart <= sValue.size()) {
        size_t nEnd = sValue.find(',', nStart);
        if (nEnd == std::string::npos)
            nEnd = sValue.size();
        if (nEnd > nStart)
            pieces.push_back(sValue.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    return pieces;
}

// A memory file of a machine is stored like a disk but is none.
bool IsMemoryFile(const std::string& sName)
{
    return sName == "memory.vmsn" || sName == "standalone_memory.vmem";
}

}  // namespace
}  // namespace vdrmachinesetup

using namespace vdrmachinesetup;

void CVDRMachineThread::FillSetupHeader(VUVMachineReq& header) const
{
    header.m_sEsxAddress = m_Machine.m_sHostAddress;
    header.m_sEsxUser = m_Machine.m_sHostUser;
    // The record's password never exceeds the field (DecodeEsxPassword
    // refuses longer ones), so nothing is cut here.
    CApiError ignored;
    SetVUVEsxPassword(header.m_szEsxPassword, m_Machine.m_sHostPassword, ignored);
    header.m_sHost = m_Machine.m_sHost;
    header.m_sDatacenter = m_Machine.m_sDatacenter;
    header.SetClientKey(m_pBackupSet->m_nClientKeyType, m_pBackupSet->m_sClientKey);
    header.SetAccountKey(m_pBackupSet->m_nAccountKeyType, m_pBackupSet->m_sAccountKey);
}

int CVDRMachineThread::CreateMachine()
{
    const std::string sStandby = m_Machine.GetStandbyName(true, m_Machine.m_nGeneration);
    const std::string sFolder = m_Machine.m_sFolder.empty() ? m_pBackupSet->m_sDefaultFolder : m_Machine.m_sFolder;
    m_sMachinePath = m_Machine.m_sHostAddress + "\\" + m_Machine.m_sDatacenter + "\\" + m_Machine.m_sFolder + "\\" +
                     sStandby;

    // 1. Prepare: the server answers the host folder's machines.
    VUVMachine_Request_Msg open;
    VUVMachine_Response_Msg opened;
    FillSetupHeader(open.m_Header);
    open.m_Header.m_sFolder = sFolder;
    open.m_Header.m_sMachineName = sStandby;
    if (!m_pConnection->SendRequest(open, opened, kVUVMachineOpOpen)) {
        m_sSetupError = opened.m_Error.m_sText;
        return kSetupOpenFailed;
    }
    const int64_t nOpenStatus = opened.m_Header.m_lStatus;
    if (nOpenStatus == kSetupMaxRestores || nOpenStatus == kSetupOpen514 || nOpenStatus == kSetupRefused) {
        m_sSetupError = opened.m_Header.m_sMessage;
        if (nOpenStatus == kSetupOpen514)
            m_nRemoteMachineId = static_cast<uint32_t>(opened.m_Header.m_lMachineId);
        return static_cast<int>(nOpenStatus);
    }
    if (nOpenStatus != 0)
        return kSetupOpenFailed;
    m_HostMachines.clear();
    bool bFound = false;
    for (const VUVMachineList& item : opened.m_Items) {
        m_HostMachines.emplace_back(item.m_lKey, item.m_sName);
        if (item.m_sName == sStandby) {
            bFound = true;
            break;
        }
    }
    m_nRemoteMachineId = static_cast<uint32_t>(opened.m_Header.m_lMachineId);

    // 2. A standby machine of this generation made before.
    if (bFound && !m_bIncremental) {
        if (m_Activity.GetRestorePoint() != 0)
            return kSetupExists;
        bool bAllDisks = false;
        CApiError error;
        if (!m_Machine.IsGenerationRestored(m_Machine.m_nGeneration, bAllDisks, error)) {
            m_sSetupError = error.m_sText;
            return kSetupLookupFailed;
        }
        if (bAllDisks)
            return kSetupExists;
    }

    // 3. Create, then the configuration transfer.
    ReportInfo(CTranslatedLocalizedString("INFO_VUV_CREATING_VM", CFormattableData(m_sMachinePath)));
    VUVMachine_Request_Msg create;
    VUVMachine_Response_Msg created;
    FillSetupHeader(create.m_Header);
    create.m_Header.m_lMachineId = opened.m_Header.m_lMachineId;
    create.m_Header.m_sFolder = sFolder;
    create.m_Header.m_sMachineName = sStandby;
    create.m_Header.m_lDiskCount = static_cast<int64_t>(m_Machine.m_Disks.size());
    create.m_Header.m_lFlags = m_Machine.m_nFlags | kCreateFlag;
    create.m_Header.m_lConfigGeneration = m_Machine.m_nGeneration;
    create.m_Header.m_lLastGeneration = m_Machine.m_nLastGeneration;
    for (const VuvDiskEntry& disk : m_Machine.m_Disks) {
        VUVMachineList& item = create.m_Items.emplace_back();
        item.m_sName = disk.m_sDatastore;
        item.m_lKey = GetDiskKey(disk.m_sName);
    }
    const uint32_t nIdBefore = m_nRemoteMachineId;
    if (!m_pConnection->SendRequest(create, created, kVUVMachineOpCreate)) {
        m_sSetupError = created.m_Error.m_sText;
        return kSetupCreateSendFailed;
    }
    const int64_t nCreateStatus = created.m_Header.m_lStatus;
    if ((nCreateStatus >= kSetupPrepareFailed && nCreateStatus <= kSetupActivityFailed) ||
        nCreateStatus == kSetupRefused) {
        m_sSetupError = created.m_Header.m_sMessage;
        return static_cast<int>(nCreateStatus);
    }
    if (nCreateStatus != 0)
        return kSetupCreateFailed;
    m_bConfigSent = true;
    m_bCreateStopped = false;
    if (nIdBefore == 0)
        m_nRemoteMachineId = static_cast<uint32_t>(created.m_Header.m_lMachineId);
    RunDiskThread(created.m_Header.m_lMachineId, kConfigDiskIndex, false);
    if (m_bConfigSent) {
        SaveLastGeneration();
        return kSetupOk;
    }
    if (m_bCreateStopped)
        return kSetupConfigStopped;
    m_sSetupError = m_CreateError.m_sText;
    return kSetupConfigFailed;
}

void CVDRMachineThread::ReportSetupResult(int nCode, bool& bRetry)
{
    bRetry = false;
    const CFormattableData name(m_Machine.m_sName);
    const std::string sPath =
        m_Machine.GetInventoryPath() + "/" + m_Machine.GetStandbyName(true, m_Machine.m_nGeneration);
    const char* pszSetupKey = nullptr;
    switch (nCode) {
    case kSetupMaxRestores:
        ReportWarning(CTranslatedLocalizedString("ERROR_VUV_MAX", CFormattableData(m_Machine.m_sServerAddress), name,
                                                 CFormattableData(m_sSetupError)));
        bRetry = true;
        return;
    case 1025:
        pszSetupKey = "ERROR_VUV_PREPARE_FAIL";
        break;
    case 1026:
        pszSetupKey = "ERROR_VUV_SETUP_NAME_FAIL";
        break;
    case 1027:
        pszSetupKey = "ERROR_VUV_SETUP_HOST_FAIL";
        break;
    case 1028:
        pszSetupKey = "ERROR_VUV_SETUP_DATASTORE_FAIL";
        break;
    case 1029:
        pszSetupKey = "ERROR_VUV_SETUP_ACTIVITY_FAIL";
        break;
    case kSetupExists:
        ReportWarning(CTranslatedLocalizedString("ERROR_MACHINE_GEN_IGNORE", CFormattableData(sPath),
                                                 CFormattableData(m_Machine.m_nGeneration)));
        return;
    case kSetupConfigStopped:
        m_nMachineState.store(4);
        return;
    default:
        ReportMachineError(
            CTranslatedLocalizedString("ERROR_VUV_CREATE", CFormattableData(sPath), CFormattableData(m_sSetupError)));
        return;
    }
    ReportError(CTranslatedLocalizedString(pszSetupKey, name));
}

std::string CVDRMachineThread::GetDiskChangeId(int64_t nDiskKey)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT change_id FROM vuv_disks WHERE vm_id = :VmID AND disk_key = :DiskKey";
    select.SetLong(":VmID", m_nVmRowId);
    select.SetLong(":DiskKey", nDiskKey);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (rows == nullptr) {
        ReportError(error);
        return std::string();
    }
    return rows->Next() == 0 ? sysdb::ColumnText(*rows, 0) : std::string();
}

void CVDRMachineThread::ClearDiskLastGeneration(int64_t nDiskKey)
{
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE vuv_disks SET last_gen = 0 WHERE vm_id = :VmID AND disk_key = :DiskKey";
    update.SetLong(":VmID", m_nVmRowId);
    update.SetLong(":DiskKey", nDiskKey);
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr || !sysdb::Execute(*pDatabase, update, error))
        ReportError(error);
}

VDRConfigCheck CVDRMachineThread::CompareConfigurations(const std::string& sPrevious, const std::string& sCurrent,
                                                        std::string& sKey, std::string& sPreviousValue,
                                                        std::string& sCurrentValue)
{
    return FindBlockingChange(sPrevious, sCurrent, SplitSetting(configid::kVmConfigProperties),
                              SplitSetting(configid::kVmDeviceKinds), sKey, sPreviousValue, sCurrentValue);
}

int CVDRMachineThread::ActivateIncremental(CApiError& error)
{
    if (!m_pConnection)
        return kActivateFailed;
    const std::string sLastStandby = m_Machine.GetStandbyName(true, m_nLastGeneration);
    m_sMachinePath = m_Machine.m_sHostAddress + "\\" + m_Machine.m_sDatacenter + "\\" + m_Machine.m_sFolder + "\\" +
                     sLastStandby;

    // 1. Activate the last generation's standby machine.
    VUVMachine_Request_Msg activate;
    VUVMachine_Response_Msg activated;
    FillSetupHeader(activate.m_Header);
    activate.m_Header.m_lMachineId = m_nRemoteMachineId;
    activate.m_Header.m_sFolder = m_Machine.m_sFolder;
    activate.m_Header.m_sMachineName = sLastStandby;
    activate.m_Header.m_lDiskCount = static_cast<int64_t>(m_Machine.m_Disks.size());
    activate.m_Header.m_lFlags = m_Machine.m_nFlags | kActivateFlag;
    activate.m_Header.m_lConfigGeneration = m_Machine.m_nGeneration;
    activate.m_Header.m_lLastGeneration = m_Machine.m_nLastGeneration;
    for (const VuvDiskEntry& disk : m_Machine.m_Disks) {
        VUVMachineList& item = activate.m_Items.emplace_back();
        item.m_sName = disk.m_sDatastore;
        item.m_lKey = GetDiskKey(disk.m_sName);
    }
    if (!m_pConnection->SendRequest(activate, activated, kVUVMachineOpActivateIncremental)) {
        CApiError sendError = activated.m_Error;
        sendError.AddErrorText("Op_VUVMachineActivateIncremental");
        ReportError(sendError);
        activated.m_Header = VUVMachineResp();
        activated.m_Items.clear();
    }
    if (activated.m_Header.m_lStatus != 0) {
        error.SetError(static_cast<long>(activated.m_Header.m_lStatus), activated.m_Header.m_sMessage.c_str(), 1);
        CloseMachine(false);
        return kActivateFailed;
    }
    if (activated.m_Header.m_lMachineId == 0)
        return kActivateFailed;
    if (m_nRemoteMachineId == 0)
        m_nRemoteMachineId = static_cast<uint32_t>(activated.m_Header.m_lMachineId);
    const CTranslatedLocalizedString started("INFO_VUV_STARTED", CFormattableData(m_Machine.m_sName));
    SetStatusText(started);
    ReportInfo(started);

    // 2. A disk written on the host since the last restore makes it full.
    for (const VuvDiskEntry& disk : m_Machine.m_Disks) {
        const int64_t nDiskKey = GetDiskKey(disk.m_sName);
        VUVDisk_Request_Msg ask;
        VUVDisk_Response_Msg answer;
        ask.m_Header.m_lMachineId = m_nRemoteMachineId;
        ask.m_Header.m_sFileName = GetDiskChangeId(nDiskKey);
        ask.m_Header.m_lDiskKey = nDiskKey;
        // Without an answer nothing says the standby disk still holds the
        // last generation: it is written in full.
        const bool bSent = m_pConnection->SendRequest(ask, answer, kVUVDiskOpRequestChanged);
        if (!bSent || answer.m_Header.m_lResult != 0) {
            CApiError askError = answer.m_Error;
            if (bSent)
                askError.SetError(static_cast<long>(answer.m_Header.m_lResult), answer.m_Header.m_sMessage.c_str(), 1);
            askError.AddErrorText("Op_VUVDiskRequestChanged");
            ReportError(askError);
            ReportInfo(CTranslatedLocalizedString("INFO_VUV_DISK_CHANGE_UNKNOWN", CFormattableData(disk.m_sName),
                                                  CFormattableData(m_Machine.m_sName),
                                                  CFormattableData(askError.m_sText)));
            ClearDiskLastGeneration(nDiskKey);
            continue;
        }
        const int64_t nChanged = answer.m_Header.m_lQueued;
        if (nChanged != 0) {
            ReportWarning(CTranslatedLocalizedString("INFO_VUV_DISK_CHANGE_FULL", CFormattableData(nChanged),
                                                     CFormattableData(nDiskKey), CFormattableData(m_Machine.m_sName)));
            m_bClosing = true;
            CloseMachine(false);
            return kActivateDiskChanged;
        }
    }

    // 3. The configurations of the two generations.
    std::string sPrevious;
    std::string sCurrent;
    if (ReadStoredConfig(m_nLastGeneration, sPrevious) < 1 || ReadStoredConfig(m_Machine.m_nGeneration, sCurrent) < 1)
        return kActivateFailed;
    std::string sKey;
    std::string sPreviousValue;
    std::string sCurrentValue;
    const VDRConfigCheck check = CompareConfigurations(sPrevious, sCurrent, sKey, sPreviousValue, sCurrentValue);
    if (check == VDRConfigCheck::kBlocking) {
        ReportWarning(CTranslatedLocalizedString("INFO_VUV_CONFIG_CHANGE", CFormattableData(m_Machine.m_sName),
                                                 CFormattableData(sKey), CFormattableData(sPreviousValue),
                                                 CFormattableData(sCurrentValue)));
        m_bClosing = true;
        CloseMachine(false);
        return kActivateConfigChanged;
    }

    // 4. The new configuration to the standby machine.
    VUVMachineConfig_Request_Msg update;
    VUVMachineConfig_Response_Msg updated;
    update.m_Header.m_lMachineId = m_nRemoteMachineId;
    AppendVUVConfigChunks(update, std::string_view(sCurrent.c_str()));
    if (m_pConnection->IsRequestSupported(update) && !m_pConnection->SendRequest(update, updated, 0)) {
        CApiError sendError = updated.m_Error;
        sendError.AddErrorText("Op_VUVMachineConfigUpdate");
        ReportError(sendError);
    }
    return kSetupOk;
}

int64_t CVDRMachineThread::ReadStoredConfig(int64_t nGeneration, std::string& sText)
{
    const FileRestoreKey key{m_pBackupSet->m_nAccountId, m_pBackupSet->m_nClientId, m_pBackupSet->m_nRequestId,
                             m_Machine.m_nApplId,        m_Machine.m_nDirId,        m_Machine.m_nConfigId,
                             nGeneration};
    VDRStoredKeys keys;
    keys.nAccountKeyType = m_pBackupSet->m_nAccountKeyType;
    keys.pAccountKey = &m_pBackupSet->m_sAccountKey;
    keys.nClientKeyType = m_pBackupSet->m_nClientKeyType;
    keys.pClientKey = &m_pBackupSet->m_sClientKey;
    CApiError error;
    return ReadVDRStoredContent(key, keys, m_Activity.Clock(), [this] { return m_Activity.IsStopRequested(); },
                                sText, error);
}

bool CVDRMachineThread::CheckConfiguredDisks()
{
    std::string sText;
    if (ReadStoredConfig(m_Machine.m_nGeneration, sText) < 0) {
        ReportError(CTranslatedLocalizedString("QVERR_VUV_CONFIG_READ_FAILED", CFormattableData(m_Machine.m_sName),
                                               CFormattableData(m_Machine.m_nGeneration)));
        return false;
    }
    static const std::regex kDisk("config.hardware.device.[0-9]{1,3}.type=VirtualDisk");
    const auto nConfigured = static_cast<int64_t>(
        std::distance(std::sregex_iterator(sText.begin(), sText.end(), kDisk), std::sregex_iterator()));
    const auto nStored = static_cast<int64_t>(std::count_if(
        m_Machine.m_Disks.begin(), m_Machine.m_Disks.end(),
        [](const VuvDiskEntry& disk) { return !IsMemoryFile(disk.m_sName); }));
    ReportInfo(CTranslatedLocalizedString("INFO_RVDR_RESTORING_DISKNUM", CFormattableData(nConfigured),
                                          CFormattableData(nStored)));
    return nConfigured == nStored;
}
