// The library's bookkeeping killed (SIGKILL) in the middle, on real stored
// files and a server database of the test's own: a child process makes the
// entries of the first client's copies, links the second client's copies
// of the same contents and writes the record rows, in batches and runs of
// a few, and is killed at a file operation or while a chosen statement
// waits in the database.  Afterwards every generation restores (a whole
// stored file, or a stub of an entry whose library file exists), no link
// row names a missing library file and no generation has two, and a next
// pass over what is left (the rows queued again as the resume record
// carries them) ends as an unkilled run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/filetree.h"
#include "common/killpoint.h"
#include "common/livelocations.h"
#include "common/overridesettings.h"
#include "common/pgplugin.h"
#include "common/queueinglibraryhost.h"
#include "common/recordinglibraryqueues.h"
#include "common/serverdatabase.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/director.h"
#include "system/library/checklink.h"
#include "system/library/libraryrecords.h"
#include "system/library/linklibrary.h"
#include "system/library/newlibrary.h"
#include "system/library/privatethread.h"
#include "system/library/resumerecord.h"
#include "system/stores/storedheaderreaders.h"
#include "util/configids.h"

namespace librarykill_test {

constexpr int64_t kAccount = 11;
constexpr int64_t kFirstClient = 12;
constexpr int64_t kSecondClient = 22;
constexpr int64_t kFirstSet = 13;
constexpr int64_t kSecondSet = 23;
constexpr int64_t kBackupTime = 1700000000;
constexpr int kContents = 12;
// Rows to a statement of the record runs: three runs a client.
constexpr size_t kRunRows = 4;
// The library bits of a stored header.
constexpr uint64_t kLibraryBits = kHeaderLibSystem | kHeaderLibAccount | kHeaderLibClient;

void Signatures(int nContent, unsigned char (&first)[16], unsigned char (&full)[16])
{
    for (int n = 0; n < 16; ++n) {
        first[n] = static_cast<unsigned char>(0x30 + n + nContent);
        full[n] = static_cast<unsigned char>(0x90 + n + 3 * nContent);
    }
}

LibraryTask Task(int64_t nClient, int nContent, int64_t nWant)
{
    LibraryTask task;
    task.nAccountId = kAccount;
    task.nClientId = nClient;
    task.nSetId = nClient == kFirstClient ? kFirstSet : kSecondSet;
    task.nApplicationId = 1;
    task.nDirectoryId = 1;
    task.nFileId = nContent + 1;
    task.nGeneration = 1;
    task.nFileSize = 2048;
    task.nBackupTime = kBackupTime;
    task.nPublicId = -1;
    task.nFlags = nWant;
    Signatures(nContent, task.firstSig, task.fullSig);
    return task;
}

// The work of a pass: entries for the requests, the candidates of every
// entry made, their links, then the link rows (with those given) and the
// candidates' removals, all on the process manager's database.
void RunPass(std::deque<LibraryTask> requests, std::deque<LibraryTask> links, std::deque<LibraryTask> removals)
{
    CQueueingLibraryHost host(79);
    std::vector<CApiError> errors;
    std::vector<unsigned char> buffer(std::max(kNewLibraryBufferBytes, kLinkLibraryBufferBytes));
    while (!requests.empty())
        if (!ProcessNewLibraryBatch(requests, host, errors, buffer.data()))
            return;
    DBManager::ProcessManagerUser user;
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    const std::vector<CheckLinkTask> checks(host.checkLinks.begin(), host.checkLinks.end());
    std::vector<std::vector<LibraryTask>> candidates, skipped;
    LinkTaskMap linkMap;
    for (const LibraryTask& task : links)
        AddLinkTask(linkMap, task);
    if (!checks.empty() && SelectLinkCandidatesOfMany(*pDatabase, checks, candidates, skipped, error)) {
        for (const std::vector<LibraryTask>& ofEntry : candidates) {
            for (LibraryTask candidate : ofEntry) {
                AddLinkTask(linkMap, candidate);
                candidate.nBackupTime = 0;
                removals.push_back(candidate);
            }
        }
    }
    while (!linkMap.empty())
        if (!ProcessLinkLibraryPass(linkMap, host, errors, buffer.data()))
            break;
    CRecordingLibraryQueues queues;
    LibraryRecordsContext context{*pDatabase, errors, queues, nullptr, nullptr, kBackupTime};
    context.nBatchRows = kRunRows;
    ProcessLibFiles(context, host.libraryFiles);
    ProcessPrivateFiles(context, removals);
}

class LibraryKill : public ::testing::Test, protected CTestDir {
protected:
    LibraryKill() : CTestDir("qvlibrarykill_test_") {}

    void SetUp() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(IsCreated());
        ASSERT_TRUE(m_Db.Create(buildpaths::SqlDir(), false));
        ASSERT_EQ(m_Manager.AddDatabase(0, 2, "PostgreSQL", CServerDatabase::Host().c_str(), "",
                                        CServerDatabase::User().c_str(), "", m_Db.Name().c_str(),
                                        std::atol(CServerDatabase::Port().c_str()), nullptr),
                  0)
            << m_Manager.GetLastErrorText();
        DBManager::SetProcessManager(&m_Manager);
        m_Settings.SetLong(configid::kCommonFilesAllAccounts, 1);
        m_Settings.SetLong(configid::kCommonFileMinKB, 1);
    }
    void TearDown() override
    {
        m_Locations.Clear();
        DBManager::SetProcessManager(nullptr);
        m_Manager.RemoveAllDatabases();
    }

    std::string Physical(const LibraryTask& t) const
    {
        std::string s;
        g_sPathManager.GetSetPath(s, t.nAccountId, t.nClientId, t.nSetId, t.nApplicationId, t.nDirectoryId,
                                  t.nFileId, t.nGeneration);
        return Path("loc1/" + s);
    }
    std::string LibraryFile(int64_t nPublicId) const
    {
        std::string s;
        g_sPathManager.GetIdDirName(s, kAccount, 0, nPublicId);
        return Path("loc1/" + s);
    }
    static Bytes Content(int nContent)
    {
        Bytes data(2048);
        for (size_t n = 0; n < data.size(); ++n)
            data[n] = static_cast<unsigned char>(n * 7 + nContent * 13);
        return data;
    }
    static Bytes Stored(int nContent)
    {
        extendfs::CDataHeader h = NoCipherHeader(2048);
        h.fileFlags = 0x1;   // the account key
        h.streamSize = 2048;
        h.backupTime = kBackupTime;
        return StoredFileOf(h, "file.bin", Content(nContent));
    }
    // Fresh storage and tables: both clients' copies, the second's in
    // private_files.
    void Seed()
    {
        m_Locations.Clear();
        std::filesystem::remove_all(Path("loc1"));
        m_Locations.Make(*this);
        GetQvDirector().setSysID(CQvDirector::kPublicFileIds, 100);
        m_Db.Exec("DELETE FROM public_files; DELETE FROM private_files; DELETE FROM lib_files");
        for (int i = 0; i < kContents; ++i) {
            for (const int64_t nClient : {kFirstClient, kSecondClient}) {
                const LibraryTask task = Task(nClient, i, 0);
                std::filesystem::create_directories(std::filesystem::path(Physical(task)).parent_path());
                WriteFileBytes(Physical(task), Stored(i));
            }
            const LibraryTask second = Task(kSecondClient, i, 0);
            m_Db.Exec("INSERT INTO private_files (first_sig, full_sig, account_id, box_id, req_id, bckappl_id, "
                      "dir_id, file_id, gen_id, add_date, file_size, backup_time) VALUES (decode('" +
                      ToHex(second.firstSig, 16) + "', 'hex'), decode('" + ToHex(second.fullSig, 16) +
                      "', 'hex'), 11, 22, 23, 1, 1, " + std::to_string(i + 1) + ", 1, 1, 2048, " +
                      std::to_string(kBackupTime) + ")");
        }
    }
    static std::deque<LibraryTask> Requests()
    {
        std::deque<LibraryTask> requests;
        for (int i = 0; i < kContents; ++i)
            requests.push_back(Task(kFirstClient, i, kLibraryWantAccount));
        return requests;
    }
    // The library id a generation's stub names, 0 for a whole stored file.
    int64_t LinkOf(const LibraryTask& task)
    {
        extendfs::CDataHeader h;
        CApiError error;
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, task.nAccountId, task.nClientId, task.nSetId, task.nApplicationId,
                                  task.nDirectoryId, task.nFileId, task.nGeneration);
        EXPECT_TRUE(LoadFileHeaderByPath(sLogical, h, error, 0, nullptr)) << sLogical << ": " << error.m_sText;
        return (h.fileFlags & kLibraryBits) != 0 ? h.libraryLinkId : 0;
    }

    // What must hold after a kill and after every pass: each generation is
    // whole or a stub of an entry whose library file exists and holds its
    // content; every link row names an existing library file and no
    // generation has two.
    void CheckRestorable()
    {
        for (int i = 0; i < kContents; ++i) {
            for (const int64_t nClient : {kFirstClient, kSecondClient}) {
                const LibraryTask task = Task(nClient, i, 0);
                const int64_t nLink = LinkOf(task);
                if (nLink == 0) {
                    EXPECT_EQ(ReadFileBytes(Physical(task)), Stored(i)) << Physical(task);
                    continue;
                }
                EXPECT_EQ(ReadFileBytes(LibraryFile(nLink)), Stored(i)) << "entry " << nLink;
            }
        }
        for (const std::string& sLine : Lines(m_Db.Query("SELECT pub_id FROM lib_files")))
            EXPECT_TRUE(std::filesystem::exists(LibraryFile(std::atoll(sLine.c_str())))) << "link row of " << sLine;
        EXPECT_EQ(m_Db.Query("SELECT box_id, file_id FROM lib_files GROUP BY box_id, file_id HAVING count(*) > 1"),
                  "");
    }
    static std::vector<std::string> Lines(const std::string& sText)
    {
        std::vector<std::string> lines;
        size_t nStart = 0;
        for (size_t nEnd; (nEnd = sText.find('\n', nStart)) != std::string::npos; nStart = nEnd + 1)
            lines.push_back(sText.substr(nStart, nEnd - nStart));
        return lines;
    }

    // The next pass over what is left: requests for the first client's
    // whole copies, links of the second client's whole copies to the entry
    // of their content; then, as the resume record carries them (packed and
    // read back), a link row for every stub and the removal of every linked
    // candidate: the rows' writes replace, so queuing one again is
    // harmless.
    void RunRest()
    {
        std::deque<LibraryTask> requests, links, removals;
        std::map<int, int64_t> entries;
        for (int i = 0; i < kContents; ++i) {
            const LibraryTask first = Task(kFirstClient, i, kLibraryWantAccount);
            if (LinkOf(first) == 0)
                requests.push_back(first);
            else
                entries[i] = LinkOf(first);
        }
        const auto Resumed = [](const LibraryTask& task) {
            unsigned char packed[kPackedLibraryTaskBytes];
            PackResumeRecord(task, packed);
            LibraryTask back;
            UnpackResumeRecord(packed, back);
            return back;
        };
        for (int i = 0; i < kContents; ++i) {
            LibraryTask second = Task(kSecondClient, i, 0);
            second.nFlags = kHeaderLibAccount;
            if (LinkOf(second) == 0 && entries.count(i) != 0) {
                second.nPublicId = entries[i];
                links.push_back(second);
            }
        }
        RunPass(requests, links, {});
        std::deque<LibraryTask> rows;
        for (int i = 0; i < kContents; ++i) {
            for (const int64_t nClient : {kFirstClient, kSecondClient}) {
                LibraryTask linked = Task(nClient, i, 0);
                linked.nPublicId = LinkOf(linked);
                if (linked.nPublicId == 0)
                    continue;
                rows.push_back(Resumed(linked));
                if (nClient == kSecondClient) {
                    linked.nBackupTime = 0;
                    removals.push_back(Resumed(linked));
                }
            }
        }
        DBManager::ProcessManagerUser user;
        CApiError error;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        ASSERT_NE(pDatabase, nullptr) << error.m_sText;
        std::vector<CApiError> errors;
        CRecordingLibraryQueues queues;
        LibraryRecordsContext context{*pDatabase, errors, queues, nullptr, nullptr, kBackupTime};
        context.nBatchRows = kRunRows;
        ProcessLibFiles(context, rows);
        ProcessPrivateFiles(context, removals);
        EXPECT_TRUE(errors.empty()) << errors.front().m_sText;
    }

    // The end state of a finished run: every copy a stub of the one active
    // entry of its content, one link row each, no candidate left.
    std::string EndState()
    {
        std::string s;
        for (int i = 0; i < kContents; ++i) {
            const int64_t nFirst = LinkOf(Task(kFirstClient, i, 0));
            const int64_t nSecond = LinkOf(Task(kSecondClient, i, 0));
            s += std::to_string(i) + (nFirst != 0 && nFirst == nSecond ? " linked" : " NOT linked") + "\n";
        }
        s += m_Db.Query("SELECT count(*), count(DISTINCT full_sig), min(status), max(status) FROM public_files");
        s += m_Db.Query("SELECT count(*), count(DISTINCT (box_id, file_id)) FROM lib_files l WHERE EXISTS "
                        "(SELECT 1 FROM public_files p WHERE p.pub_id = l.pub_id AND p.status = 1)");
        s += m_Db.Query("SELECT count(*) FROM private_files");
        return s;
    }

    // The end state of a finished run (EndState).
    static std::string FinishedState()
    {
        std::string s;
        for (int i = 0; i < kContents; ++i)
            s += std::to_string(i) + " linked\n";
        return s + std::to_string(kContents) + "|" + std::to_string(kContents) + "|1|1\n" +
               std::to_string(2 * kContents) + "|" + std::to_string(2 * kContents) + "\n0\n";
    }
    std::string ResumeRows() { return m_Db.Query("SELECT count(*) FROM pub_resume"); }
    // The library ids after a killed child drew some, as the director of a
    // server started again finds them: from the largest key of public_files.
    void RaiseLibraryIds()
    {
        GetQvDirector().RaiseSysID(CQvDirector::kPublicFileIds,
                                   std::atoll(m_Db.Query("SELECT coalesce(max(pub_id), 0) FROM public_files").c_str()));
    }
    // The library worker itself on the first client's requests, as the
    // receiving side queues them (no library id yet).
    static void QueueRequests(CPrivateThread& worker)
    {
        for (LibraryTask task : Requests()) {
            task.nPublicId = 0;
            worker.AddReceivedFile(task);
        }
    }

    CServerDatabase m_Db;
    CPgTestManager m_Manager;
    CLiveLocations m_Locations;
    COverrideSettings m_Settings;
};

TEST_F(LibraryKill, AKilledRunLeavesEveryGenerationRestorableAndTheNextPassFinishesIt)
{
    Seed();
    RunPass(Requests(), {}, {});
    const std::string sFinished = EndState();
    CheckRestorable();
    std::string sExpected;
    for (int i = 0; i < kContents; ++i)
        sExpected += std::to_string(i) + " linked\n";
    sExpected += std::to_string(kContents) + "|" + std::to_string(kContents) + "|1|1\n" +
                 std::to_string(2 * kContents) + "|" + std::to_string(2 * kContents) + "\n0\n";
    ASSERT_EQ(sFinished, sExpected);

    struct SCase {
        const char* pszName;
        FSFaultKind eKind;   // with nCall: killed at that file operation
        unsigned nCall;
        SHoldPoint point;    // else while this statement waits
        // The rows the kill leaves: the record runs before it whole, the
        // one it came in and those after it not begun.
        int nLinkRows;
        int nCandidates;
    };
    // Two renames an entry (its library file, its stub), one a link.
    const SCase cases[] = {
        {"inside the entries, between a library file and its stub", FSFaultKind::Rename, 7, {}, 0, kContents},
        {"inside the links", FSFaultKind::Rename, 2 * kContents + 5, {}, 0, kContents},
        {"the chunk's new entries", FSFaultKind::Open, 0,
         {"insert of the entries", "BEFORE INSERT ON public_files FOR EACH STATEMENT", false}, 0, kContents},
        {"an activation", FSFaultKind::Open, 0,
         {"activation", "BEFORE UPDATE ON public_files FOR EACH ROW WHEN (NEW.status = 1 AND NEW.pub_id = 104)",
          true},
         0, kContents},
        {"the second run of link rows", FSFaultKind::Open, 0,
         {"link rows", "BEFORE INSERT ON lib_files FOR EACH ROW WHEN (NEW.file_id = 6)", true}, kRunRows, kContents},
        {"the second run of candidate removals", FSFaultKind::Open, 0,
         {"candidate removals", "BEFORE DELETE ON private_files FOR EACH ROW WHEN (OLD.file_id = 6)", true},
         2 * kContents, kContents - static_cast<int>(kRunRows)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        Seed();
        {
            CKillPoint killer(SKillDatabase{m_Db.Name()});
            ASSERT_EQ(killer.Error(), "");
            const auto work = [] { RunPass(Requests(), {}, {}); };
            if (c.nCall > 0)
                EXPECT_EQ(killer.AtFileOp(c.eKind, c.nCall, work), "");
            else
                EXPECT_EQ(killer.AtStatement(c.point, work), "");
        }
        CheckRestorable();
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM lib_files"), std::to_string(c.nLinkRows) + "\n");
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM private_files"), std::to_string(c.nCandidates) + "\n");
        RunRest();
        CheckRestorable();
        EXPECT_EQ(EndState(), sFinished);
    }
}

// The same run killed, then resumed with its own tasks, as they come back
// from the resume rows: the tasks whose stubs were committed before the
// kill neither reset their entries nor build them again; what follows a
// commit is queued again, an entry left inactive is made active, and the
// run ends as an unkilled one.
TEST_F(LibraryKill, AKilledRunResumedWithItsOwnTasksEndsAsAnUnkilledRun)
{
    Seed();
    RunPass(Requests(), {}, {});
    const std::string sFinished = EndState();

    struct SCase {
        const char* pszName;
        unsigned nRename;   // killed at that rename, else while the statement waits
        SHoldPoint point;
    };
    const SCase cases[] = {
        {"between an entry's stub and its activation", 0,
         {"activation", "BEFORE UPDATE ON public_files FOR EACH ROW WHEN (NEW.status = 1 AND NEW.pub_id = 104)",
          true}},
        {"between a library file and its stub", 7, {}},
        {"after the entries, inside the links", 2 * kContents + 3, {}},
        {"the link rows", 0, {"link rows", "BEFORE INSERT ON lib_files FOR EACH ROW WHEN (NEW.file_id = 6)", true}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        Seed();
        {
            CKillPoint killer(SKillDatabase{m_Db.Name()});
            ASSERT_EQ(killer.Error(), "");
            const auto work = [] { RunPass(Requests(), {}, {}); };
            EXPECT_EQ(c.nRename > 0 ? killer.AtFileOp(FSFaultKind::Rename, c.nRename, work)
                                    : killer.AtStatement(c.point, work),
                      "");
        }
        CheckRestorable();
        RunPass(Requests(), {}, {});
        CheckRestorable();
        EXPECT_EQ(EndState(), sFinished);
    }
}

// The library worker itself (its five workers, the follow-up tasks each
// queues for the next) killed at points of its run, then started again: its
// first pass reloads from pub_resume every task that was not worked, a task
// worked before the kill is not there, and the run ends as an unkilled one,
// every stub with the link row that keeps its library file.
TEST_F(LibraryKill, AKilledWorkerStartedAgainFromItsResumeRowsEndsAsAnUnkilledRun)
{
    const auto finished = [&] {
        return ResumeRows() == "0\n" && EndState() == FinishedState();
    };
    Seed();
    {
        CPrivateThread worker;
        std::thread run([&] { worker.Run(); });
        QueueRequests(worker);
        EXPECT_TRUE(WaitUntil(finished, std::chrono::seconds(60))) << EndState() << ResumeRows();
        worker.StopAndWait();
        run.join();
    }
    ASSERT_EQ(EndState(), FinishedState());
    ASSERT_EQ(ResumeRows(), "0\n");

    struct SCase {
        const char* pszName;
        unsigned nRename;   // killed at that rename, else while the statement waits
        SHoldPoint point;
    };
    // Two renames an entry (its library file, its stub), one a link; the
    // workers run side by side, so a point lies among the others' steps.
    const SCase cases[] = {
        {"among the first entries", 5, {}},
        {"among the last entries and the first links", 2 * kContents, {}},
        {"among the links", 2 * kContents + 8, {}},
        {"the first link rows", 0, {"link rows", "BEFORE INSERT ON lib_files FOR EACH STATEMENT", false}},
        {"the first candidate removals", 0,
         {"candidate removals", "BEFORE DELETE ON private_files FOR EACH STATEMENT", false}},
        {"the rows of the first candidates to link", 0,
         {"resume rows of links", "BEFORE INSERT ON pub_resume FOR EACH ROW WHEN (NEW.resume_type = 3)", true}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        Seed();
        {
            CKillPoint killer(SKillDatabase{m_Db.Name()});
            ASSERT_EQ(killer.Error(), "");
            const auto work = [] {
                // Every request is queued before the kill can come.
                CPrivateThread worker;
                QueueRequests(worker);
                std::thread run([&] { worker.Run(); });
                // Killed long before this ends.
                std::this_thread::sleep_for(std::chrono::seconds(30));
                worker.StopAndWait();
                run.join();
            };
            EXPECT_EQ(c.nRename > 0 ? killer.AtFileOp(FSFaultKind::Rename, c.nRename, work)
                                    : killer.AtStatement(c.point, work),
                      "");
        }
        CheckRestorable();
        EXPECT_NE(ResumeRows(), "0\n") << "the tasks not worked are in pub_resume";

        RaiseLibraryIds();
        CPrivateThread worker;
        std::thread run([&] { worker.Run(); });
        // Every task of this run has its row, so none is left once the
        // rows are gone and the queues empty.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::array<size_t, CPrivateThread::kQueueCount> lengths = worker.QueueLengths();
                return ResumeRows() == "0\n" &&
                       std::all_of(lengths.begin(), lengths.end(), [](size_t n) { return n == 0; });
            },
            std::chrono::seconds(60)))
            << ResumeRows();
        worker.StopAndWait();
        run.join();
        EXPECT_EQ(ResumeRows(), "0\n");
        CheckRestorable();
        EXPECT_EQ(EndState(), FinishedState());
    }
}

// Tasks that producers queued and no worker has taken yet, the process
// killed there: before the worker runs, while a read-only server's worker
// runs without workers, and for stubs that came in as links (their link
// rows queued).  Each task has its pub_resume row from its queueing on, so
// the worker started again does every one: each stub ends with its link
// row, the queued removal is done and pub_resume ends empty.
TEST_F(LibraryKill, TasksQueuedButNotTakenAtAKillAreDoneByTheWorkerStartedAgain)
{
    // A link row of a generation that is gone; its removal is queued too.
    const LibraryTask gone = Task(kFirstClient, kContents, 0);
    const std::string sGoneRow = "SELECT count(*) FROM lib_files WHERE box_id = " + std::to_string(gone.nClientId) +
                                 " AND file_id = " + std::to_string(gone.nFileId);
    struct SCase {
        const char* pszName;
        bool bReadOnlyRun;   // a Run while setting 18 holds, else no Run at all
        bool bStubs;         // the stubs are made, their link rows queued
    };
    const SCase cases[] = {
        {"requests before the worker runs", false, false},
        {"requests while a read-only server runs no workers", true, false},
        {"stubs received as links", false, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        Seed();
        std::vector<LibraryTask> links;
        if (c.bStubs) {
            RunPass(Requests(), {}, {});
            ASSERT_EQ(EndState(), FinishedState());
            m_Db.Exec("DELETE FROM lib_files");
            for (int i = 0; i < kContents; ++i) {
                for (const int64_t nClient : {kFirstClient, kSecondClient}) {
                    LibraryTask link = Task(nClient, i, 0);
                    link.nPublicId = LinkOf(link);
                    links.push_back(link);
                }
            }
        }
        m_Db.Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) "
                  "VALUES (999, " +
                  std::to_string(gone.nAccountId) + ", " + std::to_string(gone.nClientId) + ", " +
                  std::to_string(gone.nSetId) + ", 1, 1, " + std::to_string(gone.nFileId) + ", 1)");
        const size_t nTasks = (c.bStubs ? links.size() : static_cast<size_t>(kContents)) + 1;
        {
            CKillPoint killer(SKillDatabase{m_Db.Name()});
            ASSERT_EQ(killer.Error(), "");
            EXPECT_EQ(killer.AtKillHere([&] {
                if (c.bReadOnlyRun)
                    m_Settings.SetLong(configid::kReadOnlyServer, 1);
                CPrivateThread worker;
                std::thread run;
                if (c.bReadOnlyRun)
                    run = std::thread([&] { worker.Run(); });
                if (c.bStubs) {
                    for (const LibraryTask& link : links)
                        worker.AddReceivedFile(link);
                } else {
                    QueueRequests(worker);
                }
                worker.QueueLibFilesRemoval(gone.nAccountId, gone.nClientId, gone.nSetId, 1, 1, gone.nFileId, 1);
                // Queued, none taken: no worker runs.
                CKillPoint::KillHere();
            }),
                      "");
        }
        EXPECT_EQ(ResumeRows(), std::to_string(nTasks) + "\n") << "every queued task has its row";

        CPrivateThread worker;
        std::thread run([&] { worker.Run(); });
        EXPECT_TRUE(WaitUntil(
            [&] {
                return ResumeRows() == "0\n" && EndState() == FinishedState() && m_Db.Query(sGoneRow) == "0\n";
            },
            std::chrono::seconds(60)))
            << EndState() << ResumeRows();
        worker.StopAndWait();
        run.join();
        EXPECT_EQ(ResumeRows(), "0\n");
        EXPECT_EQ(m_Db.Query(sGoneRow), "0\n");
        CheckRestorable();
        EXPECT_EQ(EndState(), FinishedState());
    }
}

}  // namespace librarykill_test
