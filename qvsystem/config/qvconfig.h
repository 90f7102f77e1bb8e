// The server's configuration store: settings held as text by numeric id,
// filled with the built-in defaults of the id list (util/configids.h) at
// construction, overlaid by the rows of table qv_config (LoadFromDatabase),
// read through typed getters.  A few settings come from the server's
// configuration file (ReadConfigFile: external address, listening ports,
// upgrade path) and a few paths from the start-up (temporary, delete and
// dump directories).  The class also answers small derived questions: the
// database-backup window, disabled activity types, wait deadlines.
//
// It is the server's settings (ISettings, util/settings.h): the program
// installs g_Configure with InstallSettings at start-up, and the code below
// it reads the values through Settings().
//
// Thread safety: every getter takes the shared lock (writer-first, see
// qvsystem/config/qvconfig_lock.h) only to copy what it reads, and never adds an
// entry (an id without an entry reads as the list's default, else 0 /
// empty); every setter takes the exclusive lock.  A reload collects the rows first
// and replaces the values under one exclusive lock, so a reader sees the
// values before or after the reload, never a mixture; values are replaced,
// never removed.  Reloads run one at a time (reload lock).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>  // std::shared_lock
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qvsystem/config/qvconfig_lock.h"
#include "util/loginscrambler.h"
#include "util/settings.h"

class CApiError;
class CConfigFile;

class CQvConfig : public ISettings {
public:
    // Looks a TCP port up by service name in the system's services database:
    // true with the port when the name is listed.
    using ServicePortLookup = bool (*)(const char* pszService, int& nPort);

    // Built-in defaults: every entry of the id list; temp root, work
    // directory and delete root the system's temporary directory with a
    // trailing slash; no external address; operator port 4404, billing port
    // 4415, no client ports; upgrade path "Upgrade/".
    CQvConfig();

    // ---- values by id

    // atol of the value; an id without an entry reads its default from the
    // id list (0 when it has none).
    long GetLong(int nId) const override;
    // True when the numeric value is not 0.
    bool GetBool(int nId) const override;
    // 1 when the value is > 0, 2 when < 0, 0 when 0.
    int GetTriState(int nId) const;
    // The value's text; an id without an entry reads its default from the
    // id list (empty when it has none).
    std::string GetString(int nId) const override;
    // Replaces (or adds) the text of one setting.
    void SetValue(int nId, const std::string& sValue);
    // Replaces (or adds) the text of one setting and makes the id an
    // override id: a reload with the keep flag leaves it as set here.
    void SetOverrideValue(int nId, const std::string& sValue);
    // The state of a setting's stored text sText (a qv_config row) against
    // the value the server runs with: 1 when they differ (a change not yet
    // taken into use); otherwise 2 when the id is an override id (one a
    // configuration reload leaves alone, so only a restart takes a change
    // into use), else 0.  The values of AdvConfigList's state.
    int CompareValue(int nId, const std::string& sText) const;

    // ---- values with their rules

    // Socket buffer size (id 90): below 34752 gives 0 (the system's size),
    // 34752000 and above, or negative, gives 34752000.
    long GetTCPBufferSize() const;
    // Connections per message-handling thread (id 98): 1 to 100, else 100.
    int GetMaxCommManPerThread() const;
    // Connections per processing thread (id 99): 1 to 10, else 10.
    int GetMaxCommManPerProcThread() const;
    // Buffer of client data files in bytes: id 97 (KB) held to 32 to 32768.
    long GetClientDataBufferSize() const;
    // Virtual-disaster-recovery machine threads (id 83) and their wait in
    // seconds (id 84 is in minutes).
    long GetVdrMachineThreads() const;
    long GetVdrMachineWaitSeconds() const;
    // Ids 85, 87 and 89 as they are.
    long GetClientRecordSetting() const;
    long GetVdrConfigSetting() const;
    long GetScheduleSetting() const;

    // ---- paths and addresses (texts with a trailing slash where paths)

    // The configured temporary root.
    std::string GetTempRoot() const;
    // The server's own temporary directory (the work directory), created
    // when missing (CreatePathDirectories; a failure is not reported: the
    // caller's own use of the directory fails then).
    std::string GetTempDir() const override;
    // The work directory, without creating it.
    std::string GetWorkDir() const;
    // Temp root := path + '/'.  Work directory := temp root + "Qv-System/",
    // or, when the path does not lie on a local file system, the system's
    // temporary directory + "/Qv-System/".
    void SetTempRoot(const std::string& sPath);
    // The directory for deleted data.
    std::string GetDeleteRoot() const;
    // Delete root := path + '/'.
    void SetDeleteRoot(const std::string& sPath);
    // The address under which this server is reachable (may be a
    // comma-separated list of this host's addresses).
    std::string GetExternalAddress() const;
    int GetOperatorPort() const;
    int GetBillingPort() const;
    // Client listener ports, ascending, without duplicates.
    std::vector<int> GetClientPorts() const;
    // Directory of upgrade packages.
    std::string GetUpgradePath() const;
    // The directory that customers' history exports must lie below: the
    // configuration file's "Export Root" (separators normalised, trailing
    // slash), else "export/" below the backup root.
    std::string GetExportRoot() const;
    // The directory that disk reports must lie below: the configuration
    // file's "Report Root" (separators normalised, trailing slash), else
    // "reports/" below the backup root (empty without one).
    std::string GetReportRoot() const override;
    // The configuration file's "Group Listen Address" (IPv4 text; empty:
    // every local address) and "Group Public Key File" (empty: the public
    // half of the own handshake key).
    std::string GetGroupListenAddress() const;
    std::string GetGroupPublicKeyFile() const;
    // The archiving server's RSA public key as the configuration file's
    // "Zek RSA Public Key Modulus" and "Zek RSA Public Key Exponent" give
    // it: hexadecimal texts of DER INTEGERs (empty: no key set up).
    std::string GetZekKeyModulusText() const;
    std::string GetZekKeyExponentText() const;
    // The configuration file's "Allow Plain Archiver Link": true only for
    // the value 1.  Without it the archiving link is never plain, whatever
    // setting -9 says.
    bool GetAllowPlainArchiverLink() const;
    // The configuration file's "Invoice Run": true only for the value 1
    // (the daily pass then invoices the due clients and consolidates the
    // accounts).
    bool GetInvoiceRun() const;
    // Sets it as the file would (tests switch the daily run on and off).
    void SetInvoiceRun(bool bOn);
    // The configuration file's LDAP link settings: "LDAP CA File" (empty:
    // the system's store), "LDAP Plain Binds" (true only for 1) and "LDAP
    // Timeout" (seconds, 1 to 300; 10 when missing or out of range).
    std::string GetLdapCaFile() const;
    bool GetLdapPlainBinds() const;
    int GetLdapTimeoutSeconds() const;
    // The configuration file's "SOAP CA File": the certificates that sign
    // the outside login check's https endpoint (empty: the system's store).
    std::string GetSoapCaFile() const;
    // The configuration file's "Zek Public Key File": a DER
    // SubjectPublicKeyInfo file with the archiving server's RSA public key
    // (empty: none named; it then takes the place of the two texts above).
    std::string GetZekPublicKeyFile() const;
    // The total size the archiving server stores for this server's clients,
    // as the daily archive-size exchange last gave it (0 until then).
    void SetZekStoredTotal(double dBytes);
    double GetZekStoredTotal() const;
    // The standby-VM servers' RSA public key, "VUV RSA Public Key Modulus"
    // and "VUV RSA Public Key Exponent", in the same form.
    std::string GetVuvKeyModulusText() const;
    std::string GetVuvKeyExponentText() const;
    // "VUV Public Key File": a file holding the standby-VM servers' RSA
    // public key as DER SubjectPublicKeyInfo (empty: none named; the two
    // texts above are taken then).
    std::string GetVuvPublicKeyFile() const;
    // "Allow Plain VUV Link" (default 0): a number other than 0 lets links
    // to standby-VM servers offer the plain cipher too.
    bool GetVuvPlainLinkAllowed() const;
    // "Native Archive Public Key File": a file holding the native-archive
    // server's RSA public key as DER SubjectPublicKeyInfo (empty: none
    // named, so encrypted links to it are refused).
    std::string GetNativeArchivePublicKeyFile() const;
    // "Native Archive Plain Link" (default 0): 1 lets a native-archive
    // session use a plain link (archive_flags 0); otherwise such a session
    // is refused.
    bool GetNativeArchivePlainLink() const;
    // The key of the outside login check's stored password, "SOAP Password
    // Key": 32 hexadecimal digits (empty: no key set up).  Never logged.
    std::string GetSoapPasswordKeyText() const;
    // GetUpgradePath, for the layers below.
    std::string GetUpgradeDir() const override { return GetUpgradePath(); }
    // "Backup Root" and "Snapshot Agent Roots" as ReadConfigFile took them.
    std::string GetBackupRoot() const override;
    std::vector<std::string> GetSnapshotAgentRoots() const override;
    // "SMTP CA File" and "SMTP Plain Login" as ReadConfigFile took them.
    std::string GetSmtpCaFile() const override;
    bool GetSmtpPlainLogin() const override;
    // Directory of the database dumps (id 71); empty while unknown.
    std::string GetDBDumpPath() const;
    // The key of the login scrambler (util/loginscrambler.h), which the
    // clients must share: kDefaultLoginScramblerKey unless the configuration
    // file sets another.  Never logged.
    LoginScramblerKey GetLoginScramblerKey() const override;
    // "SNMP Trap Port" as ReadConfigFile took it (162 when missing or not a
    // port).
    int GetSnmpTrapPort() const override;

    // ---- loading and saving

    // Replaces the services database look-up used by ReadConfigFile (tests);
    // null restores the system's.
    void SetServicePortLookup(ServicePortLookup pfnLookup);
    // Takes the settings of the server's configuration file:
    //  - external address: "External IP Addr" when present and non-empty,
    //    else this host's IPv4 addresses, unchanged when they are unknown;
    //  - client ports: the port of service "qv-srvr", then the numbers of
    //    "Qv-Client Port" (or, when that is missing or empty, "Qv-Client
    //    Ports"), separated by blanks, ',', ';' or '|', read as strtol with
    //    base 0 does, up to the first item that is no number; numbers
    //    outside 1 to 65535 are skipped.  The list becomes these ports,
    //    ascending without duplicates; 4401 when there are none;
    //  - operator port: service "qv-admin" (4404 when its port is not
    //    valid), else "Qv-Operator Port" (4404 when missing or not valid);
    //  - billing port: service "qv-sys-billing", else "Qv-System Billing
    //    Port", the same way with 4415;
    //  - upgrade path: "Upgrade Path" when non-empty, else "Backup Root" +
    //    "/Upgrade/" when that is non-empty, else unchanged; separators
    //    normalised, trailing slash;
    //  - export root: "Export Root", separators normalised, trailing slash
    //    (empty when missing: GetExportRoot then answers the default);
    //  - report root: "Report Root", the same way (GetReportRoot);
    //  - backup root: "Backup Root", separators normalised, trailing slash
    //    (unchanged when missing or empty);
    //  - snapshot agent roots: "Snapshot Agent Roots", folders separated
    //    by ';', blanks around each and trailing slashes dropped, empty
    //    items skipped (missing or empty: no roots);
    //  - the mail client's trusted authorities: "SMTP CA File" (missing or
    //    empty: the system's), and "SMTP Plain Login" (atol not 0: LOGIN
    //    and PLAIN may go over a clear link; missing: not);
    //  - login scrambler key: ReadLoginScramblerSetting
    //    (qvsystem/config/loginscramblersetting.h);
    //  - snapshot script directory: "Snapshot Script Directory", handed to
    //    storagearrays::SetScriptDirectory (missing or empty: the install
    //    root's "scripts/").
    // False with that function's error when the scrambler's setting is not
    // valid; nothing is changed then.  Otherwise true.
    bool ReadConfigFile(const CConfigFile& file, CApiError& error);
    // Loads every row of qv_config through a connection of the process's
    // database manager (database id 0; waits while the database cannot be
    // reached, as the manager does) and applies the runtime settings.  With
    // bKeepOverridden, rows of override ids are skipped.  A row of id 71
    // gets a trailing slash when non-empty.  False when there is no manager
    // or connection ("QVERR_SYSTEM_DATABASE_UNAVAILABLE", number -2) or the
    // query fails (the connection's error number, -2 when it gives 0, and
    // its text), type 0x304; no value is changed then.
    bool LoadFromDatabase(CApiError& error, bool bKeepOverridden);
    // Id 71 := the path with a trailing slash; an empty path is ignored.
    void StoreDBDumpPath(const std::string& sPath);
    // Writes id 71 into its existing qv_config row (no row: nothing is
    // written).  On failure the error as in LoadFromDatabase with
    // " (setDBDumpPath)" added.
    bool SaveDBDumpPath(CApiError& error);
    // Only when id 71 is empty: stores pszConfiguredPath when non-empty,
    // else sBackupRoot + "/dump/" (a trailing slash of the root is not
    // doubled), then saves it (SaveDBDumpPath).  With neither a configured
    // path nor a backup root nothing is stored and the result is false with
    // "QVERR_DB_DUMP_PATH_UNKNOWN" (type 0x301).
    bool setDBDumpPath(const std::string& sBackupRoot, const char* pszConfiguredPath,
                       CApiError& error);
    // Storage labels: proves that every storage location (table
    // storage_locations, all but extension group -2) is the directory the
    // system database means, before the server works on its storage.  Each
    // directory must open (else the system error with the path); each
    // existing label file (kStorageLabelFileName in the location's root)
    // must hold "Storage ID" = the id and "Storage Path" = the path exactly
    // (else "QVERR_INVALID_STORAGE_LABEL" with the label's path).  Missing
    // labels are written only while qv_config id -18 is 0 or has no row,
    // then id -18 := 1; afterwards a missing label fails with
    // "QVERR_MISSING_STORAGE_LABEL".  A path that a label cannot hold as it
    // is fails with "QVERR_STORAGE_LABEL_NOT_WRITABLE".  Database failures
    // give the connection's error (type 0x304; " (CheckAllStorages)" added
    // for the flag).  Changes nothing but missing label files and the flag.
    // Uses connection 0 of the process's database manager.
    static constexpr const char* kStorageLabelFileName = "Storage_Label.txt";
    bool CheckAllStorages(CApiError& error);
    // The label file of a location: its root as the extended file system
    // forms it (the path with a trailing separator), then the file name.
    static std::string StorageLabelPath(int64_t nId, const std::string& sPath);
    // Writes the label of a location ("Storage ID" the id, "Storage Path"
    // the path, as CConfigFile formats them) through CConfigFile::SaveFile,
    // replacing any file there.  A path that a label cannot hold so that it
    // reads back the same (line breaks, NUL, blanks at either end) fails
    // with "QVERR_STORAGE_LABEL_NOT_WRITABLE" and the label's path, nothing
    // written; a failed write with the file API's error.  The check above
    // and the operator's new locations share it.  Any thread.
    static bool WriteStorageLabel(int64_t nId, const std::string& sPath, CApiError& error);

    // Hands the settings that other layers keep to those layers: id -14 to
    // the file API's flag, id 90 to the socket buffer size, ids 98 and 99 to
    // the connection handler's limits, the upgrade path to the live path
    // manager (its update files).  Logs a warning when id 14 allows
    // unencrypted connections.  LoadFromDatabase calls it.
    void ApplyRuntimeSettings();

    // ---- derived answers

    // False with "RODOZIRIZ_BACKUP_ACTIVITY_DISABLE_ERR" (type 0x301, the
    // activity type as argument) for the lowest activity type marked
    // disabled; true when none is.
    bool CheckBackupAllowed(CApiError& error) const override;
    // Marks an activity type disabled (true) or enabled again (false).
    void SetActivityDisabled(int nActivityType, bool bDisabled);
    // DatabaseBackupBlockedAtHour for the local hour now.
    bool DatabaseBackupBlocked() const;
    // True when id 35 is not 0, or the hour lies outside the window from id
    // 37 to id 38 (both hours included; a start at or after the end wraps
    // past midnight).
    bool DatabaseBackupBlockedAtHour(int nHour) const;
    // The delta-chain length in force for the backup set
    // (g_DeltaChainManager.GetChainLength: the customer's and client's
    // configurations over value -23), and the interval: twice the length
    // plus 1.
    long GetDeltaChainLength(int64_t nCustomerId, int64_t nClientId, int64_t nBackupSetId) const;
    long GetDeltaChainInterval(int64_t nCustomerId, int64_t nClientId, int64_t nBackupSetId) const;
    // Retry pauses in seconds: 1 -> 120, 2 -> 30, 3 -> 300, 4 -> 1, else 0.
    static long GetRetryTableValue(int nIndex);
    // The current UTC time plus nSeconds: the deadline of a timed wait.
    static xtime GetScheduleTime(int nSeconds);
    // Whether the virtual-disaster-recovery machine requests set their flag
    // bit 8: always.
    bool AllowsVdrMachineFlag() const { return true; }

private:
    // The rows of qv_config, or false with the error.
    static bool ReadConfigRows(std::vector<std::pair<int, std::string>>& rows, CApiError& error);
    void ApplyRuntimeSettingsUnlocked();

    // Serialises reloads and the hand-over of runtime settings: held for a
    // whole LoadFromDatabase or ApplyRuntimeSettings, with the database's
    // locks (the query), the logger and m_Lock under it.
    std::mutex m_ReloadLock;
    // Guards every member below; lets no new reader in while a writer
    // waits, so reloads are not starved by steady reads.  A leaf: readers
    // through Settings() may hold their own locks (the delta-chain
    // manager's, for one).
    mutable CWriterFirstSharedMutex m_Lock;
    std::string m_sTempRoot;
    std::string m_sWorkDir;
    std::string m_sDeleteRoot;
    std::string m_sExternalAddress;
    int m_nOperatorPort;
    int m_nBillingPort;
    std::vector<int> m_ClientPorts;
    std::string m_sUpgradePath;
    std::string m_sExportRoot;  // empty: below the backup root
    std::string m_sReportRoot;  // empty: below the backup root
    std::string m_sBackupRoot;
    std::vector<std::string> m_SnapshotAgentRoots;
    std::string m_sSmtpCaFile;
    bool m_bSmtpPlainLogin = false;
    std::string m_sGroupListenAddress;
    std::string m_sGroupPublicKeyFile;
    std::string m_sZekKeyModulus;
    std::string m_sVuvKeyModulus;
    std::string m_sVuvKeyExponent;
    std::string m_sVuvPublicKeyFile;
    std::string m_sNativeArchivePublicKeyFile;
    bool m_bNativeArchivePlainLink = false;
    bool m_bVuvPlainLinkAllowed = false;
    std::string m_sSoapPasswordKey;
    int m_nSnmpTrapPort = kDefaultSnmpTrapPort;
    std::string m_sZekKeyExponent;
    bool m_bAllowPlainArchiverLink = false;
    bool m_bInvoiceRun = false;
    std::string m_sLdapCaFile;
    bool m_bLdapPlainBinds = false;
    int m_nLdapTimeoutSeconds = 10;
    std::string m_sSoapCaFile;
    std::string m_sZekPublicKeyFile;
    double m_dZekStoredTotal = 0;
    LoginScramblerKey m_LoginScramblerKey = kDefaultLoginScramblerKey;
    std::map<int, std::string> m_Values;
    std::map<int, bool> m_DisabledActivities;
    std::set<int> m_OverrideIds;
    ServicePortLookup m_pfnServicePort;
};

// The process-wide configuration store.
extern CQvConfig g_Configure;
// Name under which the rest of the system refers to the store's class.
using GConfigure = CQvConfig;
