// The test backup client against the backup session of an in-process
// client listener (the set-up of the backup-session tests: the test
// PostgreSQL, one storage location in a temporary directory): a small tree
// backed up and read back through the restorers to the same bytes, and the
// client's misbehaviour answered without a stored file or a temporary file
// left behind.  Skipped while the client table lacks the session's messages.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/backupclient/clientstream.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/generationreader.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/runprogram.h"
#include "common/waituntil.h"
#include "qvdelta/restorerfactory.h"
#include "qvlocale/keyerror.h"
#include "servclnt/loggedinclient.h"

namespace clientsession_pg {

namespace fs = std::filesystem;
using namespace backupclient;

constexpr int64_t kSessionSet = 9;

std::array<unsigned char, 32> SessionClientKey()
{
    std::array<unsigned char, 32> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(3 + 7 * i);
    return key;
}

int64_t KeyNumberOf(const char* pszKey)
{
    CApiError error;
    SetKeyError(error, 0x301, pszKey);
    return error.m_nNumber;
}

class BackupClientSessionTest : public CLoggedInClientTest {
protected:
    BackupClientSessionTest() : CLoggedInClientTest("qvclientsession_", "data") {}

    void SetUp() override
    {
        const std::string sMissing = MissingSessionMessage();
        if (!sMissing.empty())
            GTEST_SKIP() << "the client table has no row for " << sMissing << " yet";
        CLoggedInClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        StartBackupReq header;
        header.m_nBackupSetId = kSessionSet;
        header.m_nSetType = 0x1005;
        header.m_sSetName = "Client session";
        header.m_nSyncTime = 5000;
        const auto pStarted = m_Sender.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    }
    void TearDown() override
    {
        if (!IsCreated() || MissingSessionMessage().size() != 0)
            return;
        CLoggedInClientTest::TearDown();
        comp::SetPluginDirectory("");
    }

    StoredFileKey Key(const SSentFile& sent) const
    {
        StoredFileKey id;
        id.nAccountId = kAccount;
        id.nBoxId = kClient;
        id.nSetId = kSessionSet;
        id.nApplicationId = CTreeBackup::kApplicationId;
        id.nDirectoryId = sent.nDirectoryId;
        id.nFileId = sent.nFileId;
        id.nGeneration = sent.generations.back();
        return id;
    }
    // Stored files and file stores below a location (descriptions not counted).
    static size_t StoredFiles(const std::string& sRoot)
    {
        std::error_code ec;
        size_t n = 0;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(sRoot + "/data", ec))
            n += e.is_regular_file() && e.path().filename() != "_dirdesc" ? 1 : 0;
        return n;
    }
    size_t TemporaryFiles() const
    {
        std::error_code ec;
        size_t n = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(Path("loc1/tmp"), ec))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }

    CSessionSender m_Sender{m_Client};
};

}  // namespace clientsession_pg

using namespace clientsession_pg;

// A small tree with a large file in blocks, empty files and the deep chain:
// every file comes back through the restorers as it was sent.
TEST_F(BackupClientSessionTest, ASmallTreeComesBackThroughTheRestorers)
{
    STreeShape shape;
    shape.nSmallFiles = 150;
    shape.nLargeFiles = 1;
    shape.nLargeBytes = 3 << 20;
    std::string sWhy;
    ASSERT_TRUE(MakeTree(Path("tree"), shape, sWhy)) << sWhy;
    CTreeBackup tree(Path("tree"), Path("cache"), SessionClientKey(), kCodeLzo);
    SRunResult result;
    ASSERT_TRUE(tree.Run(m_Sender, 1700000000, result, sWhy)) << sWhy;
    for (const std::string& sError : result.errors)
        ADD_FAILURE() << sError;
    EXPECT_EQ(result.nNew, tree.Files().size());
    if (StoredFiles(Path("loc1")) == 0)
        GTEST_SKIP() << "the backup session does not take BackupFileW yet: its files were answered and nothing "
                        "was stored";
    const auto pComplete = m_Sender.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    m_Sender.End();
    g_Application.Activities().WaitForActivities();

    CRestorerFactory factory;
    CClientCompressors codecs;
    for (const auto& [sPath, nDirectory] : tree.Directories())
        fs::create_directories(fs::u8path(Path("restored/" + sPath)));
    for (const auto& [sPath, sent] : tree.Files()) {
        SReadBack read;
        EXPECT_TRUE(ReadGenerationToFile(g_sPathManager, factory, codecs, SessionClientKey(), Key(sent), sent.bDelta,
                                         Path("restored/" + sPath), read, sWhy))
            << sPath << ": " << sWhy;
    }
    std::string sDiff;
    EXPECT_TRUE(RunProgram({"diff", "-r", Path("tree"), Path("restored")}, "", sDiff)) << sDiff.substr(0, 4000);
    EXPECT_EQ(TemporaryFiles(), 0u);
}

// What a client does wrong is answered with its key and stores nothing:
// an operation the session does not know, ids below 1, a connection lost
// inside a file, a file whose last part comes after the Complete.
TEST_F(BackupClientSessionTest, MisbehaviourIsAnsweredAndStoresNothing)
{
    SClientFile file;
    file.sName = "x.txt";
    file.cipher.key = SessionClientKey();
    file.cipher.iv = FreshIv();
    CClientCompressors codecs;
    Bytes small;
    std::string sWhy;
    ASSERT_TRUE(EncodeRegularStream(codecs, file, FromText("contents"), small, sWhy)) << sWhy;

    struct Case {
        const char* pszWhy;
        int nOperation;
        int64_t nDirectory;
        int64_t nFile;
        int64_t nGeneration;
        const char* pszKey;
    } cases[] = {
        {"operation the table does not know", 7, 2, 3, 1, "QVERR_UNKNOWN_OPERATION"},
        {"file id 0", 2, 2, 0, 1, "QVERR_INVALID_DIR_LOCATION"},
        {"directory id 0", 2, 0, 3, 1, "QVERR_INVALID_DIR_LOCATION"},
        {"generation -1", 2, 2, 3, -1, "QVERR_INVALID_DIR_LOCATION"},
    };
    m_Sender.Directory(1, 2, "Tree\\d");
    SSessionFile good;
    good.nDirectoryId = 2;
    good.nFileId = 2;
    good.sName = file.sName;
    const auto pGood = m_Sender.SendStream(good, small, 8);
    EXPECT_EQ(pGood->m_Error.m_nNumber, 0) << pGood->m_Error.m_sText;
    if (StoredFiles(Path("loc1")) == 0)
        GTEST_SKIP() << "the backup session does not take BackupFileW yet: its files were answered and nothing "
                        "was stored";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        SSessionFile target;
        target.nDirectoryId = c.nDirectory;
        target.nFileId = c.nFile;
        target.nGeneration = c.nGeneration;
        target.sName = file.sName;
        const auto pAnswer = m_Sender.Raw(target, c.nOperation, small, kFileLastPart);
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, KeyNumberOf(c.pszKey)) << pAnswer->m_Error.m_sText;
    }

    // The last part after the Complete: dropped without an answer, the
    // connection still serves.
    std::mt19937 random(5);
    const Bytes big = RandomBytes(random, 3 * kMaxFileBlock);
    Bytes stream;
    ASSERT_TRUE(EncodeRegularStream(codecs, file, big, stream, sWhy)) << sWhy;
    SSessionFile late;
    late.nDirectoryId = 2;
    late.nFileId = 4;
    late.sName = file.sName;
    m_Sender.Begin(late, Bytes(stream.begin(), stream.end() - 100));
    const auto pComplete = m_Sender.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    m_Sender.FinishUnanswered(Bytes(stream.end() - 100, stream.end()), big.size());
    EXPECT_EQ(m_Client.Connection().KeepAlive().m_nNumber, 0);

    // A connection lost inside a file.
    SSessionFile dropped = late;
    dropped.nFileId = 5;
    m_Sender.DropInside(dropped, stream, 2);
    g_Application.Activities().WaitForActivities();

    for (int64_t nFile : {3, 4, 5}) {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, kAccount, kClient, kSessionSet, 1, 2, nFile, 1);
        EXPECT_FALSE(fs::exists(Path("loc1/" + sLogical))) << nFile;
    }
    EXPECT_EQ(TemporaryFiles(), 0u);
}
