#include "activity/vdractivity/vdrbackupset.h"

#include <string.h>

#include <memory>

#include "activity/vdractivity/vdrsecrets.h"
#include "api/encryptedvalue.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "sysrecords/backupsets.h"
#include "vuv/vuvvbs.h"

namespace vdrbackupset {
namespace {

constexpr int32_t kKeyType = 0x301;
constexpr int32_t kNotConfiguredType = 1;
constexpr int64_t kConfiguredFlag = 2;

// The text of an error for a message argument: its text, else its number.
std::string ErrorText(const CApiError& error)
{
    return !error.m_sText.empty() ? error.m_sText : std::to_string(error.m_nNumber);
}

constexpr const char kMachinesSQL[] =
    "SELECT COALESCE(s.server_id,0),m.esx_id,m.appl_id,m.dir_id,m.config_id,m.datacenter,m.host,m.folder,"
    "m.name,m.flags,m.last_gen,m.poweron_priority FROM vuv_machines m LEFT JOIN vuv_servers s "
    "ON m.vuv_id = s.server_id WHERE m.vbs_id = :VbsID ORDER BY m.name";
constexpr const char kDisksSQL[] =
    "SELECT d.file_id,d.datastore,d.name FROM vuv_disks d JOIN vuv_machines m ON d.vm_id = m.vm_id "
    "WHERE m.vbs_id = :VbsID AND m.dir_id = :DirID ORDER BY d.disk_key";

}  // namespace
}  // namespace vdrbackupset

using namespace vdrbackupset;

VuvHostAccount& VuvHostAccount::operator=(const VuvHostAccount& other)
{
    if (this != &other) {
        m_sAddress = other.m_sAddress;
        m_sUser = other.m_sUser;
        WipeVDRSecret(m_sPassword);
        m_sPassword = other.m_sPassword;
    }
    return *this;
}

VuvHostAccount::~VuvHostAccount()
{
    WipeVDRSecret(m_sPassword);
}

CVDRBackupSet::CVDRBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nRequestId,
                             CBasicPathManager* pPathManager)
    : m_pPathManager(pPathManager), m_nAccountId(nAccountId), m_nClientId(nClientId), m_nRequestId(nRequestId)
{
}

CVDRBackupSet::~CVDRBackupSet()
{
    WipeVDRSecret(m_sAccountKey);
    WipeVDRSecret(m_sClientKey);
}

bool CVDRBackupSet::OpenVbs(CApiError& error)
{
    if (!GetBackupSetId(m_nAccountId, m_nClientId, m_nRequestId, m_nSetId, error))
        return false;
    // One row per client and request (a unique index): an existing row
    // keeps its flags and delay and takes the set's current set_id.
    return UpsertVbsRow(m_nAccountId, m_nClientId, m_nRequestId, m_nSetId, m_nPowerOnDelay, m_nVbsId, error);
}

void CVDRBackupSet::LoadKeys(CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT acc_enc_type,box_enc_type,acc_key,box_key FROM qvbox_enckey WHERE box_id = :BoxID";
    query.SetLong(":BoxID", m_nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    if (rows->Next() != 0) {
        SetKeyError(error, kKeyType, "VUV_KEYS_NOT_AVAILABLE", m_sClientSerial);
        return;
    }
    m_nAccountKeyType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 0));
    m_nClientKeyType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
    WipeVDRSecret(m_sAccountKey);
    WipeVDRSecret(m_sClientKey);
    m_sAccountKey = sysdb::ColumnText(*rows, 2);
    m_sClientKey = sysdb::ColumnText(*rows, 3);
    if (m_nAccountKeyType == 0)
        m_nAccountKeyType = 1;
    for (auto key : {std::make_pair(m_nAccountKeyType, &m_sAccountKey), std::make_pair(m_nClientKeyType, &m_sClientKey)}) {
        if (key.first <= 0)
            continue;
        std::string sPlain;
        if (!DecodeVDRSecret(CEncryptedValue::TYPE_AES256, *key.second, sPlain, error)) {
            WipeVDRSecret(sPlain);
            return;
        }
        WipeVDRSecret(*key.second);
        *key.second = sPlain;
        WipeVDRSecret(sPlain);
    }
}

bool CVDRBackupSet::LoadMachines(int64_t nRestorePoint, CApiError& error)
{
    if (!GetBackupSetNameAndType(m_nAccountId, m_nClientId, m_nRequestId, m_sSetName, m_nSetType)) {
        SetKeyError(error, kKeyType, "QVERR_VUV_SET_NO_RECORD", static_cast<int32_t>(m_nRequestId),
                    static_cast<int32_t>(m_nClientId));
        return false;
    }
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID";
        query.SetLong(":BoxID", m_nClientId);
        CApiError ignored;
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, ignored);
        if (rows && rows->Next() == 0)
            m_sClientSerial = sysdb::ColumnText(*rows, 0);
    }
    if (!GetBackupSetId(m_nAccountId, m_nClientId, m_nRequestId, m_nSetId, error))
        return false;
    if (m_nSetId < 1) {
        SetKeyError(error, kKeyType, "QVERR_VUV_SET_NO_RECORD", static_cast<int32_t>(m_nRequestId),
                    static_cast<int32_t>(m_nClientId));
        return false;
    }
    if (m_nVbsId < 1) {
        SetKeyError(error, kKeyType, "QVERR_VUV_SET_NOT_OPENED", static_cast<int32_t>(m_nRequestId),
                    static_cast<int32_t>(m_nClientId));
        return false;
    }
    LoadKeys(error);
    if (error.m_nNumber != 0)
        return false;

    ApiPreparedStatement query;
    query.m_sSQL = kMachinesSQL;
    query.SetLong(":VbsID", m_nVbsId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    m_Machines.clear();
    while (rows->Next() == 0) {
        CVDRVirtualMachine machine(m_pPathManager);
        machine.m_nVbsId = m_nVbsId;
        machine.m_nServerId = sysdb::ColumnLong(*rows, 0);
        machine.m_nHostId = sysdb::ColumnLong(*rows, 1);
        machine.m_nApplId = sysdb::ColumnLong(*rows, 2);
        machine.m_nDirId = sysdb::ColumnLong(*rows, 3);
        machine.m_nConfigId = sysdb::ColumnLong(*rows, 4);
        machine.m_sDatacenter = sysdb::ColumnText(*rows, 5);
        machine.m_sHost = sysdb::ColumnText(*rows, 6);
        machine.SetFolder(sysdb::ColumnText(*rows, 7));
        machine.m_sName = sysdb::ColumnText(*rows, 8);
        machine.m_nFlags = sysdb::ColumnLong(*rows, 9);
        machine.m_nLastGeneration = sysdb::ColumnLong(*rows, 10);
        machine.m_nPowerOnPriority = static_cast<int32_t>(sysdb::ColumnLong(*rows, 11));

        ApiPreparedStatement disksQuery;
        disksQuery.m_sSQL = kDisksSQL;
        disksQuery.SetLong(":VbsID", m_nVbsId);
        disksQuery.SetLong(":DirID", machine.m_nDirId);
        std::unique_ptr<ApiResultSet> disks = sysdb::Query(disksQuery, error);
        if (!disks)
            return false;
        while (disks->Next() == 0) {
            VuvDiskEntry disk;
            disk.m_nFileId = sysdb::ColumnLong(*disks, 0);
            disk.m_sDatastore = sysdb::ColumnText(*disks, 1);
            disk.m_sName = sysdb::ColumnText(*disks, 2);
            machine.m_Disks.push_back(disk);
        }
        if (machine.m_Disks.empty()) {
            machine.m_nFlags |= kVuvMachineNoDisks;
            m_Machines.push_back(machine);
            continue;
        }
        machine.m_nDiskCount = static_cast<int32_t>(machine.m_Disks.size());
        machine.MarkFirstAndLastDisk();

        VuvServerAddress server;
        GetServerAddress(machine.m_nServerId, server);
        machine.m_sServerAddress = server.m_sAddress;
        machine.m_nServerPort = server.m_nPort;
        VuvHostAccount host;
        GetEsxHost(machine.m_nHostId, host, machine.m_HostError);
        machine.m_sHostAddress = host.m_sAddress;
        machine.m_sHostUser = host.m_sUser;
        machine.SetHostPassword(host.m_sPassword);

        CApiError resolveError;
        if (!machine.ResolveConfigGeneration(m_nAccountId, m_nClientId, m_nRequestId, nRestorePoint, resolveError)) {
            SetKeyError(error, kKeyType, "VUV_VM_CONFIG_LOAD_FAILED", ErrorText(resolveError));
            return false;
        }
        m_Machines.push_back(machine);
    }
    if (m_Machines.empty()) {
        SetKeyError(error, kKeyType, "QVERR_VUV_SET_NO_MACHINES", static_cast<int32_t>(m_nRequestId),
                    static_cast<int32_t>(m_nClientId));
        return false;
    }
    return true;
}

bool CVDRBackupSet::LoadDefaults()
{
    m_nDefaultServerId = 0;
    m_nDefaultHostId = 0;
    m_sDefaultDatacenter.clear();
    m_sDefaultHost.clear();
    m_sDefaultFolder.clear();
    m_sDefaultDatastore.clear();

    ApiPreparedStatement query;
    query.m_sSQL = "SELECT m.vm_id,COALESCE(s.server_id,0),m.esx_id,m.datacenter,m.host,m.folder FROM vuv_machines m "
                   "LEFT JOIN vuv_servers s ON m.vuv_id = s.server_id WHERE m.vbs_id = :VbsID AND m.dir_id = 0 "
                   "ORDER BY m.vm_id";
    query.SetLong(":VbsID", m_nVbsId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    int64_t nDefaultVmId = 0;
    if (rows->Next() == 0) {
        nDefaultVmId = sysdb::ColumnLong(*rows, 0);
        m_nDefaultServerId = sysdb::ColumnLong(*rows, 1);
        m_nDefaultHostId = sysdb::ColumnLong(*rows, 2);
        m_sDefaultDatacenter = sysdb::ColumnText(*rows, 3);
        m_sDefaultHost = sysdb::ColumnText(*rows, 4);
        m_sDefaultFolder = sysdb::ColumnText(*rows, 5);
    }
    rows.reset();
    if (m_nDefaultServerId == 0)
        m_nDefaultServerId = GetMostCommonMachineNumber("vuv_id");
    if (m_nDefaultHostId == 0)
        m_nDefaultHostId = GetMostCommonMachineNumber("esx_id");
    if (m_sDefaultDatacenter.empty())
        m_sDefaultDatacenter = GetMostCommonMachineText("datacenter");
    if (m_sDefaultHost.empty())
        m_sDefaultHost = GetMostCommonMachineText("host");
    if (m_sDefaultFolder.empty())
        m_sDefaultFolder = GetMostCommonMachineText("folder");
    if (nDefaultVmId != 0) {
        ApiPreparedStatement datastore;
        datastore.m_sSQL = "SELECT datastore FROM vuv_disks WHERE vm_id = :VmID AND file_id = 0 ORDER BY disk_id";
        datastore.SetLong(":VmID", nDefaultVmId);
        std::unique_ptr<ApiResultSet> disks = sysdb::Query(datastore, error);
        if (!disks)
            return false;
        if (disks->Next() == 0)
            m_sDefaultDatastore = sysdb::ColumnText(*disks, 0);
    }
    if (m_sDefaultDatastore.empty())
        m_sDefaultDatastore = GetMostCommonDatastore();
    return true;
}

bool CVDRBackupSet::GetServerAddress(int64_t nServerId, VuvServerAddress& server) const
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT addr,port FROM vuv_servers WHERE server_id = :ID";
    query.SetLong(":ID", nServerId != 0 ? nServerId : m_nDefaultServerId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        server.m_sAddress = sysdb::ColumnText(*rows, 0);
        server.m_nPort = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
    }
    return true;
}

bool CVDRBackupSet::GetEsxHost(int64_t nHostId, VuvHostAccount& host, CApiError& passwordError) const
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT addr,username,psw FROM vuv_esx WHERE esx_id = :ID";
    query.SetLong(":ID", nHostId != 0 ? nHostId : m_nDefaultHostId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        host.m_sAddress = sysdb::ColumnText(*rows, 0);
        host.m_sUser = sysdb::ColumnText(*rows, 1);
        std::string sStored = sysdb::ColumnText(*rows, 2);
        DecodeEsxPassword(host, sStored, passwordError);
        WipeVDRSecret(sStored);
    }
    return true;
}

bool CVDRBackupSet::GetEsxHost(int64_t nHostId, VuvHostAccount& host) const
{
    CApiError passwordError;
    return GetEsxHost(nHostId, host, passwordError);
}

bool CVDRBackupSet::IsRestoreConfigured(bool& bConfigured, CApiError& error) const
{
    return IsVuvRestoreConfigured(m_nClientId, m_nRequestId, bConfigured, error);
}

bool IsVuvRestoreConfigured(int64_t nClientId, int64_t nRequestId, bool& bConfigured, CApiError& error)
{
    bConfigured = false;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT flags FROM vuv_vbs WHERE box_id = :BoxID AND req_id = :ReqID";
    query.SetLong(":BoxID", nClientId);
    query.SetLong(":ReqID", nRequestId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    const int64_t nFlags = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    bConfigured = (nFlags & kConfiguredFlag) != 0;
    if (!bConfigured)
        SetKeyError(error, kNotConfiguredType, "ERROR_VUV_RESTORE_NOT_CONFIGURED");
    return true;
}

bool HasBackupSetId(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t& nSetId, CApiError& error)
{
    return GetBackupSetId(nAccountId, nClientId, nRequestId, nSetId, error) && nSetId != 0;
}

bool DecodeEsxPassword(VuvHostAccount& host, const std::string& sStored, CApiError& error)
{
    return DecodeVDRHostPassword(sStored, kVuvHostPasswordMax, host.m_sPassword, error);
}
