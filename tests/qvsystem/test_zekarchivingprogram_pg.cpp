// Archiving end to end on the real server: the test backup client backs a
// small tree up; then the client asks for its files to be archived
// (RestoreRequest with the archive option, its files as RestoreReqFiles,
// its Complete), or an operator archives the tree's subtree
// (StartZekArchiving), or, under a delete lock, a backup session
// (DeleteRequest operations 0 and 2) or a deletion session archives what
// it removes.  The server runs the archiving job against the
// scripted archiving server (its key in the server's configuration, its
// registration in the database): every file goes as one file-data stream,
// the job ends on the archiving server, the request's row and the set's
// lock are gone, and the client's closing report is answered.  What an
// operator archives is parsed, rebuilt and decoded with the client's keys
// to the bytes the client backed up.  A client deletion with the archive
// option archives every set before anything is exported or removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <thread>
#include <map>
#include <set>
#include <ctime>
#include <string>
#include <vector>

#include "activity/migration/migcopy.h"
#include "activity/migration/migdump.h"
#include "api/encryptedvalue.h"
#include "common/backupclient/clientcodec.h"
#include "common/backupclient/clientstream.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/deletionsession.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/bytes.h"
#include "common/clienttools.h"
#include "common/operatorconsole.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/operatorservertest.h"
#include "common/storedsecret.h"
#include "common/waituntil.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "common/zekarchiver/zekstreamarchive.h"
#include "ombrixapi/operator/archivingadminmessages.h"
#include "ombrixapi/operator/clientrecordmessages.h"
#include "ombrixapi/operator/zekarchivingmessages.h"
#include "ombrixapi/records/clientinforecords.h"
#include "ombrixapi/records/restorerecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/zek/zekjobdatamessages.h"
#include "ombrixapi/zek/zekjobscanmessages.h"
#include "ombrixapi/zek/zekjobsetupmessages.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "extendfs/pathmanager.h"
#include "system/stores/zekstub.h"
#include "util/config/secretsfile.h"

namespace zekarchivingprogram_pg {
namespace {

using namespace backupclient;

constexpr int64_t kAccount = 531;
constexpr int64_t kBox = 631;
constexpr int64_t kSet = 3;
constexpr int64_t kSystemId = 31;
const char kAccountNumber[] = "ZKACC";
const char kClientNumber[] = "ZK-CLIENT";
constexpr uint32_t kArchivingTool = 1u << 13;
// A set name the archiving server takes apart: host, folder, name.
const char kSetName[] = "\\\\host\\docs\\weekly";

Bytes ServerCookie()
{
    Bytes cookie(16);
    for (size_t i = 0; i < cookie.size(); ++i)
        cookie[i] = static_cast<unsigned char>(0x30 + 7 * i);
    return cookie;
}

bool ArrivedWhole(CZekStreamArchive& archive, int64_t nFileId);

class ZekArchivingProgram : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Archiver.Start());
        m_Archiver.AddSystem(kSystemId, "server under test", ServerCookie());
        m_sConfigLines = CTestZekArchiver::ConfigFileLines(false);
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        SScriptClient client{kAccount, kBox, kClientNumber, kAccountNumber};
        for (const std::string& sStatement : ClientRegistrationStatements(client))
            ASSERT_TRUE(m_Install.Database().Exec(sStatement)) << sStatement;
        ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO clients_tools (box_id, tools) VALUES (" +
                                              std::to_string(kBox) + ", " + StoredToolsValue(kArchivingTool) + ")"));
        const Bytes cookie = ServerCookie();
        ASSERT_TRUE(m_Install.Database().Exec(
            "INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " +
            std::to_string(m_Archiver.Port()) + ", " + std::to_string(kSystemId) + ", decode('" +
            ToHex(FromText(InstallationStoredSecret(std::string(cookie.begin(), cookie.end())))) + "', 'hex'), 1)"));
    }

    void LogInClient(CTestClient& client)
    {
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return client.Connect(m_nClientPort, error); }, std::chrono::seconds(30)))
            << error.m_sText;
        TestClientLogin login;
        login.sClientNumber = kClientNumber;
        login.sAccountNumber = kAccountNumber;
        login.nKind = kScriptClientKind;
        login.nPlatform = kScriptClientPlatform;
        FillCookie(login.aPrivateCookie, kPrivateCookieSeed);
        FillCookie(login.aAccountCookie, kAccountCookieSeed);
        FillCookie(login.aHardware, kHardwareSeed);
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, login);
        ASSERT_NE(answers.pAccept, nullptr);
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    }

    bool SessionsClosed()
    {
        return WaitUntil(
            [&] {
                return Query(std::string("SELECT count(*) FROM connection_log WHERE qvbox_snum = '") + kClientNumber +
                             "' AND end_session_time IS NULL") == "0\n";
            },
            kServerDeadline);
    }

    // A backup session of the tree; its answers' errors fail the case
    // unless pResult is given (it then gets the run's result).
    void Backup(CTreeBackup& tree, int64_t nTime, SRunResult* pResult = nullptr)
    {
        CTestClient client;
        LogInClient(client);
        if (HasFatalFailure())
            return;
        CSessionSender sender(client);
        const auto pStarted = sender.Start(FileSetStart(kSet, kSetName, nTime, m_nLastStamp));
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        m_nLastStamp = nTime;
        SRunResult result;
        std::string sWhy;
        ASSERT_TRUE(tree.Run(sender, nTime, result, sWhy)) << sWhy;
        if (pResult != nullptr)
            *pResult = result;
        else
            for (const std::string& sError : result.errors)
                ADD_FAILURE() << sError;
        const auto pComplete = sender.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        sender.End();
        EXPECT_TRUE(SessionsClosed()) << "the backup session stays open";
    }

    // The last blocks of the file data the archiving server got: one per
    // file sent.
    size_t LastBlocks()
    {
        size_t n = 0;
        for (const CTestZekArchiver::Request& request : m_Archiver.RequestsOf(zekmessageset::kJobFileData))
            n += request.nOperation == kZekFileDataOpLast ? 1 : 0;
        return n;
    }

    // A small tree backed up as set kSet; its state.
    STreeState BackedUpTree()
    {
        const std::string sTree = Path("tree");
        STreeShape shape;
        shape.nSmallFiles = 12;
        shape.nSmallMax = 3000;
        shape.nLargeFiles = 0;
        shape.nEmptyFiles = 0;
        shape.nDepth = 2;
        std::string sWhy;
        EXPECT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
        CTreeBackup tree(sTree, Path("client-cache"), PatternKey(0x5A, 29), kCodeZlib);
        Backup(tree, static_cast<int64_t>(time(nullptr)) - 3600);
        return CurrentState(tree);
    }
    // The job has ended on the archiving server and left no request row
    // and no lock.
    void ExpectEndedWithNothingLeft()
    {
        ASSERT_TRUE(
            WaitUntil([&] { return m_Archiver.RequestCount(zekmessageset::kJobControl) >= 1; }, kServerDeadline))
            << ReadFileText(ErrorFile());
        EXPECT_TRUE(WaitUntil([&] { return Query("SELECT count(*) FROM archive_request") == "0\n"; },
                              kServerDeadline));
        EXPECT_EQ(Query("SELECT count(*) FROM persistent_locks"), "0\n");
    }

    // An operator's archiving of the tree's directory with everything below
    // it; the answer's error (the call returns once the job's input is
    // closed).  A backup session that has just ended may still hold the
    // set's lock for a moment: a start refused for it is asked again.
    CApiError StartTreeArchiving(int32_t nOptions = 0, const std::string& sLabel = "yearly")
    {
        COperatorConsole dataop;
        if (!LogIn(dataop, "dataop"))
            return CApiError();
        CApiError error;
        WaitUntil(
            [&] {
                error = AskTreeArchiving(dataop, nOptions, sLabel);
                return error.m_nNumber != KeyNumber("ACCESS_DENIED_LOCKED_ERR");
            },
            kServerDeadline);
        return error;
    }
    CApiError AskTreeArchiving(COperatorConsole& dataop, int32_t nOptions, const std::string& sLabel)
    {
        StartZekArchiving_Request_Msg request;
        request.m_Header.m_nAccountId = kAccount;
        request.m_Header.m_nBoxId = kBox;
        request.m_Header.m_nSetId = kSet;
        request.m_Header.m_nOptions = nOptions;
        request.m_Header.m_sLabel = sLabel;
        StartZekArchivingList& item = request.m_Items.emplace_back();
        item.m_sPath = "Tree";
        item.m_nSelector = -1;   // the directory with everything below it
        StartZekArchiving_Response_Msg response;
        return dataop.Call(request, response, 1);
    }
    // The spool file of the stored request.
    std::string SpoolPath(const std::string& sArchiveId) const
    {
        return m_Install.BackupRoot() + "/zek_pitc/pitc_" + sArchiveId + ".dat";
    }
    // An operator archives the whole tree of the set into archive: what is
    // still stored arrives.
    void ArchiveTreeByOperator(CZekStreamArchive& archive)
    {
        archive.Install(m_Archiver);
        m_Archiver.ClearRequests();
        const CApiError error = StartTreeArchiving(0, "what is stored");
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        ExpectEndedWithNothingLeft();
    }

    // The given generations as a restore session sends them back.
    std::map<SRestoreKey, SRestoredStream> Restored(const std::vector<SStateFile>& files)
    {
        CRestoreSession restore;
        LogInClient(restore.Client());
        if (HasFatalFailure())
            return {};
        RestoreRequestReq header;
        header.m_nBackupSetId = kSet;
        header.m_sBackupSetName = "Restored";
        const auto pStarted = restore.Start(header);
        EXPECT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        for (const SStateFile& file : files) {
            RestoreReqFilesList item;
            item.m_nGeneration = file.nGeneration;
            item.m_nFileId = file.nFileId;
            restore.RequestFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), file.nDirectoryId, {item});
        }
        EXPECT_TRUE(restore.WaitFilesEnded(files.size(), kServerDeadline));
        std::map<SRestoreKey, SRestoredStream> restored = restore.Files();
        restore.Complete(0);
        restore.End();
        EXPECT_TRUE(SessionsClosed()) << "the restore session stays open";
        return restored;
    }
    // Whether the generation came back whole.
    static bool CameBackWhole(const std::map<SRestoreKey, SRestoredStream>& restored, const SStateFile& file)
    {
        const auto found = restored.find(SRestoreKey{file.nDirectoryId, file.nFileId, file.nGeneration});
        return found != restored.end() && found->second.bComplete && !found->second.bError;
    }

    void LockDeletions()
    {
        ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO delete_lock (account_id, box_id, state) VALUES (" +
                                              std::to_string(kAccount) + ", " + std::to_string(kBox) + ", 1)"));
    }

    // The client made deletable although it backed up: deactivated; its
    // deletion then asks for the account manager's password, sealed here.
    void MakeDeletable()
    {
        ASSERT_TRUE(
            m_Install.Database().Exec("UPDATE qvbox SET status = 3 WHERE box_id = " + std::to_string(kBox)));
        CApiError error;
        ASSERT_TRUE(LoadInstallationSecrets(m_Install.SecretsPath().c_str(), error)) << error.m_sText;
        CEncryptedValue sealed(CEncryptedValue::TYPE_AES256);
        ASSERT_TRUE(sealed.SetValue(OperatorTestPassword("acctmgr"), false, error) &&
                    sealed.GetPlainValue(m_sDeletionPassword, true, error))
            << error.m_sText;
    }
    // Asks for the client's deletion (client record request, code 1) with
    // the mode's options (1 keeps a copy, 2 the archive option); a deletion
    // starts once the last one's activity has let its lock go.
    CApiError DeleteClient(COperatorConsole& manager, int32_t nMode)
    {
        CApiError started;
        WaitUntil(
            [&] {
                Box_v2_Request_Msg request;
                std::snprintf(request.m_Header.m_szAccountNum, sizeof(request.m_Header.m_szAccountNum), "%s",
                              kAccountNumber);
                std::snprintf(request.m_Header.m_szBoxSnum, sizeof(request.m_Header.m_szBoxSnum), "%s",
                              kClientNumber);
                request.m_Header.m_nMode = nMode;
                request.m_Header.m_sPassword = m_sDeletionPassword;
                Box_v2_Response_Msg response;
                manager.Call(request, response, 1);
                started = response.m_Error;
                return started.m_nNumber == 0;
            },
            kServerDeadline);
        return started;
    }
    // The client's folder on the first storage location.
    std::string ClientFolder()
    {
        std::string sRoot = QueryText("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!sRoot.empty() && sRoot.back() == '/')
            sRoot.pop_back();
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, kAccount, kBox);
        return sRoot + "/" + sLogical;
    }

    CTestZekArchiver m_Archiver;
    int64_t m_nLastStamp = 0;  // the last backup's time, which the next one names
    std::string m_sDeletionPassword;
};

// A block of a client's closing report holding one event record with the
// error number (count 1, time, type, category, error, client activity id,
// empty extra text, empty text, extra number; little-endian).
void PutClientEvent(CompleteList& block, int32_t nError)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(block.m_Data);
    auto put = [&p](uint32_t nValue, int nBytes) {
        for (int i = 0; i < nBytes; ++i)
            *p++ = static_cast<unsigned char>(nValue >> (8 * i));
    };
    put(1, 2);
    put(1700000000, 4);
    put(1, 2);
    put(2, 2);
    put(static_cast<uint32_t>(nError), 4);
    put(0, 4);
    put(0, 2);
    put(0, 2);
    put(0, 4);
    block.m_nDataLength = static_cast<int32_t>(p - reinterpret_cast<unsigned char*>(block.m_Data));
}
constexpr int32_t kReportedError = 4321;

TEST_F(ZekArchivingProgram, ABackupClientsArchiveRequestSendsItsFilesAndLeavesNoRequestBehind)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(state.files.empty());

    CRestoreSession session;
    LogInClient(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    RestoreRequestReq header;
    header.m_nBackupSetId = kSet;
    header.m_sBackupSetName = "Archived";
    header.m_nOptions = kRestoreOptArchive;
    header.m_sArchiveText = "client archive";
    const auto pStarted = session.Start(header);
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    const size_t nFiles = RequestState(session, state);
    // The files go while the request is open; its Complete ends the adding
    // of files (a file list still queued behind it adds nothing).
    EXPECT_TRUE(WaitUntil([&] { return LastBlocks() == nFiles; }, kServerDeadline))
        << LastBlocks() << " of " << nFiles << " files arrived\n" << ReadFileText(ErrorFile());
    EXPECT_EQ(m_Archiver.RequestCount(zekmessageset::kJobControl), 0u);
    // The client's closing report: one event record.
    Complete_Request_Msg complete;
    complete.m_Header.m_nValue = 0;
    PutClientEvent(complete.m_Items.emplace_back(), kReportedError);
    const auto pComplete = session.Client().Call<Complete_Response_Msg>(complete, 0);
    ASSERT_NE(pComplete, nullptr);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;

    ExpectEndedWithNothingLeft();
    EXPECT_EQ(LastBlocks(), nFiles);
    EXPECT_EQ(Query("SELECT error, userid FROM clients_event_log"),
              std::to_string(kReportedError) + "|" + kClientNumber + "\n");
    session.End();
    EXPECT_TRUE(SessionsClosed()) << "the archive request's session stays open";
}

// A client whose link goes before its Complete: the request activity ends
// and closes the job's input, and what was listed is archived all the same.
TEST_F(ZekArchivingProgram, AClientGoneBeforeItsCompleteLeavesAJobThatEndsOnItsOwn)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    CRestoreSession session;
    LogInClient(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    RestoreRequestReq header;
    header.m_nBackupSetId = kSet;
    header.m_sBackupSetName = "Archived";
    header.m_nOptions = kRestoreOptArchive;
    const auto pStarted = session.Start(header);
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    const size_t nFiles = RequestState(session, state);
    EXPECT_TRUE(WaitUntil([&] { return LastBlocks() == nFiles; }, kServerDeadline))
        << LastBlocks() << " of " << nFiles << " files arrived\n" << ReadFileText(ErrorFile());
    session.End();
    EXPECT_TRUE(SessionsClosed()) << "the archive request's session stays open";
    ExpectEndedWithNothingLeft();
}

// A client that reports stop value 1 for its archive request and goes:
// the request activity stops its job too, which ends without sending the
// rest and keeps its row (stage 2 or 4) for a later run.  The archiving
// server holds the first announcement until the client has gone, so the
// job is still at work when it is told.
TEST_F(ZekArchivingProgram, AClientsStopValueOneStopsTheArchivingJob)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    std::atomic<bool> bRelease{false};
    std::atomic<int> nAnnounced{0};
    m_Archiver.SetHandler(zekmessageset::kJobGeneration, [&](CTestZekArchiver&, Abstract_Api_Structure*,
                                                             Abstract_Api_Structure* pResponse, int nOperation) {
        ++nAnnounced;
        while (!bRelease.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        MessageHeader<ZekJobGenerationResp>(pResponse)->m_lZekGenerationId = nOperation == 1 ? 0 : 88;
        return 0;
    });
    CRestoreSession session;
    LogInClient(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    RestoreRequestReq header;
    header.m_nBackupSetId = kSet;
    header.m_sBackupSetName = "Archived";
    header.m_nOptions = kRestoreOptArchive;
    const auto pStarted = session.Start(header);
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    const size_t nFiles = RequestState(session, state);
    ASSERT_GT(nFiles, 1u);
    ASSERT_TRUE(WaitUntil([&] { return nAnnounced.load() >= 1; }, kServerDeadline)) << ReadFileText(ErrorFile());
    for (const int nOperation : {1, 0}) {
        // Operation 1 names the client's session, 0 reports its outcome.
        ActivityStatus_Request_Msg status;
        status.m_Header.m_nClientSessId = 4242;
        status.m_Header.m_nClientStop = 1;
        const auto pAnswer = session.Client().Call<ActivityStatus_Response_Msg>(status, nOperation);
        ASSERT_NE(pAnswer, nullptr);
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    }
    session.End();
    // The request activity's stop warning is written after it has stopped
    // the job.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Query("SELECT count(*) FROM event_log WHERE error = " +
                         KeyNumberText("RODOZIRIZ_ACTIVITY_STOP_QVCLIENT_USER_WARN")) != "0\n";
        },
        kServerDeadline))
        << ReadFileText(ErrorFile());
    bRelease = true;
    EXPECT_TRUE(SessionsClosed()) << "the archive request's session stays open";
    // The stopped job keeps its row at the stage it reached.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string sStage = Query("SELECT status & 65535 FROM archive_request");
            return sStage == "2\n" || sStage == "4\n";
        },
        kServerDeadline))
        << Query("SELECT status FROM archive_request") << ReadFileText(ErrorFile());
    EXPECT_LT(LastBlocks(), nFiles);
}

// A client that reports another stop value (2) and goes: its job is not
// stopped with it, archives every file the client listed and ends with its
// row gone.  The archiving server holds the first announcement until the
// client's request activity has closed the job's input.
TEST_F(ZekArchivingProgram, AnotherStopValueLetsTheArchivingJobFinish)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    std::atomic<bool> bRelease{false};
    std::atomic<int> nAnnounced{0};
    struct Releaser {
        std::atomic<bool>& bRelease;
        ~Releaser() { bRelease = true; }
    } releaser{bRelease};
    m_Archiver.SetHandler(zekmessageset::kJobGeneration, [&](CTestZekArchiver&, Abstract_Api_Structure*,
                                                             Abstract_Api_Structure* pResponse, int nOperation) {
        ++nAnnounced;
        while (!bRelease.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        MessageHeader<ZekJobGenerationResp>(pResponse)->m_lZekGenerationId = nOperation == 1 ? 0 : 88;
        return 0;
    });
    CRestoreSession session;
    LogInClient(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    RestoreRequestReq header;
    header.m_nBackupSetId = kSet;
    header.m_sBackupSetName = "Archived";
    header.m_nOptions = kRestoreOptArchive;
    const auto pStarted = session.Start(header);
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    // Each list answered: its files are the job's.
    std::map<int64_t, std::vector<RestoreReqFilesList>> byDirectory;
    for (const SStateFile& f : state.files) {
        RestoreReqFilesList item;
        item.m_nGeneration = f.nGeneration;
        item.m_nFileId = f.nFileId;
        byDirectory[f.nDirectoryId].push_back(item);
    }
    for (const auto& [nDirectory, items] : byDirectory) {
        const auto pAnswer =
            session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, "", items);
        ASSERT_NE(pAnswer, nullptr);
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    }
    ASSERT_TRUE(WaitUntil([&] { return nAnnounced.load() >= 1; }, kServerDeadline)) << ReadFileText(ErrorFile());
    for (const int nOperation : {1, 0}) {
        ActivityStatus_Request_Msg status;
        status.m_Header.m_nClientSessId = 4243;
        status.m_Header.m_nClientStop = 2;
        const auto pAnswer = session.Client().Call<ActivityStatus_Response_Msg>(status, nOperation);
        ASSERT_NE(pAnswer, nullptr);
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    }
    session.End();
    // At its end the request activity closes the job's input (flag 0x10000
    // of the row's status), after it looked at the client's stop value.
    EXPECT_TRUE(WaitUntil([&] { return Query("SELECT status & 65536 FROM archive_request") == "65536\n"; },
                          kServerDeadline))
        << Query("SELECT status FROM archive_request");
    bRelease = true;
    ExpectEndedWithNothingLeft();
    EXPECT_EQ(LastBlocks(), state.files.size());
    EXPECT_TRUE(SessionsClosed()) << "the archive request's session stays open";
}

// With the all-generations flag (bit 0 of the archiving options) a listed
// file goes with every generation it has, whatever generation the client
// names; without it the named one is meant, and one that is not stored
// sends nothing.
TEST_F(ZekArchivingProgram, WithTheAllGenerationsFlagAListedFileGoesWhateverGenerationItNames)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(state.files.empty());
    const SStateFile& file = state.files.front();
    // The request without the flag fails its file and keeps its row (and
    // the set's lock): it goes last.
    for (const bool bAllGenerations : {true, false}) {
        SCOPED_TRACE(bAllGenerations ? "all generations" : "the named generation");
        CZekStreamArchive archive;
        archive.Install(m_Archiver);
        m_Archiver.ClearRequests();
        CRestoreSession session;
        LogInClient(session.Client());
        ASSERT_FALSE(HasFatalFailure());
        RestoreRequestReq header;
        header.m_nBackupSetId = kSet;
        header.m_sBackupSetName = "Archived";
        header.m_nOptions = kRestoreOptArchive;
        header.m_nRequestOptions = bAllGenerations ? 1 : 0;
        const auto pStarted = session.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        RestoreReqFilesList item;
        item.m_nGeneration = file.nGeneration + 1000;   // not stored
        item.m_nFileId = file.nFileId;
        const auto pAnswer =
            session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), file.nDirectoryId, "", {item});
        ASSERT_NE(pAnswer, nullptr);
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        if (bAllGenerations)
            ExpectEndedWithNothingLeft();
        else
            EXPECT_TRUE(WaitUntil([&] { return m_Archiver.RequestCount(zekmessageset::kJobControl) >= 1; },
                                  kServerDeadline));
        EXPECT_EQ(ArrivedWhole(archive, file.nFileId), bAllGenerations);
        session.End();
        EXPECT_TRUE(SessionsClosed()) << "the archive request's session stays open";
    }
}

// The archiving server ends the job of a client's archive request (its
// first directory announcement answered behind ZekJobTerminated): the job
// stops, its request activity stops with it (reported as an archiving
// stop) and closes the client's link; nothing is sent and the row stays at
// the stage the job reached.
TEST_F(ZekArchivingProgram, TheArchivingServersEndOfTheJobEndsTheClientsRequest)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    m_Archiver.SetHandler(zekmessageset::kJobScanDir,
                          [](CTestZekArchiver& archiver, Abstract_Api_Structure*, Abstract_Api_Structure*, int) {
                              archiver.SendJobTerminated(1);   // the job id the archiving server gave
                              return 0;
                          });
    CRestoreSession session;
    LogInClient(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    RestoreRequestReq header;
    header.m_nBackupSetId = kSet;
    header.m_sBackupSetName = "Archived";
    header.m_nOptions = kRestoreOptArchive;
    const auto pStarted = session.Start(header);
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    RequestState(session, state);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Query("SELECT count(*) FROM event_log WHERE error = " +
                         KeyNumberText("RODOZIRIZ_ACTIVITY_STOP_ZEK_WARN")) != "0\n";
        },
        kServerDeadline))
        << ReadFileText(ErrorFile());
    // The server closed the client's link: its session ends without the
    // client's doing.
    EXPECT_TRUE(SessionsClosed()) << "the archive request's session stays open";
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string sStage = Query("SELECT status & 65535 FROM archive_request");
            return sStage == "2\n" || sStage == "4\n";
        },
        kServerDeadline))
        << Query("SELECT status FROM archive_request");
    EXPECT_EQ(LastBlocks(), 0u);
    session.End();
}

TEST_F(ZekArchivingProgram, AnOperatorArchivesTheSubtreeOfABackedUpSet)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(state.files.empty());
    const CApiError error = StartTreeArchiving();
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ExpectEndedWithNothingLeft();
    EXPECT_EQ(LastBlocks(), state.files.size());
}

// A job still at work when the server stops (SIGTERM) or dies (SIGKILL)
// keeps its row at stage 4, the set's lock and its spool file.  The
// operator's start again of the stored request takes its items from the
// spool: every file goes, the job ends, and row, lock and spool file go.
// The archiving server answers each announcement late, so the first job
// is still at work when the server goes.
TEST_F(ZekArchivingProgram, AJobCutByAStopOrACrashRunsAgainFromItsSpool)
{
    namespace fs = std::filesystem;
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(state.files.size(), 4u);
    std::atomic<bool> bSlow{true};
    std::atomic<int> nAnnounced{0};
    m_Archiver.SetHandler(zekmessageset::kJobGeneration, [&](CTestZekArchiver&, Abstract_Api_Structure*,
                                                             Abstract_Api_Structure* pResponse, int nOperation) {
        ++nAnnounced;
        if (bSlow.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        MessageHeader<ZekJobGenerationResp>(pResponse)->m_lZekGenerationId = nOperation == 1 ? 0 : 88;
        return 0;
    });
    for (const int nSignal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(nSignal == SIGTERM ? "stopped" : "killed");
        bSlow = true;
        nAnnounced = 0;
        m_Archiver.ClearRequests();
        const CApiError started = StartTreeArchiving();
        ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
        ASSERT_TRUE(WaitUntil([&] { return nAnnounced.load() >= 1; }, kServerDeadline)) << ReadFileText(ErrorFile());
        const std::string sId = QueryText("SELECT archive_id FROM archive_request");
        ASSERT_FALSE(sId.empty());
        RestartServer(nSignal);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_LT(LastBlocks(), state.files.size());
        EXPECT_EQ(Query("SELECT archive_id, status & 65535 FROM archive_request"), sId + "|4\n");
        EXPECT_EQ(Query("SELECT count(*) FROM persistent_locks"), "1\n");
        EXPECT_TRUE(fs::exists(SpoolPath(sId)));

        bSlow = false;
        m_Archiver.ClearRequests();
        COperatorConsole dataop;
        ASSERT_TRUE(LogIn(dataop, "dataop"));
        ZekArchiveRequests_Request_Msg again;
        ZekArchiveRequestsList& item = again.m_Items.emplace_back();
        item.m_nArchiveId = std::stoll(sId);
        item.m_sSessionLabel = "again";
        ZekArchiveRequests_Response_Msg answer;
        const CApiError error = dataop.Call(again, answer, 2);
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        ExpectEndedWithNothingLeft();
        EXPECT_EQ(LastBlocks(), state.files.size());
        EXPECT_EQ(ZekLastHeader<ZekJobStartArchivingReq>(m_Archiver, zekmessageset::kJobStartArchiving).m_sSessionLabel,
                  "again");
        // The spool goes after the request's row.
        EXPECT_TRUE(WaitUntil([&] { return !fs::exists(SpoolPath(sId)); }, kServerDeadline));
    }
}

// A directory of 20,001 files is put to the archiving server in file
// scans of 10,000, 10,000 and the 1 name left (the archiving server wants
// none of them, so nothing more goes).
TEST_F(ZekArchivingProgram, TheFilesOfALargeDirectoryGoInScansOfAtMost10000)
{
    const std::string sTree = Path("tree");
    std::filesystem::create_directories(sTree + "/many");
    for (int i = 0; i < 20001; ++i)
        WriteFileBytes(sTree + "/many/f" + std::to_string(i), std::string(1 + i % 7, static_cast<char>('a' + i % 26)));
    CTreeBackup tree(sTree, Path("client-cache"), PatternKey(0x5A, 29), kCodeZlib);
    Backup(tree, static_cast<int64_t>(time(nullptr)) - 3600);
    ASSERT_FALSE(HasFatalFailure());
    m_Archiver.SetHandler(zekmessageset::kJobScanFile,
                          [](CTestZekArchiver&, Abstract_Api_Structure*, Abstract_Api_Structure*, int) { return 0; });
    m_Archiver.ClearRequests();
    const CApiError error = StartTreeArchiving();
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ExpectEndedWithNothingLeft();
    std::vector<size_t> scans;
    for (const CTestZekArchiver::Request& request : m_Archiver.RequestsOf(zekmessageset::kJobScanFile))
        scans.push_back(request.nItems);
    EXPECT_EQ(scans, (std::vector<size_t>{10000, 10000, 1}));
    EXPECT_EQ(LastBlocks(), 0u);
}

// The streams of a stored file that arrived whole.
bool ArrivedWhole(CZekStreamArchive& archive, int64_t nFileId)
{
    for (const CZekStreamArchive::Archived& archived : archive.Files())
        if (!archived.bLibrary && archived.nFileId == nFileId && archived.sFailure.empty())
            return true;
    return false;
}

// Under a delete lock a backup session archives each generation before it
// removes it: asked ahead (DeleteRequest operation 0) or at its deletion
// (operation 2), the generation has reached the archiving server by the
// time the answer comes.  One the archiving server refuses stays stored:
// the client is warned, the item is not listed as deleted.  An operator's
// archive of the tree afterwards finds every file but the deleted one.
TEST_F(ZekArchivingProgram, UnderADeleteLockABackupSessionArchivesBeforeItRemovesAndKeepsWhatWasRefused)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(state.files.size(), 3u);
    ASSERT_GT(TestClientMessages().GetOperationFlags(nullptr, 222, 30, 0), 0) << "DeleteRequest 0 unknown";
    LockDeletions();
    ASSERT_FALSE(HasFatalFailure());
    CZekStreamArchive archive;
    archive.Install(m_Archiver);

    CTestClient client;
    LogInClient(client);
    ASSERT_FALSE(HasFatalFailure());
    CSessionSender sender(client);
    const int64_t nTime = static_cast<int64_t>(time(nullptr)) - 1800;
    const auto pStarted = sender.Start(FileSetStart(kSet, kSetName, nTime, m_nLastStamp));
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    m_nLastStamp = nTime;

    struct Case {
        const char* pszWhat;
        const SStateFile& file;
        int nOperation;
        bool bRefused;
        bool bDeleted;
    };
    const Case cases[] = {
        {"archived ahead of a deletion", state.files[0], 0, false, false},
        {"archived, then deleted", state.files[1], 2, false, true},
        // The refusal stays for the requests after it: it goes last.
        {"refused by the archiving server, kept", state.files[2], 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        if (c.bRefused)
            m_Archiver.Refuse(zekmessageset::kJobGeneration, 4712, "no room in the archive");
        DeleteRequestList item;
        item.m_nFileId = c.file.nFileId;
        item.m_nGeneration = c.file.nGeneration;
        const auto pAnswer = sender.Delete(CTreeBackup::kApplicationId, c.file.nDirectoryId, {item}, c.nOperation);
        ASSERT_NE(pAnswer, nullptr);
        // Without configuration value 11 a failed archiving is a warning.
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
        EXPECT_EQ(ArrivedWhole(archive, c.file.nFileId), !c.bRefused) << ReadFileText(ErrorFile());
        EXPECT_EQ(pAnswer->m_Items.size(), c.bDeleted ? 1u : 0u);
    }
    m_Archiver.StopRefusing(zekmessageset::kJobGeneration);
    const auto pComplete = sender.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    sender.End();
    ASSERT_TRUE(SessionsClosed()) << "the backup session stays open";

    CZekStreamArchive after;
    ArchiveTreeByOperator(after);
    ASSERT_FALSE(HasFatalFailure());
    for (const SStateFile& file : state.files)
        EXPECT_EQ(ArrivedWhole(after, file.nFileId), file.nFileId != cases[1].file.nFileId) << file.sPath;
}

// Under a delete lock a client that may not archive (no archiving tool)
// keeps what its backup session would delete: the deletion is not done,
// the client is warned, and no job is opened on the archiving server.
TEST_F(ZekArchivingProgram, UnderADeleteLockAClientThatMayNotArchiveKeepsWhatItWouldDelete)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(state.files.empty());
    LockDeletions();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_Install.Database().Exec("DELETE FROM clients_tools WHERE box_id = " + std::to_string(kBox)));
    m_Archiver.ClearRequests();

    CTestClient client;
    LogInClient(client);
    ASSERT_FALSE(HasFatalFailure());
    CSessionSender sender(client);
    const int64_t nTime = static_cast<int64_t>(time(nullptr)) - 1800;
    const auto pStarted = sender.Start(FileSetStart(kSet, kSetName, nTime, m_nLastStamp));
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    m_nLastStamp = nTime;
    const SStateFile& file = state.files.front();
    DeleteRequestList item;
    item.m_nFileId = file.nFileId;
    item.m_nGeneration = file.nGeneration;
    const auto pAnswer = sender.Delete(CTreeBackup::kApplicationId, file.nDirectoryId, {item});
    ASSERT_NE(pAnswer, nullptr);
    EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    EXPECT_TRUE(pAnswer->m_Items.empty());
    const auto pComplete = sender.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    sender.End();
    ASSERT_TRUE(SessionsClosed()) << "the backup session stays open";
    EXPECT_EQ(m_Archiver.RequestCount(zekmessageset::kJobInitialise), 0u);

    EXPECT_TRUE(CameBackWhole(Restored({file}), file));
}

// Under a delete lock the archiving server ends the backup session's job
// while the session waits for a generation: the waiter is let go, the
// generation stays stored, and the next deletion opens a job of its own and
// goes ahead once that job has archived its generation.
TEST_F(ZekArchivingProgram, UnderADeleteLockAJobEndedByTheArchivingServerKeepsItsFileAndTheNextOneGoes)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(state.files.size(), 2u);
    LockDeletions();
    ASSERT_FALSE(HasFatalFailure());
    CZekStreamArchive archive;
    archive.Install(m_Archiver);
    std::atomic<bool> bEnded{false};
    m_Archiver.SetHandler(zekmessageset::kJobScanDir,
                          [&](CTestZekArchiver& archiver, Abstract_Api_Structure*, Abstract_Api_Structure*, int) {
                              if (!bEnded.exchange(true)) {
                                  archiver.SendJobTerminated(1);   // the first job's id
                                  // The notice goes out before this answer, but the
                                  // server takes notices in on a thread of their own:
                                  // a moment lets it do so before the answer lets the
                                  // session go on with the job.
                                  std::this_thread::sleep_for(std::chrono::milliseconds(500));
                              }
                              return 0;
                          });

    CTestClient client;
    LogInClient(client);
    ASSERT_FALSE(HasFatalFailure());
    CSessionSender sender(client);
    const int64_t nTime = static_cast<int64_t>(time(nullptr)) - 1800;
    const auto pStarted = sender.Start(FileSetStart(kSet, kSetName, nTime, m_nLastStamp));
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    m_nLastStamp = nTime;
    struct Case {
        const char* pszWhat;
        const SStateFile& file;
        bool bDeleted;
    };
    const Case cases[] = {
        {"its job ended: kept", state.files[0], false},
        {"a new job: archived, then deleted", state.files[1], true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        DeleteRequestList item;
        item.m_nFileId = c.file.nFileId;
        item.m_nGeneration = c.file.nGeneration;
        const auto pAnswer = sender.Delete(CTreeBackup::kApplicationId, c.file.nDirectoryId, {item});
        ASSERT_NE(pAnswer, nullptr);
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
        EXPECT_EQ(pAnswer->m_Items.size(), c.bDeleted ? 1u : 0u);
        EXPECT_EQ(ArrivedWhole(archive, c.file.nFileId), c.bDeleted);
    }
    EXPECT_EQ(m_Archiver.RequestCount(zekmessageset::kJobInitialise), 2u);
    const auto pComplete = sender.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    sender.End();
    ASSERT_TRUE(SessionsClosed()) << "the backup session stays open";

    const std::map<SRestoreKey, SRestoredStream> restored = Restored({state.files[0], state.files[1]});
    for (const Case& c : cases)
        EXPECT_EQ(CameBackWhole(restored, c.file), !c.bDeleted) << c.pszWhat;
}

// Under a delete lock a backup session archives the generation a changed
// file's new one replaces before it removes it; one the archiving server
// refuses stays stored beside the new one.  An operator's archive of every
// generation afterwards tells which are still stored.
TEST_F(ZekArchivingProgram, UnderADeleteLockAReplacedGenerationIsArchivedBeforeItGoes)
{
    namespace fs = std::filesystem;
    const std::string sTree = Path("tree");
    STreeShape shape;
    shape.nSmallFiles = 4;
    shape.nSmallMax = 3000;
    shape.nLargeFiles = 0;
    shape.nEmptyFiles = 0;
    shape.nDepth = 1;
    std::string sWhy;
    ASSERT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
    CTreeBackup tree(sTree, Path("client-cache"), PatternKey(0x5A, 29), kCodeZlib);
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 7200;
    Backup(tree, nFirst);
    ASSERT_FALSE(HasFatalFailure());
    const STreeState first = CurrentState(tree);
    ASSERT_GE(first.files.size(), 2u);
    LockDeletions();
    ASSERT_FALSE(HasFatalFailure());

    struct Case {
        const char* pszWhat;
        const SStateFile& file;
        bool bRefused;
    };
    const Case cases[] = {
        {"archived, then replaced", first.files[0], false},
        {"refused by the archiving server, kept", first.files[1], true},
    };
    int64_t nTime = nFirst;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CZekStreamArchive archive;
        archive.Install(m_Archiver);
        if (c.bRefused)
            m_Archiver.Refuse(zekmessageset::kJobGeneration, 4712, "no room in the archive");
        const std::string sChanged = sTree + "/" + c.file.sPath;
        Bytes bytes = ReadFileBytes(sChanged);
        ASSERT_FALSE(bytes.empty());
        bytes[0] ^= 0x5A;
        bytes.push_back(0x42);
        WriteFileBytes(sChanged, bytes);
        nTime += 600;
        SRunResult result;
        Backup(tree, nTime, &result);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(result.nChanged, 1u);
        EXPECT_EQ(result.nReplacedRemoved, c.bRefused ? 0u : 1u);
        EXPECT_EQ(archive.Generation(c.file.nFileId, nFirst).sFailure.empty(), !c.bRefused);
        m_Archiver.StopRefusing(zekmessageset::kJobGeneration);
    }

    // The old generations as a restore finds them: the refused one whole,
    // the archived one gone.
    const std::map<SRestoreKey, SRestoredStream> restored = Restored({cases[0].file, cases[1].file});
    for (const Case& c : cases)
        EXPECT_EQ(CameBackWhole(restored, c.file), c.bRefused) << c.pszWhat;
}

// Under a delete lock a deletion session archives every generation before
// it deletes it (the lock forces the session's archive flag); one the
// client reports as archived (item flag 0x400) also gets its record in the
// directory's archive stub, naming the session's archiving job.  One the
// archiving server refuses stays stored and its order fails.  An
// operator's archive afterwards finds every file but the deleted ones.
TEST_F(ZekArchivingProgram, UnderADeleteLockADeletionArchivesFirstWritesStubRecordsAndKeepsWhatWasRefused)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(state.files.size(), 3u);
    LockDeletions();
    ASSERT_FALSE(HasFatalFailure());
    CZekStreamArchive archive;
    archive.Install(m_Archiver);

    CDeletionSession session;
    LogInClient(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    StartDeleteReq header;
    header.m_nSetId = kSet;
    header.m_sSetName = kSetName;
    header.m_sSessionLabel = "deleted under the lock";
    header.m_nNewSyncTime = static_cast<int64_t>(time(nullptr));
    header.m_nRequireSync = 0;
    const auto pStarted = session.Start(header);
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;

    struct Case {
        const char* pszWhat;
        const SStateFile& file;
        int64_t nItemFlags;
        bool bRefused;
    };
    const Case cases[] = {
        {"archived, then deleted", state.files[0], 0, false},
        {"reported as archived: archived, its stub record written, deleted", state.files[1], 0x400, false},
        // The refusal stays for the requests after it: it goes last.
        {"refused by the archiving server, kept", state.files[2], 0, true},
    };
    int64_t nArchiveJob = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        if (c.bRefused)
            m_Archiver.Refuse(zekmessageset::kJobGeneration, 4712, "no room in the archive");
        DeleteRequestList item;
        item.m_nFileId = c.file.nFileId;
        item.m_nGeneration = c.file.nGeneration;
        item.m_nItemFlags = c.nItemFlags;
        const auto answer =
            session.Delete(SDeleteOrder::Generations(CTreeBackup::kApplicationId, c.file.nDirectoryId, {item}));
        ASSERT_TRUE(answer.has_value()) << "the order was not answered";
        if (c.bRefused) {
            EXPECT_TRUE(HasKey(answer->error, "QVERR_ARCHIVING_OF_FILE_FAILED")) << answer->error.m_sText;
        } else {
            EXPECT_EQ(answer->error.m_nNumber, 0) << answer->error.m_sText;
            EXPECT_NE(answer->nArchiveJobId, 0);
            // One job serves the whole session.
            if (nArchiveJob != 0) {
                EXPECT_EQ(answer->nArchiveJobId, nArchiveJob);
            }
            nArchiveJob = answer->nArchiveJobId;
        }
        EXPECT_EQ(ArrivedWhole(archive, c.file.nFileId), !c.bRefused) << ReadFileText(ErrorFile());
    }
    m_Archiver.StopRefusing(zekmessageset::kJobGeneration);
    session.Complete(0);
    session.End();
    ASSERT_TRUE(SessionsClosed()) << "the deletion session stays open";

    // The stub records, read where the server keeps them.
    const std::string sRow = Query("SELECT id || '|' || path FROM storage_locations ORDER BY id LIMIT 1");
    const size_t nBar = sRow.find('|');
    ASSERT_NE(nBar, std::string::npos) << sRow;
    std::string sRoot = sRow.substr(nBar + 1);
    while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
        sRoot.pop_back();
    CLiveLocations locations;
    locations.UseRoot(std::stoll(sRow.substr(0, nBar)), sRoot + "/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CZekStub stub(&g_sPathManager);
        CApiError error;
        ZekStubRecord record;
        uint8_t nFlags = 0;
        const bool bRecord = stub.Open(kAccount, kBox, kSet, CTreeBackup::kApplicationId, c.file.nDirectoryId, error, 0,
                                       0, extendfs::g_DefaultScanModeInfo) &&
                             stub.Read(c.file.nFileId, c.file.nGeneration, record, nFlags, error);
        EXPECT_EQ(bRecord, c.nItemFlags == 0x400) << error.m_sText;
        if (bRecord) {
            EXPECT_EQ(record.nFirstReference, nArchiveJob);
            EXPECT_EQ(record.sName, std::filesystem::path(c.file.sPath).filename().string());
        }
    }
    locations.Clear();

    CZekStreamArchive after;
    ArchiveTreeByOperator(after);
    ASSERT_FALSE(HasFatalFailure());
    for (const SStateFile& file : state.files)
        EXPECT_EQ(ArrivedWhole(after, file.nFileId),
                  file.nFileId != cases[0].file.nFileId && file.nFileId != cases[1].file.nFileId)
            << file.sPath;
}

// The plain bytes of an archived stream: the data of a regular file, or a
// delta's resolved blocks, decoded with the client's keys.
bool DecodeArchived(const CZekStreamArchive::Archived& archived, const SClientKeys& keys, Bytes& plain,
                    std::string& sWhy)
{
    CClientCompressors codecs;
    SClientCipher cipher;
    cipher.type = archived.file.nEncryption;
    cipher.key = KeyForHeaderFlags(keys, archived.file.nFlags);
    std::copy(archived.file.iv.begin(), archived.file.iv.end(), cipher.iv.begin());
    const PlainSink sink = [&](const unsigned char* p, size_t n) {
        plain.insert(plain.end(), p, p + n);
        return true;
    };
    plain.clear();
    if (archived.file.nKind == 1) {
        CDataDecoder decoder(codecs, cipher, archived.file.nCompression);
        return decoder.Feed(archived.file.data.data(), archived.file.data.size(), sink, sWhy) &&
               decoder.Finish(sink, sWhy);
    }
    for (size_t i = 0; i < archived.resolved.size(); ++i)
        if (!DecodeBlock(codecs, cipher, archived.resolvedTypes[i], archived.resolved[i].data(),
                         archived.resolved[i].size(), sink, sWhy))
            return false;
    return true;
}

// A tree of small files and one delta-coded large file, archived by an
// operator after each of two backups (the large file and a small one
// changed in between): each stream parses, rebuilds and decodes with the
// client's keys to the bytes its generation held.  The large file's master
// goes first; its next generation goes as a delta on the master when the
// archiving server holds that with a chain below its maximum, else rebuilt
// whole.
TEST_F(ZekArchivingProgram, WhatAnOperatorArchivesRebuildsToTheBackedUpBytes)
{
    namespace fs = std::filesystem;
    const std::string sTree = Path("tree");
    STreeShape shape;
    shape.nSmallFiles = 6;
    shape.nSmallMax = 3000;
    shape.nLargeFiles = 1;
    shape.nLargeBytes = (1 << 20) + 300000;
    shape.nEmptyFiles = 1;
    shape.nDepth = 1;
    std::string sWhy;
    ASSERT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
    // Contents by leaf name, as of the last backup.
    std::map<std::string, Bytes> held;
    auto snapshot = [&] {
        held.clear();
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sTree))
            if (entry.is_regular_file())
                held[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    };
    COperatorConsole dataop;
    ASSERT_TRUE(LogIn(dataop, "dataop"));
    CTreeBackup tree(sTree, Path("client-cache"), PatternKey(0x5A, 29), kCodeZlib);
    // Archives the tree's directory; every stream decoded and compared.
    auto archiveTree = [&](CZekStreamArchive& archive, int32_t nOptions) {
        archive.Install(m_Archiver);
        m_Archiver.ClearRequests();
        StartZekArchiving_Request_Msg request;
        request.m_Header.m_nAccountId = kAccount;
        request.m_Header.m_nBoxId = kBox;
        request.m_Header.m_nSetId = kSet;
        request.m_Header.m_nOptions = nOptions;
        request.m_Header.m_sLabel = "checked";
        StartZekArchivingList& item = request.m_Items.emplace_back();
        item.m_sPath = "Tree";
        item.m_nSelector = -1;
        StartZekArchiving_Response_Msg response;
        const CApiError error = dataop.Call(request, response, 1);
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        ExpectEndedWithNothingLeft();
        EXPECT_EQ(archive.Failures(), std::vector<std::string>{});
        EXPECT_EQ(archive.Cancels(), 0u);
        std::set<std::string> names;
        for (const CZekStreamArchive::Archived& archived : archive.Files()) {
            SCOPED_TRACE(archived.file.sName);
            names.insert(archived.file.sName);
            Bytes plain;
            ASSERT_TRUE(DecodeArchived(archived, tree.Keys(), plain, sWhy)) << sWhy;
            const auto file = held.find(archived.file.sName);
            ASSERT_NE(file, held.end()) << "a stream of a file the tree does not hold";
            EXPECT_TRUE(plain == file->second) << plain.size() << " bytes decoded, " << file->second.size() << " held";
        }
        EXPECT_EQ(names.size(), held.size());
    };
    auto largeOf = [](CZekStreamArchive& archive) {
        for (const CZekStreamArchive::Archived& archived : archive.Files())
            if (archived.file.nKind == 5)
                return archived;
        return CZekStreamArchive::Archived{};
    };

    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 7200;
    snapshot();
    Backup(tree, nFirst);
    ASSERT_FALSE(HasFatalFailure());
    CZekStreamArchive first;
    archiveTree(first, 0x10000);
    ASSERT_FALSE(HasFatalFailure());
    const CZekStreamArchive::Archived master = largeOf(first);
    ASSERT_EQ(master.file.nKind, 5) << "no delta-coded stream";
    EXPECT_EQ(master.file.nBaseRef, 0u);

    std::string sLarge, sSmall;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sTree)) {
        if (entry.is_regular_file() && entry.file_size() != 0)
            (entry.file_size() > (1 << 20) ? sLarge : sSmall) = entry.path().string();
    }
    for (const std::string& sChanged : {sLarge, sSmall}) {
        Bytes bytes = ReadFileBytes(sChanged);
        for (size_t i = 100; i < bytes.size(); i += 200000)
            bytes[i] ^= 0x5A;
        WriteFileBytes(sChanged, bytes);
    }
    snapshot();
    Backup(tree, nFirst + 3600);
    ASSERT_FALSE(HasFatalFailure());

    constexpr int64_t kMasterRef = 7000;
    struct Case {
        const char* pszWhat;
        int32_t nOptions;
        int64_t nChainLength;  // of the master the archiving server holds; 0: it holds none
        bool bAsDelta;
    };
    const Case cases[] = {
        {"latest only, master held with chain 19", 0x10000, 19, true},
        {"latest only, master held with chain 20", 0x10000, 20, false},
        // The operator's request always adds 0x30000: latest only here too.
        {"no flags of its own, nothing held", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CZekStreamArchive archive;
        if (c.nChainLength != 0) {
            archive.HaveGeneration(master.nFileId, master.nBackupTime, kMasterRef, c.nChainLength);
            archive.PutArchived(kMasterRef, master.resolved, master.file.iv, master.resolvedTypes);
        }
        archiveTree(archive, c.nOptions);
        ASSERT_FALSE(HasFatalFailure());
        const CZekStreamArchive::Archived newest = archive.Generation(master.nFileId, nFirst + 3600);
        ASSERT_EQ(newest.sFailure, "");
        EXPECT_EQ(newest.file.nKind, 5);
        EXPECT_EQ(static_cast<int64_t>(newest.file.nBaseRef), c.bAsDelta ? kMasterRef : int64_t{0});
        if (c.bAsDelta) {
            EXPECT_LT(newest.file.blocks.size(), master.resolved.size()) << "unchanged blocks went again";
        }
    }
}

// A client deletion (client record request, code 1) with the archive
// option (mode bit 2; bit 1 keeps a copy): a deletion lock of the account
// or of the client refuses it before anything reaches the archiving
// server; a set whose archiving fails keeps the client, its rows and its
// stored data; archived whole, every file has reached the archiving server
// and then the client goes, its kept copy (file-store entries too) moved
// out.
TEST_F(ZekArchivingProgram, AClientDeletionArchivesItsSetsFirstAndKeepsTheClientWhenItCannot)
{
    namespace fs = std::filesystem;
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(state.files.empty());
    MakeDeletable();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    const auto deleteClient = [&](int32_t nMode) { return DeleteClient(manager, nMode); };
    const std::string sClientFolder = ClientFolder();
    const auto stored = ReadTree(sClientFolder);
    ASSERT_FALSE(stored.empty());
    const std::string sClientRows = "SELECT count(*) FROM qvbox WHERE box_id = " + std::to_string(kBox);
    const auto keptEverything = [&](const char* pszWhat) {
        EXPECT_EQ(Query(sClientRows), "1\n") << pszWhat;
        EXPECT_EQ(TreeChanges(stored, ReadTree(sClientFolder)), "") << pszWhat;
    };

    size_t nRefusals = 0;
    for (const std::string& sLockedClient : {std::string("NULL"), std::to_string(kBox)}) {
        SCOPED_TRACE(sLockedClient);
        ASSERT_TRUE(m_Install.Database().Exec("DELETE FROM delete_lock"));
        ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO delete_lock (account_id, box_id, state) VALUES (" +
                                              std::to_string(kAccount) + ", " + sLockedClient + ", 1)"));
        m_Archiver.ClearRequests();
        const CApiError started = deleteClient(2);
        ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
        ++nRefusals;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string sRows = EventsOf("QVERR_DELETE_LOCKED_DENY_DELETION");
                return static_cast<size_t>(std::count(sRows.begin(), sRows.end(), '\n')) == nRefusals;
            },
            kServerDeadline));
        EXPECT_EQ(m_Archiver.RequestCount(zekmessageset::kJobInitialise), 0u);
        keptEverything("locked");
    }
    ASSERT_TRUE(m_Install.Database().Exec("DELETE FROM delete_lock"));

    // The archiving server refuses the files: the set fails, nothing goes.
    m_Archiver.Refuse(zekmessageset::kJobGeneration, 4712, "no room in the archive");
    const CApiError refused = deleteClient(2);
    ASSERT_EQ(refused.m_nNumber, 0) << refused.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return EventsOf("QVERR_SET_ARCHIVING_FAILED") != ""; }, kServerDeadline))
        << ReadFileText(ErrorFile());
    EXPECT_NE(EventsOf("QVERR_ARCHIVING_HAD_ERRORS"), "");
    keptEverything("archiving refused");
    m_Archiver.StopRefusing(zekmessageset::kJobGeneration);

    // Archived whole: then the copy is kept and the client removed.
    CZekStreamArchive archive;
    archive.Install(m_Archiver);
    m_Archiver.ClearRequests();
    const CApiError deleted = deleteClient(1 | 2);
    ASSERT_EQ(deleted.m_nNumber, 0) << deleted.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return Query(sClientRows) == "0\n"; }, kServerDeadline))
        << ReadFileText(ErrorFile());
    EXPECT_FALSE(fs::exists(sClientFolder));
    const std::vector<CTestZekArchiver::Request> sets = m_Archiver.RequestsOf(zekmessageset::kJobSelectBackupSet);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(ZekLastHeader<ZekJobSelectBackupSetReq>(m_Archiver, zekmessageset::kJobSelectBackupSet).m_lSetId,
              kSet);
    for (const SStateFile& file : state.files)
        EXPECT_TRUE(ArrivedWhole(archive, file.nFileId)) << file.sPath;
    EXPECT_EQ(m_Archiver.RequestCount(zekmessageset::kJobControl), 1u);
    EXPECT_EQ(Query("SELECT count(*) FROM archive_request"), "0\n");
    // The kept copy holds every backed-up generation, also those its
    // directory's file store held.
    const std::string sKept = m_Install.BackupRoot() + "/del/" + kClientNumber + "/";
    CApiError read;
    DumpHeader header;
    EXPECT_TRUE(ReadDumpHeader(sKept + "mig_db", 2, header, read)) << read.m_sText;
    for (const SStateFile& file : state.files)
        EXPECT_TRUE(fs::is_regular_file(MigExportPath(sKept, false, kBox, kSet, CTreeBackup::kApplicationId,
                                                      file.nDirectoryId, file.nFileId, file.nGeneration)))
            << file.sPath;
}

// A stop of the deletion while its set is being archived reaches the
// archiving job, and the client keeps its rows and its stored data.  The
// archiving server holds the first announcement until the stop is asked.
TEST_F(ZekArchivingProgram, AStopOfADeletionWhileItArchivesReachesTheJobAndKeepsTheClient)
{
    namespace fs = std::filesystem;
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    MakeDeletable();
    ASSERT_FALSE(HasFatalFailure());
    const auto stored = ReadTree(ClientFolder());
    std::atomic<bool> bRelease{false};
    std::atomic<int> nAnnounced{0};
    m_Archiver.SetHandler(zekmessageset::kJobGeneration, [&](CTestZekArchiver&, Abstract_Api_Structure*,
                                                             Abstract_Api_Structure* pResponse, int nOperation) {
        ++nAnnounced;
        while (!bRelease.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        MessageHeader<ZekJobGenerationResp>(pResponse)->m_lZekGenerationId = nOperation == 1 ? 0 : 88;
        return 0;
    });
    COperatorConsole manager, root;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(root, "root"));
    const CApiError started = DeleteClient(manager, 1 | 2);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    ASSERT_TRUE(WaitUntil([&] { return nAnnounced.load() >= 1; }, kServerDeadline)) << ReadFileText(ErrorFile());
    // The deletion's own event names its activity.
    const std::string sActivity =
        QueryText("SELECT ex_long FROM event_log WHERE error = " + KeyNumberText("QVERR_ARCHIVING_SET_TO_ZEK"));
    ASSERT_FALSE(sActivity.empty());
    StopActivity_Request_Msg stop;
    stop.m_Header.m_nActivityId = std::stoll(sActivity);
    StopActivity_Response_Msg stopped;
    EXPECT_EQ(root.Call(stop, stopped, 0).m_nNumber, 0);
    bRelease = true;
    EXPECT_TRUE(WaitUntil([&] { return EventsOf("QVERR_SET_ARCHIVING_FAILED") != ""; }, kServerDeadline))
        << ReadFileText(ErrorFile());
    // The stopped job has ended on the archiving server.
    EXPECT_TRUE(WaitUntil([&] { return m_Archiver.RequestCount(zekmessageset::kJobControl) >= 1; },
                          kServerDeadline));
    EXPECT_EQ(Query("SELECT count(*) FROM qvbox WHERE box_id = " + std::to_string(kBox)), "1\n");
    EXPECT_EQ(TreeChanges(stored, ReadTree(ClientFolder())), "");
    EXPECT_FALSE(fs::exists(m_Install.BackupRoot() + "/del/" + std::string(kClientNumber) + "/mig_db"));
}

}  // namespace
}  // namespace zekarchivingprogram_pg
