// Resumable uploads of the client data file with their resume_files rows in
// the test database: what a dropped upload leaves, the resume to an
// identical file, each refusal of a resume, and a writer process killed
// after it wrote its row.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "clientdatafixture.h"
#include "common/pgplugin.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/dbmanager.h"

using namespace clientdatatest;

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr char kRowWhere[] =
    " FROM resume_files WHERE acc_id=11 AND box_id=12 AND req_id=13 AND app_id=14 AND dir_id=15 AND file_id=7";

class ClientDataResumeTest : public ClientDataFileTest, protected CPgProcessDatabase {
protected:
    void SetUp() override
    {
        ClientDataFileTest::SetUp();
        if (HasFatalFailure())
            return;
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        // Rows of the test's own, hidden from other tests.
        ShadowTable("resume_files");
    }
    void TearDown() override
    {
        CloseProcessDatabase();
        ClientDataFileTest::TearDown();
    }
    std::string Value(const std::string& sColumn)
    {
        std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(("SELECT " + sColumn + kRowWhere).c_str()));
        std::string sValue = "<none>";
        if (rows && rows->Next() == 0)
            rows->getString(0, sValue);
        return sValue;
    }
    int64_t RowCount() { return std::stoll(Value("count(*)")); }

    static PlainFile BigFile(int64_t nBytes)
    {
        PlainFile file;
        file.sName = "disk.img";
        file.data = SeededBytes(static_cast<size_t>(nBytes), 77);
        return file;
    }
    // Sends all of the stream but its last nKeep bytes as a resumable
    // upload, then drops the object.
    void DropUpload(const Bytes& stream, size_t nKeep)
    {
        CClientDataFile file(&m_Owner, 0);
        ASSERT_TRUE(file.Open(Key(1), "disk.img", 0, 0, CClientDataFile::kOpenResumable, 0, false));
        const Bytes head(stream.begin(), stream.end() - static_cast<std::ptrdiff_t>(nKeep));
        for (size_t n = 0; n < head.size(); n += 100000) {
            const size_t nCount = std::min<size_t>(100000, head.size() - n);
            ASSERT_TRUE(file.Write(head.data() + n, static_cast<int64_t>(nCount), 0, false, 4242, nullptr));
            file.AddReceived(static_cast<int64_t>(nCount));
        }
    }
    // Resumes and finishes the upload; the stored file afterwards.
    void ResumeAndFinish(const Bytes& stream)
    {
        CClientDataFile file(&m_Owner, 0);
        ASSERT_TRUE(file.Open(Key(1), "disk.img", 0, 0, CClientDataFile::kOpenResume, 0, false))
            << (m_Owner.m_Errors.empty() ? "" : m_Owner.m_Errors.back().m_sText);
        const int64_t nFrom = file.GetReceived();
        ASSERT_GT(nFrom, 10 * kMiB);
        ASSERT_TRUE(Send(file, stream, 65536, 0, static_cast<size_t>(nFrom)));
        RecordingSession session;
        int nState = 0;
        ASSERT_TRUE(file.CloseBackupFile(nullptr, 0, 0, session, nullptr, 0, nState, nullptr));
        EXPECT_EQ(session.recorded, std::vector<int64_t>{1});
        // The session accounts the stored generation by these: the bytes
        // kept from before the break count as much as the resumed ones.
        EXPECT_EQ(file.GetSizeAdded(), static_cast<int64_t>(stream.size()));
    }
};

} // namespace

// Above 10 MiB a dropped upload keeps its row and temporary file and
// resumes to the very bytes the client sent; at 9 MiB nothing is kept.
TEST_F(ClientDataResumeTest, DroppedUploadKeepsWhatAResumeNeedsOnlyAbove10MiB)
{
    {
        SCOPED_TRACE("9 MiB");
        const Bytes stream = BigFile(9 * kMiB).Stream();
        DropUpload(stream, 1000);
        EXPECT_EQ(RowCount(), 0);
        EXPECT_EQ(TempFiles(), 0u);
    }
    {
        SCOPED_TRACE("11 MiB");
        const Bytes stream = BigFile(11 * kMiB).Stream();
        DropUpload(stream, 300000);
        EXPECT_EQ(RowCount(), 1);
        EXPECT_EQ(TempFiles(), 1u);
        EXPECT_EQ(Value("qv_size"), std::to_string(stream.size() - 300000));
        EXPECT_EQ(Value("prot_size"), "4242");
        ResumeAndFinish(stream);
        EXPECT_EQ(ReadStored(Key(1)), stream);
        EXPECT_EQ(RowCount(), 0);
        EXPECT_EQ(TempFiles(), 0u);
        EXPECT_TRUE(m_Owner.m_Errors.empty());
    }
}

// Each way a resume is refused: Open fails with its key and leaves the row
// and the temporary file for a later attempt.
TEST_F(ClientDataResumeTest, ResumeRefusals)
{
    const Bytes stream = BigFile(11 * kMiB).Stream();
    DropUpload(stream, 200000);
    ASSERT_EQ(RowCount(), 1);
    struct Case {
        const char* pszWhy;
        const char* pszChange;
        const char* pszUndo;
        const char* pszKey;
    } cases[] = {
        {"other backup time", "UPDATE resume_files SET backup_time=backup_time+1",
         "UPDATE resume_files SET backup_time=backup_time-1", "QVERR_RESUME_FILE_MISMATCH"},
        {"other IV", "UPDATE resume_files SET encrypt_iv=decode('00000000000000000000000000000000','hex')",
         "UPDATE resume_files SET encrypt_iv=decode('0102030405060708090a0b0c0d0e0f10','hex')",
         "QVERR_RESUME_FILE_MISMATCH"},
        {"more received than kept", "UPDATE resume_files SET qv_size=qv_size+1000000",
         "UPDATE resume_files SET qv_size=qv_size-1000000", "QVERR_RESUME_FILE_TOO_SHORT"},
        {"no row", "CREATE TEMP TABLE kept AS SELECT * FROM resume_files; DELETE FROM resume_files",
         "INSERT INTO resume_files SELECT * FROM kept; DROP TABLE kept", "QVERR_RESUME_FILE_NOEXIST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        m_Owner.m_Errors.clear();
        Exec(c.pszChange);
        {
            CClientDataFile file(&m_Owner, 0);
            EXPECT_FALSE(file.Open(Key(1), "disk.img", 0, 0, CClientDataFile::kOpenResume, 0, false));
            ASSERT_EQ(m_Owner.m_Errors.size(), 1u);
            EXPECT_TRUE(HasKey(m_Owner.m_Errors[0], c.pszKey)) << m_Owner.m_Errors[0].m_sText;
        }
        EXPECT_EQ(TempFiles(), 1u);
        Exec(c.pszUndo);
    }
    {
        SCOPED_TRACE("temporary file of another header version");
        m_Owner.m_Errors.clear();
        const std::string sTemp = Value("temp_name");
        auto setVersion = [&](char cVersion) {
            std::fstream f(sTemp, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(2);
            f.put(cVersion);
        };
        setVersion(22);
        CClientDataFile file(&m_Owner, 0);
        EXPECT_FALSE(file.Open(Key(1), "disk.img", 0, 0, CClientDataFile::kOpenResume, 0, false));
        ASSERT_EQ(m_Owner.m_Errors.size(), 1u);
        EXPECT_TRUE(HasKey(m_Owner.m_Errors[0], "QVERR_INVALID_HEADER_INVALID_VERSION")) << m_Owner.m_Errors[0].m_sText;
        setVersion(23);
    }
    // After all that the upload still resumes.
    ResumeAndFinish(stream);
    EXPECT_EQ(ReadStored(Key(1)), stream);
}

// A writer process killed mid-upload, after the row it wrote once more than
// 10 MiB had arrived: the row and the temporary file it left resume to the
// stream the client sent.
TEST_F(ClientDataResumeTest, KilledWriterResumesFromItsRow)
{
    const Bytes stream = BigFile(12 * kMiB).Stream();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        CApiErrorHolder* pNone = nullptr;
        auto* pFile = new CClientDataFile(pNone, 0);  // never destroyed: the process is killed
        bool bOk = pFile->Open(Key(1), "disk.img", 0, 0, CClientDataFile::kOpenResumable, 0, false);
        size_t n = 0;
        // Up to 11 MiB: past the first flush above 10 MiB, which writes the row.
        for (; bOk && n < static_cast<size_t>(11 * kMiB); n += 65536) {
            bOk = pFile->Write(stream.data() + n, 65536, 0, false, 99, nullptr);
            pFile->AddReceived(65536);
        }
        const char cState = bOk ? 'R' : 'F';
        if (write(pipeFds[1], &cState, 1) != 1)
            _exit(3);
        // Keeps writing data (no row within a minute) until killed.
        for (; bOk && n + 65536 < stream.size(); n += 65536) {
            bOk = pFile->Write(stream.data() + n, 65536, 0, false, 99, nullptr);
            pFile->AddReceived(65536);
            usleep(20000);
        }
        pause();
        _exit(0);
    }
    close(pipeFds[1]);
    char cState = 0;
    ASSERT_EQ(read(pipeFds[0], &cState, 1), 1);
    close(pipeFds[0]);
    usleep(100000);
    kill(child, SIGKILL);
    int nStatus = 0;
    waitpid(child, &nStatus, 0);
    ASSERT_EQ(cState, 'R');
    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(TempFiles(), 1u);
    ResumeAndFinish(stream);
    EXPECT_EQ(ReadStored(Key(1)), stream);
    EXPECT_EQ(RowCount(), 0);
}
