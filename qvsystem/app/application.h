// The server's application object: the values that the whole server program
// shares about itself (host name, version text), the configuration file, and
// the stop state with the start and stop of a run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/maintenance/sysdbbackupactivity.h"
#include "platform/threadstart.h"
#include "platform/waitsetting.h"
#include "qvsystem/maintenance/periodicpass.h"
#include "qvsystem/maintenance/periodicthreads.h"
#include "qvsystem/maintenance/runningmonitor.h"
#include "qvsystem/maintenance/scheduledperiods.h"
#include "qvsystem/maintenance/shutdown.h"
#include "system/chain/activitymanager.h"
#include "system/chain/apiapplication.h"
#include "system/links/commandlink.h"
#include "system/chain/eventthread.h"
#include "system/library/privatethread.h"
#include "system/libraryservice/publicthread.h"
#include "system/libraryservice/signaturecountertable.h"
#include "util/config/configfile.h"

class ApiDatabase;
class CApiError;
class CApiServer;
class CBackupSetLock;
class CCleanLogsActivity;
class CQvSysBillingServer;
class CQvSysClntServer;
class CQvSysGroupServer;
class CQvSysOperServer;
class ISignatureCounts;
struct SysStatusList;
struct SDatabaseSettings;

// The version of the system database this server works with (db_number of
// qv_data).
constexpr int verQV_DATABASE_VERSION = 234;

// Stop states of the application.
enum : int {
    kStopStateRunning = 0,
    kStopStateFinal = 1,          // the worker ends
    kStopStateClusterRestart = 2, // a new service cycle after the cluster link was lost
    kStopStateMountRestart = 3,   // a new service cycle after a storage mount failure
};

// How long the steps of a stop may wait for the database, all of them
// together, counted from the stop's request: a stop goes on without what it
// would have written when the database is away.
constexpr int kStopDatabaseWaitSeconds = 10;
// How long each of a leaf's usage flushes at the run's end waits for its
// director's answer: a director that is linked but silent would otherwise
// hold the stop for the director call time (configuration -40) twice.
constexpr int kStopDirectorWaitSeconds = 10;
// How long a leaf's calls to its director during a stop wait while the
// director answers nothing at all: after that the director counts as
// silent and the stop's further calls to it end at once (the calls in
// flight when the stop came end at once anyway).
constexpr int kStopDirectorQuietSeconds = 3;
// The configuration keys that shorten the waits above and the usage flush
// intervals; a test run sets them so as not to wait the built-in lengths
// out.  Each is read once by Initialize, as ReadShorterSeconds of
// startsettings.h reads it: whole seconds from 1 up to the built-in value,
// which is kept when the key is absent or out of that range.
//
// The stop's whole wait for the database (kStopDatabaseWaitSeconds, 10).
constexpr const char* kStopDatabaseWaitKey = "Stop Database Wait Seconds";
// How long a stop's calls wait on a silent director
// (kStopDirectorQuietSeconds, 3).
constexpr const char* kStopDirectorQuietKey = "Stop Director Quiet Seconds";
// The file-system flush thread's usage flush on the serving node
// (CFlushInterval::kServingSeconds, 30).
constexpr const char* kServingUsageFlushKey = "Usage Flush Seconds";
// The same on a leaf (CFlushInterval::kLeafSeconds, 5).
constexpr const char* kLeafUsageFlushKey = "Leaf Usage Flush Seconds";
// The pause between two attempts to reach the system database at the
// start, in milliseconds (kDatabaseRetryPauseMs, 1000).
constexpr int kDatabaseRetryPauseMs = 1000;
constexpr const char* kDatabaseRetryPauseKey = "Database Retry Pause Ms";

class CQvSystemApplication : public CApiApplication {
public:
    // The client and group listener threads' pause before they try to
    // listen again, while the listeners are paused or after a bind that
    // failed: 1 s; a test shortens it (tests/common/shortwaits.h).
    static inline CWaitSetting s_ListenerRetry{std::chrono::seconds(1)};
    // The billing listener's pause before it listens: 1 s; the end-to-end
    // test runs shorten it (testpacing.h).
    static inline CWaitSetting s_BillingListenPause{std::chrono::seconds(1)};

    // Host name from the operating system, the server's version text; stop
    // state 0.
    CQvSystemApplication();
    CQvSystemApplication(const CQvSystemApplication&) = delete;
    CQvSystemApplication& operator=(const CQvSystemApplication&) = delete;

    // The getters return copies, so any thread may read while another sets.
    // The host name is the system's ("Unknown hostname" when it could not
    // be read, which SendHostCommand never sends); SetHostName replaces it
    // (tests), an empty name counting as unread.
    std::string GetHostName() const;
    void SetHostName(const std::string& sHostName);
    std::string GetVersionText() const;
    void SetVersionText(const std::string& sVersionText);

    // Reads the configuration file named by g_pchConfigurationFileName into
    // the configuration-file member.  False with the reader's error (the path
    // added) when the file cannot be read.  The first step of Initialize.
    bool ReadConfiguration(CApiError& error);
    // The start-up before the first run, on the worker's main thread, once:
    // ReadConfiguration; the installation's secrets ("Secrets File", default
    // /etc/qvsecrets.cfg) and the handshake's private key ("Handshake Key
    // File", default /etc/qvsys_handshake.der), each only from a regular
    // file of this user or root closed to group and others, both before
    // "Database Password" is read (a key file that holds anything but an
    // RSA private key, DER PKCS #8, gives "FAILED_TO_READ_FROM_CONFIG" with
    // "Handshake Key File"); the command service's port ("Command Service
    // Port", ReadCommandServicePort) and its public key when "Command
    // Service Key File" names one (ReadCommandServiceKey); the database keys; CQvConfig's keys;
    // the connection to the system database (id 0 of g_DBManager), retried
    // once a second while the manager answers 2, up to "Database Retries"
    // attempts, logged at attempts 10, 30, 90, ...; CheckDatabaseIdentity;
    // qv_config; "BR Total Size" and "BR Guard Size"; "Backup Root" and
    // RegisterBackupRoot; the dump path (a "Database Dump Path" line is
    // moved into qv_config id 71 and removed from the file, which is then
    // saved); the delete root; "Temp Root" (refused when it is a directory
    // of the whole system, IsSharedDirectory) with its directories created;
    // "Media Roots" and "Import Roots" (noderoots::ReadRoots: where operator
    // requests may place media buffers and read seeded imports; absent:
    // none); "SignatureCache Bits" (outside 10-28: 25, logged); the cluster
    // configuration (CClusterManager::ReadClusterConfig with the backup
    // root) and the temporary-file prefix of the node's cluster id.  False
    // with the first failing step's error ("FAILED_TO_READ_FROM_CONFIG" with the key
    // for a missing key; "QVERR_STOPPING_QVSYSTEM" when a stop was requested
    // meanwhile).
    bool Initialize(CApiError& error) override;
    // Reads db_number and lang of qv_data: a negative number is made
    // positive and marks the database as restored; a number other than 234
    // or a language other than the current one (case ignored) gives
    // "RODOZIRIZ_INCOMPATIBLE_DB_ERR" (type 0x301).  A failing query: the
    // database's error (-2 without a number), type 0x304.
    bool CheckDatabaseIdentity(CApiError& error);
    // Makes the root (with a trailing slash) the first storage location:
    // on an empty storage_locations (rows of ext_group_id -2 ignored) it is
    // created and inserted with the configured sizes, or, when the total is
    // below 1024 bytes or more than the free space, the free space and a
    // tenth of it, in one transaction that locks the table, so of nodes
    // starting at once on one database exactly one row is added and the
    // others take it as theirs.  The first location, existing or adopted,
    // must have the same path byte for byte, else
    // "QVERR_CFG_AND_DB_DISAGREE_ON_BROOT".
    bool RegisterBackupRoot(const std::string& sPath, long nTotalBytes, long nGuardBytes,
                            CApiError& error);
    // Closes the sessions of connection_log that this node (its cluster id)
    // left open when it ended without a stop: each gets an event-log row
    // "RODOZIRIZ_ACTIVITY_STOP_ON_CRASH_WARN" (ex_long = the session id),
    // end_session_time = the later of now and its start, completion -3 and
    // as status the number of its warning and error rows in event_log; then
    // the backup sets of those sessions whose last backup still reads as
    // running (lastbkup_comp -2) get -3.  Sessions and sets of other nodes
    // stay as they are.  Failures go to the event log; a failed update does
    // not stop the others.  Called by Run before any activity starts.
    void CloseCrashedSessions();
    // Deletes the storage locations marked for removal (ext_group_id -2)
    // through the audited delete (user "qvsys"; path, total_size,
    // guard_size, max_files and ext_group_id recorded).  A failure goes to
    // the event log ("Delete Storage").  Called by Run on a serving node.
    void DeleteRemovedStorageLocations();
    // Takes the director's lock of the start's clean-up (LockSystemStart);
    // nothing when another holds it.  Under it: deletes every entry of the server's own work directory that is
    // not a directory (lstat and unlink: a link is removed, never
    // followed; nothing outside that directory is touched).  Failures go
    // to the event log ("Temp Cleanup").  Called by Run on a serving node
    // while the storage is not locked.
    void CleanTempRoot();
    // The lock one start at a time holds while it clears the work
    // directory: a read/write backup-set lock of the system's own ids
    // (-4, -4, -4; no client's lock meets it) for the activity "SYSTEM_START"
    // (its display name from the "activities" table).  False with the
    // director's refusal when another holds it.
    static bool LockSystemStart(std::shared_ptr<CBackupSetLock>& pLock, CApiError& error);
    // The runtime upgrades of the system database (runtimeupgrade.h): reads
    // the level (qv_config id -11), runs the due steps and stores the level
    // reached when it grew.  A failed read or write of the level is logged
    // ("Runtime DB upgrade"); without the row no step runs and nothing is
    // written.  Never stops the start-up; never throws.
    void RuntimeDatabaseUpgrade();

    // Database preparation of a service cycle (application_prepare.cpp).
    // PrepareDatabase runs before a run, on the start-up thread while no
    // listener accepts connections, in this order: the database manager's
    // dedicated connection; the activity-event batch emptied; the
    // file-restore manager's hold cleared; the director's Initialize; on a
    // restored database (IsDatabaseRestored) RecoverCustomerRecords and,
    // when it could read the known ids, RecoverPublicFiles; on a serving
    // node LoadSignatureCounts; RuntimeDatabaseUpgrade; ResetRequestStates;
    // UpdateRunState(true); the event thread started; with "Installation
    // Path" in the configuration file the report logos seeded from there.
    // Nothing stops the sequence: each failure goes to the event log.  It
    // begins by lifting the database wait limit of the last stop
    // (SetStopState) unless that stop is final.
    void PrepareDatabase();
    // The end of a run: UpdateRunState(false), the event thread stopped, the
    // director's Shutdown (its sequences written back).  When a wait for
    // the database ended at the stop's limit, the steps leave their own
    // "no connection" errors out and one line in the system log says that
    // the database was away and what the stop did not write.
    void AfterRun();
    // The version record and the run marker.  false: var_data.stop_type :=
    // 0.  true: qv_data.qv_version (read up to 128 characters, empty without
    // a row) set to this server's version text when it differs, with a
    // warning "RODOZIRIZ_SERVICE_VERSION_CHANGED" in the event log; when
    // stop_type was not 0 (the last run ended without AfterRun) scan flag
    // 0x10000 ORed into the scan_flag of every client of a customer
    // (g_SysAdminManager, its list read afresh);
    // stop_type := 1; the healing rows' running bit cleared (a failure
    // logged).  The results of the qv_data and var_data updates are not
    // checked.
    void UpdateRunState(bool bStarting);
    // Moves the requests a previous run left working to their follow-up
    // state: cdrequests.state 0, -3, -4 -> -2 and 3 -> 6; archive_request
    // .status 1 -> 2, 3 -> 4, 0x10001 -> 0x10002, 0x10003 -> 0x10004; each
    // update's failure is logged and the next still runs.
    void ResetRequestStates();
    // With storage snapshots on, the array snapshots an earlier run of this
    // node left behind are deleted, each deletion and failure in the event
    // log (CStorageSnapshotManager::DeleteLeftoverSnapshots).
    void DeleteLeftoverSnapshots();
    // Rebuilds the customer and client rows a restored database lacks from
    // the record files of the storage: each customer folder whose account
    // id has no customer row is re-created (RecreateCustomerFromRecordFile),
    // then each client folder of every customer folder whose box id has no
    // qvbox row (RecreateClientFromRecordFile); a failed re-creation is
    // logged and the walk goes on.  False, with nothing re-created and the
    // error logged, when the known account or box ids cannot be read: the
    // caller then keeps the restored marker so that the next start retries
    // (never a duplicate row).
    bool RecoverCustomerRecords();
    // Adds a public_files row for every library file of the storage that
    // has none (system level first, then each customer's level followed by
    // its clients' levels; an id listed twice belongs to the first level),
    // raises the director's public-file id (kind 3) to the largest id seen
    // and finally makes a negative qv_data.db_number positive.  A library
    // file whose name record cannot be read is logged and skipped; one whose
    // flags have a bit of 0xEC000 (a link or delta form) is skipped
    // silently.  When the known ids cannot be read, the error is logged and
    // nothing changes.
    void RecoverPublicFiles();
    // Refills the signature counter table from private_files (each first
    // signature's count) and public_files (the library threshold minus 1
    // per distinct signature), sized by "SignatureCache Bits" and id 65;
    // the readiness flag is cleared first and set only when both queries
    // worked.  Called by PrepareDatabase (start-up thread).
    void LoadSignatureCounts();
    // LoadSignatureCounts under the application mutex (the scheduled work,
    // while the server runs).
    void ReloadSignatureCounts();
    // Whether the signature counter table may be trusted (under the
    // application mutex); the table itself takes its own mutex.
    bool IsSignatureTableReady() const;
    CSignatureCounterTable& SignatureCounts() { return m_SignatureCounts; }
    // The library threshold, qv_config id 65: the smallest number of files
    // with one first signature that makes a file a library candidate.
    int GetConfig65() const;
    // Clears ids and appends the ids of the stored files of the library
    // folder (nAccountId, nClientId) of the live storage; false, with
    // "QVERR_NO_DIR_LISTING" and the folder's path in the event log, when it
    // cannot be listed.
    bool ListSubElements(int64_t nAccountId, int64_t nClientId, std::vector<int64_t>& ids);

    // Set by Initialize: the backup root with a trailing slash, whether the
    // database was found restored, the signature table's index bits and
    // the handshake's private key (DER, PKCS #8).  Read-only once the run
    // has started.
    const std::string& GetBackupRoot() const { return m_sBackupRoot; }
    bool IsDatabaseRestored() const { return m_bDatabaseRestored; }
    unsigned GetSignatureCacheBits() const { return m_nSignatureCacheBits; }
    const std::vector<unsigned char>& GetHandshakeKey() const { return m_HandshakeKey; }

    // The service cycle until the stop state is final (1), then true: the
    // transport's clean-up, asynchronous-send and keep-alive threads run
    // for the whole call; each cycle loads the storage locations into the
    // extended file system (CClusterManager::LoadStorageLocations: a
    // failure is logged and the load repeated after 120 s, ended early by a
    // final stop), then checks the storage labels (a failure
    // is logged and the check repeated after 120 s, ended early by a final
    // stop), prepares the database (PrepareDatabase: among its steps the
    // local director's Initialize, whose stored id sequences are those of
    // table qv_sequences, and the event thread's start), runs (Run) and
    // ends the run (AfterRun: the run marker, the event thread stopped, the
    // director shut down with its sequences written back); stop states 2
    // and 3 start a new cycle.  On a cluster node the cycle is the cluster
    // join (CClusterManager::JoinCluster, given PrepareDatabase, Run and
    // AfterRun as its service cycle first): its failure ends the call with
    // false (-1, the join's text).  The command link's handler
    // (g_morvaManagerHandler) is made to take links at the call's start and
    // stopped and joined at its end, once the host commands of the stop
    // (SetStopState's, the shutdown's) are done.  A final
    // stop requested before the call ends it at once.  Called once, by the
    // worker's main thread, after Initialize.
    bool Start(CApiError& error);
    // One run, in this order: qv_config reloaded (a failure goes to the
    // event log, "DB Configuration"); ApplyRunLimits; on a serving node the
    // storage locations marked for removal deleted
    // (DeleteRemovedStorageLocations); the crashed sessions closed
    // (CloseCrashedSessions); on a serving node table storage_lock read
    // into g_QvStorage (a failure goes to the event log, "StorageLock");
    // the SNMP settings invalidated, the mail sender's thread started
    // (g_SmtpSender) and the notification warnings reset;
    // with id 18 activity type 4 disabled; the administration manager told
    // whether this node serves; on a serving node the schedule manager
    // started (unless id 18) and the login-check settings loaded (a failure
    // goes to the event log, user "SOAP Integration", ex_long -1);
    // the storage locations loaded again (a failure is logged and ends the
    // run after a wait of up to 120 s, ended early by any stop); this
    // node's external address given to the director; the recovery manager
    // initialised (on a serving node its pending recoveries resumed); the
    // server's own work directory cleaned of its "qvb..." files
    // (CleanWorkDirectory); on a serving node with the storage not locked
    // CleanTempRoot; unless id 18 (read-only) is on or the storage is
    // locked, the left-over files of the locations' tmp folders removed
    // (RemoveLeftTmpFiles, activity/maintenance/lefttmpfiles.h); on a
    // serving node under the same conditions the stored trees of
    // renumberings cut short moved (renumbering::FinishPendingMoves,
    // operator/renumbering/ownertree.h); the browse views cleared; on a serving node the
    // director's status reset; on a node that serves clients the library
    // lookup service started (m_PublicThread); the file-restore manager's
    // stop flag cleared; the after-backup processing started
    // (StartPrivateLibrary); RunThreads; then,
    // unless id 18 (read-only) is on, the storage usage written before and
    // after "QVERR_STOPPING_QVSYSTEM" is logged, and in between the mail
    // sender asked to stop, the library lookup service and the after-backup
    // processing stopped and the browse-view manager stopped.  Returns when
    // the run has stopped, with the schedule manager's and the mail
    // sender's threads ended (also when the run ends early because the
    // storage locations cannot be loaded).
    void Run();
    // Starts the listener threads by node role (operator and billing on a
    // serving node, client when the node serves clients, group with id 55),
    // waits while the stop state is 0, then stops every activity, stops the
    // listeners, joins every thread it started and stops the UDP locate
    // responders.
    void RunThreads();
    // Whether this node is the stand-alone server or a cluster's director,
    // and whether it serves clients (id 9 and the cluster's node count).
    bool IsServingNode() const;
    bool ServesClients() const;

    // Starts one periodic thread of a run in the group (RunThreads starts
    // them by SelectPeriodicThreads).  Each leaves within about a second of
    // any stop; an exception escaping one pass is logged with its file and
    // line and the thread goes on.
    void StartPeriodicThread(EPeriodicThread thread, CThreadGroup& group);
    // Asks the group replication thread for a pass now (the group healing
    // queue); the thread clears the request when it takes it.
    void SetReplicateNow() { m_bReplicateNow.store(true); }
    // How the system-database dump reaches the database: the connection
    // parameters of database id 0 of g_DBManager (host, port, database
    // name, user) and the password through a password file
    // (WriteDatabasePasswordFile); the defaults of SDumpDatabaseAccess
    // while that database is not added.
    SDumpDatabaseAccess GetDumpDatabaseAccess() const;
    // Sends a notice to every operator console of the operator listener
    // (CQvSApiServer::Notify to all connections); nothing while no operator
    // listener exists.  Returns at once; any thread.
    void NotifyOperatorConsoles(int32_t nType, const std::string& sText);
    // The operator listener of the running run (null while none is made or
    // once its thread has ended).  Any thread.
    std::shared_ptr<CQvSysOperServer> GetOperatorListener();
    // Seconds between two passes of the storage-lock poll (60 unless the
    // test runs shorten it, testpacing.h).  Before the threads start.
    static void SetStorageLockPassSeconds(int nSeconds);
    // The scheduled application work of a 300-second pass (the scheduled
    // activities thread, or the maintenance thread of a leaf node;
    // application_scheduled.cpp), in this order: the storage mounts checked
    // (g_FileSysMonitor); the database connections refreshed; the recovery
    // manager's pending recoveries resumed; while it is not in recovery, on
    // a leaf node with system activities enabled, the administration
    // manager's next job; with system activities enabled the retire-storage
    // activities.  On a serving node then: the director's backup-set sizes,
    // UpdateZekSizes (false), the clients' storage history, and with system
    // activities enabled the monthly storage history (once a month), the
    // end of the clients whose service end date has passed (once a day; a
    // client with an open archive, media or portable request keeps its
    // status and logs why, the next client follows), UpdateClientStatuses,
    // the private_files trimming, the monthly log clean-up and the daily
    // invoice run (RunInvoicesWhenDue, only with "Invoice Run : 1").  Last the
    // file-restore manager's hourly housekeeping.  A job that fails is
    // logged and not remembered, so the next pass tries it again; nothing
    // stops the pass.  The last completed periods start at 0 with the
    // object, so every job is due at its first suitable pass.  Only one
    // thread at a time (the scheduled or maintenance thread, or a test).
    //
    // The trimming runs when the after-backup processing counted more new
    // private files than id 21, or once a month from its second day between
    // 10:00 and 16:59 local time (TrimPrivateFiles, target id 21, days id
    // 22, on the dedicated connection); then the count is reset and, outside
    // a cluster, ReloadSignatureCounts.  The log clean-up runs once a month
    // in the same window with the tasks of BuildCleanLogsTasks when there
    // is one: under the director's lock of the activity's name it starts
    // the clean-up activity, hands it the tasks and marks its input
    // complete; a refused lock or start is tried again at the next pass.
    void DoScheduledWork();
    // The archive sizes from the archiving server, once a day or, with
    // bForce (an operator request), at once.  Without a connection
    // (GetZekArchiverConnection, a dedicated link) nothing changes and the
    // job is tried again at the next pass; with one the sizes are exchanged
    // (ExchangeZekSizes, qvsystem/maintenance/zeksizes.h), the stored total
    // kept in g_Configure, the day remembered and "QVERR_UPDATE_ZEK_SIZE"
    // logged.  A failed exchange (logged under "Zek Size") is tried again
    // at the next pass.
    void UpdateZekSizes(bool bForce);
    // Once a day, when the configuration file says "Invoice Run : 1": the
    // monthly invoice run (CreateMonthlyInvoices with the host name and the
    // storage totals in KB), then the accounts' consolidation
    // (RunMonthlyConsolidation).  A run that fails is logged and tried
    // again at the next pass.
    void RunInvoicesWhenDue(const SScheduleTime& when);
    // Once a day: the SLA history (UpdateSLAHistory) of every client of
    // status 1 while the stop state is 0; a failure with an error number
    // is logged with the client number and the next follows.  The day is
    // remembered when the client query ran; its failure is logged (type
    // 0x304).
    void UpdateClientStatuses();
    // The clock of the scheduled work, seconds since 1970 (time() unless
    // set).  Set before the threads of a run start.
    void SetScheduleClock(std::function<int64_t()> clock);
    // The periods the scheduled jobs last completed (the scheduled thread's).
    const CSchedulePeriods& GetSchedulePeriods() const { return m_SchedulePeriods; }
    // The clean-up activity the scheduled work started last, null before
    // the first; its taken tasks stay readable after it ended.
    std::shared_ptr<CCleanLogsActivity> GetLastCleanLogsActivity() const { return m_pLastCleanLogs; }

    // The one way to change the stop state, from any thread: a final stop
    // (1) is never replaced; any other state is set, Start's waits are
    // woken, the listeners that exist are stopped (their accept loops
    // end), the schedule manager's stop flag is set, the browse-view
    // manager asked to stop and the file-restore manager stopped
    // (g_FileRestoreManager.Stop).  The first final stop then asks the command service to stop
    // this host (SendHostCommand(false)); the restarts 2 and 3 never do,
    // nor a final stop without bHostCommand (a shutdown sends its own).
    // A stop also limits every wait for a database connection of
    // g_DBManager to kStopDatabaseWaitSeconds (or the shorter wait of
    // kStopDatabaseWaitKey) after the first stop request
    // (DBManager::LimitWaits), so the run's end goes on when the database
    // is away, and ends at once a leaf's calls waiting on its director, the
    // later ones waiting at most kStopDirectorQuietSeconds (or
    // kStopDirectorQuietKey's shorter wait) while it answers nothing
    // (CClusterManager::EndDirectorCalls); so do a director's calls to its
    // leaves and the calls over the links to the other group members, to
    // the archiving server, to the native-archive server and to the
    // standby-VM servers (EndNodeCalls, EndGroupLinkCalls, the links'
    // handlers' EndCallsInFlight).
    void SetStopState(int nState, bool bHostCommand = true);
    // The stop state back to 0 for a new service cycle, unless it is final;
    // the archiving, native-archive and standby-VM links opened from then on
    // wait for their servers without the stop's limit again.
    void ResumeServiceCycle();
    // Keeps new connections out while the node waits for its activities
    // before a stop: the listeners paused flag is set and the client and
    // group listeners close their listening sockets (their connections go
    // on); until ResumeListeners their threads wait in steps of a second
    // and do not listen again.  A stop while paused ends those threads as
    // usual.  Any thread.
    void PauseListeners();
    // Clears the flag: the client and group listeners listen again within
    // about a second.
    void ResumeListeners();
    bool AreListenersPaused() const { return m_bListenersPaused.load(); }
    // Publishes one status line of an activity: to the local watchers
    // (CApiApplication::AddMonitorLog) unless this node is a leaf that has
    // joined its cluster (CClusterManager::IsJoinedLeaf: not the director,
    // not joining).  On such a leaf the line goes into the batch of
    // g_ActivityEvent; nothing released: true;
    // else the released lines go to the director in one SysMonitorLog
    // request (4640, version 2, operation 2): false without a connection
    // to the director (CClusterManager::GetDirectorConnection) or when the
    // reply carries an error.
    bool AddMonitorLog(int64_t nActivityId, const SysMonitorLogList& line) override;
    // The private library thread's start time and a copy of its monitor
    // record; false (nothing set) while none runs.  Any thread.
    bool GetLibraryThreadStatus(time_t& tStart, SysMonitorLogList& monitor);
    // The public library thread's queued entries (under its mutex).  Any
    // thread.
    size_t GetPublicQueueCount();
    // The private library thread's queued tasks, its five queues summed
    // (under its queue mutex); false (nQueued untouched) while none runs.
    // Any thread.
    bool GetPrivateQueueCount(size_t& nQueued);
    // Appends this node's status rows: the connections of each running
    // listener (operator, client, billing, group; CQvSApiServer's rows),
    // then one row of kind 51 per cluster link
    // (CClusterManager::GetLinkStatus).  Any thread.
    void GetStatusRows(std::vector<SysStatusList>& out);
    // Asks the command service to stop or restart this host: one link
    // (MorvaConnection) to 127.0.0.1 on the command service's port, command
    // 2 with an empty input and the words "stop"/"restart" and the host
    // name; waits for the reply.  True when the reply carries no error.
    // False at once, nothing sent and nothing logged, without a command
    // service (no key configured, nothing listening) or without a host
    // name (none could be read); false with the reply's error written to the event log
    // (LogApiError) when the command service failed the command or the link
    // went down before its reply.  A shutdown runs the system's own command
    // after a false when "Host Power Control" allows it.
    bool SendHostCommand(bool bRestart);
    // A host command that is about to follow a final stop (the shutdown's):
    // counted before the stop state is set, so that Start, which stops the
    // command link's handler once no host command is due, waits for it;
    // EndHostCommand counts it out.  Any thread; pair them.
    void ReserveHostCommand();
    void EndHostCommand();
    // Where SendHostCommand connects: the key and the port Initialize read
    // ("Command Service Key File", "Command Service Port", default 4421).
    // Tests point it at a peer of their own.
    void SetCommandService(SCommandServiceKey key, int nPort);
    int GetStopState() const { return m_nStopState.load(std::memory_order_acquire); }

    // Shutdown of the host (application_shutdown.cpp).  When none is
    // pending: a CShutDown (kind, restart, delay, user, message) is held as
    // the pending one and run on a detached thread, and the running
    // monitor's reboot flag := bRestart; its actions are this
    // application's: operator broadcast (NotifyOperatorConsoles, type 0),
    // the library services and every activity stopped, the final stop
    // without a host command (SetStopState(1, false)), SendHostCommand,
    // and only with the configuration file's "Host Power Control" set to a
    // number other than 0 the system's own command (RunHostProgram).  False
    // when one is pending or its thread cannot be made (nothing held then).
    // Any thread; the caller checks the operator's rights.
    bool StartShutdown(int nKind, bool bRestart, long nDelay, const std::string& sUser,
                       const std::string& sMessage);
    // True while a shutdown is pending (also once carried out).
    bool IsShutdownPending() const;
    // When one is pending and still waits: its user := sUser and cancelled
    // := true; waits until its Run has ended (at most about a second),
    // drops it and clears the running monitor's reboot flag.  False when
    // none is pending, or when it already carries the shutdown out (it
    // stays pending; nothing is waited for).  Not from the shutdown's own
    // thread.
    bool CancelShutdown(const std::string& sUser);
    // The clock of the shutdowns started from now on; tests make the delay
    // pass in milliseconds.
    void SetShutdownClock(SSecondClock clock);
    // True once a shutdown that powers the host off has come to its final
    // stop: the run was the last, and the worker ends for good
    // (kWorkerStoppedForGoodStatus), so that the services stay down even
    // where the host itself stays up.  A restart leaves it false: the
    // supervisor starts the server again.  Any thread.
    bool IsStoppedForGood() const { return m_bStoppedForGood.load(); }
    // The running monitor of the serving node's runs (started by Run).
    CRunningMonitor& RunningMonitor() { return m_RunningMonitor; }

    // The configuration file as Initialize read it.  Only for the worker's
    // main thread and the threads it starts after Initialize.
    const CConfigFile& GetConfigFile() const { return m_ConfigFile; }

private:
    // Listener threads of a run, started by RunThreads into m_RunThreads:
    // each makes its listener, publishes it under m_ListenerLock and runs
    // its accept loop until StopListeners ends it (the operator listener
    // is attached to the director meanwhile); RunThreads joins them.
    void OperatorListenThread();
    void ClientListenThread();
    void GroupListenThread();
    void BillingListenThread();
    // Periodic threads of a run (applicationthreads.cpp), started by
    // RunThreads into m_RunThreads: each repeats its pass while the stop
    // state is 0 and waits between passes in WaitWhileRunning, which a stop
    // ends at once, so it ends after its current step; RunThreads joins them.
    void MaintenanceThread();
    void ScheduledActivitesThread();
    void DatabaseBackupThread();
    void StorageLockThread();
    void ExtendFSFlushThread();
    void GroupReplicationThread();
    // The 300-second passes of the maintenance and scheduled-activities
    // threads.
    void RunPeriodicPasses(bool bReportsLeafStatus = false);
    // Starts the system-database dump (activity "SYSDB_BACKUP") with the
    // dump path (id 71), format (id 36) and days kept (id 39); a refusal
    // goes to the event log with the activity's name added
    // (ActivityNotStartedError).  True when started.
    bool StartDatabaseBackup();
    // Stops the listeners that exist.
    void StopListeners();
    // Until no host command of a stop is due (m_nHostCommandsDue).
    void WaitForHostCommands();
    // Waits up to nSeconds (or wait) while the stop state is running
    // (bAnyStop) or not final; true when it ended by a stop.
    bool WaitWhileRunning(int nSeconds, bool bAnyStop);
    bool WaitWhileRunning(std::chrono::milliseconds wait, bool bAnyStop);
    // Deletes the "qvb..." files of the server's own work directory.
    void CleanWorkDirectory();
    // Step 2 of a run: the directory limiter's limit (id 10 when positive)
    // and the connections' send and receive queue limits (ids 92 and 93,
    // each only when positive).
    void ApplyRunLimits();
    // The waits of the stop and the usage flush intervals from their keys
    // of the configuration file (kStopDatabaseWaitKey, ...); a key that is
    // absent or out of range leaves the built-in value.
    void ReadRunWaits();
    // Writes the storage locations' usage (a leaf: sends it, waiting at most
    // kStopDirectorWaitSeconds for the director); a failure goes to the
    // event log ("Storage Usage") unless the database was given up at the
    // stop's limit (AfterRun reports that once).
    void WriteStorageUsage();
    // Sets the schedule manager's stop flag and waits until its thread has
    // ended (at once when none runs).
    void StopScheduleManager();
    // Creates the after-backup processing activity unless one is held and
    // starts it with the activity manager; when it cannot start, the
    // manager's refusal with the activity's name ("SYSBACKUP") goes to the
    // event log (ActivityNotStartedError) and the activity is dropped.
    void StartPrivateLibrary();
    // Stops the held after-backup processing activity, waits for its end
    // and drops it; nothing without one.  Then removes the installed
    // signature counts.
    void StopPrivateLibrary();
    // Before the library services start: installs the signature counter
    // table for the code below (system/libraryservice/signaturecounts.h) and gives the
    // lookup service its stored-file reader.
    void PrepareLibraryLookup();

    // Steps of Initialize.
    bool ConnectSystemDatabase(const SDatabaseSettings& db, CApiError& error);
    // The first row of storage_locations (ext_group_id -2 left out):
    // bFound, and its path with a trailing slash.
    bool ReadFirstLocation(ApiDatabase& database, bool& bFound, std::string& sFirst, CApiError& error);
    // Inserts the root as the first location in one transaction that locks
    // the table against other inserts; when another node's row came first
    // (read again under the lock) nothing is inserted and bFound and sFirst
    // give that row.
    bool AddFirstLocation(ApiDatabase& database, const std::string& sRoot, long nTotalBytes,
                          long nGuardBytes, bool& bFound, std::string& sFirst, CApiError& error);
    bool MoveDumpPath(const std::string& sRootAsWritten, CApiError& error);

    // Guards the host name, the version text and the command-service key and
    // port; a leaf (the host command is sent after it is released).
    mutable std::mutex m_Lock;
    std::string m_sHostName;
    bool m_bHostNameRead = false;
    std::string m_sVersionText;

    CConfigFile m_ConfigFile;
    std::string m_sBackupRoot;
    bool m_bDatabaseRestored = false;
    unsigned m_nSignatureCacheBits = 25;
    std::vector<unsigned char> m_HandshakeKey;
    // The group listen address (0: any), set with the group links' key and
    // source at the start of each run, before any thread of the run starts.
    std::atomic<uint32_t> m_nGroupBindAddress{0};
    // The signature counter table (its own mutex) and its readiness flag,
    // guarded by m_SignatureLock (a leaf), which also serialises the refills.
    CSignatureCounterTable m_SignatureCounts{CSignatureCounterTable::kDefaultIndexBits,
                                             CSignatureCounterTable::kDefaultLargestCount};
    mutable std::mutex m_SignatureLock;
    bool m_bSignatureTableReady = false;
    // Serialises the refills of the table (ReloadSignatureCounts); taken
    // before m_SignatureLock and the database's locks.
    std::mutex m_SignatureRebuildLock;
    // Set by Initialize (or SetCommandService) before any stop can come.
    SCommandServiceKey m_CommandServiceKey;
    int m_nCommandServicePort = kCommandServicePort;

    // The listeners of the run, each set and cleared by its own thread.
    std::mutex m_ListenerLock;
    std::shared_ptr<CQvSysOperServer> m_pOperServer;
    std::shared_ptr<CQvSysClntServer> m_pClntServer;
    std::shared_ptr<CQvSysGroupServer> m_pGroupServer;
    std::shared_ptr<CQvSysBillingServer> m_pBillingServer;
    // Set by SetReplicateNow, cleared by the group replication thread.
    std::atomic<bool> m_bReplicateNow{false};
    // Set by Start on a cluster node: the mail sender's thread runs for the
    // whole start, so a run neither starts nor stops it.
    std::atomic<bool> m_bStartOwnsMail{false};
    CThreadGroup m_RunThreads;
    // The library services of a run; only the thread running Run uses them.
    CPublicThread m_PublicThread;
    std::shared_ptr<CPrivateThread> m_pPrivateThread;
    // The counter table as the library services see it (PrepareLibraryLookup).
    std::shared_ptr<ISignatureCounts> m_pSignatureCountsView;

    // The scheduled work's own state, touched only by the thread that runs
    // DoScheduledWork.  Steps of a pass:
    int64_t ScheduleNow() const;
    void EndExpiredServices(const SScheduleTime& when);
    void TrimPrivateFilesWhenDue(const SScheduleTime& when);
    void StartMonthlyLogCleanup(const SScheduleTime& when);
    std::function<int64_t()> m_ScheduleClock;
    CSchedulePeriods m_SchedulePeriods;
    std::shared_ptr<CCleanLogsActivity> m_pLastCleanLogs;

    std::atomic<int> m_nStopState{kStopStateRunning};
    // The waits of the stop and the flush intervals, the built-in values
    // until Initialize has read the configuration file's keys (a stop may
    // come meanwhile).
    std::atomic<int> m_nStopDatabaseWaitSeconds{kStopDatabaseWaitSeconds};
    std::atomic<int> m_nStopDirectorQuietSeconds{kStopDirectorQuietSeconds};
    std::atomic<int> m_nServingUsageFlushSeconds{CFlushInterval::kServingSeconds};
    std::atomic<int> m_nLeafUsageFlushSeconds{CFlushInterval::kLeafSeconds};
    int m_nDatabaseRetryPauseMs = kDatabaseRetryPauseMs;
    std::atomic<bool> m_bListenersPaused{false};
    // Start waits on m_StopChanged; SetStopState signals it under m_StopLock.
    // Under it only g_DBManager's lock (a stop sets the database wait limit,
    // the next cycle lifts it); the listeners, activities and managers are
    // stopped after it is released.
    std::mutex m_StopLock;
    std::condition_variable m_StopChanged;
    // Host commands of the final stop not yet done, guarded by m_StopLock:
    // counted with the stop state they belong to (SetStopState) or before
    // the shutdown's final stop (ReserveHostCommand), so that Start, which
    // waits for none to be left (WaitForHostCommands) before it stops
    // g_morvaManagerHandler, cannot end the command link under them.
    int m_nHostCommandsDue = 0;
    // Set by a power-off's final stop, never cleared (IsStoppedForGood).
    std::atomic<bool> m_bStoppedForGood{false};

    // The running time of a serving node's runs; the pending shutdown,
    // declared last so that it goes first (its thread uses the members
    // above).  m_ShutdownLock guards the pointer and the clock and is never
    // held while a shutdown is waited for.
    CRunningMonitor m_RunningMonitor;
    mutable std::mutex m_ShutdownLock;
    SSecondClock m_ShutdownClock = SSecondClock::System();
    std::shared_ptr<CShutDown> m_pShutdown;
};

// The server's own version text, the build's version of product 2 of the
// version table (verQV_SYSTEM_VERSION, "14.1.0.2"): reported in locate
// answers.  Usable during static initialisation.
const char* QvBuildVersionText();

// The process-wide application object.
extern CQvSystemApplication g_Application;
