#include "qvsystem/operator/vuvsets/opervuvsets.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrvirtualmachine.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/vuvsets/opervuvhypervsets.h"
#include "sysrecords/backupsets.h"
#include "vuv/vuvpaths.h"

namespace opervuvsets {
namespace {

constexpr int64_t kVMwareSet = 29;
constexpr int64_t kHyperVSet = 24;
constexpr int64_t kHyperVSet2 = 32;
constexpr int64_t kMachineListed = 1;
constexpr int64_t kMachineWithoutFiles = 0x10000;
constexpr int64_t kMachineIncremental = 4;

std::unique_ptr<ApiResultSet> Rows(ApiPreparedStatement& query, CApiError& error)
{
    return sysdb::Query(query, error);
}

bool EndsWith(const std::string& s, const char* pszEnd)
{
    const std::string sEnd(pszEnd);
    return s.size() >= sEnd.size() && s.compare(s.size() - sEnd.size(), sEnd.size(), sEnd) == 0;
}

// ---- operation 4

// One machine directory of a VMware set as a machine item and its disk
// items; false when the directory is no VMware machine (it holds an .xml
// file).
bool ListVMwareMachine(const VUVConfigureReq& header, int64_t nApplId, int64_t nDirId,
                       std::vector<VUVConfigureList>& items)
{
    CVDRVirtualMachine machine(&g_sPathManager);
    machine.m_nApplId = nApplId;
    machine.m_nDirId = nDirId;
    // The newest generation of each stored file other than config.txt.
    std::map<int64_t, VUVConfigureList> files;
    for (const auto& file : machine.ListMachineFiles(header.m_lAccountID, header.m_lBoxID, header.m_lReqID))
        files[file.first.first] = file.second;
    for (const auto& file : files) {
        if (EndsWith(file.second.m_sName, ".xml"))
            return false;
    }
    int64_t nConfigId = 0;
    CApiError ignored;
    machine.FindConfigFile(header.m_lAccountID, header.m_lBoxID, header.m_lReqID, nApplId, nDirId, nConfigId, ignored);

    VUVConfigureList item;
    CApiError nameError;
    item.m_sName = ToForwardSlashes(
        GetStoredDirectoryName(header.m_lAccountID, header.m_lBoxID, header.m_lReqID, nApplId, nDirId, nameError));
    item.m_lApplID = nApplId;
    item.m_lDirID = nDirId;
    item.m_lFlags = kMachineListed;
    item.m_lConfigID = nConfigId;
    if (files.empty() && nConfigId == 0) {
        item.m_lFlags |= kMachineWithoutFiles;
        items.push_back(item);
        return true;
    }
    item.m_lDiskCount = static_cast<int64_t>(files.size());
    items.push_back(item);
    for (const auto& file : files) {
        VUVConfigureList disk;
        disk.m_sDiskName = file.second.m_sName;
        disk.m_lDirID = file.first;
        items.push_back(disk);
    }
    return true;
}

void ListVMwareSetMachines(const VUVConfigureReq& header, VUVConfigure_Response_Msg& response)
{
    response.m_Header.m_lPoweronPrioDelay = g_Configure.GetVdrConfigSetting();
    CVDRBackupSet set(header.m_lAccountID, header.m_lBoxID, header.m_lReqID, &g_sPathManager);
    std::vector<VUVConfigureList> items;
    for (const auto& directory : set.ListStoredMachines(0))
        ListVMwareMachine(header, directory.first, directory.second, items);
    for (const VUVConfigureList& item : items)
        response.m_Items.push_back(item);
}

// The stored settings of the machine item at nIndex and of its disks;
// false (with the DB error) when a statement failed.
bool FillMachineSettings(int64_t nVbsId, const VUVConfigureList& defaults, VUVConfigure_Response_Msg& response,
                         size_t nIndex, CApiError& error)
{
    VUVConfigureList& item = response.m_Items[nIndex];
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT vm_id, name, flags, vuv_id, esx_id, host, datacenter, folder, config_id, poweron_priority "
                   "FROM vuv_machines WHERE vbs_id = :vbs_id AND appl_id = :appl_id AND dir_id = :dir_id "
                   "AND config_id = :config_id";
    query.SetLong(":vbs_id", nVbsId);
    query.SetLong(":appl_id", item.m_lApplID);
    query.SetLong(":dir_id", item.m_lDirID);
    query.SetLong(":config_id", item.m_lConfigID);
    std::unique_ptr<ApiResultSet> rows = Rows(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0)
        return true;
    const int64_t nVmId = sysdb::ColumnLong(*rows, 0);
    item.m_sName = sysdb::ColumnText(*rows, 1);
    item.m_lFlags = sysdb::ColumnLong(*rows, 2);
    item.m_lVuvID = sysdb::ColumnLong(*rows, 3);
    item.m_lEsxID = sysdb::ColumnLong(*rows, 4);
    item.m_sHost = sysdb::ColumnText(*rows, 5);
    item.m_sDatacenter = sysdb::ColumnText(*rows, 6);
    item.m_sFolder = sysdb::ColumnText(*rows, 7);
    item.m_lConfigID = sysdb::ColumnLong(*rows, 8);
    item.m_lPoweronPriority = sysdb::ColumnLong(*rows, 9);
    if (item.m_sHost == defaults.m_sHost)
        item.m_sHost.clear();
    if (item.m_sFolder == defaults.m_sFolder)
        item.m_sFolder.clear();
    if (item.m_sDatacenter == defaults.m_sDatacenter)
        item.m_sDatacenter.clear();
    const int64_t nDisks = item.m_lDiskCount;
    for (int64_t i = 1; i <= nDisks && nIndex + i < response.m_Items.size(); ++i) {
        VUVConfigureList& disk = response.m_Items[nIndex + i];
        ApiPreparedStatement diskQuery;
        diskQuery.m_sSQL = "SELECT datastore FROM vuv_disks WHERE vm_id = :vm AND file_id = :disk";
        diskQuery.SetLong(":vm", nVmId);
        diskQuery.SetLong(":disk", disk.m_lDirID);
        std::unique_ptr<ApiResultSet> diskRows = Rows(diskQuery, error);
        if (!diskRows)
            return false;
        if (diskRows->Next() == 0) {
            disk.m_sDatastore = sysdb::ColumnText(*diskRows, 0);
            if (disk.m_sDatastore == defaults.m_sDatastore)
                disk.m_sDatastore.clear();
        }
    }
    return true;
}

// The stored-data listing of operation 4 by the set's type; false when
// the listing ends the operation (a failed statement, a Hyper-V file
// that could not be read).
bool ListVUVSetContents(const VUVConfigureReq& header, VUVConfigure_Response_Msg& response)
{
    CApiError& error = response.m_Error;
    ApiPreparedStatement typeQuery;
    typeQuery.m_sSQL = "SELECT set_type FROM backup_sets WHERE box_id = :box_id AND req_id = :req_id";
    typeQuery.SetLong(":box_id", header.m_lBoxID);
    typeQuery.SetLong(":req_id", header.m_lReqID);
    std::unique_ptr<ApiResultSet> typeRows = Rows(typeQuery, error);
    if (!typeRows)
        return false;
    const int64_t nType = typeRows->Next() == 0 ? sysdb::ColumnLong(*typeRows, 0) : 0;
    typeRows.reset();
    if (nType == kVMwareSet) {
        ListVMwareSetMachines(header, response);
    } else if (nType == kHyperVSet || nType == kHyperVSet2) {
        ListHyperVSetMachines(header, response);
        // A file that could not be read ends the operation with its error.
        return response.m_Error.m_nNumber == 0;
    }
    return true;
}

// ---- operation 5

// The votes of one kind within one set.
class CTally {
public:
    void Vote(const std::string& s)
    {
        if (!s.empty())
            ++m_Counts[s];
    }
    // The text with the most votes, the first in byte order among equals.
    std::string Winner() const
    {
        std::string sBest;
        int nBest = 0;
        for (const auto& count : m_Counts) {
            if (count.second > nBest) {
                sBest = count.first;
                nBest = count.second;
            }
        }
        return sBest;
    }
    void Clear() { m_Counts.clear(); }

private:
    std::map<std::string, int> m_Counts;  // ordered: the first among equals wins
};

uint64_t SetKey(int64_t nBoxId, int64_t nReqId)
{
    return (static_cast<uint64_t>(nBoxId) << 32) | static_cast<uint64_t>(nReqId);
}

// The statement: the columns, the joins over the standby sets and then the
// filter for one set or the ordering.
std::string SetStatement(const char* pszColumns, const char* pszMoreJoins, const VUVConfigureReq& header,
                         const char* pszOrder, const char* pszFilterIndent, const char* pszFilterOrder)
{
    char szTypes[64];
    snprintf(szTypes, sizeof szTypes, "%ld,%ld,%ld", static_cast<long>(kVMwareSet), static_cast<long>(kHyperVSet),
             static_cast<long>(kHyperVSet2));
    std::string s = std::string("SELECT ") + pszColumns +
                    " FROM backup_sets s LEFT JOIN qvbox b ON b.box_id = s.box_id"
                    " LEFT JOIN vuv_vbs v ON (v.box_id = s.box_id AND v.req_id = s.req_id)"
                    " LEFT JOIN customer c ON c.account_num = b.account_num"
                    " LEFT JOIN scheduled_validation d ON (d.req_id = s.req_id AND d.box_id = s.box_id)"
                    " LEFT JOIN schedule_details e ON e.detail_id = d.detail_id" +
                    pszMoreJoins + " WHERE s.set_type IN (" + szTypes + ") AND s.box_id = b.box_id AND s.active = '1'";
    if (header.m_lAccountID != 0) {
        const std::string sIndent(pszFilterIndent);
        s += sIndent + "AND c.account_id = :acc" + sIndent + "AND s.box_id = :box" + sIndent + "AND s.req_id = :req" +
             pszFilterOrder;
    } else {
        s += pszOrder;
    }
    return s;
}

void BindFilter(ApiPreparedStatement& query, const VUVConfigureReq& header)
{
    if (header.m_lAccountID == 0)
        return;
    query.SetLong(":acc", header.m_lAccountID);
    query.SetLong(":box", header.m_lBoxID);
    query.SetLong(":req", header.m_lReqID);
}

bool ReadSets(const VUVConfigureReq& header, std::map<uint64_t, VUVConfigureList>& sets, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = SetStatement("s.set_id, s.req_id, c.account_id, s.box_id, s.set_name, b.account_num, "
                                "b.qvbox_snum, COALESCE(v.flags,0), COALESCE(e.category,-1), s.set_type",
                                "", header, "  ORDER BY s.set_id", "  ", "");
    BindFilter(query, header);
    std::unique_ptr<ApiResultSet> rows = Rows(query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        VUVConfigureList set;
        set.m_sName = sysdb::ColumnText(*rows, 4);
        set.m_lVuvID = sysdb::ColumnLong(*rows, 2);
        set.m_lEsxID = sysdb::ColumnLong(*rows, 3);
        set.m_sDatacenter = sysdb::ColumnText(*rows, 6);
        set.m_lApplID = sysdb::ColumnLong(*rows, 1);
        set.m_sAccountNum = sysdb::ColumnText(*rows, 5);
        set.m_lDirID = sysdb::ColumnLong(*rows, 7);
        set.m_lConfigID = sysdb::ColumnLong(*rows, 8);
        set.m_lSetType = sysdb::ColumnLong(*rows, 9);
        sets[SetKey(set.m_lEsxID, set.m_lApplID)] = set;
    }
    return true;
}

// The machines' targets: the set-level row's, else the most common ones.
bool ReadMachineTargets(const VUVConfigureReq& header, std::map<uint64_t, VUVConfigureList>& sets, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = SetStatement("s.req_id, c.account_id, s.box_id, t.vm_id, t.appl_id, t.dir_id, u.name, x.addr, "
                                "t.datacenter, t.folder, t.host, t.flags",
                                " LEFT JOIN vuv_machines t ON v.vbs_id = t.vbs_id"
                                " LEFT JOIN vuv_servers u ON u.server_id = t.vuv_id"
                                " LEFT JOIN vuv_esx x ON x.esx_id = t.esx_id",
                                header, "    ORDER BY s.set_id,t.appl_id", "    ", "    ORDER BY t.appl_id");
    BindFilter(query, header);
    std::unique_ptr<ApiResultSet> rows = Rows(query, error);
    if (!rows)
        return false;
    CTally paths, folders, servers;
    bool bHaveSet = false, bExplicit = false;
    uint64_t nCurrent = 0;
    auto finish = [&]() {
        auto found = sets.find(nCurrent);
        if (bHaveSet && !bExplicit && found != sets.end()) {
            found->second.m_sHost = paths.Winner();
            found->second.m_sFolder = folders.Winner();
            found->second.m_sVuvName = servers.Winner();
        }
        paths.Clear();
        folders.Clear();
        servers.Clear();
        bExplicit = false;
    };
    while (rows->Next() == 0) {
        if (sysdb::ColumnLong(*rows, 3) == 0)
            continue;
        const uint64_t nKey = SetKey(sysdb::ColumnLong(*rows, 2), sysdb::ColumnLong(*rows, 0));
        if (!bHaveSet || nKey != nCurrent) {
            if (bHaveSet)
                finish();
            nCurrent = nKey;
            bHaveSet = true;
        }
        auto found = sets.find(nKey);
        const std::string sServer = sysdb::ColumnText(*rows, 6);
        const std::string sAddress = sysdb::ColumnText(*rows, 7);
        const std::string sDatacenter = sysdb::ColumnText(*rows, 8);
        const std::string sFolder = sysdb::ColumnText(*rows, 9);
        const std::string sHost = sysdb::ColumnText(*rows, 10);
        if ((sysdb::ColumnLong(*rows, 11) & kMachineIncremental) != 0 && found != sets.end())
            found->second.m_lDirID |= kMachineIncremental;
        if (sysdb::ColumnLong(*rows, 4) == 0) {
            bExplicit = true;
            if (found != sets.end() && !sAddress.empty()) {
                found->second.m_sHost = JoinBackslashPath(sAddress, sDatacenter, sHost);
                found->second.m_sFolder = sFolder;
                found->second.m_sVuvName = sServer;
            }
            continue;
        }
        if (bExplicit || sAddress.empty() || sHost.empty())
            continue;
        paths.Vote(JoinBackslashPath(sAddress, sDatacenter, sHost));
        folders.Vote(sFolder);
        servers.Vote(sServer);
    }
    if (bHaveSet)
        finish();
    return true;
}

// The datastores: the default disk row's, else the most common one.
bool ReadDatastores(const VUVConfigureReq& header, std::map<uint64_t, VUVConfigureList>& sets, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = SetStatement("s.req_id, c.account_id, s.box_id, COALESCE(w.file_id,-1), w.datastore",
                                " LEFT JOIN vuv_machines t ON v.vbs_id = t.vbs_id"
                                " LEFT JOIN vuv_disks w ON w.vm_id = t.vm_id",
                                header, "    ORDER BY s.set_id,w.file_id", "    ", "");
    BindFilter(query, header);
    std::unique_ptr<ApiResultSet> rows = Rows(query, error);
    if (!rows)
        return false;
    struct Votes {
        bool bExplicit = false;
        CTally tally;
    };
    std::map<uint64_t, Votes> votes;
    while (rows->Next() == 0) {
        const int64_t nFileId = sysdb::ColumnLong(*rows, 3);
        if (nFileId == -1)
            continue;
        const uint64_t nKey = SetKey(sysdb::ColumnLong(*rows, 2), sysdb::ColumnLong(*rows, 0));
        const std::string sDatastore = sysdb::ColumnText(*rows, 4);
        Votes& set = votes[nKey];
        if (nFileId == 0) {
            if (!set.bExplicit) {
                set.bExplicit = true;
                auto found = sets.find(nKey);
                if (found != sets.end())
                    found->second.m_sDatastore = sDatastore;
            }
            continue;
        }
        set.tally.Vote(sDatastore);
    }
    for (const auto& set : votes) {
        auto found = sets.find(set.first);
        if (!set.second.bExplicit && found != sets.end())
            found->second.m_sDatastore = set.second.tally.Winner();
    }
    return true;
}

}  // namespace
}  // namespace opervuvsets

bool CheckVUVSetAccount(int64_t nAccountId, int64_t nBoxId, int64_t nReqId, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id FROM qvbox b JOIN customer c ON c.account_num = b.account_num "
                   "WHERE b.box_id = :box";
    query.SetLong(":box", nBoxId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0 || sysdb::ColumnLong(*rows, 0) != nAccountId) {
        operframe::SetKeyFailure(error, "QVERR_BACKUPSET_NOT_IN_DB", nAccountId, nBoxId, nReqId);
        return false;
    }
    return true;
}

bool ReadVUVDefaultTarget(int64_t /*nAccountId*/, int64_t nBoxId, int64_t nReqId, VUVConfigureList& out,
                          CApiError& error)
{
    out.Clear();
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT m.vuv_id, m.esx_id, m.datacenter, m.host, m.folder, d.datastore FROM vuv_vbs v "
                   "JOIN vuv_machines m ON (v.vbs_id = m.vbs_id AND m.appl_id = 0 AND m.dir_id = 0 "
                   "AND m.vuv_id > 0 AND m.esx_id > 0) "
                   "LEFT JOIN vuv_disks d ON (d.vm_id = m.vm_id AND d.file_id = 0) "
                   "WHERE v.box_id = :box_id AND v.req_id = :req_id ORDER BY m.vm_id, d.disk_id LIMIT 1";
    query.SetLong(":box_id", nBoxId);
    query.SetLong(":req_id", nReqId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        out.m_lVuvID = sysdb::ColumnLong(*rows, 0);
        out.m_lEsxID = sysdb::ColumnLong(*rows, 1);
        out.m_sDatacenter = sysdb::ColumnText(*rows, 2);
        out.m_sHost = sysdb::ColumnText(*rows, 3);
        out.m_sFolder = sysdb::ColumnText(*rows, 4);
        out.m_sDatastore = sysdb::ColumnText(*rows, 5);
    }
    return true;
}

void ListVUVSetMachines(const VUVConfigure_Request_Msg& request, VUVConfigure_Response_Msg& response)
{
    using namespace opervuvsets;
    const VUVConfigureReq& header = request.m_Header;
    CApiError& error = response.m_Error;
    if (!CheckVUVSetAccount(header.m_lAccountID, header.m_lBoxID, header.m_lReqID, error))
        return;
    if (!ListVUVSetContents(header, response))
        return;
    ApiPreparedStatement vbsQuery;
    vbsQuery.m_sSQL = "SELECT vbs_id, poweronprio_delay FROM vuv_vbs WHERE box_id = :box AND req_id = :req";
    vbsQuery.SetLong(":box", header.m_lBoxID);
    vbsQuery.SetLong(":req", header.m_lReqID);
    std::unique_ptr<ApiResultSet> vbsRows = Rows(vbsQuery, error);
    if (!vbsRows || vbsRows->Next() != 0)
        return;
    const int64_t nVbsId = sysdb::ColumnLong(*vbsRows, 0);
    response.m_Header.m_lPoweronPrioDelay = sysdb::ColumnLong(*vbsRows, 1);
    vbsRows.reset();
    VUVConfigureList defaults;
    if (!ReadVUVDefaultTarget(header.m_lAccountID, header.m_lBoxID, header.m_lReqID, defaults, error))
        return;
    size_t nIndex = 0;
    while (nIndex < response.m_Items.size()) {
        if (!FillMachineSettings(nVbsId, defaults, response, nIndex, error))
            return;
        nIndex += 1 + static_cast<size_t>(std::max<int64_t>(0, response.m_Items[nIndex].m_lDiskCount));
    }
}

void ListVUVBackupSets(const VUVConfigure_Request_Msg& request, VUVConfigure_Response_Msg& response)
{
    using namespace opervuvsets;
    std::map<uint64_t, VUVConfigureList> sets;
    CApiError& error = response.m_Error;
    if (!ReadSets(request.m_Header, sets, error) || !ReadMachineTargets(request.m_Header, sets, error) ||
        !ReadDatastores(request.m_Header, sets, error))
        return;
    for (const auto& set : sets)
        response.m_Items.push_back(set.second);
}
