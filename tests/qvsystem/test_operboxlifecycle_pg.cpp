// The client record request's lifecycle operations (Box_v2 codes 1, 3, 4,
// 5, 9 and 10) against the real server program: the deletion's refusals
// (unknown or path-like numbers, a client that backed up, a wrong
// confirmation password, rights) that touch nothing, its refusal by a
// held backup whose lock outranks it, and its export directory with the
// export's refusal; deactivation with its open-work
// checks, its audit row and the refusal by a held backup's lock that keeps
// the status; the backup status with clear_date; the migration target
// written and read; registration reopened and cleared; which of them a
// second console hears of.  A deletion's run: the kept copy moved out, the
// removal without one, a killed one's kept copy taken up again, deletion
// locks refusing it, a file-store entry whose copy a killed run cut short
// copied again, a kept copy that is not whole (a tree the scan cannot list,
// moved files the item list cannot name) keeping the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "activity/migration/migdump.h"
#include "api/encryptedvalue.h"
#include "common/backupclient/heldbackup.h"
#include "common/backupclient/sessionsender.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/migdumpfile.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/storedfile.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/clientrecordmessages.h"
#include "system/stores/filestore.h"
#include "util/config/secretsfile.h"

namespace {

using namespace std::chrono_literals;

constexpr int kLifeDelete = 1;
constexpr int kLifeStatus = 3;
constexpr int kLifeBackupStatus = 4;
constexpr int kLifeTarget = 5;
constexpr int kLifeReopen = 9;
constexpr int kLifeClearRegistration = 10;

const backupclient::SHeldClient kLifeHeld = {731, 831, "LC-HELD", "LCACC"};

template <size_t N>
void LifePut(char (&field)[N], const std::string& sText)
{
    std::memset(field, 0, N);
    std::memcpy(field, sText.data(), std::min(sText.size(), N - 1));
}

Box_v2_Response_Msg LifeAsk(COperatorConsole& console, int nOperation, const std::string& sNumber,
                            int32_t nMode = 0, const std::string& sPassword = "")
{
    Box_v2_Request_Msg request;
    LifePut(request.m_Header.m_szAccountNum, "LCACC");
    LifePut(request.m_Header.m_szBoxSnum, sNumber);
    request.m_Header.m_nMode = nMode;
    request.m_Header.m_sPassword = sPassword;
    Box_v2_Response_Msg response;
    console.Call(request, response, nOperation);
    return response;
}

std::string LifeSealed(const std::string& sPlain)
{
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    CApiError error;
    std::string sText;
    if (!value.SetValue(sPlain.c_str(), false, error) || !value.GetPlainValue(sText, true, error))
        ADD_FAILURE() << error.m_sText;
    return sText;
}

class OperBoxLifecycle : public COperatorServerTest {
protected:
    // The first storage location's path, without its closing slash.
    std::string LocationRoot()
    {
        std::string sRoot = Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
            sRoot.pop_back();
        return sRoot;
    }
};

} // namespace

TEST_F(OperBoxLifecycle, ClientsAreDeletedDeactivatedAndReregisteredWithTheirRefusals)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(backupclient::AddHeldClientRows(db, kLifeHeld));
    // LC-NEW never backed up; LC-USED did once; LC-DEAD is deactivated;
    // LC-OPEN has an archive request and an open media request.
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, backup_status, clear_date) "
                        "VALUES (841, 'LCACC', 'LC-NEW', 1, 5, 77), (842, 'LCACC', 'LC-USED', 1, 0, 0), "
                        "(843, 'LCACC', 'LC-DEAD', 3, 0, 0), (844, 'LCACC', 'LC-OPEN', 1, 0, 0), "
                        "(845, 'LCACC', 'LC-GONE', 1, 0, 0)"));
    ASSERT_TRUE(db.Exec("INSERT INTO connection_log (session_id, qvbox_snum, session_type, start_session_time) VALUES (9001, 'LC-USED', 1, 1000)"));
    ASSERT_TRUE(db.Exec("INSERT INTO archive_request (box_id) VALUES (844)"));
    ASSERT_TRUE(db.Exec("INSERT INTO cdrequests (id, boxid, state) VALUES (1, 844, 1)"));
    ASSERT_TRUE(db.Exec("DELETE FROM qv_audit"));
    CApiError secretsError;
    ASSERT_TRUE(LoadInstallationSecrets(m_Install.SecretsPath().c_str(), secretsError)) << secretsError.m_sText;
    const std::filesystem::path deleteRoot = std::filesystem::path(m_Install.BackupRoot()) / "del";

    COperatorConsole manager, viewer;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const std::string sClients = "SELECT qvbox_snum, status FROM qvbox ORDER BY box_id";
    const std::string sBefore = Query(sClients);

    // Deletion refusals: nothing is touched, no directory is made.
    struct Refusal {
        COperatorConsole* pConsole;
        const char* pszNumber;
        std::string sPassword;
        const char* pszKey;
    };
    const Refusal refusals[] = {
        {&viewer, "LC-NEW", "", "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {&manager, "NOPE", "", "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {&manager, "", "", "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {&manager, "..", "", "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {&manager, "../LC-NEW", "", "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {&manager, "LC-USED", "", "RODOZIRIZ_DELETE_CLIENT_ERR"},
        {&manager, "LC-DEAD", LifeSealed("wrong"), "QVERR_PASSWORD_NOT_MATCH"},
    };
    for (const Refusal& r : refusals) {
        const CApiError error = LifeAsk(*r.pConsole, kLifeDelete, r.pszNumber, 1, r.sPassword).m_Error;
        EXPECT_TRUE(HasKey(error, r.pszKey)) << r.pszNumber << ": " << error.m_sText;
    }
    EXPECT_FALSE(std::filesystem::exists(deleteRoot / "NOPE"));
    EXPECT_TRUE(!std::filesystem::exists(deleteRoot) || std::filesystem::is_empty(deleteRoot));
    // A Box request carries no password: a deactivated client stays.
    Box_Request_Msg old;
    LifePut(old.m_Header.m_szBoxSnum, "LC-DEAD");
    Box_Response_Msg oldAnswer;
    EXPECT_TRUE(HasKey(manager.Call(old, oldAnswer, kLifeDelete), "QVERR_PASSWORD_NOT_MATCH"));

    // A client without history (kept copy: option bit 0 makes its
    // directory) and the deactivated one with the right password (removed
    // at once) are deleted: their rows go, every other client stays.
    const CApiError fresh = LifeAsk(manager, kLifeDelete, "LC-GONE", 1).m_Error;
    EXPECT_EQ(fresh.m_nNumber, 0) << fresh.m_sText;
    const CApiError dead =
        LifeAsk(manager, kLifeDelete, "LC-DEAD", 0, LifeSealed(OperatorTestPassword("acctmgr"))).m_Error;
    EXPECT_EQ(dead.m_nNumber, 0) << dead.m_sText;
    const std::string sGone = "SELECT count(*) FROM qvbox WHERE qvbox_snum IN ('LC-GONE', 'LC-DEAD')";
    for (int n = 0; n < 300 && Query(sGone) != "0\n"; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Query(sGone), "0\n");
    std::string sKept = sBefore;
    for (const char* pszRow : {"LC-DEAD|3\n", "LC-GONE|1\n"})
        sKept.erase(sKept.find(pszRow), std::strlen(pszRow));
    EXPECT_EQ(Query(sClients), sKept);
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 10"), "2\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(deleteRoot / "LC-GONE" / "mig_db")) << "the kept copy's dump";
    EXPECT_FALSE(std::filesystem::exists(deleteRoot / "LC-DEAD")) << "nothing kept without a copy";
    ASSERT_TRUE(db.Exec("DELETE FROM qv_audit"));

    // Deactivation: open work refuses in order (archive before media), with
    // the catalogue's words.
    const CApiError zek = LifeAsk(manager, kLifeStatus, "LC-OPEN", 3).m_Error;
    EXPECT_TRUE(HasKey(zek, "RODOZIRIZ_FINISH_ZEKREQUEST_ERR"));
    EXPECT_EQ(zek.m_sText, "Please finish all Zek Requests first.");
    ASSERT_TRUE(db.Exec("DELETE FROM archive_request"));
    const CApiError media = LifeAsk(manager, kLifeStatus, "LC-OPEN", 3).m_Error;
    EXPECT_TRUE(HasKey(media, "RODOZIRIZ_FINISH_CDREQUEST_ERR"));
    EXPECT_EQ(media.m_sText, "Please finish all CD-Requests first.");
    EXPECT_EQ(Query("SELECT status FROM qvbox WHERE box_id = 844"), "1\n");
    // Any other status runs no check.
    ASSERT_EQ(LifeAsk(manager, kLifeStatus, "LC-OPEN", 2).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT status FROM qvbox WHERE box_id = 844"), "2\n");
    // A deactivation that passes: status, date and its audit row.
    const int64_t nBefore = static_cast<int64_t>(std::time(nullptr));
    const CApiError off = LifeAsk(manager, kLifeStatus, "LC-NEW", 3).m_Error;
    ASSERT_EQ(off.m_nNumber, 0) << off.m_sText;
    EXPECT_EQ(Query("SELECT status, status_date >= " + std::to_string(nBefore) + " FROM qvbox WHERE box_id = 841"),
              "3|t\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 10 AND userid = 'acctmgr' "
                    "AND remark LIKE '%LC-NEW%'"),
              "1\n");

    // A held backup's lock refuses the deactivation and the status stays.
    CTestClient client;
    backupclient::CSessionSender sender(client);
    std::string sWhy;
    const int64_t nSession = backupclient::HoldBackup(db, client, sender, m_nClientPort, kLifeHeld, 3, 0, sWhy);
    ASSERT_GT(nSession, 0) << sWhy;
    const std::string sHeldStatus = Query("SELECT status, status_date FROM qvbox WHERE box_id = 831");
    const CApiError locked = LifeAsk(manager, kLifeStatus, "LC-HELD", 3).m_Error;
    EXPECT_TRUE(HasKey(locked, "RODOZIRIZ_ACCESS_REVOKED_ERR")) << locked.m_sText;
    EXPECT_EQ(Query("SELECT status, status_date FROM qvbox WHERE box_id = 831"), sHeldStatus);
    sender.End();

    // Backup status: 0 stamps clear_date, another value leaves it.
    ASSERT_EQ(LifeAsk(manager, kLifeBackupStatus, "LC-NEW", 2).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT backup_status, clear_date FROM qvbox WHERE box_id = 841"), "2|77\n");
    ASSERT_EQ(LifeAsk(manager, kLifeBackupStatus, "LC-NEW", 0).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT backup_status, clear_date >= " + std::to_string(nBefore) +
                    " FROM qvbox WHERE box_id = 841"),
              "0|t\n");

    // Migration target: written with an empty address, then read back.
    Box_v2_Request_Msg target;
    LifePut(target.m_Header.m_szBoxSnum, "LC-NEW");
    LifePut(target.m_Header.m_szNewAccountNum, "NEWACC");
    LifePut(target.m_Header.m_szNewBoxSnum, "NEWBOX");
    Box_v2_Response_Msg written;
    ASSERT_EQ(manager.Call(target, written, kLifeTarget).m_nNumber, 0);
    EXPECT_EQ(Query("SELECT new_account_num, new_qvbox_snum, coalesce(new_system_ip, 'null') FROM qvbox "
                    "WHERE box_id = 841"),
              "NEWACC|NEWBOX|\n");
    const Box_v2_Response_Msg read = LifeAsk(manager, kLifeTarget, "LC-NEW");
    ASSERT_EQ(read.m_Error.m_nNumber, 0) << read.m_Error.m_sText;
    EXPECT_EQ(std::string(read.m_Header.m_szNewAccountNum), "NEWACC");
    EXPECT_EQ(std::string(read.m_Header.m_szNewBoxSnum), "NEWBOX");
    EXPECT_EQ(read.m_Items.size(), 1u);
    const Box_v2_Response_Msg none = LifeAsk(manager, kLifeTarget, "NOPE");
    EXPECT_EQ(none.m_Error.m_nNumber, 0);
    EXPECT_TRUE(none.m_Items.empty());

    // Registration: reopened with status 4 and audited; cleared without a
    // change of the row.
    const Box_v2_Response_Msg reopened = LifeAsk(manager, kLifeReopen, "LC-NEW");
    ASSERT_EQ(reopened.m_Error.m_nNumber, 0) << reopened.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT status FROM qvbox WHERE box_id = 841"), "4\n");
    const std::string sAudits = Query("SELECT count(*) FROM qv_audit");
    const Box_v2_Response_Msg cleared = LifeAsk(manager, kLifeClearRegistration, "LC-NEW");
    EXPECT_EQ(cleared.m_Error.m_nNumber, 0) << cleared.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), sAudits);
    EXPECT_TRUE(HasKey(LifeAsk(viewer, kLifeReopen, "LC-NEW").m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
}

// A backup whose lock outranks the deletion's (the client's own lock
// schedule gives the backup's lock type the deletion's priority, and an
// equal priority is not displaced) refuses the deletion of the deactivated
// client even with the right password: the backup goes on and nothing of
// the client changes, no export directory is made.
TEST_F(OperBoxLifecycle, ADeletionRefusedByAHeldBackupsLockChangesNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(backupclient::AddHeldClientRows(db, kLifeHeld));
    // Every day, all day: the backup's lock type 2 at the deletion's
    // priority 2 (its default is 12, which the deletion would displace).
    ASSERT_TRUE(db.Exec("INSERT INTO lock_schedule (lock_sched_id, lock_sched_name) VALUES (61, 'held')"));
    ASSERT_TRUE(db.Exec("INSERT INTO lock_sched_const (lock_sched_const_id, lock_sched_id, lock_flag, from_time, "
                        "to_time) VALUES (610, 61, 127, 0, 1439)"));
    ASSERT_TRUE(db.Exec("INSERT INTO lock_sched_detail (lock_sched_const_id, lock_type, lock_priority) "
                        "VALUES (610, 2, 2)"));
    ASSERT_TRUE(db.Exec("UPDATE qvbox SET lock_sched_id = 61 WHERE box_id = 831"));
    CApiError secretsError;
    ASSERT_TRUE(LoadInstallationSecrets(m_Install.SecretsPath().c_str(), secretsError)) << secretsError.m_sText;
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    // Reading a migration target drops the director's customer data, and
    // with it the lock priorities it read.
    ASSERT_EQ(LifeAsk(manager, kLifeTarget, "NOPE").m_Error.m_nNumber, 0);

    CTestClient client;
    backupclient::CSessionSender sender(client);
    std::string sWhy;
    const int64_t nSession = backupclient::HoldBackup(db, client, sender, m_nClientPort, kLifeHeld, 3, 0, sWhy);
    ASSERT_GT(nSession, 0) << sWhy;
    // Deactivated behind the server's back: the deletion then only asks
    // for the password before its lock.
    ASSERT_TRUE(db.Exec("UPDATE qvbox SET status = 3 WHERE box_id = 831"));
    ASSERT_TRUE(db.Exec("DELETE FROM qv_audit"));
    const std::string sRows = "SELECT (SELECT count(*) FROM qvbox WHERE box_id = 831), "
                              "(SELECT count(*) FROM customer WHERE account_num = 'LCACC'), "
                              "(SELECT count(*) FROM qv_audit), "
                              "(SELECT string_agg(session_id || ':' || coalesce(end_session_time::text, 'open'), ',') "
                              "FROM connection_log WHERE qvbox_snum = 'LC-HELD')";
    const std::string sBefore = Query(sRows);
    // The held backup writes its set's directory store on its own, soon
    // after its start and again as it goes on: the tree is taken once the
    // store is there, and the store's own rewrites do not count (its
    // removal, or any other change, does).
    const std::string sHeldStore = "/831/3/_dir_store";
    const auto isHeldStore = [&](const std::string& sPath) {
        return sPath.size() >= sHeldStore.size() &&
               sPath.compare(sPath.size() - sHeldStore.size(), sHeldStore.size(), sHeldStore) == 0;
    };
    const auto heldStoreWritten = [&] {
        for (const auto& [sPath, bytes] : ReadTree(m_Install.BackupRoot()))
            if (isHeldStore(sPath))
                return true;
        return false;
    };
    WaitUntil(heldStoreWritten, std::chrono::seconds(10));
    const std::map<std::string, Bytes> treeBefore = ReadTree(m_Install.BackupRoot());
    const auto changesButTheHeldStores = [&] {
        std::map<std::string, Bytes> after = ReadTree(m_Install.BackupRoot());
        for (auto& [sPath, bytes] : after)
            if (isHeldStore(sPath) && treeBefore.count(sPath) != 0)
                bytes = treeBefore.at(sPath);
        return TreeChanges(treeBefore, after);
    };
    const std::filesystem::path exportDir = std::filesystem::path(m_Install.BackupRoot()) / "del" / "LC-HELD";

    const CApiError refused =
        LifeAsk(manager, kLifeDelete, "LC-HELD", 1, LifeSealed(OperatorTestPassword("acctmgr"))).m_Error;
    EXPECT_TRUE(HasKey(refused, "RODOZIRIZ_ACCESS_REVOKED_ERR")) << refused.m_sText;
    EXPECT_EQ(Query(sRows), sBefore);
    EXPECT_EQ(Query("SELECT status FROM qvbox WHERE box_id = 831"), "3\n");
    EXPECT_EQ(changesButTheHeldStores(), "");
    EXPECT_FALSE(std::filesystem::exists(exportDir)) << "option bit 0 made no directory";
    EXPECT_FALSE(backupclient::HeldBackupEnded(db, nSession, std::chrono::seconds(0))) << "the backup goes on";
    sender.End();
}

// A deletion with a kept copy moves the client's stored files into its
// deletion directory and removes the client; one without a copy removes it
// at once.  Another client's files and rows stay.  An active deletion lock,
// of the whole account or of the client, refuses the deletion in the
// activity: nothing is moved or removed.
TEST_F(OperBoxLifecycle, ADeletionMovesTheStoredDataOutRemovesTheClientAndALockRefusesIt)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(backupclient::AddHeldClientRows(db, kLifeHeld));
    const int64_t nAccount = kLifeHeld.nAccountId;
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                        "(851, 'LCACC', 'LC-KEEP', 1), (852, 'LCACC', 'LC-DROP', 1), (853, 'LCACC', 'LC-REDO', 1), "
                        "(854, 'LCACC', 'LC-MISS', 1)"));
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox_quota (box_id) VALUES (851), (852)"));
    const std::string sRoot = LocationRoot();
    const auto storedPath = [&](int64_t nClient, int64_t nSet, int64_t nFile, int64_t nGeneration) {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, nAccount, nClient, nSet, 1, 7, nFile, nGeneration);
        return sRoot + "/" + sLogical;
    };
    const auto clientFolder = [&](int64_t nClient) {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, nAccount, nClient);
        return sRoot + "/" + sLogical;
    };
    const std::vector<std::pair<int64_t, int64_t>> files = {{40, 0}, {41, 3}};
    for (int64_t nClient : {851, 852, 853, 854, 831})
        for (const auto& [nFile, nGeneration] : files) {
            const std::string sPath = storedPath(nClient, 2, nFile, nGeneration);
            std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
            WriteFileBytes(sPath, StoredHeaderBytes(23, 0, 300, "f") + std::string(300, 'k'));
        }
    const auto otherTree = ReadTree(clientFolder(831));
    const std::string sOtherRows = Query("SELECT box_id FROM qvbox_quota WHERE box_id = 831");
    CApiError secretsError;
    ASSERT_TRUE(LoadInstallationSecrets(m_Install.SecretsPath().c_str(), secretsError)) << secretsError.m_sText;
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    const std::filesystem::path deleteRoot = std::filesystem::path(m_Install.BackupRoot()) / "del";

    // A deletion starts once the last one's activity has let its lock go.
    const auto startDeletion = [&](const char* pszNumber, int nOption) {
        CApiError started;
        WaitUntil([&] {
            started = LifeAsk(manager, kLifeDelete, pszNumber, nOption).m_Error;
            return started.m_nNumber == 0;
        });
        return started;
    };
    // Lock of the account (no client), then of the client alone: each
    // refusal is an event of the deletion, and the client keeps all.
    const auto keepTree = ReadTree(clientFolder(851));
    const char* const locks[] = {"NULL", "851"};
    size_t nRefusals = 0;
    for (const char* pszLockedClient : locks) {
        ASSERT_TRUE(db.Exec("DELETE FROM delete_lock"));
        ASSERT_TRUE(db.Exec("INSERT INTO delete_lock (account_id, box_id, state) VALUES (" +
                            std::to_string(nAccount) + ", " + pszLockedClient + ", 1)"));
        for (int nOption : {1, 1 | 2}) {  // without and with the archive option
            const CApiError started = startDeletion("LC-KEEP", nOption);
            ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
            ++nRefusals;
            EXPECT_TRUE(WaitUntil([&] {
                const std::string sRows = EventsOf("QVERR_DELETE_LOCKED_DENY_DELETION");
                return static_cast<size_t>(std::count(sRows.begin(), sRows.end(), '\n')) == nRefusals;
            })) << pszLockedClient << " " << nOption;
        }
        EXPECT_EQ(Query("SELECT count(*) FROM qvbox WHERE box_id = 851"), "1\n") << pszLockedClient;
        EXPECT_EQ(TreeChanges(keepTree, ReadTree(clientFolder(851))), "") << pszLockedClient;
    }
    ASSERT_TRUE(db.Exec("DELETE FROM delete_lock"));

    // Kept copy: the files move into the deletion directory, byte for byte.
    const std::string sGone = "SELECT count(*) FROM qvbox WHERE box_id = ";
    const CApiError kept = startDeletion("LC-KEEP", 1);
    ASSERT_EQ(kept.m_nNumber, 0) << kept.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return Query(sGone + "851") == "0\n"; }));
    EXPECT_FALSE(std::filesystem::exists(clientFolder(851)));
    const auto moved = ReadTree((deleteRoot / "LC-KEEP" / "mig_root").string());
    EXPECT_EQ(moved.size(), files.size());
    for (const auto& [sPath, bytes] : keepTree)
        if (sPath.find("/7/") != std::string::npos) {
            const std::string sName = sPath.substr(sPath.rfind('/') + 1);
            EXPECT_EQ(moved.count("2/1/1/7/" + sName) ? moved.at("2/1/1/7/" + sName) : Bytes(), bytes) << sName;
        }
    CApiError read;
    DumpHeader header;
    EXPECT_TRUE(ReadDumpHeader((deleteRoot / "LC-KEEP" / "mig_db").string(), 2, header, read)) << read.m_sText;
    EXPECT_EQ(header.m_nItemCount, 2);

    // No copy: removed at once, nothing kept.
    const CApiError dropped = startDeletion("LC-DROP", 0);
    ASSERT_EQ(dropped.m_nNumber, 0) << dropped.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return Query(sGone + "852") == "0\n"; }));
    EXPECT_FALSE(std::filesystem::exists(clientFolder(852)));
    EXPECT_FALSE(std::filesystem::exists(deleteRoot / "LC-DROP"));

    // A kept copy that a killed deletion left: its list names no file yet,
    // one file is already moved out, and the copy of an entry of the
    // directory's file store was cut short.  The deletion run again keeps
    // the moved file, copies the entry again whole, records both with the
    // rest, and removes the client.
    const std::filesystem::path redo = deleteRoot / "LC-REDO";
    const std::string sMoved = StoredHeaderBytes(23, 0, 500, "m") + std::string(500, 'm');
    const std::string sEntry = StoredHeaderBytes(23, 0, 400, "e") + std::string(400, 'e');
    {
        CLiveLocations locations;
        locations.UseRoot(std::stoll(Query("SELECT id FROM storage_locations ORDER BY id LIMIT 1")), sRoot + "/");
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(nAccount, 853, 2, 1, 7, error, CFileStore::MODE_READ_WRITE)) << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(43, 1, sEntry.data(), static_cast<int32_t>(sEntry.size()), error))
            << error.m_sText;
        ASSERT_TRUE(store.Sync(error)) << error.m_sText;
        store.Close();
        locations.Clear();
    }
    std::filesystem::create_directories(redo / "mig_root" / "2" / "1" / "1" / "7");
    WriteFileBytes((redo / "mig_resume").string(), MigResumeHead(2, static_cast<int32_t>(nAccount), 853));
    WriteFileBytes((redo / "mig_root" / "2" / "1" / "1" / "7" / "42").string(), sMoved);
    WriteFileBytes((redo / "mig_root" / "2" / "1" / "1" / "7" / "43.1").string(), sEntry.substr(0, 100));
    const CApiError redone = startDeletion("LC-REDO", 1);
    ASSERT_EQ(redone.m_nNumber, 0) << redone.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return Query(sGone + "853") == "0\n"; }));
    const auto redoTree = ReadTree((redo / "mig_root").string());
    EXPECT_EQ(redoTree.size(), files.size() + 2);
    EXPECT_EQ(redoTree.count("2/1/1/7/42") ? redoTree.at("2/1/1/7/42") : Bytes(), Bytes(sMoved.begin(), sMoved.end()));
    EXPECT_EQ(redoTree.count("2/1/1/7/43.1") ? redoTree.at("2/1/1/7/43.1") : Bytes(),
              Bytes(sEntry.begin(), sEntry.end()));
    DumpHeader redoHeader;
    EXPECT_TRUE(ReadDumpHeader((redo / "mig_db").string(), 2, redoHeader, read)) << read.m_sText;
    EXPECT_EQ(redoHeader.m_nItemCount, 4);

    // Files that cannot be kept (a plain file stands where their folder
    // goes) keep the client: its rows stay with the files still stored, and
    // the deletion says why.  Run again once the way is clear, the deletion
    // keeps every file and removes the client.
    const std::filesystem::path miss = deleteRoot / "LC-MISS";
    const std::filesystem::path blocked = miss / "mig_root" / "2" / "1" / "1" / "7";
    std::filesystem::create_directories(blocked.parent_path());
    WriteFileBytes(blocked.string(), "in the way");
    const auto missTree = ReadTree(clientFolder(854));
    const CApiError missed = startDeletion("LC-MISS", 1);
    ASSERT_EQ(missed.m_nNumber, 0) << missed.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return !EventsOf("QVERR_MIG_DELETE_COPY_INCOMPLETE").empty(); }));
    EXPECT_EQ(Query(sGone + "854"), "1\n");
    for (const auto& [nFile, nGeneration] : files)
        EXPECT_TRUE(std::filesystem::exists(storedPath(854, 2, nFile, nGeneration))) << nFile;
    std::filesystem::remove(blocked);
    const CApiError cleared = startDeletion("LC-MISS", 1);
    ASSERT_EQ(cleared.m_nNumber, 0) << cleared.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return Query(sGone + "854") == "0\n"; }));
    const auto missKept = ReadTree((miss / "mig_root").string());
    EXPECT_EQ(missKept.size(), files.size());
    for (const auto& [sPath, bytes] : missTree)
        if (sPath.find("/7/") != std::string::npos) {
            const std::string sName = sPath.substr(sPath.rfind('/') + 1);
            EXPECT_EQ(missKept.count("2/1/1/7/" + sName) ? missKept.at("2/1/1/7/" + sName) : Bytes(), bytes) << sName;
        }

    EXPECT_EQ(Query("SELECT count(*) FROM qvbox_quota WHERE box_id IN (851, 852)"), "0\n");
    EXPECT_EQ(Query("SELECT box_id FROM qvbox_quota WHERE box_id = 831"), sOtherRows);
    EXPECT_EQ(TreeChanges(otherTree, ReadTree(clientFolder(831))), "");
    EXPECT_EQ(Query("SELECT count(*) FROM qvbox WHERE box_id = 831"), "1\n");
}

// A deletion with a kept copy whose scan cannot list part of the client's
// tree keeps the client, as one that could not copy a file: its rows and
// its whole tree stay, and the deletion says why.  The part the scan cannot
// list: a directory folder that is a symbolic link below the location
// root, or a plain file where a directory folder belongs.
TEST_F(OperBoxLifecycle, ADeletionWhoseScanCannotListPartOfTheTreeKeepsTheClient)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(backupclient::AddHeldClientRows(db, kLifeHeld));
    const int64_t nAccount = kLifeHeld.nAccountId;
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                        "(861, 'LCACC', 'LC-LINKED', 1), (862, 'LCACC', 'LC-NOTDIR', 1)"));
    const std::string sRoot = LocationRoot();
    const auto onDisk = [&](int64_t nClient, int64_t nDirectory) {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, nAccount, nClient, 2, 1, nDirectory);
        while (!sLogical.empty() && sLogical.back() == '/')
            sLogical.pop_back();
        return sRoot + "/" + sLogical;
    };
    const std::string sFile = StoredHeaderBytes(23, 0, 300, "f") + std::string(300, 'k');
    const std::filesystem::path elsewhere = std::filesystem::path(m_Install.BackupRoot()) / "elsewhere";
    for (int64_t nClient : {861, 862}) {
        WriteFileBytes(onDisk(nClient, 7) + "/40", sFile);
        WriteFileBytes(onDisk(nClient, 7) + "/41.3", sFile);
    }
    WriteFileBytes((elsewhere / "50").string(), sFile);
    std::filesystem::create_directory_symlink(elsewhere, onDisk(861, 8));
    WriteFileBytes(onDisk(862, 8), "not a folder");
    const std::string sClients = "SELECT qvbox_snum FROM qvbox WHERE box_id IN (861, 862) ORDER BY box_id";
    ASSERT_EQ(Query(sClients), "LC-LINKED\nLC-NOTDIR\n");

    CApiError secretsError;
    ASSERT_TRUE(LoadInstallationSecrets(m_Install.SecretsPath().c_str(), secretsError)) << secretsError.m_sText;
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    size_t nRefused = 0;
    for (const char* pszNumber : {"LC-LINKED", "LC-NOTDIR"}) {
        SCOPED_TRACE(pszNumber);
        CApiError started;
        WaitUntil([&] {
            started = LifeAsk(manager, kLifeDelete, pszNumber, 1).m_Error;
            return started.m_nNumber == 0;
        });
        ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
        ++nRefused;
        EXPECT_TRUE(WaitUntil([&] {
            const std::string sRows = EventsOf("QVERR_MIG_DELETE_COPY_INCOMPLETE");
            return static_cast<size_t>(std::count(sRows.begin(), sRows.end(), '\n')) == nRefused;
        }));
    }
    // Both deletions have ended: neither removed its client nor its files.
    EXPECT_EQ(Query(sClients), "LC-LINKED\nLC-NOTDIR\n");
    EXPECT_TRUE(std::filesystem::is_symlink(onDisk(861, 8)));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "50"));
    EXPECT_TRUE(std::filesystem::is_regular_file(onDisk(862, 8)));
    for (int64_t nClient : {861, 862})
        for (const char* pszName : {"/40", "/41.3"}) {
            const std::string sPath = onDisk(nClient, 7) + pszName;
            const std::filesystem::path kept = std::filesystem::path(m_Install.BackupRoot()) / "del" /
                                               (nClient == 861 ? "LC-LINKED" : "LC-NOTDIR") / "mig_root" / "2" /
                                               "1" / "1" / "7" / (pszName + 1);
            // Moved into the kept copy or still stored: never lost.
            EXPECT_TRUE(std::filesystem::exists(sPath) || std::filesystem::exists(kept)) << sPath;
        }
}

// A deletion with a kept copy whose item list takes its first record and
// then no more (every later write of "mig_resume" fails: the drains of
// what was moved fail) keeps the client, as one that could not copy a
// file: the kept copy may lack what the list does not name.  Its rows stay
// and each file is still stored or in the kept copy.
TEST_F(OperBoxLifecycle, ADeletionWhoseMovedFilesCannotBeListedKeepsTheClient)
{
    StartServer(0, false, {"QV_TEST_FAILED_WRITES=mig_resume", "QV_TEST_FAILED_WRITES_PASS=1"});
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(backupclient::AddHeldClientRows(db, kLifeHeld));
    const int64_t nAccount = kLifeHeld.nAccountId;
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                        "(871, 'LCACC', 'LC-UNLISTED', 1)"));
    const std::string sRoot = LocationRoot();
    std::string sLogical;
    g_sPathManager.GetSetPath(sLogical, nAccount, 871, 2, 1, 7);
    while (!sLogical.empty() && sLogical.back() == '/')
        sLogical.pop_back();
    const std::string sStored = sRoot + "/" + sLogical;
    const std::string sFile = StoredHeaderBytes(23, 0, 300, "f") + std::string(300, 'k');
    for (const char* pszName : {"/40", "/41.3"})
        WriteFileBytes(sStored + pszName, sFile);
    const std::string sClient = "SELECT qvbox_snum FROM qvbox WHERE box_id = 871";
    ASSERT_EQ(Query(sClient), "LC-UNLISTED\n");

    CApiError secretsError;
    ASSERT_TRUE(LoadInstallationSecrets(m_Install.SecretsPath().c_str(), secretsError)) << secretsError.m_sText;
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    CApiError started;
    WaitUntil([&] {
        started = LifeAsk(manager, kLifeDelete, "LC-UNLISTED", 1).m_Error;
        return started.m_nNumber == 0;
    });
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    // The deletion ends with its refusal, or (wrongly) with the client gone.
    EXPECT_TRUE(WaitUntil([&] {
        return !EventsOf("QVERR_MIG_DELETE_COPY_INCOMPLETE").empty() || Query(sClient).empty();
    }));
    EXPECT_NE(EventsOf("QVERR_MIG_DELETE_COPY_INCOMPLETE"), "");
    EXPECT_EQ(Query(sClient), "LC-UNLISTED\n");
    const std::filesystem::path kept =
        std::filesystem::path(m_Install.BackupRoot()) / "del" / "LC-UNLISTED" / "mig_root" / "2" / "1" / "1" / "7";
    for (const char* pszName : {"/40", "/41.3"})
        EXPECT_TRUE(std::filesystem::exists(sStored + pszName) ||
                    std::filesystem::exists(kept / (pszName + 1)))
            << pszName;
}

// What a second console hears of the lifecycle: a status and a backup
// status change each reach it as refresh kind 7 with the client's number
// alone; the migration target sends none; registration reopened sends two
// (the director's registration window is closed, then opened) and cleared
// one, each kind 7 with the number.  Each case ends with a backup status
// change of another client, whose refresh marks the case's end.
TEST_F(OperBoxLifecycle, LifecycleChangesReachASecondConsoleAsKindSevenRefreshes)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num) VALUES (732, 'LCACC')"));
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, backup_status, clear_date) "
                        "VALUES (851, 'LCACC', 'LC-TOLD', 1, 0, 0), (852, 'LCACC', 'LC-MARK', 1, 0, 0)"));
    COperatorConsole manager, watcher;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(watcher, "root"));
    // The watcher's own gate lets the server's notices in.
    watcher.Client().Dispatcher().SetLoginEx("", "", "");
    const std::string sTold = "7|0||0|LC-TOLD";
    const std::string sMark = "7|0||0|LC-MARK";
    auto refreshes = [&] { return watcher.Client().Dispatcher().TreeRefreshes(); };

    struct Case {
        const char* pszWhat;
        int nOperation;
        int32_t nMode;
        const char* pszNewNumber;   // operation 5: the target written
        size_t nRefreshes;
    };
    const Case cases[] = {
        {"backup status", kLifeBackupStatus, 2, "", 1},
        {"status", kLifeStatus, 2, "", 1},
        {"migration target written", kLifeTarget, 0, "NEWBOX", 0},
        {"migration target read", kLifeTarget, 0, "", 0},
        {"registration reopened", kLifeReopen, 0, "", 2},
        {"registration cleared", kLifeClearRegistration, 0, "", 1},
    };
    size_t nSeen = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Box_v2_Request_Msg request;
        LifePut(request.m_Header.m_szAccountNum, "LCACC");
        LifePut(request.m_Header.m_szBoxSnum, "LC-TOLD");
        LifePut(request.m_Header.m_szNewBoxSnum, c.pszNewNumber);
        request.m_Header.m_nMode = c.nMode;
        Box_v2_Response_Msg response;
        ASSERT_EQ(manager.Call(request, response, c.nOperation).m_nNumber, 0) << c.pszWhat;
        ASSERT_EQ(LifeAsk(manager, kLifeBackupStatus, "LC-MARK", static_cast<int32_t>(i % 2)).m_Error.m_nNumber, 0);
        ASSERT_TRUE(WaitUntil([&] { return refreshes().size() > nSeen && refreshes().back() == sMark; }, 10s))
            << c.pszWhat << ": " << ::testing::PrintToString(refreshes());
        const std::vector<std::string> all = refreshes();
        const std::vector<std::string> heard(all.begin() + static_cast<std::ptrdiff_t>(nSeen), all.end() - 1);
        EXPECT_EQ(heard, std::vector<std::string>(c.nRefreshes, sTold)) << c.pszWhat;
        nSeen = all.size();
    }
}
