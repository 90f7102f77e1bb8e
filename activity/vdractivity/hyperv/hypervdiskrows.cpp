/*
 * Decides whether a standby machine's disks still match what the last restore recorded, and keeps
 * that record up to date. FetchHyperVRemoteDisks asks the server for the disks' present state;
 * CHyperVDiskRecord compares such a list with the vuv_disks rows of its vm_id, replaces those
 * rows, and reads and writes the machine's last_gen. Where the comparison lacks data it answers
 * "changed", so a gap in the record leads to a restore and not to a skipped one. A vm_id of 0
 * stands for a machine without a row: loading gives 0 and saving succeeds without touching the
 * database.
 */
#include "activity/vdractivity/hyperv/hypervdiskrows.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "activity/vdractivity/hyperv/hypervbackupset.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "vuv/vuvlink.h"

namespace hypervdiskrows {
namespace {

bool EqualNoCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The unsigned char parameters matter: std::tolower is undefined for negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool IsRecordedDisk(const std::string& sName)
{
    // Only the text after the last dot counts: "web.AVHDX" is recorded, "web.vhdx.tmp" is not.
    const size_t nDot = sName.rfind('.');
    if (nDot == std::string::npos)
        return false;
    const std::string sExtension = sName.substr(nDot + 1);
    for (const char* pszKind : {"vhd", "avhd", "vhdx", "avhdx", "xml"}) {
        if (EqualNoCase(sExtension, pszKind))
            return true;
    }
    return false;
}

struct DiskRow {
    std::string sName;
    int64_t nLastGeneration = 0;
    std::string sChangeId;
};

}  // namespace
}  // namespace hypervdiskrows


HyperVRemoteDisk HyperVRemoteDiskOf(const VUVHyperVMachineList& item)
{
    HyperVRemoteDisk disk;
    disk.nFileId = item.m_lFileId;
    // The name is the full path as the server gives it; comparisons cut it down with
    // HyperVDiskBaseName.
    disk.sName = item.m_sPath;
    disk.nGeneration = item.m_lLastGeneration;
    disk.sChangeId = item.m_sChangeId;
    disk.nDiskKey = item.m_lKey;
    return disk;
}

// Takes either separator, so "C:\VMs/web.vhdx" gives "web.vhdx"; a name ending in a separator
// gives an empty string.
std::string HyperVDiskBaseName(const std::string& sName)
{
    const size_t nSlash = sName.find_last_of("\\/");
    return nSlash == std::string::npos ? sName : sName.substr(nSlash + 1);
}

bool FetchHyperVRemoteDisks(VUVConnection& connection, const CHyperVVirtualMachine& machine,
                            const std::string& sMachineFolder, std::vector<HyperVRemoteDisk>& disks,
                            CApiError& error)
{
    // Cleared before the request, so a failed call leaves an empty list and not the disks of an
    // earlier one.
    disks.clear();
    VUVHyperVMachine_Request_Msg request;
    request.m_Header.m_sHostAddress = machine.m_sHostAddress;
    request.m_Header.m_sHostUser = machine.m_sHostUser;
    SetVUVHostPassword(request.m_Header.m_szHostPassword, machine.m_sHostPassword);
    request.m_Header.m_sMachineDir = sMachineFolder;
    VUVHyperVMachine_Response_Msg response;
    if (!connection.SendRequest(request, response, kVUVHyperVMachineOpDiskState)) {
        error = response.m_Error;
        return false;
    }
    for (const VUVHyperVMachineList& item : response.m_Items)
        disks.push_back(HyperVRemoteDiskOf(item));
    return true;
}

// 0 can mean no vm_id, no row or a failed statement; only error tells the last one apart.
int64_t CHyperVDiskRecord::LoadLastGeneration(CApiError& error) const
{
    if (m_nVmId == 0)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT last_gen FROM vuv_machines WHERE vm_id = :VmID";
    query.SetLong(":VmID", m_nVmId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows || rows->Next() != 0)
        return 0;
    return sysdb::ColumnLong(*rows, 0);
}

bool CHyperVDiskRecord::IsMachineChanged(bool bChainStep, int64_t nStoredLastGeneration, int64_t nRestorePoint,
                                         const HyperVRemoteDiskSource& remoteDisks, bool& bChanged,
                                         CApiError& error) const
{
    // The cheap test comes first: with 12 stored and restore point 15 the machine counts as
    // changed, and neither the database nor the host is asked.
    if (bChainStep || nStoredLastGeneration != nRestorePoint) {
        bChanged = true;
        return true;
    }
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT name,change_id,last_gen FROM vuv_disks WHERE vm_id = :VmID ORDER BY disk_id";
    query.SetLong(":VmID", m_nVmId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    // The only false return; bChanged is not set then and must not be read.
    if (!rows)
        return false;
    std::vector<hypervdiskrows::DiskRow> recorded;
    while (rows->Next() == 0) {
        hypervdiskrows::DiskRow row;
        row.sName = sysdb::ColumnText(*rows, 0);
        row.sChangeId = sysdb::ColumnText(*rows, 1);
        row.nLastGeneration = sysdb::ColumnLong(*rows, 2);
        recorded.push_back(row);
    }
    // Frees the result before the remote query, so it is not held open while the host answers.
    rows.reset();
    std::vector<HyperVRemoteDisk> disks;
    // The order matters: the host is asked only when rows exist and a source was given, as calling
    // an empty std::function throws. A source that fails means "changed", not an error.
    if (recorded.empty() || !remoteDisks || !remoteDisks(disks)) {
        bChanged = true;
        return true;
    }
    bChanged = false;
    for (const hypervdiskrows::DiskRow& row : recorded) {
        // Folders are ignored: a row "D:\a\Web.vhdx" matches the host's "E:\b\web.vhdx". With
        // generation 12 on both sides and equal change ids it is unchanged; 11 on the host makes
        // the machine changed. Host disks without a row are not looked at.
        const std::string sName = HyperVDiskBaseName(row.sName);
        const auto found = std::find_if(disks.begin(), disks.end(), [&](const HyperVRemoteDisk& disk) {
            return hypervdiskrows::EqualNoCase(HyperVDiskBaseName(disk.sName), sName);
        });
        if (found == disks.end() || found->nGeneration != row.nLastGeneration ||
            !hypervdiskrows::EqualNoCase(found->sChangeId, row.sChangeId)) {
            bChanged = true;
            break;
        }
    }
    return true;
}

bool CHyperVDiskRecord::ReplaceDiskRows(const std::vector<HyperVRemoteDisk>& disks, int32_t nErrorCount,
                                        CApiError& error) const
{
    // A machine without its own row has no disk rows to keep.
    if (m_nVmId == 0)
        return true;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    // Deletion and inserts share one transaction on one connection, so the early returns below
    // leave without a commit. It is declared after user and therefore destroyed before it.
    sysdb::CTransaction transaction(*pDatabase);
    if (!transaction.Begin(error))
        return false;
    ApiPreparedStatement remove;
    remove.m_sSQL = "DELETE FROM vuv_disks WHERE vm_id = :VmID";
    remove.SetLong(":VmID", m_nVmId);
    if (!sysdb::Execute(*pDatabase, remove, error))
        return false;
    // After errors the old rows go and none are written, but the deletion is still committed.
    // IsMachineChanged then finds no rows and reports the machine as changed.
    if (nErrorCount == 0) {
        for (const HyperVRemoteDisk& disk : disks) {
            if (!hypervdiskrows::IsRecordedDisk(disk.sName))
                continue;
            ApiPreparedStatement insert;
            insert.m_sSQL = "INSERT INTO vuv_disks (vm_id, file_id, datastore, name, disk_key, change_id, last_gen) "
                            "VALUES (:VmID, :FileID, '', :Name, :DiskKey, :ChangeID, :LastGen)";
            insert.SetLong(":VmID", m_nVmId);
            insert.SetLong(":FileID", disk.nFileId);
            insert.SetString(":Name", disk.sName);
            insert.SetLong(":DiskKey", disk.nDiskKey);
            insert.SetString(":ChangeID", disk.sChangeId);
            insert.SetLong(":LastGen", disk.nGeneration);
            if (!sysdb::Execute(*pDatabase, insert, error))
                return false;
        }
    }
    return transaction.Commit(error);
}

// Stores the value LoadLastGeneration reads back. It runs outside the transaction of
// ReplaceDiskRows, so either one can succeed without the other.
bool CHyperVDiskRecord::SaveLastGeneration(int64_t nGeneration, CApiError& error) const
{
    if (m_nVmId == 0)
        return true;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE vuv_machines SET last_gen = :LastGen WHERE vm_id = :VmID";
    update.SetLong(":LastGen", nGeneration);
    update.SetLong(":VmID", m_nVmId);
    return sysdb::Execute(*pDatabase, update, error);
}
