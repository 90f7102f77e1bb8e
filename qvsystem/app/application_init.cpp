// The application's start-up before the first run: configuration file,
// installation secrets and handshake key, the system database's connection
// and identity, the backup root and the server's directories.
#include "qvsystem/app/application.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/handshake.h"
#include "cluster/clustermanager.h"
#include "extendfs/mediaitemset.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/logger.h"
#include "platform/platformfs.h"
#include "platform/sysprobe.h"
#include "program/programoptions.h"
#include "program/protectedfile.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/startsettings.h"
#include "qvsystem/config/configline.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/operator/media/noderoots.h"
#include "system/stores/debugsnap.h"
#include "system/streams/pathdirectories.h"
#include "util/config/secretsfile.h"

namespace {

constexpr long kInitDatabaseId = 0;
// Passed with the errors this start-up code raises itself, so that they share one error type
// whatever message key they carry.
constexpr int32_t kInitErrorType = 0x301;
// AddDatabase's answer when the database cannot be reached now.
constexpr int kInitDatabaseUnreachable = 2;
// Storage locations being removed.
constexpr long kInitRemovedGroup = -2;
// Goes into max_files of the row that AddFirstLocation inserts; a location already in the table
// keeps its own limit.
constexpr long kFirstLocationMaxFiles = 10000000;

// The one line a start that waits for its database prints: where it
// waits, and the first line of the driver's reason.
std::string WaitingForDatabaseLine(const SDatabaseSettings& db, const std::string& sDriverText)
{
    // When the driver's text has no line break, find gives npos and substr keeps the whole text,
    // so one-line reasons pass through unchanged.
    const std::string sReason = sDriverText.substr(0, sDriverText.find('\n'));
    // A port of zero or below is printed as 5432, while the connection call still gets the number
    // as configured. With host db1, port 0 and the reason "refused" the line reads: Waiting for
    // the system database at db1:5432 (refused).
    return "Waiting for the system database at " + db.m_sHost + ":" +
           std::to_string(db.m_nPort > 0 ? db.m_nPort : 5432L) + " (" + sReason + ")";
}

// Turns an error's severity into the level the platform logger takes: 1 becomes 0, 2 becomes 1,
// and any other value becomes 2.
int InitLogLevelOf(const CApiError& error)
{
    switch (error.Severity()) {
    case 1:
        return 0;
    case 2:
        return 1;
    default:
        return 2;
    }
}

// Fills the error for a start that is cut short by a stop request. It only sets the text; the
// caller must still return false.
void SetInitStoppingError(CApiError& error)
{
    SetKeyError(error, kInitErrorType, "QVERR_STOPPING_QVSYSTEM");
    error.AddErrorText("Requested");
}

} // namespace

// Runs the start-up steps in a fixed order and returns false at the first one that fails. Later
// steps use what earlier ones stored: the retry pause is needed for connecting, the connection for
// the identity check and the backup root, and the backup root for the delete root and the cluster
// configuration. Steps already done are not undone on failure, so a new step belongs after
// everything it reads.
bool CQvSystemApplication::Initialize(CApiError& error)
{
    if (!ReadConfiguration(error))
        return false;

    // Secrets first: the database password is a stored secret.
    const std::string sSecrets = ProtectedFileName(m_ConfigFile, kSecretsFileKey, kInstallationSecretsFile);
    if (!LoadInstallationSecrets(sSecrets.c_str(), error))
        return false;
    const std::string sKeyFile = ProtectedFileName(m_ConfigFile, kHandshakeKeyFileKey, kDefaultHandshakeKeyFile);
    if (!ReadProtectedFile(sKeyFile, m_HandshakeKey, error))
        return false;
    // Every encrypted connection would fail its key exchange with anything
    // but an RSA private key: refused here, before a listener opens.
    if (!IsUsableRsaPrivateKey(m_HandshakeKey.data(), m_HandshakeKey.size())) {
        // A key that was read but refused does not stay in the member after the failed start.
        m_HandshakeKey.clear();
        SetKeyError(error, kInitErrorType, "FAILED_TO_READ_FROM_CONFIG", kHandshakeKeyFileKey);
        return false;
    }
    // The port is read into a local first, so the configuration is parsed without holding m_Lock
    // and the lock covers just the assignment.
    int nCommandServicePort = kCommandServicePort;
    if (!ReadCommandServicePort(m_ConfigFile, kCommandServicePort, nCommandServicePort, error))
        return false;
    {
        // A stop may come meanwhile from the signal relay: set under the lock.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_nCommandServicePort = nCommandServicePort;
    }
    // This key is optional: without the entry the member stays as it was and the start goes on. An
    // entry that is present but cannot be read ends the start.
    if (const char* pszCommandKey = m_ConfigFile.GetValue(kCommandServiceKeyFileKey)) {
        SCommandServiceKey commandKey;
        if (!ReadCommandServiceKey(pszCommandKey, kCommandServiceKeyFileKey, commandKey, error))
            return false;
        std::lock_guard<std::mutex> lock(m_Lock);
        m_CommandServiceKey = std::move(commandKey);
    }

    SDatabaseSettings db;
    if (!ReadDatabaseSettings(m_ConfigFile, db, error))
        return false;
    // Must run before ConnectSystemDatabase, which sleeps for m_nDatabaseRetryPauseMs between its
    // attempts.
    ReadRunWaits();
    if (!g_Configure.ReadConfigFile(m_ConfigFile, error))
        return false;
    // A stop that arrived while the files were being read ends the start here, before the first
    // connection attempt.
    if (GetStopState() != kStopStateRunning) {
        SetInitStoppingError(error);
        return false;
    }
    if (!ConnectSystemDatabase(db, error))
        return false;
    // The identity check comes first and short-circuits, so no settings are loaded from a database
    // with another version number or language.
    if (!CheckDatabaseIdentity(error) || !g_Configure.LoadFromDatabase(error, false))
        return false;

    // Both sizes matter only when the table has no usable location yet; RegisterBackupRoot hands
    // them on to AddFirstLocation and otherwise ignores them.
    long nTotal = 0;
    long nGuard = 0;
    if (!ReadSizeKey(m_ConfigFile, "BR Total Size", nTotal, error) ||
        !ReadSizeKey(m_ConfigFile, "BR Guard Size", nGuard, error))
        return false;
    const char* pszRoot = m_ConfigFile.GetValue("Backup Root");
    if (pszRoot == nullptr) {
        SetKeyError(error, kInitErrorType, "FAILED_TO_READ_FROM_CONFIG", "Backup Root");
        return false;
    }
    // Two forms of the path are needed from here on: MoveDumpPath gets the text as configured,
    // everything else the one with normalised separators.
    const std::string sRootAsWritten = pszRoot;
    std::string sRoot = sRootAsWritten;
    platformfs::NormalizePathSeparators(sRoot);
    if (!RegisterBackupRoot(sRoot, nTotal, nGuard, error))
        return false;
    platformfs::AddLastSlash(sRoot);
    // Kept with its trailing slash, because the default delete root is made by plain
    // concatenation: /srv/backup becomes /srv/backup/ and then /srv/backup/del.
    m_sBackupRoot = sRoot;
    g_DebugSnap.SetBackupRoot(sRoot);
    extendfs::SetMediaItemSetRoot(sRoot);

    if (!MoveDumpPath(sRootAsWritten, error))
        return false;

    std::string sDelete;
    if (const char* pszDelete = m_ConfigFile.GetValue("Del Root"))
        sDelete = pszDelete;
    else
        sDelete = m_sBackupRoot + "del";
    platformfs::NormalizePathSeparators(sDelete);
    g_Configure.SetDeleteRoot(sDelete);

    const char* pszTemp = m_ConfigFile.GetValue("Temp Root");
    if (pszTemp == nullptr) {
        SetKeyError(error, kInitErrorType, "FAILED_TO_READ_FROM_CONFIG", "Temp Root");
        return false;
    }
    std::string sTemp = pszTemp;
    platformfs::NormalizePathSeparators(sTemp);
    // Tested before CreatePathDirectories, so a temporary root that is refused is not created on
    // disk first.
    if (IsSharedDirectory(sTemp)) {
        SetKeyError(error, kInitErrorType, "QVERR_TEMP_ROOT_SHARED", sTemp);
        return false;
    }
    if (!CreatePathDirectories(sTemp, error))
        return false;
    g_Configure.SetTempRoot(sTemp);
    noderoots::ReadRoots(m_ConfigFile);

    // A value that is no number from 10 to 28 gives 25, with a warning.
    if (const char* pszBits = m_ConfigFile.GetValue("SignatureCache Bits"))
        m_nSignatureCacheBits = static_cast<unsigned>(CSignatureCounterTable::ConfiguredIndexBits(pszBits));
    if (!g_ClusterManager.ReadClusterConfig(m_ConfigFile, m_sBackupRoot, error))
        return false;
    if (g_ClusterManager.IsClustered()) {
        // The links to the other nodes prove the cluster secret: a node
        // without one cannot join.
        std::vector<unsigned char> secret;
        if (!GetInstallationClusterSecret(secret)) {
            SetKeyError(error, kInitErrorType, "QVERR_N1_CLUSTER_SECRET_MISSING");
            return false;
        }
        g_ClusterManager.SetLinkKeys(m_HandshakeKey, std::move(secret));
    }
    // Has to follow ReadClusterConfig, since the prefix for temporary names is taken from the
    // cluster's ID.
    platformfs::g_FileApiConfig.setTempPrefix(g_ClusterManager.GetClusterID());
    return true;
}

void CQvSystemApplication::ReadRunWaits()
{
    m_nStopDatabaseWaitSeconds = ReadShorterSeconds(m_ConfigFile, kStopDatabaseWaitKey, kStopDatabaseWaitSeconds);
    m_nStopDirectorQuietSeconds = ReadShorterSeconds(m_ConfigFile, kStopDirectorQuietKey, kStopDirectorQuietSeconds);
    m_nServingUsageFlushSeconds =
        ReadShorterSeconds(m_ConfigFile, kServingUsageFlushKey, CFlushInterval::kServingSeconds);
    m_nLeafUsageFlushSeconds = ReadShorterSeconds(m_ConfigFile, kLeafUsageFlushKey, CFlushInterval::kLeafSeconds);
    // Whole milliseconds, read by the same rule.
    m_nDatabaseRetryPauseMs = ReadShorterSeconds(m_ConfigFile, kDatabaseRetryPauseKey, kDatabaseRetryPauseMs);
}

// Calls AddDatabase until it returns 0. Only the "unreachable" answer is worth another try; any
// other failure ends the loop at once. The retry setting counts attempts, not repeats: with 3,
// attempts 1 and 2 are followed by a pause and the third failure returns false straight away. With
// 1 or less there is a single attempt.
bool CQvSystemApplication::ConnectSystemDatabase(const SDatabaseSettings& db, CApiError& error)
{
    // A database that is not there yet (another node's, still starting)
    // gets one line on the standard output, not the driver's text at
    // every attempt.
    g_DBManager.SetConnectFailureEcho(false);
    // The destructor turns the echo back on at every way out of the function, the early returns
    // included.
    struct SEchoBack {
        ~SEchoBack() { g_DBManager.SetConnectFailureEcho(true); }
    } echoBack;
    // The gap between logged attempts triples after each entry, so a long wait does not fill the
    // log: attempts 10, 30, 90 and 270 are logged.
    int nLogEvery = 10;
    bool bSaidWaiting = false;
    for (int nAttempt = 1;; ++nAttempt) {
        const int nResult = g_DBManager.AddDatabase(
            kInitDatabaseId, db.m_nConnections, db.m_sType.c_str(), db.m_sHost.c_str(),
            db.m_sInstance.c_str(), db.m_sUser.c_str(), db.m_sPassword.c_str(), db.m_sName.c_str(),
            db.m_nPort, db.m_sDriver.empty() ? nullptr : db.m_sDriver.c_str());
        if (nResult == 0)
            break;
        const std::string sDriverText = g_DBManager.GetLastErrorText();
        // Printed at the first failure only, and only if another attempt will follow. The flag
        // then keeps later attempts off the terminal.
        if (nAttempt == 1 && nResult == kInitDatabaseUnreachable && db.m_nRetries > 1) {
            std::fprintf(stdout, "%s\n", WaitingForDatabaseLine(db, sDriverText).c_str());
            std::fflush(stdout);
            bSaidWaiting = true;
        }
        // Set anew at each failed attempt, so the error returned on giving up carries the last
        // reason and the last count, such as "Retry 30/30 times".
        error.SetError(nResult, sDriverText.c_str(), kInitErrorType);
        char szRetry[64];
        std::snprintf(szRetry, sizeof(szRetry), "Retry %d/%d times", nAttempt, db.m_nRetries);
        error.AddErrorText(szRetry);
        if (nResult != kInitDatabaseUnreachable || nAttempt >= db.m_nRetries)
            return false;
        if (nAttempt % nLogEvery == 0) {
            // The terminal already says that the start waits: the system
            // log alone gets the attempts, until the start gives up.
            if (bSaidWaiting)
                g_PlatformLogger.LogToSystemLog(error.m_sText.c_str(), InitLogLevelOf(error));
            else
                g_PlatformLogger.LogMessage(error.m_sText.c_str(), error.m_nNumber, InitLogLevelOf(error));
            nLogEvery *= 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_nDatabaseRetryPauseMs));
        // Looked at after each pause, so a stop request waits for at most the rest of one pause
        // before the loop ends.
        if (GetStopState() != kStopStateRunning) {
            SetInitStoppingError(error);
            return false;
        }
    }
    // Catches a stop that came in while the successful AddDatabase call was still running.
    if (GetStopState() != kStopStateRunning) {
        SetInitStoppingError(error);
        return false;
    }
    return true;
}

// Compares the version number and language stored in qv_data with those of this program. The
// version is checked first, and both mismatches use the same message key, with either the two
// numbers or the two languages as its values.
bool CQvSystemApplication::CheckDatabaseIdentity(CApiError& error)
{
    ApiDatabase* pDatabase = sysdb::Connection(&g_DBManager, error);
    if (pDatabase == nullptr)
        return false;
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery("SELECT db_number, lang FROM qv_data"));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    int nNumber = 0;
    std::string sLanguage;
    // Next returns 0 when there is a row. With an empty table the number stays 0 and the language
    // empty, and these go through the same comparisons.
    if (rows->Next() == 0) {
        rows->getInt(0, nNumber);
        rows->getString(1, sLanguage);
        if (sLanguage.size() > 20)
            sLanguage.resize(20);
    }
    // The sign is a marker and not part of the version: a stored -7 sets m_bDatabaseRestored and
    // is then compared as 7.
    if (nNumber < 0) {
        nNumber = -nNumber;
        m_bDatabaseRestored = true;
    }
    if (nNumber != verQV_DATABASE_VERSION) {
        SetKeyError(error, kInitErrorType, "RODOZIRIZ_INCOMPATIBLE_DB_ERR", int32_t{nNumber},
                    int32_t{verQV_DATABASE_VERSION});
        return false;
    }
    const char* pszLanguage = getCurrentLanguage();
    // Case is ignored, so "EN" in the database matches "en" here.
    if (strcasecmp(sLanguage.c_str(), pszLanguage) == 0)
        return true;
    SetKeyError(error, kInitErrorType, "RODOZIRIZ_INCOMPATIBLE_DB_ERR", sLanguage, std::string(pszLanguage));
    return false;
}

namespace {

// Runs the statement on the connection; false with the database's error.
bool RunStatement(ApiDatabase& database, const char* pszSQL, CApiError& error)
{
    if (database.ExecuteSQL(pszSQL, 0) == 0)
        return true;
    sysdb::SetDatabaseError(error, database);
    return false;
}

// The first location's transaction: rolled back unless committed.
class CFirstLocationTransaction {
public:
    // Nothing is sent to the database yet; the transaction starts with Begin. The object keeps a
    // reference, so the database must outlive it.
    explicit CFirstLocationTransaction(ApiDatabase& database) : m_Database(database) {}
    // A copy would send a second ROLLBACK from its own destructor, on the same connection.
    CFirstLocationTransaction(const CFirstLocationTransaction&) = delete;
    CFirstLocationTransaction& operator=(const CFirstLocationTransaction&) = delete;
    ~CFirstLocationTransaction()
    {
        if (m_bOpen)
            m_Database.ExecuteSQL("ROLLBACK", 0);
    }
    // The transaction and the table's lock: a node that starts at the same
    // moment on the same database waits here until this one has committed,
    // and then finds its row.  Readers are not held up.
    bool Begin(CApiError& error)
    {
        // Set before BEGIN is sent, so that a failed LOCK TABLE still leads to a rollback in the
        // destructor.
        m_bOpen = true;
        return RunStatement(m_Database, "BEGIN", error) &&
               RunStatement(m_Database, "LOCK TABLE storage_locations IN SHARE ROW EXCLUSIVE MODE", error);
    }
    bool Commit(CApiError& error)
    {
        // If COMMIT fails, m_bOpen stays true and the destructor sends ROLLBACK.
        if (!RunStatement(m_Database, "COMMIT", error))
            return false;
        m_bOpen = false;
        return true;
    }

private:
    ApiDatabase& m_Database;
    bool m_bOpen = false;
};

}  // namespace

// Looks up the location with the lowest id that is not being removed. Finding none is a success
// with bFound false and sFirst untouched; false is returned only for a failed query. It is called
// once without the lock and again under it.
bool CQvSystemApplication::ReadFirstLocation(ApiDatabase& database, bool& bFound, std::string& sFirst,
                                             CApiError& error)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT id, path FROM storage_locations WHERE ext_group_id != :GrpID ORDER BY id ASC";
    select.SetLong(":GrpID", kInitRemovedGroup);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    bFound = rows->Next() == 0;
    if (bFound) {
        rows->getString(1, sFirst);
        // Gives the stored path the same ending as the configured one, so /srv/qv and /srv/qv/ do
        // not count as different roots.
        platformfs::AddLastSlash(sFirst);
    }
    return true;
}

// Makes sure that the configured root and the first stored location agree, adding the location if
// there is none. The unlocked lookup spares an ordinary start the table lock; only an empty result
// leads to AddFirstLocation, which looks again under the lock.
bool CQvSystemApplication::RegisterBackupRoot(const std::string& sPath, long nTotalBytes, long nGuardBytes,
                                              CApiError& error)
{
    std::string sRoot = sPath;
    platformfs::AddLastSlash(sRoot);
    ApiDatabase* pDatabase = sysdb::Connection(&g_DBManager, error);
    if (pDatabase == nullptr)
        return false;

    bool bFound = false;
    std::string sFirst;
    if (!ReadFirstLocation(*pDatabase, bFound, sFirst, error))
        return false;
    // On an empty table every node that starts now adds the root; the first
    // to commit wins and the others take its row as theirs.
    if (!bFound && !AddFirstLocation(*pDatabase, sRoot, nTotalBytes, nGuardBytes, bFound, sFirst, error))
        return false;
    // After this node's own insert bFound is still false and there is nothing to compare. It is
    // true when the row was there before or another node committed first, and then the paths must
    // match exactly, case included.
    if (bFound && sFirst != sRoot) {
        SetKeyError(error, kInitErrorType, "QVERR_CFG_AND_DB_DISAGREE_ON_BROOT", sFirst, sRoot);
        return false;
    }

    if (!g_Configure.CheckAllStorages(error))
        return false;
    return platformfs::CheckOldStorage(sRoot.c_str());
}

// Returns true in two cases: this node inserted the row and bFound is false, or another node was
// faster and bFound and sFirst describe its row. The caller has to check the second case against
// its own root.
bool CQvSystemApplication::AddFirstLocation(ApiDatabase& database, const std::string& sRoot, long nTotalBytes,
                                            long nGuardBytes, bool& bFound, std::string& sFirst,
                                            CApiError& error)
{
    // The directory has to exist before the free space of its file system can be asked for.
    if (!CreatePathDirectories(sRoot, error))
        return false;
    double dTotalKiB = 0;
    double dAvailableKiB = 0;
    if (!GetFileSystemSpace(sRoot.c_str(), dTotalKiB, dAvailableKiB, error))
        return false;
    double dSize = static_cast<double>(nTotalBytes);
    double dGuard = static_cast<double>(nGuardBytes);
    // The configured total is in bytes, the free space in KiB. A total under 1024 bytes, or larger
    // than the free space, is replaced by all the free space, and the guard by a tenth of it, even
    // if a guard was configured. With 500 GiB configured and 100 GiB free, the row gets 100 GiB
    // and a guard of 10 GiB.
    if (nTotalBytes < 1024 || static_cast<double>(nTotalBytes / 1024) > dAvailableKiB) {
        dSize = dAvailableKiB * 1024;
        dGuard = dSize / 10;
    }

    // Opened only after the directory and disk space work, so other nodes wait for the lock no
    // longer than the database steps take.
    CFirstLocationTransaction transaction(database);
    if (!transaction.Begin(error))
        return false;
    // Under the lock: another node may have committed its row meanwhile.
    if (!ReadFirstLocation(database, bFound, sFirst, error))
        return false;
    // Nothing was written; the commit just ends the transaction and releases the table lock.
    if (bFound)
        return transaction.Commit(error);

    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO storage_locations(path, total_size, guard_size,used_size, used_files, "
                    "max_files, ext_group_id)  VALUES (:path, :tsize, :gsize, 0, 0, :maxfiles, 0)";
    insert.SetString(":path", sRoot);
    insert.SetWholeDouble(":tsize", dSize);
    insert.SetWholeDouble(":gsize", dGuard);
    insert.SetLong(":maxfiles", kFirstLocationMaxFiles);
    // From here on, each return without a commit lets the transaction's destructor undo the
    // insert.
    if (insert.ExecuteSQL(&database) != 0) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }

    ApiPreparedStatement count;
    count.m_sSQL = "SELECT count(*) from storage_locations WHERE ext_group_id != :GrpID";
    count.SetLong(":GrpID", kInitRemovedGroup);
    std::unique_ptr<ApiResultSet> counted(count.ExecuteQuery(&database));
    long nCount = 0;
    // The conditions run left to right: a failed query, a missing row and an unreadable value all
    // end in the same error, and the result set is not touched when it is null.
    if (!counted || counted->Next() != 0 || counted->getLong(0, nCount) != 0) {
        SetKeyError(error, kInitErrorType, "QVERR_FAILED_COUNT_STORAGE_LOCATION");
        return false;
    }
    // The lock keeps other inserts out until the commit, so this row is the
    // only one; anything else is undone with the transaction.
    if (nCount >= 2) {
        SetKeyError(error, kInitErrorType, "QVERR_DUPLICATE_STORAGE_LOCATION_ADD");
        return false;
    }
    return transaction.Commit(error);
}

// Hands the dump path from the configuration file to g_Configure, then drops the entry from the
// file and from memory. The order matters: if storing fails, the line is still in the file for the
// next start.
bool CQvSystemApplication::MoveDumpPath(const std::string& sRootAsWritten, CApiError& error)
{
    const char* pszDump = m_ConfigFile.GetValue("Database Dump Path");
    const std::string sDump = pszDump != nullptr ? pszDump : "";
    // Called even when the entry is absent, with an empty path, so the configured root reaches
    // g_Configure at every start.
    if (!g_Configure.setDBDumpPath(sRootAsWritten, sDump.c_str(), error))
        return false;
    if (pszDump == nullptr)
        return true;
    if (!RemoveConfigFileLine(g_pchConfigurationFileName, "Database Dump Path", error))
        return false;
    // The keys are gathered into a separate vector first, so removing values does not disturb the
    // loop. Each spelling that differs only in case is removed, for example "database dump path".
    const std::vector<std::string> keys = m_ConfigFile.GetKeys();
    for (const std::string& sKey : keys)
        if (strcasecmp(sKey.c_str(), "Database Dump Path") == 0)
            m_ConfigFile.RemoveValue(sKey.c_str());
    return true;
}
