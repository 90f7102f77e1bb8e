// The end of the work on a machine's standby machine (CVDRMachineThread,
// vdrmachinethread.h): the close (and rename) of the standby machine, the
// rows of a restore (vuv_machines.last_gen, vuv_disks.change_id), the
// deletion of older standby machines of the same machine and of a
// half-made one.
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "activity/vdractivity/vdractivity.h"
#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrmachinethread.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "ombrixapi/vuv/vuvesxmessages.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "qvlocale/localizedstring.h"
#include "vuv/vuvlink.h"

namespace vdrmachineclose {
namespace {

constexpr int64_t kCloseRunningFlag = 0x40;
constexpr int64_t kStandbyHostKind = 4;
constexpr size_t kSuffixLength = 16;

// A folder as the machine rows hold it: "/" and empty are the same.
std::string FolderKey(const std::string& sFolder)
{
    return sFolder == "/" ? std::string() : sFolder;
}

}  // namespace
}  // namespace vdrmachineclose

using namespace vdrmachineclose;

void CVDRMachineThread::SaveLastGeneration()
{
    if (m_nVmRowId == 0)
        return;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE vuv_machines SET last_gen = :Gen WHERE vm_id = :VmID";
    update.SetLong(":Gen", m_Machine.m_nGeneration);
    update.SetLong(":VmID", m_nVmRowId);
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr || !sysdb::Execute(*pDatabase, update, error))
        ReportError(error);
}

void CVDRMachineThread::SaveDiskChangeIds(const std::vector<VUVMachineList>& disks)
{
    if (disks.empty())
        return;
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    for (const VUVMachineList& disk : disks) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE vuv_disks SET change_id = :ChangeID WHERE vm_id = :VmID AND disk_key = :DiskKey";
        update.SetString(":ChangeID", disk.m_sName);
        update.SetLong(":VmID", m_nVmRowId);
        update.SetLong(":DiskKey", disk.m_lKey);
        CApiError ignored;
        sysdb::Execute(*pDatabase, update, ignored);
    }
}

void CVDRMachineThread::CloseMachine(bool bSuccess)
{
    if (m_nRemoteMachineId == 0)
        return;
    VUVMachine_Request_Msg close;
    VUVMachine_Response_Msg closed;
    close.m_Header.m_lMachineId = m_nRemoteMachineId;
    const int32_t nCloseOperation = m_bFullRestore ? kVUVMachineOpClose : kVUVMachineOpCloseIncremental;
    if (m_nMachineState.load() == 4) {
        if (!m_pConnection->SendRequest(close, closed, nCloseOperation))
            ReportError(closed.m_Error);
        return;
    }
    const bool bStop = m_Activity.IsStopRequested();
    close.m_Header.m_lFlags = bStop ? 0 : kCloseRunningFlag;
    if (m_bFullRestore) {
        if (!m_pConnection->SendRequest(close, closed, kVUVMachineOpClose) && closed.m_Error.m_nNumber != 0) {
            CApiError error = closed.m_Error;
            error.AddErrorText("Op_VUVMachineClose");
            ReportError(error);
        } else if (closed.m_Header.m_lStatus != 0) {
            ReportError(CTranslatedLocalizedString("ERROR_VUV_RESTORE_FINISH", CFormattableData(m_Machine.m_sName),
                                                   CFormattableData(closed.m_Header.m_sMessage)));
        }
    } else {
        if (bSuccess) {
            const std::string sNewName = m_Machine.GetStandbyName(true, m_Machine.m_nGeneration);
            VUVMachine_Request_Msg rename;
            VUVMachine_Response_Msg renamed;
            rename.m_Header.m_lMachineId = m_nRemoteMachineId;
            rename.m_Header.m_sMachineName = sNewName;
            if (!m_pConnection->SendRequest(rename, renamed, kVUVMachineOpRequestRename)) {
                CApiError error = renamed.m_Error;
                error.AddErrorText("Op_VUVMachineRequestRename");
                error.AddErrorText(sNewName.c_str());
                ReportError(error);
            } else if (renamed.m_Header.m_lStatus != 0) {
                ReportError(CTranslatedLocalizedString("ERROR_VUV_RENAME", CFormattableData(m_Machine.m_sName),
                                                       CFormattableData(renamed.m_Header.m_sMessage)));
            } else {
                ReportInfo(CTranslatedLocalizedString("INFO_VUV_MACHINE_RENAME", CFormattableData(sNewName)));
            }
        }
        if (!m_pConnection->SendRequest(close, closed, kVUVMachineOpCloseIncremental) &&
            closed.m_Error.m_nNumber != 0) {
            CApiError error = closed.m_Error;
            error.AddErrorText("Op_VUVMachineCloseIncremental");
            ReportError(error);
        }
        if (bSuccess)
            SaveLastGeneration();
    }
    m_CloseDisks.assign(closed.m_Items.begin(), closed.m_Items.end());
    if (bSuccess && !bStop)
        SaveDiskChangeIds(m_CloseDisks);
}

void CVDRMachineThread::Finish(bool bSuccess, bool bAfterTransfer)
{
    m_bClosing = true;
    CloseMachine(bSuccess);
    if (!m_Activity.IsStopRequested() && m_nErrors.load() == 0 && bSuccess && bAfterTransfer) {
        const CTranslatedLocalizedString done("VUV_VM_CLOSE_OK", CFormattableData(m_Machine.m_sName));
        SetStatusText(done);
        ReportInfo(done);
    }
}

std::vector<std::string> CVDRMachineThread::ListOldStandbyMachines() const
{
    const std::string sPrefix = m_Machine.GetStandbyName(false, 0);
    std::vector<std::string> names;
    for (const auto& [nKind, sName] : m_HostMachines) {
        if (nKind == kStandbyHostKind && sName.size() > kSuffixLength &&
            sName.compare(0, sName.size() - kSuffixLength, sPrefix) == 0)
            names.push_back(sName);
    }
    return names;
}

std::string CVDRMachineThread::FolderOfRestore() const
{
    return FolderKey(m_Machine.m_sFolder.empty() ? m_pBackupSet->m_sDefaultFolder : m_Machine.m_sFolder);
}

bool CVDRMachineThread::IsStandbyPrefixShared()
{
    // Rows whose host, datacenter or folder is left to their set's default
    // (0 or empty) may lie in this folder too: they count as sharing it.
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT name, folder FROM vuv_machines WHERE vm_id <> :VmID AND dir_id <> 0 AND name <> '' AND "
                    "(esx_id = :EsxID OR esx_id = 0) AND (datacenter = :Datacenter OR datacenter = '')";
    select.SetLong(":VmID", m_nVmRowId);
    select.SetLong(":EsxID", m_Machine.m_nHostId);
    select.SetString(":Datacenter", m_Machine.m_sDatacenter);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (rows == nullptr) {
        ReportError(error);
        return true;
    }
    const std::string sPrefix = m_Machine.GetStandbyName(false, 0);
    const std::string sFolder = FolderOfRestore();
    while (rows->Next() == 0) {
        CVDRVirtualMachine other(nullptr);
        other.m_sName = sysdb::ColumnText(*rows, 0);
        const std::string sOtherFolder = FolderKey(sysdb::ColumnText(*rows, 1));
        if (other.GetStandbyName(false, 0) == sPrefix && (sOtherFolder.empty() || sOtherFolder == sFolder))
            return true;
    }
    return false;
}

void CVDRMachineThread::DeleteOldMachines()
{
    if (m_nErrors.load() != 0)
        return;
    std::vector<std::string> names;
    if (m_Activity.GetRestorePoint() == 0) {
        names = ListOldStandbyMachines();
    } else if (m_bIncremental && m_nLastGeneration != 0 && m_nLastGeneration < m_Machine.m_nGeneration) {
        const std::string sLast = m_Machine.GetStandbyName(true, m_nLastGeneration);
        for (const std::string& sName : ListOldStandbyMachines())
            if (strcasecmp(sName.c_str(), sLast.c_str()) == 0) {
                names.push_back(sName);
                break;
            }
    }
    if (names.empty())
        return;
    // Another machine with the same short name restored to this folder has
    // standby machines of the same prefix: none of them is taken for ours.
    if (IsStandbyPrefixShared()) {
        for (const std::string& sName : names)
            ReportWarning(CTranslatedLocalizedString("WARNING_VUV_OLD_MACHINE_KEPT", CFormattableData(sName),
                                                     CFormattableData(m_Machine.m_sName)));
        return;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        VUVMachine_Request_Msg remove;
        VUVMachine_Response_Msg removed;
        remove.m_Header.m_lMachineId = m_nRemoteMachineId;
        remove.m_Header.m_sMachineName = m_Machine.m_sHostAddress + "\\\\" + m_Machine.m_sDatacenter + "\\" +
                                         m_Machine.m_sFolder + "\\" + names[i];
        remove.m_Header.m_lFlags = i + 1 == names.size() ? 1 : 0;
        if (!m_pConnection->SendRequest(remove, removed, kVUVMachineOpDelete)) {
            CApiError error = removed.m_Error;
            error.AddErrorText("Op_VUVMachineDelete");
            error.AddErrorText(remove.m_Header.m_sMachineName.c_str());
            ReportError(error);
            return;
        }
        if (removed.m_Header.m_lStatus != 0) {
            ReportError(CTranslatedLocalizedString("ERROR_VUV_DELETE_FAIL",
                                                   CFormattableData(remove.m_Header.m_sMachineName),
                                                   CFormattableData(removed.m_Header.m_sMessage)));
            continue;
        }
        const CTranslatedLocalizedString deleted("INFO_VUV_DELETE_OLD", CFormattableData(names[i]));
        SetStatusText(deleted);
        ReportInfo(deleted);
    }
}

bool CVDRMachineThread::DeleteHalfMadeMachine(bool bStop)
{
    const std::string sStandby = m_Machine.GetStandbyName(true, m_Machine.m_nGeneration);
    // The half-made machine holds no whole generation, deleted or not: the
    // row goes back to the standby machine it named before this restore.
    // Its disks' rows may already name the target generation, which no
    // standby machine holds whole: each disk's next transfer is full.
    if (m_nVmRowId != 0) {
        CApiError error;
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        bool bSaved = pDatabase != nullptr;
        if (bSaved && m_bConfigSent) {
            ApiPreparedStatement update;
            update.m_sSQL = "UPDATE vuv_machines SET last_gen = :Gen WHERE vm_id = :VmID";
            update.SetLong(":Gen", m_nLastGeneration);
            update.SetLong(":VmID", m_nVmRowId);
            bSaved = sysdb::Execute(*pDatabase, update, error);
        }
        if (bSaved) {
            ApiPreparedStatement disks;
            disks.m_sSQL = "UPDATE vuv_disks SET last_gen = 0 WHERE vm_id = :VmID";
            disks.SetLong(":VmID", m_nVmRowId);
            bSaved = sysdb::Execute(*pDatabase, disks, error);
        }
        if (!bSaved)
            ReportError(error);
    }
    VUVPower_Request_Msg remove;
    VUVPower_Response_Msg removed;
    remove.m_Header.m_sEsxUser = m_Machine.m_sHostUser;
    CApiError ignored;
    SetVUVEsxPassword(remove.m_Header.m_szEsxPassword, m_Machine.m_sHostPassword, ignored);
    remove.m_Header.m_sEsxAddress = m_Machine.m_sHostAddress;
    remove.m_Header.m_sDatacenter = m_Machine.m_sDatacenter;
    remove.m_Header.m_sFolder = m_Machine.m_sHost;
    remove.m_Header.m_sMachineName = sStandby;
    if (!m_pConnection->SendRequest(remove, removed, kVUVPowerOpDelete)) {
        ReportError(CTranslatedLocalizedString("ERROR_VUV_DELETE_FAIL", CFormattableData(sStandby),
                                               CFormattableData(removed.m_Error.m_sText)));
        return false;
    }
    if (removed.m_Header.m_lStatus != 0) {
        ReportError(CTranslatedLocalizedString("ERROR_VUV_DELETE_FAIL", CFormattableData(sStandby),
                                               CFormattableData(removed.m_Header.m_sMessage)));
        return true;
    }
    ReportInfo(CTranslatedLocalizedString(bStop ? "INFO_VUV_DELETE_STOP" : "INFO_VUV_DELETE_FATAL",
                                          CFormattableData(sStandby)));
    return true;
}
