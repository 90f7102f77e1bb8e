/*
 * Builds the in-memory picture of one set's standby configuration from the database and finds its
 * backup documents in storage. LoadMachines runs a chain of queries in which the ids found bind
 * the later ones: set id, vbs id, default server and host, then the machine records, which get
 * copies of those defaults. LoadKeys comes after it, because its error text names the serial
 * LoadMachines read, and puts decoded keys in place of the stored ones. ListBackupDocuments needs
 * just the constructor's ids and path manager, not the loaded records.
 */
#include "activity/vdractivity/hyperv/hypervbackupset.h"

#include <string.h>

#include <map>
#include <memory>

#include "activity/vdractivity/hyperv/hypervstoredfiles.h"
#include "activity/vdractivity/vdrsecrets.h"
#include "api/encryptedvalue.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "sysrecords/backupsets.h"

namespace hypervbackupset {
namespace {

constexpr int32_t kKeyType = 0x301;

// LoadMachines reads one row of this, so with several set-level rows the lowest vm_id wins. A
// vuv_id without a server row still gives the row, with server id 0.
constexpr const char kDefaultsSQL[] =
    "SELECT COALESCE(s.server_id,0),m.esx_id,m.folder FROM vuv_machines m LEFT JOIN vuv_servers s "
    "ON m.vuv_id = s.server_id WHERE m.vbs_id = :VbsID AND m.dir_id = 0 ORDER BY m.vm_id";
// These rows carry no server or host of their own (vuv_id and esx_id 0); LoadMachines fills both
// in from the defaults.
constexpr const char kMachinesSQL[] =
    "SELECT m.appl_id,m.dir_id,m.config_id,m.folder,m.name,m.flags,m.last_gen,m.poweron_priority "
    "FROM vuv_machines m LEFT JOIN vuv_servers s ON m.vuv_id = s.server_id "
    "WHERE m.vbs_id = :VbsID AND m.vuv_id = 0 AND m.esx_id = 0 ORDER BY m.name";

}  // namespace
}  // namespace hypervbackupset


CHyperVVirtualMachine& CHyperVVirtualMachine::operator=(const CHyperVVirtualMachine& other)
{
    // Without this check a self-assignment would wipe the password and then copy the wiped value
    // back.
    if (this == &other)
        return *this;
    const std::string sPassword = other.m_sHostPassword;
    // Wiped first: a plain string assignment could release the old buffer with the password still
    // in it.
    WipeVDRSecret(m_sHostPassword);
    // A new member must be added to this list by hand; the defaulted copy constructor picks it up
    // by itself.
    m_nServerId = other.m_nServerId;
    m_nHostId = other.m_nHostId;
    m_nApplId = other.m_nApplId;
    m_nDirId = other.m_nDirId;
    m_nConfigId = other.m_nConfigId;
    m_nGeneration = other.m_nGeneration;
    m_sFolder = other.m_sFolder;
    m_sServerAddress = other.m_sServerAddress;
    m_nServerPort = other.m_nServerPort;
    m_sHostAddress = other.m_sHostAddress;
    m_sHostUser = other.m_sHostUser;
    m_sHostPassword = other.m_sHostPassword;
    m_nPowerOnPriority = other.m_nPowerOnPriority;
    m_sName = other.m_sName;
    m_nVbsId = other.m_nVbsId;
    m_nFlags = other.m_nFlags;
    m_nLastGeneration = other.m_nLastGeneration;
    m_nState = other.m_nState;
    return *this;
}

CHyperVVirtualMachine::~CHyperVVirtualMachine()
{
    WipeVDRSecret(m_sHostPassword);
}

// sPassword must not be this record's own m_sHostPassword: it comes by reference and would be
// wiped before it is copied.
void CHyperVVirtualMachine::SetHostPassword(const std::string& sPassword)
{
    WipeVDRSecret(m_sHostPassword);
    m_sHostPassword = sPassword;
}

int64_t CHyperVVirtualMachine::GetVmId(int64_t nVbsId, CApiError& error) const
{
    ApiPreparedStatement query;
    // Should several rows match, the ordering makes the lowest vm_id the answer each time.
    query.m_sSQL = "SELECT vm_id FROM vuv_machines WHERE vbs_id = :VbsID AND dir_id = :DirID AND config_id = :ConfigID "
                   "ORDER BY vm_id";
    query.SetLong(":VbsID", nVbsId);
    query.SetLong(":DirID", m_nDirId);
    query.SetLong(":ConfigID", m_nConfigId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows || rows->Next() != 0)
        return 0;
    return sysdb::ColumnLong(*rows, 0);
}

std::string CHyperVVirtualMachine::GetDisplayName() const
{
    return HyperVDisplayName(m_sName);
}

// "SRV (web (1))" has its first "(" at 4 and its last ")" at 12, so 7 characters from 5 on are
// taken: "web (1)". "()" gives an empty name.
std::string HyperVDisplayName(const std::string& sName)
{
    const size_t nOpen = sName.find('(');
    const size_t nClose = sName.rfind(')');
    if (nOpen == std::string::npos || nClose == std::string::npos)
        return sName;
    // In "a)b(c" the last ")" is at 1 and the first "(" at 3, which gives "c".
    if (nClose < nOpen)
        return sName.substr(nOpen + 1);
    return sName.substr(nOpen + 1, nClose - nOpen - 1);
}

bool IsBackupDocumentName(const std::string& sName)
{
    static const std::string kWhole = "backupdocument.xml";
    static const std::string kPrefix = "backupdocument$";
    static const std::string kSuffix = ".xml";
    if (sName == kWhole)
        return true;
    // The part between prefix and suffix may be empty: "backupdocument$.xml", 19 characters, is
    // the shortest name accepted here.
    return sName.size() >= kPrefix.size() + kSuffix.size() && sName.compare(0, kPrefix.size(), kPrefix) == 0 &&
           sName.compare(sName.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// The path manager must outlive the set if ListBackupDocuments is called, which dereferences it
// without a null check; the database loads do not touch it.
CHyperVBackupSet::CHyperVBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nRequestId,
                                   CBasicPathManager* pPathManager)
    : m_pPathManager(pPathManager), m_nAccountId(nAccountId), m_nClientId(nClientId), m_nRequestId(nRequestId)
{
}

CHyperVBackupSet::~CHyperVBackupSet()
{
    // The host passwords need no wipe here: each machine record wipes its own when m_Machines is
    // destroyed.
    WipeVDRSecret(m_sAccountKey);
    WipeVDRSecret(m_sClientKey);
}

bool CHyperVBackupSet::LoadMachines(CApiError& error)
{
    // A set that is not in the database keeps set id 0: no vuv_vbs row is
    // found below and the load ends with no machines.
    GetBackupSetId(m_nAccountId, m_nClientId, m_nRequestId, m_nSetId, error);
    int64_t nSetType = 0;
    GetBackupSetNameAndType(m_nAccountId, m_nClientId, m_nRequestId, m_sSetName, nSetType);

    // LoadKeys puts this serial into "VUV_KEYS_NOT_AVAILABLE". A client without a row does not
    // stop the load; the serial then stays as it was.
    ApiPreparedStatement serial;
    serial.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID";
    serial.SetLong(":BoxID", m_nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(serial, error);
    if (!rows)
        return false;
    if (rows->Next() == 0)
        m_sClientSerial = sysdb::ColumnText(*rows, 0);

    // Reset so that a missing vuv_vbs row leaves 0, the id the default and machine queries are
    // then bound to, and not the id of an earlier load.
    m_nVbsId = 0;
    ApiPreparedStatement vbs;
    vbs.m_sSQL = "SELECT vbs_id,poweronprio_delay FROM vuv_vbs WHERE acc_id = :AccID AND box_id = :BoxID AND "
                 "req_id = :ReqID AND set_id = :SetID";
    vbs.SetLong(":AccID", m_nAccountId);
    vbs.SetLong(":BoxID", m_nClientId);
    vbs.SetLong(":ReqID", m_nRequestId);
    vbs.SetLong(":SetID", m_nSetId);
    rows = sysdb::Query(vbs, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        m_nVbsId = sysdb::ColumnLong(*rows, 0);
        m_nPowerOnDelay = sysdb::ColumnLong(*rows, 1);
    }

    m_nDefaultServerId = 0;
    m_nDefaultHostId = 0;
    m_sDefaultFolder.clear();
    ApiPreparedStatement defaults;
    defaults.m_sSQL = hypervbackupset::kDefaultsSQL;
    defaults.SetLong(":VbsID", m_nVbsId);
    rows = sysdb::Query(defaults, error);
    if (!rows)
        return false;
    // No set-level row is no error: server id and host id stay 0 and the folder empty, and the
    // look-ups below run with those ids.
    if (rows->Next() == 0) {
        m_nDefaultServerId = sysdb::ColumnLong(*rows, 0);
        m_nDefaultHostId = sysdb::ColumnLong(*rows, 1);
        m_sDefaultFolder = sysdb::ColumnText(*rows, 2);
    }

    ApiPreparedStatement machines;
    machines.m_sSQL = hypervbackupset::kMachinesSQL;
    machines.SetLong(":VbsID", m_nVbsId);
    rows = sysdb::Query(machines, error);
    if (!rows)
        return false;

    // Looked up once for the whole set and copied into each record below. A missing server or host
    // row also returns true, so records can be loaded with nothing filled in for it; only a failed
    // statement or password decoding ends the load.
    VuvServerAddress server;
    VuvHostAccount host;
    if (!GetServerAddress(m_nDefaultServerId, server, error) || !GetHost(m_nDefaultHostId, host, error))
        return false;

    // Cleared only after the last step that can fail, so a failed load leaves an earlier machine
    // list as it was.
    m_Machines.clear();
    while (rows->Next() == 0) {
        CHyperVVirtualMachine machine;
        machine.m_nServerId = m_nDefaultServerId;
        machine.m_nHostId = m_nDefaultHostId;
        machine.m_nApplId = sysdb::ColumnLong(*rows, 0);
        machine.m_nDirId = sysdb::ColumnLong(*rows, 1);
        machine.m_nConfigId = sysdb::ColumnLong(*rows, 2);
        machine.m_sFolder = sysdb::ColumnText(*rows, 3);
        if (machine.m_sFolder.empty())
            machine.m_sFolder = m_sDefaultFolder;
        machine.m_sName = sysdb::ColumnText(*rows, 4);
        machine.m_nFlags = sysdb::ColumnLong(*rows, 5);
        machine.m_nLastGeneration = sysdb::ColumnLong(*rows, 6);
        machine.m_nPowerOnPriority = static_cast<int32_t>(sysdb::ColumnLong(*rows, 7));
        machine.m_sServerAddress = server.m_sAddress;
        machine.m_nServerPort = server.m_nPort;
        machine.m_sHostAddress = host.m_sAddress;
        machine.m_sHostUser = host.m_sUser;
        machine.SetHostPassword(host.m_sPassword);
        machine.m_nVbsId = m_nVbsId;
        // Unselected rows are dropped here, so an index for SetMachineState counts the selected
        // machines in name order, not the rows of the query. The loop's own copy of the password
        // is wiped by the record's destructor.
        if ((machine.m_nFlags & kVuvMachineSelected) != 0)
            m_Machines.push_back(machine);
    }
    return !m_Machines.empty();
}

bool CHyperVBackupSet::LoadKeys(CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT acc_enc_type,box_enc_type,acc_key,box_key FROM qvbox_enckey WHERE box_id = :BoxID";
    query.SetLong(":BoxID", m_nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, hypervbackupset::kKeyType, "VUV_KEYS_NOT_AVAILABLE", m_sClientSerial);
        return false;
    }
    m_nAccountKeyType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 0));
    m_nClientKeyType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
    // An earlier call may have left plain keys here. Both members are read anew from the row, so a
    // repeated call never decodes an already plain key.
    WipeVDRSecret(m_sAccountKey);
    WipeVDRSecret(m_sClientKey);
    m_sAccountKey = sysdb::ColumnText(*rows, 2);
    m_sClientKey = sysdb::ColumnText(*rows, 3);
    // The pairs point at the members, so decoding replaces them in place, account key first. When
    // the client key fails, the account key is already plain; when the account key fails, both
    // still hold the stored text.
    for (auto key : {std::make_pair(m_nAccountKeyType, &m_sAccountKey), std::make_pair(m_nClientKeyType, &m_sClientKey)}) {
        if (key.first <= 0)
            continue;
        std::string sPlain;
        // sPlain is wiped on failure too, since the decoder may have written part of the key into
        // it.
        if (!DecodeVDRSecret(CEncryptedValue::TYPE_AES256, *key.second, sPlain, error)) {
            WipeVDRSecret(sPlain);
            return false;
        }
        // The stored text is wiped only after decoding has succeeded, because the decoder reads
        // from it.
        WipeVDRSecret(*key.second);
        *key.second = sPlain;
        WipeVDRSecret(sPlain);
    }
    return true;
}

// True does not mean that a server was found: without a row the caller's own values stay, so a
// caller that needs an address has to check for it.
bool CHyperVBackupSet::GetServerAddress(int64_t nServerId, VuvServerAddress& server, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT addr,port FROM vuv_servers WHERE server_id = :ID";
    query.SetLong(":ID", nServerId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        server.m_sAddress = sysdb::ColumnText(*rows, 0);
        server.m_nPort = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
    }
    return true;
}

bool CHyperVBackupSet::GetHost(int64_t nHostId, VuvHostAccount& host, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT addr,username,psw FROM vuv_esx WHERE esx_id = :ID";
    query.SetLong(":ID", nHostId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0)
        return true;
    host.m_sAddress = sysdb::ColumnText(*rows, 0);
    host.m_sUser = sysdb::ColumnText(*rows, 1);
    // Held in a variable of its own so that it can be wiped; the result is kept in bDecoded so the
    // wipe happens whether decoding worked or not. Address and user are already filled in when
    // decoding fails.
    std::string sStored = sysdb::ColumnText(*rows, 2);
    const bool bDecoded = DecodeVDRHostPassword(sStored, kHyperVHostPasswordMax, host.m_sPassword, error);
    WipeVDRSecret(sStored);
    return bDecoded;
}

bool CHyperVBackupSet::IsRestoreConfigured(bool& bConfigured, CApiError& error) const
{
    return IsVuvRestoreConfigured(m_nClientId, m_nRequestId, bConfigured, error);
}

// Works without a lock because each machine thread writes a different element and the vector is
// not resized meanwhile; LoadMachines must not run while those threads do.
void CHyperVBackupSet::SetMachineState(size_t nIndex, int32_t nState)
{
    if (nIndex < m_Machines.size())
        m_Machines[nIndex].m_nState = nState;
}

// The three lists grow together, so the same index in each describes one document, provided the
// caller passes lists of equal length.
void CHyperVBackupSet::ListBackupDocuments(std::vector<int64_t>& dirIds, std::vector<int64_t>& fileIds,
                                           std::vector<int64_t>& generations) const
{
    std::map<int64_t, std::string> names;  // file id -> stored name, per directory
    int64_t nCurrentDir = -1;
    int64_t nCurrentAppl = -1;
    WalkHyperVStoredSet(
        *m_pPathManager, m_nAccountId, m_nClientId, m_nRequestId,
        [&](const HyperVStoredItem& item) {
            // Names are cached by file id alone, so the cache must go when the application or
            // directory changes; otherwise a file could get the name of another directory's file
            // with the same id.
            if (item.ref.nApplId != nCurrentAppl || item.ref.nDirId != nCurrentDir) {
                names.clear();
                nCurrentAppl = item.ref.nApplId;
                nCurrentDir = item.ref.nDirId;
            }
            auto found = names.find(item.ref.nFileId);
            // The header is read once per file id in a directory: generations 3, 4 and 5 of file 7
            // cost one open and, if it is a document, append three entries.
            if (found == names.end()) {
                VuvStoredReader pReader;
                if (item.pStore != nullptr) {
                    pReader = OpenHyperVStoreEntry(*item.pStore, item.ref.nFileId, item.ref.nGeneration);
                    // Returning true goes on with the walk. Nothing is cached, so the next
                    // generation of this file tries its own header.
                    if (!pReader)
                        return true;
                } else {
                    std::string sPath;
                    m_pPathManager->GetSetPath(sPath, item.ref.nAccountId, item.ref.nClientId, item.ref.nRequestId,
                                               item.ref.nApplId, item.ref.nDirId, item.ref.nFileId,
                                               item.ref.nGeneration);
                    pReader = OpenHyperVLooseFile(*m_pPathManager, sPath);
                    if (!pReader)
                        return true;
                }
                extendfs::CDataHeader header;
                std::string sName;
                CApiError ignored;
                if (!ReadHyperVStoredHeader(pReader, header, &sName, ignored))
                    return item.pStore == nullptr;  // an unreadable store entry ends the listing
                // Names of files that are not documents are cached as well, which spares opening
                // their other generations.
                found = names.emplace(item.ref.nFileId, sName).first;
            }
            if (IsBackupDocumentName(found->second)) {
                dirIds.push_back(item.ref.nDirId);
                fileIds.push_back(item.ref.nFileId);
                generations.push_back(item.ref.nGeneration);
            }
            return true;
        },
        [&](int64_t, int64_t) {
            // Empties the cache between parts of the walk, so the next item reads its header even
            // if its ids equal the last ones.
            names.clear();
            nCurrentAppl = -1;
            nCurrentDir = -1;
        });
}
