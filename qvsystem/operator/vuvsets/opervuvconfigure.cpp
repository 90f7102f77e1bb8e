#include "qvsystem/operator/vuvsets/opervuvconfigure.h"

#include <map>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvconfigmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/vuvsets/opervuvsets.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvpaths.h"
#include "vuv/vuvupgrade.h"
#include "vuv/vuvvbs.h"

namespace opervuvconfigure {
namespace {

constexpr int kConfigureMachines = 0;
constexpr int kSetDefault = 3;
constexpr int kListMachines = 4;
constexpr int kListSets = 5;
constexpr int kGetDefault = 6;
constexpr int kTestServer = 7;
constexpr int64_t kConfigured = 2;

using Items = ApiItems<VUVConfigureList>;

std::unique_ptr<ApiResultSet> Rows(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// The first column of the first row into nValue (0 without a row).
bool FirstLong(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nValue, CApiError& error)
{
    nValue = 0;
    std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0)
        nValue = sysdb::ColumnLong(*rows, 0);
    return true;
}

// Whether every machine item's disk_count stays within the items; the
// refusal names the first machine that does not.
bool CheckDiskCounts(const Items& items, CApiError& error)
{
    size_t nIndex = 0;
    while (nIndex < items.size()) {
        const int64_t nDisks = items[nIndex].m_lDiskCount < 1 ? 0 : items[nIndex].m_lDiskCount;
        const size_t nFollowing = items.size() - nIndex - 1;
        if (static_cast<uint64_t>(nDisks) > nFollowing) {
            operframe::SetKeyFailure(error, "QVERR_VUV_DISK_COUNT_BEYOND_ITEMS", items[nIndex].m_sName, nDisks,
                                     static_cast<int64_t>(nFollowing));
            return false;
        }
        nIndex += 1 + static_cast<size_t>(nDisks);
    }
    return true;
}

std::string UnlessDefault(const std::string& sValue, const std::string& sDefault)
{
    return sValue == sDefault ? std::string() : sValue;
}

int64_t UnlessDefault(int64_t nValue, int64_t nDefault)
{
    return nValue == nDefault ? 0 : nValue;
}

// Writes the machine item's row (found by vbs, dir and config id or made)
// into nVmId.
bool WriteMachine(ApiDatabase& database, int64_t nVbsId, const VUVConfigureList& item,
                  const VUVConfigureList& defaults, int64_t& nVmId, CApiError& error)
{
    ApiPreparedStatement values;
    values.m_sSQL = "SELECT vm_id FROM vuv_machines WHERE vbs_id = :vbs AND dir_id = :dir AND config_id = :config "
                    "ORDER BY vm_id";
    values.SetLong(":vbs", nVbsId);
    values.SetLong(":vuv", UnlessDefault(item.m_lVuvID, defaults.m_lVuvID));
    values.SetLong(":esx", UnlessDefault(item.m_lEsxID, defaults.m_lEsxID));
    values.SetLong(":appl", item.m_lApplID);
    values.SetLong(":dir", item.m_lDirID);
    values.SetLong(":config", item.m_lConfigID);
    values.SetString(":dc", UnlessDefault(item.m_sDatacenter, defaults.m_sDatacenter));
    values.SetString(":host", UnlessDefault(item.m_sHost, defaults.m_sHost));
    values.SetString(":folder", UnlessDefault(item.m_sFolder, defaults.m_sFolder));
    values.SetString(":name", item.m_sName);
    values.SetLong(":flags", item.m_lFlags);
    values.SetLong(":prio", item.m_lPoweronPriority);
    if (!FirstLong(database, values, nVmId, error))
        return false;
    if (nVmId != 0) {
        // A machine stored before keeps its server; the one sent becomes the
        // set's default server, which the set's machines share.
        values.SetLong(":vm_id", nVmId);
        values.m_sSQL = "UPDATE vuv_machines SET vbs_id=:vbs, esx_id=:esx, appl_id=:appl, dir_id=:dir, "
                        "datacenter=:dc, host=:host, folder=:folder, name=:name, flags=:flags, "
                        "poweron_priority=:prio, config_id=:config WHERE vm_id = :vm_id";
        if (!sysdb::Execute(database, values, error))
            return false;
        ApiPreparedStatement server;
        server.m_sSQL = "UPDATE vuv_machines SET vuv_id=:vuv WHERE appl_id=0 AND dir_id=0 AND vbs_id = :vbs";
        server.SetLong(":vuv", item.m_lVuvID);
        server.SetLong(":vbs", nVbsId);
        return sysdb::Execute(database, server, error);
    }
    values.m_sSQL = "INSERT into vuv_machines(vbs_id,vuv_id,esx_id,appl_id,dir_id,config_id,datacenter,host,folder,"
                    "name,flags,poweron_priority) VALUES(:vbs,:vuv,:esx,:appl,:dir,:config,:dc,:host,:folder,:name,"
                    ":flags,:prio) RETURNING vm_id";
    if (!FirstLong(database, values, nVmId, error))
        return false;
    if (nVmId == 0) {
        operframe::SetKeyFailure(error, "VUV_VBS_NOT_FOUND");
        return false;
    }
    return true;
}

// Replaces the machine's disk rows by the nCount items from nFirst on,
// keeping each file's last_gen.
bool WriteDisks(ApiDatabase& database, int64_t nVmId, const Items& items, size_t nFirst, size_t nCount,
                const VUVConfigureList& defaults, CApiError& error)
{
    std::map<int64_t, int64_t> lastGenerations;
    ApiPreparedStatement statement;
    statement.SetLong(":vmid", nVmId);
    statement.m_sSQL = "SELECT file_id, last_gen FROM vuv_disks WHERE vm_id = :vmid";
    {
        std::unique_ptr<ApiResultSet> rows = Rows(database, statement, error);
        if (!rows)
            return false;
        while (rows->Next() == 0)
            lastGenerations[sysdb::ColumnLong(*rows, 0)] = sysdb::ColumnLong(*rows, 1);
    }
    statement.m_sSQL = "DELETE FROM vuv_disks WHERE vm_id = :vmid";
    if (!sysdb::Execute(database, statement, error))
        return false;
    for (size_t i = nFirst; i < nFirst + nCount; ++i) {
        const VUVConfigureList& disk = items[i];
        auto found = lastGenerations.find(disk.m_lDirID);
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT into vuv_disks(vm_id,file_id,datastore,name,disk_key,last_gen) "
                        "VALUES(:vmid,:fileid,:datastore,:name,:disk_key,:lg)";
        insert.SetLong(":vmid", nVmId);
        insert.SetLong(":fileid", disk.m_lDirID);
        insert.SetString(":datastore", UnlessDefault(disk.m_sDatastore, defaults.m_sDatastore));
        insert.SetString(":name", disk.m_sDiskName);
        insert.SetLong(":disk_key", GetDiskKey(disk.m_sDiskName));
        insert.SetLong(":lg", found != lastGenerations.end() ? found->second : 0);
        if (!sysdb::Execute(database, insert, error))
            return false;
    }
    return true;
}

void ConfigureVUVMachines(const VUVConfigure_Request_Msg& request, CApiError& error)
{
    const VUVConfigureReq& header = request.m_Header;
    const Items& items = request.m_Items;
    if (!CheckDiskCounts(items, error))
        return;
    VUVConfigureList defaults;
    if (!ReadVUVDefaultTarget(header.m_lAccountID, header.m_lBoxID, header.m_lReqID, defaults, error))
        return;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ApiDatabase& database = *pDatabase;
    sysdb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return;
    int64_t nVbsId = 0;
    if (!GetOrCreateVbsId(header.m_lAccountID, header.m_lBoxID, header.m_lReqID, header.m_lPoweronPrioDelay, nVbsId,
                          error, &database))
        return;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE vuv_vbs SET flags = flags | :cfg, poweronprio_delay=:delay WHERE vbs_id = :vbs_id";
    update.SetLong(":cfg", kConfigured);
    update.SetLong(":delay", header.m_lPoweronPrioDelay);
    update.SetLong(":vbs_id", nVbsId);
    if (!sysdb::Execute(database, update, error))
        return;
    size_t nIndex = 0;
    while (nIndex < items.size()) {
        const VUVConfigureList& machine = items[nIndex];
        const size_t nDisks = machine.m_lDiskCount < 1 ? 0 : static_cast<size_t>(machine.m_lDiskCount);
        int64_t nVmId = 0;
        if (!WriteMachine(database, nVbsId, machine, defaults, nVmId, error) ||
            !WriteDisks(database, nVmId, items, nIndex + 1, nDisks, defaults, error))
            return;
        nIndex += 1 + nDisks;
    }
    transaction.Commit(error);
}

// Makes or rewrites the set-level machine row and its default disk row.
bool WriteDefault(ApiDatabase& database, int64_t nVbsId, const VUVConfigureList& item, CApiError& error)
{
    ApiPreparedStatement machine;
    machine.m_sSQL = "SELECT vm_id FROM vuv_machines WHERE vbs_id=:vbs AND appl_id=0 AND dir_id=0 ORDER BY vm_id";
    machine.SetLong(":vbs", nVbsId);
    machine.SetLong(":vuv", item.m_lVuvID);
    machine.SetLong(":esx", item.m_lEsxID);
    machine.SetString(":dc", item.m_sDatacenter);
    machine.SetString(":host", item.m_sHost);
    machine.SetString(":folder", item.m_sFolder);
    int64_t nVmId = 0;
    if (!FirstLong(database, machine, nVmId, error))
        return false;
    if (nVmId == 0) {
        machine.m_sSQL = "INSERT into vuv_machines(vbs_id,vuv_id,esx_id,datacenter,host,folder,appl_id,dir_id,name) "
                         "VALUES(:vbs,:vuv,:esx,:dc,:host,:folder,0,0,'') RETURNING vm_id";
        if (!FirstLong(database, machine, nVmId, error)) {
            error.AddErrorText("setRVDRDefault");
            return false;
        }
    } else {
        machine.SetLong(":vm", nVmId);
        machine.m_sSQL = "UPDATE vuv_machines SET vuv_id=:vuv,esx_id=:esx,datacenter=:dc,host=:host,folder=:folder "
                         "WHERE vm_id = :vm";
        if (!sysdb::Execute(database, machine, error)) {
            error.AddErrorText("setRVDRDefault");
            return false;
        }
    }
    ApiPreparedStatement disk;
    disk.m_sSQL = "SELECT disk_id FROM vuv_disks WHERE vm_id=:vm AND file_id=0 ORDER BY disk_id";
    disk.SetLong(":vm", nVmId);
    disk.SetString(":ds", item.m_sDatastore);
    int64_t nDiskId = 0;
    if (!FirstLong(database, disk, nDiskId, error))
        return false;
    if (nDiskId == 0) {
        disk.m_sSQL = "INSERT into vuv_disks(vm_id,datastore,file_id,name) VALUES(:vm,:ds,0,'')";
    } else {
        disk.SetLong(":disk", nDiskId);
        disk.m_sSQL = "UPDATE vuv_disks SET datastore=:ds WHERE disk_id = :disk";
    }
    if (!sysdb::Execute(database, disk, error)) {
        error.AddErrorText("setRVDRDefault");
        return false;
    }
    return true;
}

void SetRVDRDefault(const VUVConfigure_Request_Msg& request, CApiError& error)
{
    if (request.m_Items.empty())
        return;
    const VUVConfigureReq& header = request.m_Header;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    sysdb::CTransaction transaction(*pDatabase);
    if (!transaction.Begin(error))
        return;
    int64_t nVbsId = 0;
    if (!GetOrCreateVbsId(header.m_lAccountID, header.m_lBoxID, header.m_lReqID, g_Configure.GetVdrConfigSetting(),
                          nVbsId, error, pDatabase) ||
        !WriteDefault(*pDatabase, nVbsId, request.m_Items[0], error))
        return;
    transaction.Commit(error);
}

void GetRVDRDefault(const VUVConfigureReq& header, VUVConfigure_Response_Msg& response)
{
    VUVConfigureList item;
    // A target without its server or without its host is not answered.
    if (ReadVUVDefaultTarget(header.m_lAccountID, header.m_lBoxID, header.m_lReqID, item, response.m_Error) &&
        item.m_lVuvID != 0 && item.m_lEsxID != 0)
        response.m_Items.push_back(item);
}

void TestVUVServerAddress(const VUVConfigure_Request_Msg& request, CApiError& error)
{
    if (request.m_Items.empty())
        return;
    const VUVConfigureList& item = request.m_Items[0];
    auto link = std::make_shared<VUVConnection>();
    if (link->Connect(item.m_sName, static_cast<int32_t>(item.m_lApplID), error)) {
        link->Close();
        return;
    }
    CApiError startError;
    StartVUVAutoUpgradeAfterConnect(*link, error, startError);
}

}  // namespace
}  // namespace opervuvconfigure

int OperOnVUVConfigure(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                       Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opervuvconfigure;
    auto& request = static_cast<VUVConfigure_Request_Msg&>(*pRequest);
    auto& response = static_cast<VUVConfigure_Response_Msg&>(*pResponse);
    CApiError& error = response.m_Error;
    const VUVConfigureReq& header = request.m_Header;
    switch (nOperation) {
    case kConfigureMachines:
    case kSetDefault:
    case kGetDefault:
        if (nOperation == kSetDefault && request.m_Items.empty())
            return 0;
        if (!CheckVUVSetAccount(header.m_lAccountID, header.m_lBoxID, header.m_lReqID, error))
            return 0;
        if (nOperation == kConfigureMachines)
            ConfigureVUVMachines(request, error);
        else if (nOperation == kSetDefault)
            SetRVDRDefault(request, error);
        else
            GetRVDRDefault(header, response);
        return 0;
    case kListMachines:
        ListVUVSetMachines(request, response);
        return 0;
    case kListSets:
        ListVUVBackupSets(request, response);
        return 0;
    case kTestServer:
        TestVUVServerAddress(request, error);
        return 0;
    default:
        operframe::SetInvalidOperation(error);
        return 0;
    }
}
