// The server's configuration values: the one list of their ids (the keys of
// the configuration rows, table qv_config), built-in defaults and allowed
// ranges.  The configuration store (CQvConfig) starts from these defaults;
// the settings interface (util/settings.h) reads them when no store is
// installed.  Values are text; "number" below means read with atol (a
// missing or non-numeric value reads 0), "flag" means a number that is on
// when it is not 0.
#pragma once

namespace configid {
// ---- negative ids
// Months in a restore term: the year from January 1 falls into terms of
// this many calendar months (local time; the year's last term ends with
// December), and each restore_log row keeps the end of the term it was
// written in.  0, the default: the installation keeps no terms (term end 0).
constexpr int kRestoreTermMonths = -1060;
// The host account that the operator login grants the role administrator's
// bit (0x08) by itself, without a user_role row ("root" by default).
constexpr int kOperatorAdministrator = -1005;
// Seconds an account whose operator password was refused waits before its
// next login from the same address is checked: the first delay, doubled with
// each further refusal up to the cap (-1003); 0 switches the delay off.
constexpr int kFailedLoginDelay = -1004;
constexpr int kFailedLoginDelayCap = -1003;
// Flag read by the snapshot and generation file-name code.
constexpr int kSnapshotFileNames = -1002;
// Flag: a link file of the extended file system that cannot be read is also
// recorded in the event log (off by default).
constexpr int kLogUnreadableLinks = -1001;
// Seconds a call over a link to another member of the replication group
// (version, sequences, login, the member-list exchange and its group lock,
// the operator's registration push, the replication requests and questions)
// waits for its answer before the link counts as unanswered and is closed,
// so that a member that accepts and never answers holds no group lock of
// this server; 1 to 86400.
constexpr int kGroupCallTimeout = -42;
// Seconds a call of a running replication or healing session to the other
// member (GrpResumeList, GrpResumeInfo, GrpCheckDir, GrpCheckFile,
// GrpCheckLib, GrpHealingFileCheck, GrpComplete) waits for its answer
// before the link counts as lost (closed; the send ends as for a lost
// partner and is queued again), so that a member that keeps the link up
// and never answers holds no send and no set lock for ever; 1 to 604800.
// The member answers such a call only after the work queued before it:
// at most 2500 received items (it stops reading the link beyond that),
// each at most one 32,800-byte data block and one file's commit, behind at
// most 20 frames of this server's send queue.  Even at one item a second on
// a single worker and 1 KiB/s of bandwidth that is under an hour (2500 s
// plus about 650 s).  A GrpCheckDir answer may in addition wait for the
// deletion of a directory or application the sender no longer lists,
// which no queue bounds: the default of a day leaves room for it, so that
// no replication that ends today fails.
constexpr int kGroupSessionCallTimeout = -43;
// Seconds a leaf's call of the director may wait for its answer before it
// ends with its failure result (above the director's 300-second lock
// waits); 1 to 86400.
constexpr int kDirectorCallTimeout = -40;
// Seconds a call of the cluster join to another node (identification,
// state question, vote request) waits for its answer before it counts as
// unanswered, so that a node that accepts and never answers holds no join
// or election; 1 to 3600.
constexpr int kJoinCallTimeout = -41;
// Handshake deadline: seconds a connection has to complete its channel start
// (the first byte and the key exchange) before it is closed; 1 to 3600.
constexpr int kHandshakeDeadline = -29;
// Two-factor passcode lifetime in hours for passcodes issued with a count
// above 1.
constexpr int kPasscodeLifetimeMulti = -28;
// Two-factor passcode lifetime in hours otherwise.
constexpr int kPasscodeLifetime = -27;
// Flag: critical-status monitoring on.
constexpr int kCriticalStatusOn = -26;
// Critical-status monitoring: the window in seconds over which monitored
// errors are summed, and the sum that enters critical status.  Also
// reported to the operator.
constexpr int kCriticalStatusWindow = -25;
constexpr int kCriticalStatusThreshold = -24;
// Delta-chain length the delta-chain manager uses by default.
constexpr int kDeltaChainLength = -23;
// Read by the storage-retirement code and the operator's client attributes.
constexpr int kStorageRetirement = -22;
// Key escrow settings, bit flags: bit 0 enables the escrow of the clients'
// encryption keys; bits 0 and 1 both set make it mandatory (the client
// listener then restricts a connection until its keys are escrowed, and
// escrowed keys cannot be withdrawn); bit 2 changes the archiving selection.
constexpr int kKeyEscrowSettings = -21;
// The older name of the same id.
constexpr int kClientListenerBits = kKeyEscrowSettings;
// Id compared with the ids carried by server-group logins.
constexpr int kServerGroupLoginId = -20;
// This server's own id in replication groups.
constexpr int kReplicationServerId = -19;
// Labels-written flag of the storage label check.  No built-in default: the
// check reads and writes it in the database only.
constexpr int kStorageLabelsWritten = -18;
// Flag: the extended file system's link cache answers look-ups (on by
// default; off, every look-up reads the link files).
constexpr int kLinkCacheLookups = -16;
// Flag: the operator's client records look customers up by account number.
constexpr int kCustomerByAccount = -15;
// File API configuration flag (handed to platformfs::g_FileApiConfig).
constexpr int kFileApiFlag = -14;
// Minutes a client's database-backup request is postponed while the limit
// of kDbBackupAdminLimit is reached (sent in seconds).
constexpr int kDbBackupPostponeMinutes = -13;
// Running admin plus weekly-admin activities above which a client's
// database-backup request is postponed; 0 = no limit.
constexpr int kDbBackupAdminLimit = -12;
// Settings of the archiver link.
constexpr int kArchiverLinkSetting = -10;
constexpr int kArchiverLinkFlag = -9;
// Self-healing triggers of recycled generations, which the daily
// administration applies while kRecycling is on: percentage (trigger bit
// 8), size in bytes (bit 2, shown to the operator in KB), age in days (bit
// 4), count (bit 1), and the bit flags of the triggers in use.
constexpr int kHealingPercent = -6;
constexpr int kHealingSize = -4;
constexpr int kHealingAgeDays = -3;
constexpr int kHealingCount = -2;
constexpr int kHealingTriggers = -1;

// ---- positive ids
// Flag: recycling, which the operator sees as automatic self-healing.  On,
// a generation that left the history may stay under its negative number as
// a later delta's base, and the recycle pass (qvdelta/cqvrecycle.h)
// consolidates such generations, which the daily administration runs on a
// file when the triggers above say so.  Off, a generation that leaves the
// history goes at once and the recycle pass leaves what was recycled
// before as it is.
constexpr int kRecycling = 1;
// Passed to the healing manager when its schedule starts.
constexpr int kHealingSchedule = 3;
// Recovery manager setting (0 = off) and its limit on running recoveries.
constexpr int kRecoveryManager = 4;
constexpr int kRecoveryLimit = 5;
// Daily administration: activities started per pass, and limit.
constexpr int kAdminPerPass = 6;
// Whether a cluster's director also runs the client listener: above 0 yes;
// 0 only while the cluster has fewer than 2 configured nodes; below 0 while
// it has at most 10.
constexpr int kDirectorClientListener = 9;
// Slot count of the directory limiter.
constexpr int kDirectoryLimiterSlots = 10;
// Flag: backup activity switch.
constexpr int kBackupSwitch = 11;
// Flag read by the client's tool-enabling request.
constexpr int kClientToolsFlag = 12;
// Flag read by the size accounting of many activities.
constexpr int kSizeAccounting = 13;
// Plain (unencrypted) connections allowed when not 0.  They carry logins in
// the clear: refused unless an installation sets this to 1.
constexpr int kAllowUnencrypted = 14;
// Threads of the disaster-recovery scan: 1 to 16.
constexpr int kRecoveryScanThreads = 15;
// Largest number of bytes per socket send call, 0 = no limit.
constexpr int kMaxSendBytes = 16;
// Flag: the common-file library matches files of all accounts (off: only
// the same account).
constexpr int kCommonFilesAllAccounts = 17;
// Flag: read-only server (storing requests fail, no maintenance thread,
// activity type 4 disabled).
constexpr int kReadOnlyServer = 18;
// Flag read with kReadOnlyServer by the storing client request.
constexpr int kReadOnlyRequestFlag = 19;
// The same id as the start of a synchronisation reads it: rebuild the set's
// description at every start.
constexpr int kSyncRebuildEveryStart = kReadOnlyRequestFlag;
// Native-size setting, a flag: the server's handling of the backup sets'
// native sizes (the clients' reports and queries of them, the reports, and
// their replication to the group's other servers).
constexpr int kNativeSizeSetting = 20;
// The older name of the same id.
constexpr int kReportsFlag = kNativeSizeSetting;
// Maintenance pass over private files: the counter above which the pass runs
// outside its monthly turn, and the days of private files it counts.
constexpr int kPrivateFilesThreshold = 21;
constexpr int kPrivateFilesDays = 22;
// Storage levels in hundredths of a percent of free space: warning,
// emergency (new backups refused), stop (running backups stopped).
constexpr int kStorageWarningLevel = 23;
constexpr int kStorageEmergencyLevel = 24;
constexpr int kStorageStopLevel = 25;
// Hours between repeated warnings, and between repeated emergency and
// critical-status reports, of the maintenance tasks.
constexpr int kWarningRepeatHours = 26;
constexpr int kEmergencyRepeatHours = 27;
// Memory levels of the maintenance tasks in hundredths of a percent of free
// memory (0 = off): warning and emergency.
constexpr int kMemoryWarningLevel = 28;
constexpr int kMemoryEmergencyLevel = 29;
// Tri-state: 1 on, 2 decided per item, 0 off; read by the director's storage
// groups and the operator's client lists.
constexpr int kStorageGroupsMode = 30;
// The same value as the director's client upgrade mode: positive, every
// client may upgrade; 0, none; negative, rolled out by priority
// (qvsystem/director/clientupgrade.h).
constexpr int kClientUpgradeMode = kStorageGroupsMode;
// The same value again, read as on/off: not 0, install packages for remote
// standby-VM servers are looked for (vuv/vuvupgrade.h).
constexpr int kVuvAutoUpgrade = kStorageGroupsMode;
// Flag: the library cleaning removes orphaned links.
constexpr int kRemoveOrphanedLinks = 32;
// No reader.
constexpr int kUnused34 = 34;
// Database backup: disabled when not 0; dump format (1 tar, 2 plain text,
// else the custom format); start and end hour of its window; dumps to keep
// (0 = all); directory of the dumps (with a trailing slash).
constexpr int kDbBackupDisabled = 35;
constexpr int kDbDumpFormat = 36;
constexpr int kDbBackupStartHour = 37;
constexpr int kDbBackupEndHour = 38;
constexpr int kDbDumpsToKeep = 39;
constexpr int kDbDumpPath = 71;
// Flag: storage lock on.
constexpr int kStorageLock = 40;
// Log cleaning: each positive value adds its log kind to the monthly log
// cleaning of the maintenance pass (ids 41 to 48, 53 and 100).
inline constexpr int kLogCleaningIds[] = {41, 42, 43, 44, 45, 46, 47, 48, 53, 100};
// Passed to the client migration export.
constexpr int kMigrationExport = 50;
// Storage locations may share a file system, and a new location takes over
// an existing data directory, when not 0 (the operator's storage locations).
constexpr int kSharedStorageFileSystems = 51;
// Read by the self-healing activity.
constexpr int kSelfHealingSetting = 52;
// Flag read by the disaster-recovery scan.
constexpr int kRecoveryScanFlag = 54;
// Group replication: on (the group listener runs, group links are used);
// the group port (listener and outgoing links); plain connections refused on
// the group port when set; thread setting; minimum hours between runs of the
// check (below 1: never).
constexpr int kGroupReplication = 55;
constexpr int kGroupPort = 56;
constexpr int kGroupRefusesPlain = 57;
constexpr int kGroupThreads = 58;
constexpr int kGroupCheckHours = 59;
// Replication threads: file sending, receiving and deleting (0 reads as 1).
constexpr int kReplicationSendThreads = 60;
constexpr int kReplicationReceiveThreads = 61;
constexpr int kReplicationDeleteThreads = 62;
// File optimisation switch.
constexpr int kFileOptimisation = 64;
// Second parameter of the signature cache: the smallest number of files
// with one signature that makes a file a library candidate.
constexpr int kLibraryThreshold = 65;
// Group code a server-group login must present.
constexpr int kServerGroupCode = 66;
// The daily administration packs a directory's small generations into a
// new file store only when it finds more than this many.
constexpr int kPackingCandidateLimit = 67;
// How many directories an activity's caches of a backup set (file stores,
// archive stubs, directory entries) keep while nobody else holds them; the
// second is for backup sessions of backup sets of the types 13, 14, 15 and
// 17 (system/stores/cachelist.h).
constexpr int kDataWriterLimit = 68;
constexpr int kDataWriterLimitSessions = 69;
// Rewrite thresholds in percent of file stores, and of directory stores and
// the backup-set cache: 0 to 100.
constexpr int kFileStoreRewrite = 70;
constexpr int kDirStoreRewrite = 76;
// Days of copies of a client's own database kept per database name: the
// copies of the newest that many days with a copy stay, older ones are
// deleted (below 1 reads as 1).
constexpr int kClientDbCopyDays = 75;
// Flag: directory store switch.
constexpr int kDirectoryStore = 77;
// Flag read by the mail sender.
constexpr int kMailSenderFlag = 78;
// Flag: point-in-time copies use storage snapshots.
constexpr int kSnapshotCopies = 79;
// Flag: removed stored files go to their location's trash (on by default);
// off, they are deleted at once.
constexpr int kTrashRemovedFiles = 81;
// Returned with the operator's storage filer listing.
constexpr int kStorageFilerSetting = 82;
// Virtual-disaster-recovery machines: threads, and minutes (read in seconds).
constexpr int kVdrMachineThreads = 83;
constexpr int kVdrMachineMinutes = 84;
// Read by the operator's client-record requests.
constexpr int kClientRecordSetting = 85;
// Group links are used only while not 0 (with kGroupReplication).
constexpr int kGroupLinksUsed = 86;
// Virtual-disaster-recovery configuration requests.
constexpr int kVdrConfigSetting = 87;
// Standby-restore schedules (schedule type 11) that the schedule manager
// runs at one time.
constexpr int kScheduleSetting = 89;
// Socket send and receive buffer size, 0 = the system's.  Its own rule
// applies on top (CQvConfig::GetTCPBufferSize): below 34752 reads as 0,
// negative or 34752000 and above as 34752000.
constexpr int kSocketBufferSize = 90;
// No reader.
constexpr int kUnused91 = 91;
// Largest send and receive queues of a message connection.
constexpr int kMaxSendQueue = 92;
constexpr int kMaxReceiveQueue = 93;
// Files smaller than this many KB do not go to the common-file library.
constexpr int kCommonFileMinKB = 94;
// Virtual-machine configuration properties (comma-separated regular
// expressions) and device kinds (comma-separated, * as wildcard).
constexpr int kVmConfigProperties = 95;
constexpr int kVmDeviceKinds = 96;
// Buffer of client data files in KB: 32 to 32768 (outside: the nearer
// bound).
constexpr int kClientDataBufferKB = 97;
// Connections per message-handling thread.
constexpr int kMaxCommManPerThread = 98;
// Connections per processing thread.
constexpr int kMaxCommManPerProcThread = 99;
}  // namespace configid

// How a value with an allowed range reads when it lies outside the range.
enum class ConfigRange {
    kNone,            // no range
    kDefaultOutside,  // outside [nMin, nMax]: the default
    kClamp,           // below nMin: nMin; above nMax: nMax
};

// One configuration value with a built-in default.
struct ConfigIdEntry {
    int nId;
    // Text of the default.
    const char* pszDefault;
    ConfigRange eRange;
    long nMin;
    long nMax;
};

namespace configdetail {
constexpr ConfigIdEntry Plain(int nId, const char* pszDefault)
{
    return {nId, pszDefault, ConfigRange::kNone, 0, 0};
}
constexpr ConfigIdEntry DefaultOutside(int nId, const char* pszDefault, long nMin, long nMax)
{
    return {nId, pszDefault, ConfigRange::kDefaultOutside, nMin, nMax};
}
constexpr ConfigIdEntry Clamp(int nId, const char* pszDefault, long nMin, long nMax)
{
    return {nId, pszDefault, ConfigRange::kClamp, nMin, nMax};
}
}  // namespace configdetail

// Every configuration value with a built-in default, in ascending id order
// (checked at compile time).  Ids of the list's gaps have no default.
inline constexpr ConfigIdEntry kConfigIds[] = {
    // clang-format off
    configdetail::Clamp(configid::kRestoreTermMonths, "0", 0, 12),
    configdetail::Plain(configid::kOperatorAdministrator, "root"),
    configdetail::Clamp(configid::kFailedLoginDelay, "1", 0, 3600),
    configdetail::Clamp(configid::kFailedLoginDelayCap, "60", 0, 86400),
    configdetail::Plain(configid::kSnapshotFileNames, "0"),
    configdetail::Plain(configid::kLogUnreadableLinks, "0"),
    configdetail::DefaultOutside(configid::kGroupSessionCallTimeout, "86400", 1, 604800),
    configdetail::DefaultOutside(configid::kGroupCallTimeout, "120", 1, 86400),
    configdetail::DefaultOutside(configid::kJoinCallTimeout, "10", 1, 3600),
    configdetail::DefaultOutside(configid::kDirectorCallTimeout, "600", 1, 86400),
    configdetail::DefaultOutside(configid::kHandshakeDeadline, "120", 1, 3600),
    configdetail::Plain(configid::kPasscodeLifetimeMulti, "8"),
    configdetail::Plain(configid::kPasscodeLifetime, "2"),
    configdetail::Plain(configid::kCriticalStatusOn, "1"),
    configdetail::Plain(configid::kCriticalStatusWindow, "60"),
    configdetail::Plain(configid::kCriticalStatusThreshold, "100"),
    configdetail::Plain(configid::kDeltaChainLength, "9"),
    configdetail::Plain(configid::kStorageRetirement, "0"),
    configdetail::Plain(configid::kKeyEscrowSettings, "0"),
    configdetail::Plain(configid::kServerGroupLoginId, "0"),
    configdetail::Plain(configid::kReplicationServerId, "0"),
    configdetail::Plain(configid::kLinkCacheLookups, "1"),
    configdetail::Plain(configid::kCustomerByAccount, "0"),
    configdetail::Plain(configid::kFileApiFlag, "0"),
    configdetail::Plain(configid::kDbBackupPostponeMinutes, "120"),
    configdetail::Plain(configid::kDbBackupAdminLimit, "20"),
    configdetail::Plain(configid::kArchiverLinkSetting, "2"),
    configdetail::Plain(configid::kArchiverLinkFlag, "0"),
    configdetail::Plain(configid::kHealingPercent, "15"),
    configdetail::Plain(configid::kHealingSize, "0"),
    configdetail::Plain(configid::kHealingAgeDays, "0"),
    configdetail::Plain(configid::kHealingCount, "0"),
    configdetail::Plain(configid::kHealingTriggers, "0"),
    configdetail::Plain(configid::kRecycling, "1"),
    configdetail::Plain(configid::kHealingSchedule, "3"),
    configdetail::Plain(configid::kRecoveryManager, "0"),
    configdetail::Plain(configid::kRecoveryLimit, "4"),
    configdetail::Plain(configid::kAdminPerPass, "1"),
    configdetail::Plain(configid::kDirectorClientListener, "-1"),
    configdetail::Plain(configid::kDirectoryLimiterSlots, "5"),
    configdetail::Plain(configid::kBackupSwitch, "0"),
    configdetail::Plain(configid::kClientToolsFlag, "0"),
    configdetail::Plain(configid::kSizeAccounting, "1"),
    configdetail::Plain(configid::kAllowUnencrypted, "0"),
    configdetail::DefaultOutside(configid::kRecoveryScanThreads, "4", 1, 16),
    configdetail::Plain(configid::kMaxSendBytes, "0"),
    configdetail::Plain(configid::kCommonFilesAllAccounts, "1"),
    configdetail::Plain(configid::kReadOnlyServer, "0"),
    configdetail::Plain(configid::kReadOnlyRequestFlag, "0"),
    configdetail::Plain(configid::kNativeSizeSetting, "0"),
    configdetail::Plain(configid::kPrivateFilesThreshold, "1000000"),
    configdetail::Plain(configid::kPrivateFilesDays, "365"),
    configdetail::Plain(configid::kStorageWarningLevel, "500"),
    configdetail::Plain(configid::kStorageEmergencyLevel, "200"),
    configdetail::Plain(configid::kStorageStopLevel, "50"),
    configdetail::Plain(configid::kWarningRepeatHours, "4"),
    configdetail::Plain(configid::kEmergencyRepeatHours, "1"),
    configdetail::Plain(configid::kMemoryWarningLevel, "0"),
    configdetail::Plain(configid::kMemoryEmergencyLevel, "0"),
    configdetail::Plain(configid::kStorageGroupsMode, "1"),
    configdetail::Plain(configid::kRemoveOrphanedLinks, "1"),
    configdetail::Plain(configid::kUnused34, "0"),
    configdetail::Plain(configid::kDbBackupDisabled, "0"),
    configdetail::Plain(configid::kDbDumpFormat, "0"),
    configdetail::Plain(configid::kDbBackupStartHour, "8"),
    configdetail::Plain(configid::kDbBackupEndHour, "17"),
    configdetail::Plain(configid::kDbDumpsToKeep, "2"),
    configdetail::Plain(configid::kStorageLock, "0"),
    configdetail::Plain(41, "0"),
    configdetail::Plain(42, "0"),
    configdetail::Plain(43, "0"),
    configdetail::Plain(44, "0"),
    configdetail::Plain(45, "0"),
    configdetail::Plain(46, "0"),
    configdetail::Plain(47, "0"),
    configdetail::Plain(48, "0"),
    configdetail::Plain(configid::kMigrationExport, "2"),
    configdetail::Plain(configid::kSharedStorageFileSystems, "0"),
    configdetail::Plain(configid::kSelfHealingSetting, "0"),
    configdetail::Plain(53, "0"),
    configdetail::Plain(configid::kRecoveryScanFlag, "0"),
    configdetail::Plain(configid::kGroupReplication, "0"),
    configdetail::Plain(configid::kGroupPort, "4409"),
    configdetail::Plain(configid::kGroupRefusesPlain, "0"),
    configdetail::Plain(configid::kGroupThreads, "4"),
    configdetail::Plain(configid::kGroupCheckHours, "6"),
    configdetail::Clamp(configid::kReplicationSendThreads, "2", 1, 0x7fffffffL),
    configdetail::Clamp(configid::kReplicationReceiveThreads, "4", 1, 0x7fffffffL),
    configdetail::Clamp(configid::kReplicationDeleteThreads, "2", 1, 0x7fffffffL),
    configdetail::Plain(configid::kFileOptimisation, "0"),
    configdetail::Plain(configid::kLibraryThreshold, "3"),
    configdetail::Plain(configid::kServerGroupCode, "0"),
    configdetail::Plain(configid::kPackingCandidateLimit, "10"),
    configdetail::Plain(configid::kDataWriterLimit, "2"),
    configdetail::Plain(configid::kDataWriterLimitSessions, "10"),
    configdetail::DefaultOutside(configid::kFileStoreRewrite, "5", 0, 100),
    configdetail::Plain(configid::kDbDumpPath, ""),
    configdetail::Plain(configid::kClientDbCopyDays, "2"),
    configdetail::DefaultOutside(configid::kDirStoreRewrite, "5", 0, 100),
    configdetail::Plain(configid::kDirectoryStore, "1"),
    configdetail::Plain(configid::kMailSenderFlag, "0"),
    configdetail::Plain(configid::kSnapshotCopies, "0"),
    configdetail::Plain(configid::kTrashRemovedFiles, "1"),
    configdetail::Plain(configid::kStorageFilerSetting, "7"),
    configdetail::Plain(configid::kVdrMachineThreads, "5"),
    configdetail::Plain(configid::kVdrMachineMinutes, "5"),
    configdetail::Plain(configid::kClientRecordSetting, "5"),
    configdetail::Plain(configid::kGroupLinksUsed, "1"),
    configdetail::Plain(configid::kVdrConfigSetting, "60"),
    configdetail::Plain(configid::kScheduleSetting, "10"),
    configdetail::Plain(configid::kSocketBufferSize, "0"),
    configdetail::Plain(configid::kUnused91, "-1"),
    configdetail::Plain(configid::kMaxSendQueue, "20"),
    configdetail::Plain(configid::kMaxReceiveQueue, "20"),
    configdetail::Plain(configid::kCommonFileMinKB, "32"),
    configdetail::Plain(configid::kVmConfigProperties,
        "config\\.changeVersion*,config\\.extraConfig\\..*\\.sasWWID,"
        "config\\.extraConfig\\.replay\\.filename,config\\.files\\..*,"
        "config\\.memoryAllocation\\.overheadLimit,"
        "config\\.extraConfig\\.sched\\.swap\\.derivedName,runtimeInfo\\.host\\.name"),
    configdetail::Plain(configid::kVmDeviceKinds,
        "VIRTUALDISK*,VIRTUALIDECONTROLLER,VIRTUALPS2CONTROLLER,VIRTUALPCICONTROLLER,"
        "VIRTUALSIOCONTROLLER,VIRTUALKEYBOARD,VIRTUALMACHINEVMCIDEVICE,VIRTUALVMCIDEVICE,"
        "VIRTUALPOINTINGDEVICE"),
    configdetail::Clamp(configid::kClientDataBufferKB, "32", 32, 32768),
    configdetail::DefaultOutside(configid::kMaxCommManPerThread, "100", 1, 100),
    configdetail::DefaultOutside(configid::kMaxCommManPerProcThread, "10", 1, 10),
    configdetail::Plain(100, "0"),
    // clang-format on
};

namespace configdetail {
constexpr bool IdsAscend()
{
    for (unsigned i = 1; i < sizeof(kConfigIds) / sizeof(kConfigIds[0]); ++i) {
        if (kConfigIds[i - 1].nId >= kConfigIds[i].nId)
            return false;
    }
    return true;
}
static_assert(IdsAscend(), "kConfigIds must list each id once, in ascending order");
}  // namespace configdetail

// The entry of an id; null when the id has no built-in default.
const ConfigIdEntry* FindConfigId(int nId);
// The text of the id's default; empty when it has none.
const char* ConfigDefaultText(int nId);
// The numeric default (atol of its text); 0 when it has none.
long ConfigDefaultLong(int nId);
// nValue read by the id's range rule: unchanged without a range or inside
// it; otherwise the default (kDefaultOutside) or the nearer bound (kClamp).
long ConfigValueInRange(int nId, long nValue);
