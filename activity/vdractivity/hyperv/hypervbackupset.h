// The standby-VM configuration of one backup set whose standby machines
// live on a Hyper-V host (backup-set types 24 and 32): its vuv_vbs row, the
// one standby-VM server and the one host of its set-level machine row
// (dir_id 0), its machine records (CHyperVVirtualMachine, rows with vuv_id
// and esx_id 0 and flags bit 1, in name order), the client's plain keys,
// and the stored backup documents a restore can start from.
//
// Order of use: construct, LoadMachines, LoadKeys (the activity), or
// LoadMachines then IsRestoreConfigured or ListBackupDocuments (the
// operator's restore request).  After that the set is only read, except
// that each machine thread writes its own record's state (SetMachineState).
// No lock: one thread fills it before the others share it.
//
// Secrets: the plain keys and the host password live in memory only, are
// never logged or stored, and are wiped when their holder goes.
//
// Errors: a failed statement sets the connection's number (-2 when it has
// none), its text and type 0x304; message keys have type 0x301.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "activity/vdractivity/vdrbackupset.h"

class CApiError;
class CBasicPathManager;

// The longest host password a Hyper-V host account may have: its 128-byte
// field on the wire keeps one zero byte.
constexpr size_t kHyperVHostPasswordMax = 127;

// One standby machine of a Hyper-V set; a plain value, copied whole.  The
// host password is in clear in memory only and wiped when the record goes
// or is overwritten.
class CHyperVVirtualMachine {
public:
    CHyperVVirtualMachine() = default;
    CHyperVVirtualMachine(const CHyperVVirtualMachine& other) = default;
    CHyperVVirtualMachine& operator=(const CHyperVVirtualMachine& other);
    virtual ~CHyperVVirtualMachine();

    // vm_id of the row with this vbs_id, the record's dir_id and config_id;
    // 0 when there is none; 0 and a DB error when the statement fails.
    int64_t GetVmId(int64_t nVbsId, CApiError& error) const;
    // HyperVDisplayName of the machine's name.
    std::string GetDisplayName() const;
    // Copies the host password in (the previous one wiped).
    void SetHostPassword(const std::string& sPassword);

    int64_t m_nServerId = 0;   // the set's default server
    int64_t m_nHostId = 0;     // the set's default host (vuv_esx row)
    int64_t m_nApplId = 0;
    int64_t m_nDirId = 0;      // the stored directory of the machine's backups
    int64_t m_nConfigId = 0;   // the stored configuration document's file id
    int64_t m_nGeneration = 0; // 0 when loaded; a machine thread sets its copy's
    std::string m_sFolder;     // the row's folder, else the set's default folder
    std::string m_sServerAddress;
    int32_t m_nServerPort = 0;
    std::string m_sHostAddress;
    std::string m_sHostUser;
    std::string m_sHostPassword;  // clear, in memory only
    int64_t m_nPowerOnPriority = 0;
    std::string m_sName;
    int64_t m_nVbsId = 0;
    int64_t m_nFlags = 0;      // always holds kVuvMachineSelected when loaded
    int64_t m_nLastGeneration = 0;
    int32_t m_nState = 0;      // 0 not restored; 3 restored (set by its thread)
};

class CHyperVBackupSet {
public:
    // Stores the ids and the path manager (not owned: the live storage's);
    // every other field as it starts below.
    CHyperVBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, CBasicPathManager* pPathManager);
    // Wipes the plain keys.
    virtual ~CHyperVBackupSet();
    CHyperVBackupSet(const CHyperVBackupSet&) = delete;
    CHyperVBackupSet& operator=(const CHyperVBackupSet&) = delete;

    // Loads the set id (a set not in the database keeps 0 and its error
    // stays in error, the load goes on and finds no machines), the set name,
    // the client serial, the vbs id and power-on delay (60 without a
    // vuv_vbs row), the defaults of the set-level row, the server's address
    // and the host's account, then the machine records.  False: a DB error;
    // the server or host look-up's error (a host password that does not
    // decode: the coder's error; one longer than kHyperVHostPasswordMax:
    // "QVERR_INVALID_DATA_LEN"); or no machine loaded (no text of its own).
    bool LoadMachines(CApiError& error);
    // The client's keys from qvbox_enckey, decoded (types as stored; a key of
    // type 0 stays as stored).  False: no row ("VUV_KEYS_NOT_AVAILABLE", {0}
    // the client serial), a key that does not decode (the coder's error; the
    // client key is then not tried) or a DB error.
    bool LoadKeys(CApiError& error);

    // Address and port of the server into server (no replacement of id 0);
    // no row leaves it unchanged.  False only with a DB error.
    static bool GetServerAddress(int64_t nServerId, VuvServerAddress& server, CApiError& error);
    // Address, user and decoded password of the host into host; no row
    // leaves it unchanged.  False with a DB error, the coder's error or
    // "QVERR_INVALID_DATA_LEN" (password longer than kHyperVHostPasswordMax;
    // host's password unchanged then).
    static bool GetHost(int64_t nHostId, VuvHostAccount& host, CApiError& error);

    // IsVuvRestoreConfigured for the set's client and request.
    bool IsRestoreConfigured(bool& bConfigured, CApiError& error) const;

    // Appends (dir id, file id, generation) to the three lists for every
    // stored backup document of the set (IsBackupDocumentName of its stored
    // name): each directory's loose files of a generation not below 0, then
    // its file store's entries in the store's order.  Unreadable files and
    // entries are left out; an entry whose header does not read ends the
    // whole listing (what was appended stays).  Reports nothing; never
    // clears the lists.
    void ListBackupDocuments(std::vector<int64_t>& dirIds, std::vector<int64_t>& fileIds,
                             std::vector<int64_t>& generations) const;

    // The state of machine nIndex; nothing for an index out of range.
    void SetMachineState(size_t nIndex, int32_t nState);

    CBasicPathManager* m_pPathManager;
    int64_t m_nVbsId = 0;
    int64_t m_nAccountId;
    int64_t m_nClientId;
    int64_t m_nRequestId;
    int64_t m_nSetId = 0;
    std::string m_sSetName;
    int64_t m_nPowerOnDelay = 60;  // seconds
    int64_t m_nDefaultServerId = 0;
    int64_t m_nDefaultHostId = 0;
    std::string m_sDefaultFolder;
    std::vector<CHyperVVirtualMachine> m_Machines;
    int32_t m_nAccountKeyType = 0;
    int32_t m_nClientKeyType = 0;
    std::string m_sAccountKey;  // plain once LoadKeys has run
    std::string m_sClientKey;
    std::string m_sClientSerial;
};

// Whether a stored name is a backup document: exactly "backupdocument.xml",
// or "backupdocument$", anything, ".xml" (case-sensitive).
bool IsBackupDocumentName(const std::string& sName);

// The display name of a machine name: the text after the first "(" up to
// the last ")" (exclusive); to the end of the name when the last ")" stands
// before the first "("; the whole name without a "(" or without a ")".
std::string HyperVDisplayName(const std::string& sName);
