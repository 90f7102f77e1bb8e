// The clients' configuration update files on disk, with client and customer
// numbers from the test PostgreSQL server: which file applies, digests equal
// to those of the system's md5sum, the digest records that spare reading an
// unchanged file, and client or account numbers that would lead out of the
// upgrade directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/pgtestfixture.h"
#include "common/runprogram.h"
#include "common/tempdir.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "common/overridesettings.h"
#include "qvsystem/listeners/clientupdate.h"

namespace {

// Each test gets its own temporary directory whose "up" directory serves as the upgrade directory,
// and a few known customers and clients. Write puts files there, SystemDigest computes the digest
// a client would send for one, Ask hands it to a manager and ReadAll drains the reader that comes
// back.
class ClientUpdateFiles : public CPgTestFixture, protected CTestDir {
protected:
    ClientUpdateFiles() : CTestDir("qvupdate_test_") {}

    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be asked for here; otherwise the inserts below would run without a usable database.
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("qvbox");
        ShadowTable("customer");
        // Account 10 and box 20 have ordinary numbers. Account 11 and boxes 21 and 22 carry
        // slashes or "..", which become path parts when put into a file name.
        Exec("INSERT INTO customer (account_id, account_num) VALUES (10, 'ACC10'), (11, 'a/../b')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (20, 'ACC10', 'BOX20'), "
             "(21, 'ACC10', '../BOX21'), (22, 'ACC10', 'x/y')");
        std::filesystem::create_directories(Path("up"));
        m_Settings.SetUpgradeDir(Path("up") + "/");
    }

    void Write(const std::string& sName, const std::string& sContent)
    {
        // Names may hold slashes: "update_x/y.xml" first needs a directory "update_x".
        std::filesystem::create_directories(std::filesystem::path(Path("up/" + sName)).parent_path());
        // The temporary stream is closed at the end of the statement, so size and modification
        // time are final before the next request looks at them.
        std::ofstream(Path("up/" + sName), std::ios::binary | std::ios::trunc) << sContent;
    }

    // The file's digest as the system's md5sum gives it, as 16 bytes.
    std::string SystemDigest(const std::string& sName)
    {
        std::string sOutput;
        EXPECT_TRUE(RunProgram({"md5sum", Path("up/" + sName)}, "", sOutput));
        std::string sBytes;
        // md5sum prints 32 hex digits first, two for each byte: n runs 0, 2, ... 30 and gives 16
        // bytes. The second bound stops at the end of a shorter output, which the size check then
        // reports.
        for (size_t n = 0; n + 1 < 33 && n + 1 < sOutput.size(); n += 2)
            sBytes += static_cast<char>(std::stoi(sOutput.substr(n, 2), nullptr, 16));
        EXPECT_EQ(sBytes.size(), 16u) << sOutput;
        return sBytes;
    }

    // What the reader gives, or "(none)".
    static std::string ReadAll(const std::shared_ptr<ClientUpdateReader>& pReader)
    {
        // No reader means nothing to send. It must stay distinct from a reader on an empty file,
        // which gives "".
        if (!pReader)
            return "(none)";
        std::string sContent;
        // The small buffer forces several reads even for short files: "customer" comes as 7 bytes
        // and then 1.
        char buffer[7];
        CApiError error;
        for (int64_t nRead; (nRead = pReader->Read(buffer, sizeof buffer, error)) > 0;)
            sContent.append(buffer, static_cast<size_t>(nRead));
        // The loop ends at 0 as well as at a negative result; only the error number tells the end
        // of the file from a failed read.
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        return sContent;
    }

    std::shared_ptr<ClientUpdateReader> Ask(ClientUpdateManager& manager, int64_t nAccountId, int64_t nClientId,
                                            const std::string& sDigest = std::string(16, '\0'))
    {
        // Only a pointer is passed, without a length, so sDigest has to hold all 16 bytes of an
        // MD5.
        return manager.GetUpdateReader(nAccountId, nClientId, reinterpret_cast<const unsigned char*>(sDigest.data()));
    }

    COverrideSettings m_Settings;
};

TEST_F(ClientUpdateFiles, TheClientsFileBeforeTheCustomersBeforeTheGeneralOne)
{
    const struct {
        const char* pszCase;
        bool bClient, bCustomer, bGeneral;
        const char* pszExpected;
    } cases[] = {
        {"all three", true, true, true, "client"},
        {"no client file", false, true, true, "customer"},
        {"only the general file", false, false, true, "general"},
        {"the client's file alone", true, false, false, "client"},
        {"none", false, false, false, "(none)"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(Path("up"));
        std::filesystem::create_directories(Path("up"));
        if (c.bClient)
            Write("update_BOX20.xml", "client");
        if (c.bCustomer)
            Write("update_ACC10.xml", "customer");
        if (c.bGeneral)
            Write("update.xml", "general");
        // A new manager for each case, so that no digest record of an earlier case can play a
        // part.
        ClientUpdateManager manager;
        EXPECT_EQ(ReadAll(Ask(manager, 10, 20)), c.pszExpected) << c.pszCase;
    }

    // Ids of 0, and ids the database does not know, skip their candidates.
    Write("update_ACC10.xml", "customer");
    Write("update.xml", "general");
    // The last case left the directory empty, so there is no client file here and only these two
    // files can answer.
    ClientUpdateManager manager;
    EXPECT_EQ(ReadAll(Ask(manager, 10, 0)), "customer");
    EXPECT_EQ(ReadAll(Ask(manager, 0, 0)), "general");
    EXPECT_EQ(ReadAll(Ask(manager, 10, 99)), "customer");
    EXPECT_EQ(ReadAll(Ask(manager, 98, 99)), "general");
}

TEST_F(ClientUpdateFiles, TheDigestIsTheFilesMd5AndAnUnchangedFileIsNotReadAgain)
{
    std::string sContent;
    for (int n = 0; n < 700; ++n)
        sContent += "<setting id=\"" + std::to_string(n) + "\"/>\n";   // many blocks of 1,024 bytes
    Write("update_BOX20.xml", sContent);
    const std::string sDigest = SystemDigest("update_BOX20.xml");

    // One manager serves the whole test, because the records under test are its own; DigestsTaken
    // shows whether a request hashed the file or used a record.
    ClientUpdateManager manager;
    EXPECT_EQ(ReadAll(Ask(manager, 10, 20)), sContent) << "the client's copy differs";
    EXPECT_EQ(manager.DigestsTaken(), 1);
    EXPECT_EQ(ReadAll(Ask(manager, 10, 20, sDigest)), "(none)") << "answered from the record";
    EXPECT_EQ(ReadAll(Ask(manager, 10, 20, sDigest)), "(none)");
    EXPECT_EQ(manager.DigestsTaken(), 1);

    // A replaced file (another size) is digested again.
    Write("update_BOX20.xml", sContent + "<extra/>\n");
    // sDigest still belongs to the old content, so the client is out of date and gets the new
    // file.
    EXPECT_EQ(ReadAll(Ask(manager, 10, 20, sDigest)), sContent + "<extra/>\n");
    EXPECT_EQ(manager.DigestsTaken(), 2);
    EXPECT_EQ(ReadAll(Ask(manager, 10, 20, SystemDigest("update_BOX20.xml"))), "(none)");
    EXPECT_EQ(manager.DigestsTaken(), 2);

    // The same size and another modification time: digested again.
    Write("update_BOX20.xml", sContent + "<EXTRA/>\n");
    // "<EXTRA/>" is as long as "<extra/>", so only the time can give the change away. It is set
    // explicitly because two quick writes might share a timestamp, and backwards, so an older time
    // has to count as a change too.
    std::filesystem::last_write_time(Path("up/update_BOX20.xml"),
                                     std::filesystem::last_write_time(Path("up/update_BOX20.xml")) -
                                         std::chrono::hours(2));
    EXPECT_EQ(ReadAll(Ask(manager, 10, 20, sDigest)), sContent + "<EXTRA/>\n");
    EXPECT_EQ(manager.DigestsTaken(), 3);
}

TEST_F(ClientUpdateFiles, AnEmptyFileIsDigestedAtEveryRequest)
{
    Write("update.xml", "");
    const std::string sDigest = SystemDigest("update.xml");
    ClientUpdateManager manager;
    EXPECT_EQ(ReadAll(Ask(manager, 0, 0, sDigest)), "(none)");
    EXPECT_EQ(ReadAll(Ask(manager, 0, 0, sDigest)), "(none)");
    // Both requests were answered "(none)", yet each one took a digest: an empty file gets no use
    // out of a record.
    EXPECT_EQ(manager.DigestsTaken(), 2);
    EXPECT_EQ(ReadAll(Ask(manager, 0, 0)), "") << "a client without the empty file gets it";
}

TEST_F(ClientUpdateFiles, NumbersThatLeadOutOfTheDirectoryAreRefused)
{
    // Where the numbers would lead if taken as they are.
    Write("update_../BOX21.xml", "outside");
    Write("update_x/y.xml", "outside");
    // The ".." cancels "update_a", so this file ends up as "b.xml" in the upgrade directory
    // itself.
    Write("update_a/../b.xml", "outside");
    Write("update_ACC10.xml", "customer");
    Write("update.xml", "general");
    ClientUpdateManager manager;
    // A refused number only drops its own candidate: boxes 21 and 22 fall back to the customer's
    // file, and account 11 to the general one.
    EXPECT_EQ(ReadAll(Ask(manager, 10, 21)), "customer");
    EXPECT_EQ(ReadAll(Ask(manager, 10, 22)), "customer");
    EXPECT_EQ(ReadAll(Ask(manager, 11, 0)), "general");

    // One call builds one candidate. For {10, 21} it fails instead of turning to the customer's
    // file, although the manager answered "customer" for the same ids, so the fallback lies with
    // the manager. Unknown clients, unknown accounts and refused numbers each have their own error
    // number.
    const struct {
        int64_t nAccountId, nClientId;
        bool bBuilt;
        const char* pszPath;   // below the upgrade directory
        long nNumber;          // of the error
    } cases[] = {
        {0, 0, true, "update.xml", 0},
        {10, 0, true, "update_ACC10.xml", 0},
        {10, 20, true, "update_BOX20.xml", 0},
        {10, 21, false, "", 105725},
        {11, 0, false, "", 105725},
        {0, 99, false, "", 105723},
        {98, 0, false, "", 105724},
    };
    for (const auto& c : cases) {
        std::string sPath = "unchanged";
        CApiError error;
        EXPECT_EQ(CPathManager::GetUpdateFilePath(sPath, c.nAccountId, c.nClientId, error), c.bBuilt)
            << c.nAccountId << "/" << c.nClientId;
        // A refusal leaves the upgrade directory alone in the path.
        EXPECT_EQ(sPath, Path("up") + "/" + c.pszPath);
        EXPECT_EQ(error.m_nNumber, c.nNumber) << error.m_sText;
    }

    // A failed query is the database's error.
    Exec("DROP TABLE qvbox");
    // PostgreSQL finds a temporary table before a permanent one of the same name. This one lacks
    // the needed columns, so the query itself fails instead of finding no row.
    Exec("CREATE TEMP TABLE qvbox (other integer)");
    std::string sPath;
    CApiError error;
    EXPECT_FALSE(CPathManager::GetUpdateFilePath(sPath, 0, 20, error));
    EXPECT_EQ(error.m_nType, 0x304);
}

}  // namespace
