// MigrationExport and MigrationImport from consoles of the real server
// program, whose export root and import root are directories of the test.
//
// Export: the status of an export directory (no mig_root, no mig_resume,
// another owner's resume record, a short one, one linked from outside, the
// same owner's); the owner resolved before the operation (an unknown
// client or customer refused for both); clients not deactivated refused;
// a directory outside the export root (outside, "..", a link leading out)
// refused with nothing made outside, a path too long for the export's
// files refused; an allowed start makes the directory,
// leaves no probe file and a whole dump, and no lock once it ends.
//
// Import: dumps written by the test (common/migdumpfile.h): none, 75
// bytes, a spoiled digest, the other kind, version 11, linked from outside;
// the look at a valid dump (location, counts, free space; no location
// when none can take the directory by renaming); a client with stored data
// refused; both imports started, the client's lock gone when it ends.  With backups
// disabled every import request fails at once.
//
// Export runs: a client export of stored files read back from its dump,
// list and tree; a killed run resumed ends with the same; a fresh run
// without the resume option too; a run stopped from a console and one
// killed while a file is half copied (a pipe in the stored file's place
// holds the copy), each resumed, end with the same; an export on a file
// system that falls under 1 % free stops for the space.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/migration/migdump.h"
#include "activity/migration/migdumpreader.h"
#include "activity/migration/migrecords.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/migdumpfile.h"
#include "common/operatorservertest.h"
#include "common/tmpfsmount.h"
#include "common/waituntil.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "system/stores/filestore.h"
#include "ombrixapi/operator/migrationmessages.h"
#include "ombrixapi/records/systemadminrecords.h"

namespace opermigration_pg {

namespace fs = std::filesystem;

constexpr int kLockRowKind = 5;

class OperMigrationServer : public COperatorServerTest {
protected:
    void Start(const std::string& sExtraConfig = "")
    {
        for (const char* pszDir : {"export", "import", "outside"})
            fs::create_directories(Path(pszDir));
        m_sConfigLines = "Export Root : " + Path("export") + "\nImport Roots : " + Path("import") + "\n";
        StartServer(0, false, {}, sExtraConfig);
        if (HasFatalFailure())
            return;
        CServerDatabase& db = m_Install.Database();
        ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES "
                            "(11, 'A011', 'Acme'), (12, 'A012', 'Empty'), (13, 'A013', 'Quiet')"));
        // 21 deactivated, 22 active (customer 11); 23 deactivated (13).
        ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                            "(21, 'A011', 'QV000021', 3), (22, 'A011', 'QV000022', 1), "
                            "(23, 'A013', 'QV000023', 3)"));
    }

    CApiError Export(COperatorConsole& console, int nOperation, const std::string& sAccount,
                     const std::string& sClient, const std::string& sPath, int64_t* pState = nullptr)
    {
        MigrationExport_Request_Msg request;
        request.m_Header.m_sAccountNum = sAccount;
        request.m_Header.m_sQvBoxSnum = sClient;
        request.m_Header.m_sExportPath = sPath;
        request.m_Header.m_nCopyThreads = 2;
        MigrationExport_Response_Msg response;
        response.m_Header.m_nExportState = 99;
        const CApiError error = console.Call(request, response, nOperation);
        if (pState != nullptr)
            *pState = response.m_Header.m_nExportState;
        return error;
    }

    CApiError Import(COperatorConsole& console, int nOperation, const std::string& sClient, const std::string& sPath,
                     MigrationImportResp* pAnswer = nullptr)
    {
        MigrationImport_Request_Msg request;
        request.m_Header.m_sAccountNum = "ignored";
        request.m_Header.m_sQvBoxSnum = sClient;
        request.m_Header.m_sImportPath = sPath;
        MigrationImport_Response_Msg response;
        const CApiError error = console.Call(request, response, nOperation);
        if (pAnswer != nullptr)
            *pAnswer = response.m_Header;
        return error;
    }

    // The director's backup-set locks, as the system status lists them.
    size_t LockRows(COperatorConsole& console)
    {
        SysStatus_Request_Msg request;
        SysStatus_Response_Msg response;
        const CApiError error = console.Call(request, response, 0);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        size_t nLocks = 0;
        for (const SysStatusList& row : response.m_Items)
            nLocks += row.m_nKind == kLockRowKind;
        return nLocks;
    }

    // A dump directory below the import root (or anywhere) holding bytes
    // as mig_db.
    std::string DumpDirectory(const std::string& sDir, const std::string& sBytes)
    {
        fs::create_directories(sDir);
        WriteFileBytes(sDir + "/mig_db", sBytes);
        return sDir;
    }

    // A stored file of the client's set: a stored-file header (unenciphered,
    // nPlain bytes of file size) and nPlain bytes of body.
    void WriteStoredFile(int64_t nSet, int64_t nApplication, int64_t nDirectory, int64_t nFile, int64_t nGeneration,
                         size_t nPlain)
    {
        const std::string sBytes = StoredBytes(nFile, nPlain);
        ASSERT_FALSE(sBytes.empty());
        WriteFileBytes(StoredPath(nSet, nApplication, nDirectory, nFile, nGeneration), sBytes);
    }
    // Where that stored file lies (its folders made).
    std::string StoredPath(int64_t nSet, int64_t nApplication, int64_t nDirectory, int64_t nFile, int64_t nGeneration)
    {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, 11, 21, nSet, nApplication, nDirectory, nFile, nGeneration);
        const std::string sPath = StorageRoot() + "/" + sLogical;
        fs::create_directories(fs::path(sPath).parent_path());
        return sPath;
    }

    // The bytes of such a stored file; empty when the header does not encode.
    static std::string StoredBytes(int64_t nFile, size_t nPlain)
    {
        extendfs::CDataHeader header;
        extendfs::InitDataHeader(header);
        header.encryptionType = 1;
        header.fileSize = nPlain;
        header.streamSize = nPlain;
        unsigned char head[256];
        const int nHead = header.Encode(head, sizeof(head), false);
        if (nHead <= 0)
            return std::string();
        std::string sBytes(reinterpret_cast<const char*>(head), static_cast<size_t>(nHead));
        sBytes.append(nPlain, static_cast<char>('a' + nFile % 26));
        return sBytes;
    }

    std::string StorageRoot()
    {
        std::string sRoot = Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
            sRoot.pop_back();
        return sRoot;
    }

    CApiError StartExport(COperatorConsole& console, const std::string& sClient, const std::string& sPath,
                          bool bResume, int64_t nThreads = 3)
    {
        MigrationExport_Request_Msg request;
        request.m_Header.m_sQvBoxSnum = sClient;
        request.m_Header.m_sExportPath = sPath;
        request.m_Header.m_nCopyThreads = nThreads;
        request.m_Header.m_nResume = bResume ? 1 : 0;
        MigrationExport_Response_Msg response;
        return console.Call(request, response, 0);
    }

    // Waits until no backup-set lock is held: the export has ended.
    void WaitForLocks(COperatorConsole& console)
    {
        for (int n = 0; n < 300 && LockRows(console) != 0; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(LockRows(console), 0u) << "the export did not end";
    }

    // The first storage location's folder of the client's backup set.
    std::string SetFolder(int64_t nAccount, int64_t nClient, int64_t nSet)
    {
        std::string sRoot = Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
            sRoot.pop_back();
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, nAccount, nClient, nSet);
        return sRoot + "/" + sLogical;
    }
};

TEST_F(OperMigrationServer, ExportStatusRefusalsAndARefusedStartLeaveNoLockAndNothingOutside)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole exporter;
    ASSERT_TRUE(LogIn(exporter, "bigmember"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    // Export directories in every state operation 1 tells apart.
    const std::string sExport = Path("export");
    auto makeExport = [&](const std::string& sName, bool bRoot, const std::string& sResume) {
        const std::string sDir = sExport + "/" + sName;
        fs::create_directories(sDir);
        if (bRoot)
            fs::create_directories(sDir + "/mig_root");
        if (!sResume.empty())
            WriteFileBytes(sDir + "/mig_resume", sResume);
        return sDir;
    };
    WriteFileBytes(Path("outside/resume"), MigResumeHead(2, 11, 21));
    const std::string sLinked = makeExport("linked", true, "");
    fs::create_symlink(Path("outside/resume"), sLinked + "/mig_resume");
    struct Status {
        const char* pszWhat;
        std::string sAccount, sClient, sDir;
        int64_t nState;
    };
    const Status statuses[] = {
        {"no mig_root", "", "QV000021", makeExport("empty", false, MigResumeHead(2, 11, 21)), 0},
        {"no mig_resume", "", "QV000021", makeExport("noresume", true, ""), -3},
        {"another client's", "", "QV000021", makeExport("other", true, MigResumeHead(2, 11, 22)), -3},
        {"the customer's, asked for its client", "", "QV000021",
         makeExport("customer", true, MigResumeHead(1, 11, 0)), -3},
        {"a short record", "", "QV000021", makeExport("short", true, MigResumeHead(2, 11, 21).substr(0, 51)), -3},
        {"a resume file linked from outside", "", "QV000021", sLinked, -3},
        {"the same client's", "", "QV000021", makeExport("same", true, MigResumeHead(2, 11, 21) + "more"), -1},
        {"the same client's, whatever account the request names", "A999", "QV000021", sExport + "/same", -1},
        {"the same customer's", "A011", "", sExport + "/customer", -1},
        {"a customer's without clients", "A012", "", makeExport("empty12", true, MigResumeHead(1, 12, 0)), -1},
    };
    for (const Status& s : statuses) {
        int64_t nState = 99;
        const CApiError error = Export(exporter, 1, s.sAccount, s.sClient, s.sDir, &nState);
        EXPECT_EQ(error.m_nNumber, 0) << s.pszWhat << ": " << error.m_sText;
        EXPECT_EQ(nState, s.nState) << s.pszWhat;
    }

    // Refusals: none makes anything outside the export root.
    fs::create_directory_symlink(Path("outside"), sExport + "/out");
    struct Refusal {
        const char* pszWhat;
        COperatorConsole* pConsole;
        int nOperation;
        std::string sAccount, sClient, sDir;
        const char* pszKey;
    };
    // Inside the root, but too long for the paths of the export's own files.
    std::string sLong = sExport;
    while (sLong.size() < 1020)
        sLong += "/deeper";
    const Refusal refusals[] = {
        {"a data operator", &data, 1, "", "QV000021", sExport + "/same", "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"an unknown client, looking", &exporter, 1, "", "QV999999", sExport + "/same",
         "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {"an unknown client, starting", &exporter, 0, "", "QV999999", sExport + "/new",
         "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {"an unknown customer, looking", &exporter, 1, "A999", "", sExport + "/same", "QVERR_FAILED_TO_GET_ACC_INFO"},
        {"an unknown customer, starting", &exporter, 0, "A999", "", sExport + "/new", "QVERR_FAILED_TO_GET_ACC_INFO"},
        {"an active client", &exporter, 0, "", "QV000022", sExport + "/new", "RODOZIRIZ_DEACTIVE_QVCLIENT_ERR"},
        {"a customer with an active client", &exporter, 0, "A011", "", sExport + "/new",
         "RODOZIRIZ_DEACTIVE_QVCLIENT_ERR"},
        {"outside the root", &exporter, 0, "", "QV000021", Path("outside/new"), "QVERR_PATH_OUTSIDE_ROOTS"},
        {"a '..' out of the root", &exporter, 0, "", "QV000021", sExport + "/../outside/new",
         "QVERR_PATH_OUTSIDE_ROOTS"},
        {"a link out of the root", &exporter, 0, "", "QV000021", sExport + "/out/new", "QVERR_PATH_OUTSIDE_ROOTS"},
        {"a link out of the root, looking", &exporter, 1, "", "QV000021", sExport + "/out",
         "QVERR_PATH_OUTSIDE_ROOTS"},
        {"a relative path", &exporter, 0, "", "QV000021", "export/new", "QVERR_PATH_OUTSIDE_ROOTS"},
        {"a path too long", &exporter, 0, "", "QV000021", sLong, "QVERR_MIG_PATH_TOO_LONG"},
    };
    const auto outsideBefore = ReadTree(Path("outside"));
    for (const Refusal& r : refusals) {
        int64_t nState = 99;
        const CApiError error = Export(*r.pConsole, r.nOperation, r.sAccount, r.sClient, r.sDir, &nState);
        EXPECT_TRUE(HasKey(error, r.pszKey)) << r.pszWhat << ": " << error.m_sText;
        EXPECT_EQ(TreeChanges(outsideBefore, ReadTree(Path("outside"))), "") << r.pszWhat;
    }
    EXPECT_FALSE(fs::exists(sExport + "/new")) << "made by a refused request";
    EXPECT_FALSE(fs::exists(sExport + "/deeper")) << "made by a refused request";

    // Allowed starts pass every check, take the lock and hand it to the
    // export, which writes a whole dump of its rows (nothing is stored for
    // these clients) and lets the lock go when it ends.
    struct Allowed {
        const char* pszWhat;
        COperatorConsole* pConsole;
        std::string sAccount, sClient, sDir;
        int64_t nKind;
    };
    const Allowed allowed[] = {
        {"a deactivated client", &exporter, "", "QV000021", sExport + "/client21/deep", 2},
        {"a customer without clients", &root, "A012", "", sExport + "/customer12", 1},
        {"a customer whose clients are all deactivated", &exporter, "A013", "", sExport + "/customer13", 1},
    };
    for (const Allowed& a : allowed) {
        const CApiError error = Export(*a.pConsole, 0, a.sAccount, a.sClient, a.sDir);
        EXPECT_EQ(error.m_nNumber, 0) << a.pszWhat << ": " << error.m_sText;
        for (int n = 0; n < 300 && LockRows(root) != 0; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        DumpHeader header;
        CApiError read;
        EXPECT_TRUE(ReadDumpHeader(a.sDir + "/mig_db", a.nKind, header, read) &&
                    VerifyDumpBody(a.sDir + "/mig_db", header, read))
            << a.pszWhat << ": " << read.m_sText;
    }
    EXPECT_EQ(LockRows(root), 0u) << "a lock is left after the exports";
    // The client import takes its read/write lock and lets it go when it
    // ends (a dump without records: no customer record).
    const std::string sDump = DumpDirectory(Path("import/client21"), MigDumpFile().Bytes());
    const CApiError imported = Import(root, 0, "QV000021", sDump);
    EXPECT_EQ(imported.m_nNumber, 0) << imported.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return LockRows(root) == 0u; }, kServerDeadline))
        << "a lock is left after the import";
    // The import's error reaches the event log on its own way, which may
    // come after the lock is let go.
    EXPECT_TRUE(WaitUntil([&] { return EventsOf("QVERR_MIG_NO_CUSTOMER") != ""; }, kServerDeadline));
}

TEST_F(OperMigrationServer, ImportChecksTheDumpLooksAtTheTargetAndRefusesAClientWithStoredData)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole exporter;
    ASSERT_TRUE(LogIn(exporter, "bigmember"));

    const std::string sImport = Path("import");
    MigDumpFile client;
    MigDumpFile customer;
    customer.nKind = 1;
    MigDumpFile spoiled;
    spoiled.bSpoilHeaderDigest = true;
    MigDumpFile later;
    later.nVersion = 11;
    const std::string sClientDump = DumpDirectory(sImport + "/client", client.Bytes());
    const std::string sCustomerDump = DumpDirectory(sImport + "/customer", customer.Bytes());
    const std::string sShort = DumpDirectory(sImport + "/short", client.Bytes().substr(0, 75));
    const std::string sSpoiled = DumpDirectory(sImport + "/spoiled", spoiled.Bytes());
    const std::string sLater = DumpDirectory(sImport + "/later", later.Bytes());
    const std::string sOutside = DumpDirectory(Path("outside/dump"), client.Bytes());
    fs::create_directories(sImport + "/nodump");
    fs::create_directories(sImport + "/linked");
    fs::create_symlink(sOutside + "/mig_db", sImport + "/linked/mig_db");
    fs::create_directory_symlink(sOutside, sImport + "/out");

    struct Refusal {
        const char* pszWhat;
        COperatorConsole* pConsole;
        int nOperation;
        std::string sClient, sDir;
        const char* pszKey;
        std::vector<std::string> texts;  // parts of the error's text
    };
    const Refusal refusals[] = {
        {"an export operator", &exporter, 1, "QV000021", sClientDump, "QVERR_USER_NOT_ALLOWED_OPERATION", {}},
        {"no dump, a customer import", &root, 1, "", sImport + "/nodump", "QVERR_INVALID_IMPORT_PATH", {"kind 1"}},
        {"no dump, a client import", &root, 0, "QV000021", sImport + "/nodump", "QVERR_INVALID_IMPORT_PATH",
         {"kind 2"}},
        {"75 bytes", &root, 1, "QV000021", sShort, "QVERR_SHORT_FILE_HEADER_READ", {sShort + "/mig_db"}},
        {"a spoiled digest", &root, 0, "QV000021", sSpoiled, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR",
         {sSpoiled + "/mig_db"}},
        {"a client export as a customer", &root, 0, "", sClientDump, "QVERR_EXTFS_INVALID_FILE_TYPE",
         {sClientDump + "/mig_db"}},
        {"a customer export as a client", &root, 1, "QV000021", sCustomerDump, "QVERR_EXTFS_INVALID_FILE_TYPE",
         {sCustomerDump + "/mig_db"}},
        {"version 11", &root, 1, "QV000021", sLater, "RODOZIRIZ_QVSYSTEM_VERSION_ERR",
         {"11", "10", sLater + "/mig_db"}},
        {"outside the roots", &root, 1, "QV000021", sOutside, "QVERR_PATH_OUTSIDE_ROOTS", {}},
        {"a '..' out of the roots", &root, 1, "QV000021", sImport + "/../outside/dump", "QVERR_PATH_OUTSIDE_ROOTS",
         {}},
        {"a directory linked out", &root, 1, "QV000021", sImport + "/out", "QVERR_PATH_OUTSIDE_ROOTS", {}},
        {"a dump linked from outside", &root, 1, "QV000021", sImport + "/linked", "QVERR_PATH_OUTSIDE_ROOTS", {}},
        {"an unknown client", &root, 0, "QV999999", sClientDump, "QVERR_FAILED_TO_GET_QVBOX_INFO", {"QV999999"}},
    };
    for (const Refusal& r : refusals) {
        const CApiError error = Import(*r.pConsole, r.nOperation, r.sClient, r.sDir);
        EXPECT_TRUE(HasKey(error, r.pszKey)) << r.pszWhat << ": " << error.m_sText;
        for (const std::string& sText : r.texts)
            EXPECT_NE(error.m_sText.find(sText), std::string::npos) << r.pszWhat << ": " << error.m_sText;
    }
    // No refused import wrote into storage.
    EXPECT_FALSE(fs::exists(SetFolder(11, 21, 0))) << "a refused import made the client's directory";

    // The look at a valid dump: of the locations it can be renamed into
    // (the same file system here; a second row on the first's path), the
    // last one found, the header's byte counts, the free space of the
    // locations that are not full.
    ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO storage_locations (id, path) SELECT max(id) + 10, "
                                          "(SELECT path FROM storage_locations ORDER BY id LIMIT 1) FROM "
                                          "storage_locations"));
    const std::string sLast = QueryText("SELECT max(id) FROM storage_locations");
    const std::string sFree =
        QueryText("SELECT sum(total_size - used_size) FROM storage_locations WHERE total_size > used_size");
    for (const auto& [sClient, sDir] : {std::pair<std::string, std::string>{"QV000021", sClientDump},
                                        std::pair<std::string, std::string>{"", sCustomerDump}}) {
        MigrationImportResp answer;
        const CApiError error = Import(root, 1, sClient, sDir, &answer);
        ASSERT_EQ(error.m_nNumber, 0) << sDir << ": " << error.m_sText;
        EXPECT_EQ(std::to_string(answer.m_nLocationId), sLast) << sDir;
        EXPECT_EQ(answer.m_dDataSize, static_cast<double>(client.nItemBytes)) << sDir;
        EXPECT_EQ(answer.m_dLibrarySize, 4096.0) << sDir;
        EXPECT_EQ(answer.m_dFreeSpace, sFree.empty() ? 0.0 : std::stod(sFree)) << sDir;
    }
    ASSERT_TRUE(m_Install.Database().Exec("DELETE FROM storage_locations WHERE id = " + sLast));

    // The starts: both imports start (and end at once: the dumps have no
    // records); no lock is left.
    const CApiError customerStart = Import(root, 0, "", sCustomerDump);
    EXPECT_EQ(customerStart.m_nNumber, 0) << customerStart.m_sText;
    const CApiError clientStart = Import(root, 0, "QV000021", sClientDump);
    EXPECT_EQ(clientStart.m_nNumber, 0) << clientStart.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return LockRows(root) == 0u; }, kServerDeadline));

    // A client that already has stored data is refused before any lock.
    fs::create_directories(SetFolder(11, 21, 1));
    const CApiError stored = Import(root, 0, "QV000021", sClientDump);
    EXPECT_TRUE(HasKey(stored, "QVERR_DIRECTORY_ALREADY_EXISTS")) << stored.m_sText;

    // No location can take the directory by renaming: location 0, the
    // counts and the free space still answered.
    ASSERT_TRUE(m_Install.Database().Exec("UPDATE storage_locations SET path = '" + Path("gone") + "/'"));
    MigrationImportResp answer;
    const CApiError error = Import(root, 1, "QV000021", sClientDump, &answer);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(answer.m_nLocationId, 0);
    EXPECT_EQ(answer.m_dDataSize, static_cast<double>(client.nItemBytes));
    EXPECT_EQ(answer.m_dFreeSpace, sFree.empty() ? 0.0 : std::stod(sFree));
}

TEST_F(OperMigrationServer, WithBackupsDisabledEveryImportRequestFailsAtOnce)
{
    // A read-only server disables backups.
    Start(", (18, '1')");
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sDump = DumpDirectory(Path("import/client"), MigDumpFile().Bytes());
    for (int nOperation : {0, 1})
        for (const std::string& sDir : {sDump, Path("import/none")}) {
            MigrationImportResp answer;
            const CApiError error = Import(root, nOperation, "QV000021", sDir, &answer);
            EXPECT_TRUE(HasKey(error, "RODOZIRIZ_BACKUP_ACTIVITY_DISABLE_ERR"))
                << nOperation << " " << sDir << ": " << error.m_sText;
            EXPECT_EQ(answer.m_dDataSize, 0.0);
        }
}

// What an export leaves and what a resumed one ends with.
struct SExportResult {
    int64_t nItems = -1, nItemBytes = -1;
    std::vector<std::string> setStatistics;  // raw records, in dump order
    std::vector<std::string> items;          // mig_resume's item records, sorted
};

SExportResult ReadExport(const std::string& sDir)
{
    SExportResult result;
    CMigDumpReader reader;
    CApiError error;
    if (!reader.Open(sDir + "/mig_db", 2, 1, error)) {
        ADD_FAILURE() << sDir << ": " << error.m_sText;
        return result;
    }
    result.nItems = reader.Header().m_nItemCount;
    result.nItemBytes = reader.Header().m_nItemBytes;
    EXPECT_TRUE(reader.ReadRecords(migdump::kRecordSetStatistics,
                                   [&](CMigRecordCursor& cursor, CApiError&) {
                                       std::string sRecord(kSetStatisticsRecordSize, '\0');
                                       cursor.Bytes(reinterpret_cast<unsigned char*>(sRecord.data()),
                                                    sRecord.size());
                                       result.setStatistics.push_back(sRecord);
                                       return !cursor.Overrun();
                                   },
                                   error))
        << error.m_sText;
    const std::string sList = ReadWholeTestFile(sDir + "/mig_resume");
    for (size_t n = migdump::kItemRecordSize; n + migdump::kItemRecordSize <= sList.size();
         n += migdump::kItemRecordSize)
        result.items.push_back(sList.substr(n, migdump::kItemRecordSize));
    std::sort(result.items.begin(), result.items.end());
    return result;
}

// A client export copies every stored file and the client's dump file into
// mig_root and records each in a whole dump; a run killed after part of
// its list was written (the list cut inside a record, files copied that it
// never recorded, folders made without their records) and then resumed
// ends with the same dump records, list and tree as the uninterrupted one.
TEST_F(OperMigrationServer, AClientExportCopiesItsTreeAndAResumedRunEndsWithTheSameDump)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    WriteStoredFile(5, 1, 3, 10, 0, 100);
    WriteStoredFile(5, 1, 3, 11, 1, 2000);
    WriteStoredFile(5, 1, 3, 11, 2, 3000);
    WriteStoredFile(5, 1, 20000, 12, 0, 70000);
    WriteStoredFile(6, 2, 4, 13, 0, 10);
    std::string sClientFolder;
    g_sPathManager.GetSetPath(sClientFolder, 11, 21);
    WriteFileBytes(StorageRoot() + "/" + sClientFolder + "client.dmp", "dump of the client");
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    const std::string sFull = Path("export") + "/full";
    const CApiError started = StartExport(root, "QV000021", sFull, false);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    WaitForLocks(root);
    ASSERT_FALSE(HasFatalFailure());
    const SExportResult full = ReadExport(sFull);
    EXPECT_EQ(full.nItems, 5);
    EXPECT_EQ(full.setStatistics.size(), 2u);
    const auto tree = ReadTree(sFull + "/mig_root");
    for (const char* pszPath : {"5/1/1/3/10", "5/1/1/3/11.1", "5/1/1/3/11.2", "5/1/2/20000/12", "6/2/1/4/13",
                                "client.dmp"})
        EXPECT_EQ(tree.count(pszPath), 1u) << pszPath;
    std::string sStored;
    g_sPathManager.GetSetPath(sStored, 11, 21, 5, 1, 3, 11, 2);
    EXPECT_EQ(tree.count("5/1/1/3/11.2") ? tree.at("5/1/1/3/11.2") : Bytes(),
              ReadTree(fs::path(StorageRoot() + "/" + sStored).parent_path().string()).at("11.2"))
        << "a copy is the stored file byte for byte";
    EXPECT_EQ(Query("SELECT status & 16 FROM customer WHERE account_num = 'A011'"), "16\n");

    // The state a kill leaves: the list cut inside its fourth item record,
    // the tree with everything copied, the dump never closed.
    const std::string sKilled = Path("export") + "/killed";
    fs::copy(sFull, sKilled, fs::copy_options::recursive);
    const std::string sList = ReadWholeTestFile(sKilled + "/mig_resume");
    WriteFileBytes(sKilled + "/mig_resume", sList.substr(0, migdump::kItemRecordSize * 4 + 20));
    WriteFileBytes(sKilled + "/mig_db", sList.substr(0, 10));
    const CApiError resumed = StartExport(root, "QV000021", sKilled, true);
    ASSERT_EQ(resumed.m_nNumber, 0) << resumed.m_sText;
    WaitForLocks(root);
    ASSERT_FALSE(HasFatalFailure());
    const SExportResult again = ReadExport(sKilled);
    EXPECT_EQ(again.nItems, full.nItems);
    EXPECT_EQ(again.nItemBytes, full.nItemBytes);
    EXPECT_EQ(again.setStatistics, full.setStatistics);
    EXPECT_EQ(again.items, full.items);
    EXPECT_EQ(TreeChanges(tree, ReadTree(sKilled + "/mig_root")), "");

    // Without the resume option the same directory starts over.
    const CApiError fresh = StartExport(root, "QV000021", sKilled, false);
    ASSERT_EQ(fresh.m_nNumber, 0) << fresh.m_sText;
    WaitForLocks(root);
    const SExportResult anew = ReadExport(sKilled);
    EXPECT_EQ(anew.items, full.items);
    EXPECT_EQ(anew.setStatistics, full.setStatistics);
}

// The small generations a directory keeps in its file store are exported
// like stored files: each entry as a plain file of mig_root, named as a
// stored file, byte for byte, recorded as a plain file (kind 102).  A
// resumed run copies none of them again, and a directory whose store does
// not open still has its stored files exported.
TEST_F(OperMigrationServer, FileStoreEntriesAreExportedOnceAndAStoreThatDoesNotOpenIsPassedOver)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    WriteStoredFile(5, 1, 3, 10, 0, 100);
    WriteStoredFile(5, 1, 4, 30, 0, 50);
    ASSERT_FALSE(HasFatalFailure());
    const std::string sRow = QueryText("SELECT id FROM storage_locations ORDER BY id LIMIT 1");
    std::map<std::string, std::string> entries = {{"5/1/1/3/20.1", StoredBytes(20, 700)},
                                                  {"5/1/1/3/21.2", StoredBytes(21, 40)}};
    {
        // The store is written through this process's own view of the
        // server's storage location.
        CLiveLocations locations;
        locations.UseRoot(std::stoll(sRow), StorageRoot() + "/");
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(11, 21, 5, 1, 3, error, CFileStore::MODE_READ_WRITE)) << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(20, 1, entries["5/1/1/3/20.1"].data(),
                                     static_cast<int32_t>(entries["5/1/1/3/20.1"].size()), error))
            << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(21, 2, entries["5/1/1/3/21.2"].data(),
                                     static_cast<int32_t>(entries["5/1/1/3/21.2"].size()), error))
            << error.m_sText;
        ASSERT_TRUE(store.Sync(error)) << error.m_sText;
        store.Close();
        locations.Clear();
    }
    // The store of directory 4 is no file at all.
    std::string sBroken;
    g_sPathManager.GetSetPath(sBroken, 11, 21, 5, 1, 4);
    fs::create_directories(StorageRoot() + "/" + sBroken + "/_file_store/x");
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    const std::string sFull = Path("export") + "/stores";
    const CApiError started = StartExport(root, "QV000021", sFull, false);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    WaitForLocks(root);
    ASSERT_FALSE(HasFatalFailure());
    const SExportResult full = ReadExport(sFull);
    EXPECT_EQ(full.nItems, 4);
    const auto tree = ReadTree(sFull + "/mig_root");
    for (const auto& [sPath, sBytes] : entries)
        EXPECT_EQ(tree.count(sPath) ? tree.at(sPath) : Bytes(), Bytes(sBytes.begin(), sBytes.end())) << sPath;
    for (const char* pszPath : {"5/1/1/3/10", "5/1/1/4/30"})
        EXPECT_EQ(tree.count(pszPath), 1u) << pszPath;
    std::map<int64_t, int64_t> kinds;
    for (const std::string& sItem : full.items) {
        ExportItem item;
        ReadItemRecord(item, reinterpret_cast<const unsigned char*>(sItem.data()));
        if (item.m_nKind != 120)
            kinds[item.m_nFileId] = item.m_nKind;
    }
    EXPECT_EQ(kinds, (std::map<int64_t, int64_t>{{10, 102}, {20, 102}, {21, 102}, {30, 102}}));

    // A resumed run whose list names every entry: the copies stay as they
    // are (marked here), the list and the dump's count as they were.
    const std::string sKilled = Path("export") + "/stores-killed";
    fs::copy(sFull, sKilled, fs::copy_options::recursive);
    WriteFileBytes(sKilled + "/mig_db", std::string("cut"));
    for (const auto& [sPath, sBytes] : entries)
        WriteFileBytes(sKilled + "/mig_root/" + sPath, sBytes.substr(0, sBytes.size() - 1) + "!");
    const auto marked = ReadTree(sKilled + "/mig_root");
    const CApiError resumed = StartExport(root, "QV000021", sKilled, true);
    ASSERT_EQ(resumed.m_nNumber, 0) << resumed.m_sText;
    WaitForLocks(root);
    ASSERT_FALSE(HasFatalFailure());
    const SExportResult again = ReadExport(sKilled);
    EXPECT_EQ(again.nItems, full.nItems);
    EXPECT_EQ(again.items, full.items);
    EXPECT_EQ(TreeChanges(marked, ReadTree(sKilled + "/mig_root")), "");
}

// A stored file the case hands to the export through a pipe: the copy
// thread that reads it waits inside the copy until the case writes more,
// so a stop or a kill lands while that file is half copied.  Replace puts
// the regular file of the same bytes back.
class CHeldStoredFile {
public:
    CHeldStoredFile(std::string sPath, std::string sBytes) : m_sPath(std::move(sPath)), m_sBytes(std::move(sBytes)) {}
    ~CHeldStoredFile() { Close(); }
    // The pipe in the file's place, open at both ends, the first nBytes in it
    // (within the pipe's buffer: nobody reads yet).
    bool Hold(size_t nBytes)
    {
        fs::remove(m_sPath);
        if (mkfifo(m_sPath.c_str(), 0600) != 0)
            return false;
        m_nFd = open(m_sPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return m_nFd >= 0 && Write(0, nBytes);
    }
    // The rest of the bytes, then the end of the file.
    bool Release(size_t nFrom)
    {
        const bool bWritten = Write(nFrom, m_sBytes.size() - nFrom);
        Close();
        return bWritten;
    }
    void Replace()
    {
        Close();
        fs::remove(m_sPath);
        WriteFileBytes(m_sPath, m_sBytes);
    }

private:
    bool Write(size_t nFrom, size_t nBytes)
    {
        while (nBytes > 0) {
            // A reader that gave up never takes the rest: no endless wait.
            pollfd ready{m_nFd, POLLOUT, 0};
            if (poll(&ready, 1, 20000) != 1)
                return false;
            const ssize_t n = write(m_nFd, m_sBytes.data() + nFrom, std::min<size_t>(nBytes, 4096));
            if (n <= 0)
                return false;
            nFrom += static_cast<size_t>(n);
            nBytes -= static_cast<size_t>(n);
        }
        return true;
    }
    void Close()
    {
        if (m_nFd >= 0)
            close(m_nFd);
        m_nFd = -1;
    }
    std::string m_sPath, m_sBytes;
    int m_nFd = -1;
};

// An export stopped from a console while a file is half copied, and one
// killed there (the server restarted), each resumed: both end with the
// dump records, list and tree of an uninterrupted export, the half copy
// never recorded nor left short.
TEST_F(OperMigrationServer, AnExportStoppedOrKilledInsideACopyAndResumedEqualsAnUninterruptedOne)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    WriteStoredFile(5, 1, 3, 10, 0, 100);
    WriteStoredFile(5, 1, 3, 11, 1, 2000);
    WriteStoredFile(5, 1, 3, 13, 0, 5000);
    WriteStoredFile(6, 2, 4, 14, 0, 10);
    WriteStoredFile(6, 2, 4, 15, 2, 70000);
    const size_t kHeldPlain = 400000;
    CHeldStoredFile held(StoredPath(5, 1, 3, 12, 0), StoredBytes(12, kHeldPlain));
    held.Replace();
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<COperatorConsole> pRoot = std::make_unique<COperatorConsole>();
    ASSERT_TRUE(LogIn(*pRoot, "root"));

    const std::string sFull = Path("export") + "/whole";
    ASSERT_EQ(StartExport(*pRoot, "QV000021", sFull, false, 1).m_nNumber, 0);
    WaitForLocks(*pRoot);
    ASSERT_FALSE(HasFatalFailure());
    const SExportResult full = ReadExport(sFull);
    ASSERT_EQ(full.nItems, 6);
    const auto tree = ReadTree(sFull + "/mig_root");
    ASSERT_EQ(tree.count("5/1/1/3/12"), 1u);

    const size_t kFirstPart = 32768;   // within the pipe's buffer
    for (const bool bKill : {false, true}) {
        SCOPED_TRACE(bKill ? "killed" : "stopped");
        const std::string sDir = Path("export") + (bKill ? "/killed" : "/stopped");
        const std::string sHalf = sDir + "/mig_root/5/1/1/3/12";
        ASSERT_TRUE(held.Hold(kFirstPart)) << strerror(errno);
        ASSERT_EQ(StartExport(*pRoot, "QV000021", sDir, false, 1).m_nNumber, 0);
        std::error_code ec;
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(sHalf, ec) && fs::file_size(sHalf, ec) >= kFirstPart; },
                              kServerDeadline))
            << "the copy of the held file did not begin";
        if (bKill) {
            RestartServer(SIGKILL);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_LT(fs::file_size(sHalf, ec), kHeldPlain) << "the kill came after the held file's copy";
            held.Replace();
            pRoot = std::make_unique<COperatorConsole>();
            ASSERT_TRUE(LogIn(*pRoot, "root"));
        } else {
            const std::string sActivity = QueryText(
                "SELECT session_id FROM connection_log WHERE end_session_time IS NULL AND description LIKE "
                "'%QV000021%'");
            ASSERT_FALSE(sActivity.empty()) << Query("SELECT session_id, description FROM connection_log");
            StopActivity_Request_Msg request;
            request.m_Header.m_nActivityId = std::stoll(sActivity);
            StopActivity_Response_Msg response;
            ASSERT_EQ(pRoot->Call(request, response, 0).m_nNumber, 0);
            ASSERT_TRUE(held.Release(kFirstPart));
            WaitForLocks(*pRoot);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(WaitUntil([&] { return EventsOf("RODOZIRIZ_ACTIVITY_STOP_USER_WARN") != ""; },
                                  kServerDeadline));
            held.Replace();
        }
        DumpHeader header;
        CApiError read;
        EXPECT_FALSE(ReadDumpHeader(sDir + "/mig_db", 2, header, read) && VerifyDumpBody(sDir + "/mig_db", header, read))
            << "the interrupted export closed its dump";
        EXPECT_LT(ReadWholeTestFile(sDir + "/mig_resume").size(), (full.items.size() + 1) * migdump::kItemRecordSize)
            << "the interrupted export listed every file";

        ASSERT_EQ(StartExport(*pRoot, "QV000021", sDir, true, 1).m_nNumber, 0);
        WaitForLocks(*pRoot);
        ASSERT_FALSE(HasFatalFailure());
        const SExportResult resumed = ReadExport(sDir);
        EXPECT_EQ(resumed.nItems, full.nItems);
        EXPECT_EQ(resumed.nItemBytes, full.nItemBytes);
        EXPECT_EQ(resumed.setStatistics, full.setStatistics);
        EXPECT_EQ(resumed.items, full.items);
        EXPECT_EQ(TreeChanges(tree, ReadTree(sDir + "/mig_root")), "");
    }
}

// The space watch of a running export: on a small file system of its own
// with a little more than 1 % free, the export's own files take it under
// 1 %, and the export stops for the storage space (reason 19) without
// closing its dump.
TEST_F(OperMigrationServer, AnExportWhoseFileSystemFallsUnderOnePercentFreeStopsForTheSpace)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    WriteStoredFile(5, 1, 3, 10, 0, 100);
    const std::string sMount = Path("export") + "/small";
    fs::create_directories(sMount);
    std::string sWhy;
    if (!MountTmpfs(sMount, "size=1m,mode=0755", sWhy))
        GTEST_SKIP() << "no tmpfs: " << sWhy;
    struct Unmount {
        std::string sDir;
        ~Unmount() { UnmountDetached(sDir); }
    } unmount{sMount};
    // Filled, then three pages given back: 1.2 % free.
    {
        const std::string sFill = sMount + "/fill";
        std::FILE* f = std::fopen(sFill.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string sBlock(4096, 'f');
        while (std::fwrite(sBlock.data(), 1, sBlock.size(), f) == sBlock.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
        fs::resize_file(sFill, fs::file_size(sFill) / 4096 * 4096 - 3 * 4096);
    }
    struct statvfs space {};
    ASSERT_EQ(statvfs(sMount.c_str(), &space), 0);
    ASSERT_GE(space.f_bavail * 100, space.f_blocks) << "not 1 % free before the export";
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sDir = sMount + "/run";
    ASSERT_EQ(StartExport(root, "QV000021", sDir, false, 1).m_nNumber, 0);
    WaitForLocks(root);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(WaitUntil([&] { return EventsOf("QVERR_ACT_STOP_STORAGE_SPACE") != ""; }, kServerDeadline))
        << Query("SELECT error, ex_text FROM event_log ORDER BY ev_id");
    DumpHeader header;
    CApiError read;
    EXPECT_FALSE(ReadDumpHeader(sDir + "/mig_db", 2, header, read) && VerifyDumpBody(sDir + "/mig_db", header, read))
        << "the stopped export closed its dump";
}

}  // namespace opermigration_pg
