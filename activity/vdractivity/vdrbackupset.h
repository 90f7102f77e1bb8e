// The standby-VM configuration of one backup set whose standby machines
// live on ESX hosts: its vuv_vbs row (one per client and request,
// sql/820_vuv_vbs_unique.sql), the client's two data keys in plain form,
// the set's defaults for machines and its machine records
// (CVDRVirtualMachine) in name order.
//
// Order of use: construct, OpenVbs, LoadMachines (restore point), then
// LoadDefaults, GetServerAddress and GetEsxHost; the activity's threads then
// only read it, except that each writes its own machine's state through
// SetMachineState.  The set has no lock: it is shared by shared ownership,
// filled by one thread before the others start.
//
// Secrets: the plain keys and the hosts' passwords live in memory only; no
// operation logs or stores them, and they are wiped when the object (or a
// VuvHostAccount) goes.
//
// Errors: message keys with type 0x301 unless told otherwise; a failed
// statement sets the connection's number (-2 when it has none), its text
// and type 0x304.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "activity/vdractivity/vdrvirtualmachine.h"

class CApiError;
class CBasicPathManager;

struct VuvServerAddress {
    std::string m_sAddress;
    int32_t m_nPort = 0;
};

// A host's account; the password in clear, wiped when the record goes.
struct VuvHostAccount {
    VuvHostAccount() = default;
    VuvHostAccount(const VuvHostAccount& other) = default;
    // Wipes the password it replaces.
    VuvHostAccount& operator=(const VuvHostAccount& other);
    ~VuvHostAccount();

    std::string m_sAddress;
    std::string m_sUser;
    std::string m_sPassword;
};

// The longest host password the standby-VM messages carry (a 33-byte field
// with its terminating zero).
constexpr size_t kVuvHostPasswordMax = 32;

class CVDRBackupSet {
public:
    // Stores the ids and the path manager (not owned; the live storage's or
    // a snapshot's); everything else as the fields below start.
    CVDRBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, CBasicPathManager* pPathManager);
    // Wipes the plain keys.
    virtual ~CVDRBackupSet();
    CVDRBackupSet(const CVDRBackupSet&) = delete;
    CVDRBackupSet& operator=(const CVDRBackupSet&) = delete;

    // Finds or makes the set's vuv_vbs row (one per client and request) and
    // keeps its vbs_id: a new row gets flags 0 and the power-on delay; a
    // row whose set_id is stale gets the set's current one.  False with
    // "QVERR_BACKUPSET_NOT_IN_DB" when the set has no backup_sets row
    // (nothing written), or with a DB error.
    bool OpenVbs(CApiError& error);

    // Loads name and type, serial number, set id, keys and the machine
    // records (for nRestorePoint; 0 = the newest).  False with:
    // "QVERR_VUV_SET_NO_RECORD" (no backup_sets row, or one of set id 0),
    // the set-id look-up's error, "QVERR_VUV_SET_NOT_OPENED" (no vbs id: OpenVbs not run or
    // failed), LoadKeys' error, a DB error, "VUV_VM_CONFIG_LOAD_FAILED" (a
    // machine's generation could not be resolved; {0} its error's text), or
    // "QVERR_VUV_SET_NO_MACHINES" (no machine row).  Machines appended
    // before a failure stay in the list.  A machine whose host password
    // does not decode, or is longer than kVuvHostPasswordMax bytes
    // ("QVERR_INVALID_DATA_LEN"), loads with that error in its m_HostError
    // and an empty password: the machine fails, not the load.
    bool LoadMachines(int64_t nRestorePoint, CApiError& error);

    // The client's keys from qvbox_enckey, decoded to plain form (an
    // account key type of 0 counts as 1; a key whose type is 0 stays as
    // stored).  Failure leaves a non-zero number in error: no row
    // "VUV_KEYS_NOT_AVAILABLE" ({0} the serial number), a key that does not
    // decode the coder's error, or a DB error.
    void LoadKeys(CApiError& error);

    // The set's defaults: its default row (dir_id 0), and for each field it
    // leaves 0 or empty the most common value over the set's machine rows
    // (datastore: the default disk row's, else the most common one).  False
    // when a statement failed; the defaults found so far stay.
    bool LoadDefaults();

    // Address and port of the server (0: the default server) into server;
    // no row leaves it unchanged.  False only when the statement failed.
    bool GetServerAddress(int64_t nServerId, VuvServerAddress& server) const;
    // Address, user and decoded password of the host (0: the default host)
    // into host; no row leaves it unchanged.  A password that does not
    // decode or is too long leaves host's password empty and its error in
    // passwordError; the result is still true.  False only when the
    // statement failed.
    bool GetEsxHost(int64_t nHostId, VuvHostAccount& host, CApiError& passwordError) const;
    bool GetEsxHost(int64_t nHostId, VuvHostAccount& host) const;
    bool GetDefaultServerAddress(VuvServerAddress& server) const { return GetServerAddress(m_nDefaultServerId, server); }
    bool GetDefaultEsxHost(VuvHostAccount& host) const { return GetEsxHost(m_nDefaultHostId, host); }

    // IsVuvRestoreConfigured for the set's client and request.
    bool IsRestoreConfigured(bool& bConfigured, CApiError& error) const;

    // ---- machine records (vdrsetmachines.cpp)

    // Copy of the first machine with these ids into machine; false (machine
    // unchanged) when there is none.
    bool FindMachine(int64_t nApplId, int64_t nDirId, CVDRVirtualMachine& machine) const;
    // The state of machine nIndex; nothing for an index out of range.
    void SetMachineState(size_t nIndex, int32_t nState);
    // ComputeDiskSizes of every selected machine (written back); the sum.
    int64_t GetSelectedDiskSize();
    // The machine directories stored for the set as (appl id, dir id); with
    // nGeneration other than 0 only those holding a loose file of that
    // generation.  Empty when the set's directory store cannot be loaded.
    std::set<std::pair<int64_t, int64_t>> ListStoredMachines(int64_t nGeneration);
    // Appends every stored file generation of the set (loose files of
    // generation above 0, then the file store's entries of each machine
    // directory) as (dir id, file id, generation).
    void ListStoredFileGenerations(std::vector<int64_t>& dirIds, std::vector<int64_t>& fileIds,
                                   std::vector<int64_t>& generations);
    // The most common value over the set's machine rows of the column
    // ("vuv_id" or "esx_id"; "datacenter", "host" or "folder"), or over its
    // machines' disk rows' datastore; among equal counts the lowest number,
    // the first text in byte order.  0 or empty when there are no rows, the
    // column is none of these, or the statement failed.
    int64_t GetMostCommonMachineNumber(const std::string& sColumn) const;
    std::string GetMostCommonMachineText(const std::string& sColumn) const;
    std::string GetMostCommonDatastore() const;

    // Fields.
    CBasicPathManager* m_pPathManager;
    int64_t m_nVbsId = 0;
    int64_t m_nAccountId;
    int64_t m_nClientId;
    int64_t m_nRequestId;
    int64_t m_nSetId = 0;
    std::string m_sClientSerial;
    std::string m_sSetName;
    int64_t m_nSetType = 0;
    int64_t m_nPowerOnDelay = 60;  // seconds; written into a new vuv_vbs row
    int32_t m_nAccountKeyType = 0;
    int32_t m_nClientKeyType = 0;
    std::string m_sAccountKey;  // plain once LoadKeys has run
    std::string m_sClientKey;
    int64_t m_nDefaultServerId = 0;
    int64_t m_nDefaultHostId = 0;
    std::string m_sDefaultDatacenter;
    std::string m_sDefaultHost;
    std::string m_sDefaultFolder;
    std::string m_sDefaultDatastore;
    std::vector<CVDRVirtualMachine> m_Machines;
};

// Whether the client's set is configured for standby restores (flags bit 2
// of its vuv_vbs row).  Not configured (no row, or the bit clear): true,
// bConfigured false and "ERROR_VUV_RESTORE_NOT_CONFIGURED" (type 1) in
// error.  A failed statement: false, bConfigured false, a DB error.
bool IsVuvRestoreConfigured(int64_t nClientId, int64_t nRequestId, bool& bConfigured, CApiError& error);

// GetBackupSetId (sysrecords/backupsets.h); true only when it succeeds with
// an id other than 0.
bool HasBackupSetId(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t& nSetId, CApiError& error);

// Decodes a stored host password (the secrets coder's type 3) into host's
// password.  False with the coder's error when it does not decode, or with
// "QVERR_INVALID_DATA_LEN" when it is longer than kVuvHostPasswordMax bytes;
// host's password is then left as it was.  Intermediate copies are wiped.
bool DecodeEsxPassword(VuvHostAccount& host, const std::string& sStored, CApiError& error);
