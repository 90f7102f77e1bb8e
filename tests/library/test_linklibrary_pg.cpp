// Check and link against real stored files on a storage location below a
// temporary directory and the test PostgreSQL server: the candidates of a
// library entry by scope, candidates of other clients turned into link
// stubs set by set, out-of-sync candidates, a
// refused set lock, and a failure at each write and commit, after which the
// candidate must still be the file it was.  Every generation must restore
// to the bytes it restored to before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "extendfs/dataheader.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/library/checklink.h"
#include "system/library/linklibrary.h"
#include "system/library/newlibrary.h"
#include "system/library/privatethread.h"
#include "util/configids.h"
#include "librarystoragefixture.h"
#include "librarystoredfile.h"

namespace linklibrary_test {

// The ids differ from one another and from the set, application and directory ids used below, so
// an id passed in the wrong place selects no row and leads to no stored file.
constexpr int64_t kAccount = 11;
constexpr int64_t kClient = 12;
constexpr int64_t kOtherClient = 22;
constexpr int64_t kOtherAccount = 31;

// Hosts of both steps: records the queued tasks, may fail at a step.
class Host : public INewLibraryHost, public ILinkLibraryHost {
public:
    // Both queues only collect, and nothing clears them between passes. A test that counts what
    // one pass queued must first clear the vector, because making the library entry already queued
    // a task.
    void QueueLibraryFile(const LibraryTask& task) override { libraryFiles.push_back(task); }
    void QueueCheckLink(const CheckLinkTask& task) override { checkLinks.push_back(task); }
    void CountNewEntry(int64_t) override {}
    int64_t HostActivityId() override { return 78; }
    bool HostStopRequested() override { return false; }
    bool HostYieldRequested() override { return false; }
    void HostYieldPoint() override { ++yieldPoints; }
    IStoppableErrorHolder* HostChainActivity() override { return nullptr; }
    using INewLibraryHost::ContinueAt;
    // This overload covers the link steps. The using line above is needed because a ContinueAt
    // declared here would otherwise hide the inherited one for the new-library steps. With failAt
    // null every step goes on.
    bool ContinueAt(LinkLibraryStep step, CApiError& error) override
    {
        if (failAt == nullptr || *failAt != step)
            return true;
        // The error has to be filled in before false is returned: the failure test counts exactly
        // one reported error for the refused step.
        extendfs::SetExtError(error, "QVERR_LIBRARY_COMMIT_FAILED");
        return false;
    }
    std::vector<LibraryTask> libraryFiles;
    std::vector<CheckLinkTask> checkLinks;
    int yieldPoints = 0;
    // Not owned. It points at the test's own step value, so a test sets it back to null once the
    // pass is over and before that value goes away.
    const LinkLibraryStep* failAt = nullptr;
};

// Shared ground of the link tests. A test stores files with Write, builds an entry with MakeEntry,
// finds or fills in the link tasks, and runs them through Pass. What the host recorded and what
// the stored files then hold are the results to compare.
class LinkLibrary : public CLibraryStorageTest {
protected:
    LinkLibrary() : CLibraryStorageTest("qvlinklibrary_test_", {"public_files", "private_files", "lib_files"}, 699) {}

    // Every task gets the same two signatures, so all of them pass as copies of one file unless a
    // test changes a byte. nWant lands in nFlags, where the new-library step reads the requested
    // scope; a task for the link step carries the header's library bit there instead.
    static LibraryTask Task(int64_t nAccount, int64_t nClient, int64_t nSet, int64_t nFile, int64_t nWant)
    {
        LibraryTask task;
        task.nAccountId = nAccount;
        task.nClientId = nClient;
        task.nSetId = nSet;
        task.nApplicationId = 14;
        task.nDirectoryId = 15;
        task.nFileId = nFile;
        task.nGeneration = 1;
        // The size recorded here need not match the data a test stores. With a backup time set,
        // the link step goes by the time, so copies of 200000 bytes are linked although the task
        // says 5000.
        task.nFileSize = 5000;
        task.nBackupTime = 1700000000;
        task.nPublicId = -1;
        task.nFlags = nWant;
        task.firstSig[0] = 0x61;
        task.fullSig[0] = 0x62;
        task.fullSig[15] = 0xEE;
        return task;
    }


    // The candidate row of a stored generation.
    void Remember(const LibraryTask& t)
    {
        // The signatures travel as hex text and are decoded by the server, so the columns hold the
        // raw 16 bytes that a candidate query compares. The client goes into box_id and the set
        // into req_id.
        Exec("INSERT INTO private_files (first_sig, full_sig, account_id, box_id, req_id, bckappl_id, dir_id, "
             "file_id, gen_id, add_date, file_size, backup_time) VALUES (decode('" + ToHex(t.firstSig, 16) +
             "', 'hex'), decode('" + ToHex(t.fullSig, 16) + "', 'hex'), " + std::to_string(t.nAccountId) + ", " +
             std::to_string(t.nClientId) + ", " + std::to_string(t.nSetId) + ", " +
             std::to_string(t.nApplicationId) + ", " + std::to_string(t.nDirectoryId) + ", " +
             std::to_string(t.nFileId) + ", " + std::to_string(t.nGeneration) + ", 1, " +
             std::to_string(t.nFileSize) + ", " + std::to_string(t.nBackupTime) + ")");
    }
    // Makes the library entry of the signature from the copy of task
    // (the new-library step), and returns its check-link task.
    CheckLinkTask MakeEntry(const LibraryTask& task)
    {
        // The batch takes a queue and removes what it has handled, so the task is copied into one
        // of its own. The task must ask for a scope, otherwise no entry is made and no check-link
        // task is queued.
        std::deque<LibraryTask> batch{task};
        std::vector<unsigned char> buffer(kNewLibraryBufferBytes);
        std::vector<CApiError> errors;
        EXPECT_TRUE(ProcessNewLibraryBatch(batch, m_Host, errors, buffer.data()));
        EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().m_sText);
        // The host's list grows over the whole test, so this count allows one call of MakeEntry
        // per test unless the list is cleared in between.
        EXPECT_EQ(m_Host.checkLinks.size(), 1u);
        // EXPECT lets the function go on after a mismatch, and back() on an empty vector is
        // undefined, so an empty task is returned in that case.
        return m_Host.checkLinks.empty() ? CheckLinkTask{} : m_Host.checkLinks.back();
    }
    std::vector<LibraryTask> Candidates(const CheckLinkTask& check)
    {
        std::vector<LibraryTask> candidates;
        std::vector<LibraryTask> skipped;
        CApiError error;
        EXPECT_TRUE(SelectLinkCandidates(*m_pDb, check, candidates, skipped, error)) << error.m_sText;
        return candidates;
    }
    // Runs one pass over the tasks, grouped by set. True means that the pass got to work on a set,
    // not that its tasks were linked: a task that fails still gives true and leaves its error in
    // m_Errors. False is the answer when no set could be locked.
    bool Pass(const std::vector<LibraryTask>& tasks, LinkTaskMap* pLeft = nullptr)
    {
        LinkTaskMap map;
        for (const LibraryTask& t : tasks)
            AddLinkTask(map, t);
        std::vector<unsigned char> buffer(kLinkLibraryBufferBytes);
        m_Errors.clear();
        const bool b = ProcessLinkLibraryPass(map, m_Host, m_Errors, buffer.data());
        // The pass removes the tasks it has dealt with from the map, so the copy taken afterwards
        // shows which tasks still wait.
        if (pLeft != nullptr)
            *pLeft = map;
        return b;
    }
    // Compares the error's number with the one its message key maps to, so the check does not
    // depend on the wording or on the paths put into the text.
    bool HasError(const char* pszKey)
    {
        for (const CApiError& e : m_Errors) {
            if (e.m_nNumber == extendfs::KeyNumber(pszKey))
                return true;
        }
        return false;
    }

    Host m_Host;
    std::vector<CApiError> m_Errors;
};

TEST_F(LinkLibrary, CandidatesAreSelectedByTheEntrysScope)
{
    const LibraryTask rows[] = {
        Task(kAccount, kClient, 13, 1, 0), Task(kAccount, kOtherClient, 23, 2, 0),
        Task(kOtherAccount, 32, 33, 3, 0),
    };
    for (const LibraryTask& t : rows)
        Remember(t);
    // This row carries the matching signature and belongs to client 12 of account 11, which all
    // three scopes below cover. It is therefore expected among the skipped rows in each case.
    LibraryTask gap = Task(kAccount, kClient, 13, 4, 0);
    gap.nDirectoryId = 0;   // names a directory, not a generation
    Remember(gap);
    LibraryTask otherSig = Task(kAccount, kClient, 13, 5, 0);
    // Only the second byte differs, so a comparison that stops after the first byte would wrongly
    // return file 5.
    otherSig.fullSig[1] = 1;
    Remember(otherSig);

    struct Case {
        const char* pszCase;
        int64_t nAccount, nClient, nBit;
        std::vector<int64_t> files;
    };
    // Zero widens the scope: account 0 with client 0 covers every account, and client 0 alone
    // covers a whole account. For account 11 and client 0, files 1 and 2 match, while file 3 of
    // account 31 stays out.
    const Case cases[] = {
        {"system: every account", 0, 0, kHeaderLibSystem, {1, 2, 3}},
        {"account: its clients", kAccount, 0, kHeaderLibAccount, {1, 2}},
        {"client: only its own", kAccount, kClient, kHeaderLibClient, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        CheckLinkTask check;
        std::memcpy(check.fullSig, rows[0].fullSig, 16);
        check.nPublicId = 700;
        check.nAccountId = c.nAccount;
        check.nClientId = c.nClient;
        std::vector<LibraryTask> candidates;
        std::vector<LibraryTask> skipped;
        CApiError error;
        ASSERT_TRUE(SelectLinkCandidates(*m_pDb, check, candidates, skipped, error)) << error.m_sText;
        std::vector<int64_t> files;
        for (const LibraryTask& t : candidates) {
            files.push_back(t.nFileId);
            // A candidate is a ready link task: it carries the entry's id from the check and the
            // header bit of the entry's scope. The signatures are left blank although the rows
            // hold 0x61 and 0x62 in their first bytes.
            EXPECT_EQ(t.nPublicId, 700);
            EXPECT_EQ(t.nFlags, c.nBit);
            EXPECT_EQ(t.nBackupTime, 1700000000);
            EXPECT_EQ(t.nFileSize, 5000);
            EXPECT_EQ(t.firstSig[0], 0);
            EXPECT_EQ(t.fullSig[0], 0);
        }
        // The comparison is about which rows are found, not about the order in which the database
        // returns them.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
        ASSERT_EQ(skipped.size(), 1u) << "a row with an id below 1 is neither linked nor removed";
        EXPECT_EQ(skipped[0].nFileId, 4);
    }

    // A failed query is no empty answer.
    Exec("ALTER TABLE private_files RENAME TO private_files_gone");
    // With the search path reduced to the temporary schema, the query cannot fall back on a table
    // of the same name elsewhere, so it has to fail.
    Exec("SET search_path TO pg_temp");
    CheckLinkTask check;
    std::vector<LibraryTask> candidates;
    std::vector<LibraryTask> skipped;
    CApiError error;
    // An empty list with a true result would tell the caller that the entry has no other copies.
    // The failure must come back as false with the error filled in.
    EXPECT_FALSE(SelectLinkCandidates(*m_pDb, check, candidates, skipped, error));
    EXPECT_EQ(error.m_nType, 0x304);
    Exec("RESET search_path");
}

TEST_F(LinkLibrary, CandidatesOfOtherClientsBecomeStubsThatRestore)
{
    StoredFile file;
    file.nFlags = 0x1;   // the account key
    file.acl = SeededBytes(40, 7);
    file.data = SeededBytes(200000, 8);
    const LibraryTask first = Task(kAccount, kClient, 13, 1, kLibraryWantAccount);
    const LibraryTask second = Task(kAccount, kOtherClient, 23, 2, 0);
    const LibraryTask third = Task(kAccount, kOtherClient, 24, 3, 0);
    // The restored streams are taken while all three copies are still complete. They are the
    // reference for the stubs and have to be collected before MakeEntry, which already turns the
    // first copy into a stub.
    std::map<std::string, Bytes> before;
    for (const LibraryTask& t : {first, second, third}) {
        Write(Logical(t), file.Bytes_());
        before[Logical(t)] = Restore(t);
    }
    // The first copy is not recorded as a candidate: it is the source of the library file and
    // already linked when the candidates are selected. That leaves two, one in set 23 and one in
    // set 24.
    Remember(second);
    Remember(third);
    const CheckLinkTask check = MakeEntry(first);
    const std::vector<LibraryTask> candidates = Candidates(check);
    ASSERT_EQ(candidates.size(), 2u);

    // Per set: the client totals also move with the library sizes, which
    // the director recalculates on a thread of its own meanwhile.
    const int64_t nSecondBefore = GetQvDirector().GetSetQvSize(second.nClientId, second.nSetId);
    const int64_t nThirdBefore = GetQvDirector().GetSetQvSize(third.nClientId, third.nSetId);
    // Both candidates were written from the same bytes, so this one size serves for both sets.
    const int64_t nSize = static_cast<int64_t>(Read(Logical(second)).size());
    // MakeEntry queued a library-file task for the first copy. Without this the count below would
    // be three.
    m_Host.libraryFiles.clear();
    EXPECT_TRUE(Pass(candidates));
    for (const CApiError& e : m_Errors)
        ADD_FAILURE() << e.m_sText;
    ASSERT_EQ(m_Host.libraryFiles.size(), 2u);
    EXPECT_EQ(m_Host.yieldPoints, 2) << "one yield point per set, with its lock let go";
    for (const LibraryTask& t : {second, third}) {
        SCOPED_TRACE(Logical(t));
        const Bytes stub = Read(Logical(t));
        // The 200000 data bytes now live in the library file only. By the layout the new-library
        // tests check, the stub takes 79 header bytes, two bytes per character of the name and the
        // 40 bytes of extra data.
        EXPECT_LT(stub.size(), 1000u);
        const extendfs::CDataHeader h = Header(stub);
        // The mask takes in the delta and master bits 0x4000 and 0x8000 along with the library
        // bits. Equality therefore shows that the account bit is set and that none of the others
        // in the mask is.
        EXPECT_EQ(h.fileFlags & 0xEC000, static_cast<uint64_t>(kHeaderLibAccount));
        EXPECT_EQ(h.libraryLinkId, check.nPublicId);
        EXPECT_EQ(Restore(t), before[Logical(t)]);
        // The set's lock was let go.
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        EXPECT_TRUE(GetQvDirector().LockBackupSet(t.nAccountId, t.nClientId, t.nSetId, kLockModeReadWrite, 11,
                                                  "test", pLock, error));
    }
    EXPECT_EQ(Restore(first), before[Logical(first)]);
    const int64_t nStub = static_cast<int64_t>(Read(Logical(second)).size());
    // The difference is negative, since the stub is smaller than the copy it replaced. The size of
    // each set must move by exactly that amount, so counting a link twice or booking it on the
    // other set would show here.
    EXPECT_EQ(GetQvDirector().GetSetQvSize(second.nClientId, second.nSetId) - nSecondBefore, nStub - nSize)
        << "each set's stored size falls by S - W";
    EXPECT_EQ(GetQvDirector().GetSetQvSize(third.nClientId, third.nSetId) - nThirdBefore, nStub - nSize)
        << "each set's stored size falls by S - W";
}

TEST_F(LinkLibrary, AFailureAtEachStepOrAChangedCandidateKeepsTheCopy)
{
    StoredFile file;
    file.nFlags = 0x1;
    file.data = SeededBytes(50000, 9);
    const LibraryTask first = Task(kAccount, kClient, 13, 1, kLibraryWantAccount);
    Write(Logical(first), file.Bytes_());
    const CheckLinkTask check = MakeEntry(first);
    const LinkLibraryStep steps[] = {LinkLibraryStep::kStubWrite, LinkLibraryStep::kStubCommit};
    // Each case takes the next number, so it works on a stored file that no earlier case has
    // touched.
    int64_t nFile = 10;
    // The loop variable is a reference on purpose: failAt is given its address, which then points
    // into the array and not at a temporary copy.
    for (const LinkLibraryStep& step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        LibraryTask t = Task(kAccount, kOtherClient, 23, ++nFile, 0);
        Write(Logical(t), file.Bytes_());
        const Bytes bytes = Read(Logical(t));
        // These two fields are what the candidate selection would have filled in. The task is
        // built by hand here, so it needs the entry's id and scope bit to be a link task.
        t.nPublicId = check.nPublicId;
        t.nFlags = kHeaderLibAccount;
        m_Host.failAt = &step;
        m_Host.libraryFiles.clear();
        // The pass succeeds as a whole although its only task fails. The failure shows in the
        // error list, in the untouched bytes and in the empty queue.
        EXPECT_TRUE(Pass({t}));
        m_Host.failAt = nullptr;
        EXPECT_EQ(m_Errors.size(), 1u);
        EXPECT_EQ(Read(Logical(t)), bytes) << "the stored copy is as it was";
        EXPECT_TRUE(m_Host.libraryFiles.empty());
    }
    // Recorded at another backup time, or (without one) another size.
    struct Case {
        const char* pszCase;
        int64_t nBackupTime, nFileSize;
    };
    // In the first case the time is one second off and decides alone. In the second the time is 0,
    // so the size is compared: 49999 was recorded, but the file holds 50000 data bytes.
    const Case cases[] = {{"another backup time", 1700000001, 5000}, {"no time, another size", 0, 49999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        LibraryTask t = Task(kAccount, kOtherClient, 23, ++nFile, 0);
        Write(Logical(t), file.Bytes_());
        const Bytes bytes = Read(Logical(t));
        t.nPublicId = check.nPublicId;
        t.nFlags = kHeaderLibAccount;
        t.nBackupTime = c.nBackupTime;
        t.nFileSize = c.nFileSize;
        EXPECT_TRUE(Pass({t}));
        EXPECT_TRUE(HasError("RODOZIRIZ_FILES_NOT_IN_SYNC_ERR"));
        EXPECT_EQ(Read(Logical(t)), bytes);
    }
    // A copy with delta bits whose delta-information size points past its
    // start fails and keeps its data.
    {
        StoredFile chained = file;
        chained.nFlags = 0x1 | extendfs::kFileFlagsDelta;
        // The last eight bytes are read as the size of the delta information. Eight times 0x7F
        // gives a huge positive number in either byte order, far more than the 50000 data bytes
        // before it.
        std::fill(chained.data.end() - 8, chained.data.end(), 0x7F);
        LibraryTask t = Task(kAccount, kOtherClient, 23, ++nFile, 0);
        Write(Logical(t), chained.Bytes_());
        const Bytes bytes = Read(Logical(t));
        t.nPublicId = check.nPublicId;
        t.nFlags = kHeaderLibAccount;
        m_Host.libraryFiles.clear();
        EXPECT_TRUE(Pass({t}));
        EXPECT_TRUE(HasError("RODOZIRIZ_INVALID_DELTA_INFO_SIZE"));
        EXPECT_EQ(Read(Logical(t)), bytes);
        EXPECT_TRUE(m_Host.libraryFiles.empty());
    }
    // A library id below 1 builds no path.
    LibraryTask t = Task(kAccount, kOtherClient, 23, ++nFile, 0);
    // No copy was stored for this task, and the error that is checked names the id and not a
    // missing file.
    t.nPublicId = 0;
    t.nFlags = kHeaderLibAccount;
    EXPECT_TRUE(Pass({t}));
    EXPECT_TRUE(HasError("QVERR_LINK_LIBRARY_ID_INVALID"));
}

TEST_F(LinkLibrary, ASetLockedElsewhereKeepsItsTasksForTheNextPass)
{
    const LibraryTask t = Task(kAccount, kOtherClient, 23, 1, 0);
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    // The test keeps pLock until its end, so the pass below finds set 23 taken by another holder.
    ASSERT_TRUE(GetQvDirector().LockBackupSet(kAccount, kOtherClient, 23, kLockModeReadWrite, 11, "healing", pLock,
                                              error));
    LinkTaskMap left;
    // The same task is passed twice. Both belong to one set, which gives one map key with two
    // tasks under it; neither is dropped or merged when the lock is refused.
    EXPECT_FALSE(Pass({t, t}, &left)) << "no set processed";
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->second.size(), 2u);
    EXPECT_EQ(m_Host.yieldPoints, 0);
}

// The library worker whose link step waits at each stub write until the
// test lets it go on (its set's lock held meanwhile).
class GatedWorker : public CPrivateThread {
public:
    using INewLibraryHost::ContinueAt;
    // Runs on the worker's thread. Only the stub write is held back, so the new-library steps and
    // the stub commit pass straight through.
    bool ContinueAt(LinkLibraryStep step, CApiError&) override
    {
        if (step != LinkLibraryStep::kStubWrite)
            return true;
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Each arrival draws a number and waits until that many permits have been given in total.
        // After Permit(1) the first arrival goes on and the second still waits; permits given in
        // advance are not lost.
        const int nMine = ++m_nArrived;
        m_Cond.wait(lock, [&] { return m_nPermits >= nMine; });
        return true;
    }
    void Permit(int nCount)
    {
        // The count changes under the mutex that the waiting thread holds while it tests its
        // condition, so a wake-up cannot slip in between the test and the wait.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_nPermits += nCount;
        m_Cond.notify_all();
    }
    int Arrived()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nArrived;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    int m_nArrived = 0;
    int m_nPermits = 0;
};

// Abort with wait during a link pass: it returns only once the task in
// progress has finished and its set's lock is let go; the set's other
// task waits for a later pass, and every task is linked in the end.
TEST_F(LinkLibrary, AbortWithWaitReturnsAfterTheSetsLockIsReleased)
{
    StoredFile file;
    file.nFlags = 0x1;
    file.data = SeededBytes(30000, 12);
    const LibraryTask first = Task(kAccount, kClient, 13, 1, kLibraryWantAccount);
    const LibraryTask a1 = Task(kAccount, kOtherClient, 23, 2, 0);
    const LibraryTask a2 = Task(kAccount, kOtherClient, 23, 3, 0);
    const LibraryTask b1 = Task(kAccount, kOtherClient, 24, 4, 0);
    for (const LibraryTask& t : {first, a1, a2, b1})
        Write(Logical(t), file.Bytes_());
    for (const LibraryTask& t : {a1, a2, b1})
        Remember(t);
    const CheckLinkTask check = MakeEntry(first);
    // The copies carry 30000 data bytes and a stub carries none, so 1000 separates the two
    // clearly.
    auto isStub = [&](const LibraryTask& t) { return Read(Logical(t)).size() < 1000; };
    // A lock of the link step's own kind: refused at once while it holds
    // the set (a kind of higher priority would displace it and wait).
    auto setFree = [&](const LibraryTask& t) {
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        return GetQvDirector().LockBackupSet(t.nAccountId, t.nClientId, t.nSetId, kLockModeReadWrite, 25, "probe",
                                             pLock, error);
    };

    GatedWorker worker;
    // Run works until it is told to stop, so it needs a thread of its own while the test steers
    // the worker from here.
    std::thread run([&] { worker.Run(); });
    worker.QueueCheckLink(check);
    ASSERT_TRUE(WaitUntil([&] { return worker.Arrived() == 1; })) << "the first task of set 23 at its stub";
    // Tasks a1 and a2 share set 23, so the probe is refused whichever of the two stands at the
    // gate.
    EXPECT_FALSE(setFree(a1)) << "the link step holds the set's lock";

    std::atomic<bool> bReturned{false};
    // Abort blocks until the task in progress is done, and that task needs a permit from this
    // thread. Calling Abort here directly would leave both waiting for each other.
    std::thread abort([&] {
        worker.Abort("displaced", true);
        bReturned = true;
    });
    // From here on the abort request has reached the worker. Giving the permit earlier could let
    // the pass go on to the next task before it sees the request.
    ASSERT_TRUE(WaitUntil([&] { return worker.IsYieldRequested(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(bReturned) << "no return while the task is in progress";
    // The activity's queued functions run at the yield point, with the
    // set's lock let go.
    std::atomic<int> nFreeAtYield{-1};
    // Queued before the permit is given, so the function is already waiting when the worker
    // reaches its yield point. The value -1 stands for not yet run.
    worker.AddFunction([&] { nFreeAtYield = setFree(a1) ? 1 : 0; }, 0);
    // One permit lets exactly the waiting task finish. If the worker comes back to the set's other
    // task, that one draws number 2 and stops at the gate.
    worker.Permit(1);
    abort.join();
    // The queued function may still be on its way when Abort returns.
    EXPECT_TRUE(WaitUntil([&] { return nFreeAtYield != -1; }));
    EXPECT_EQ(nFreeAtYield, 1) << "the set's lock was let go at the yield point";
    EXPECT_TRUE(setFree(a1)) << "the set's lock was let go before Abort returned";
    // The two results are added as 0 or 1, because the order of the tasks within the set is not
    // fixed.
    EXPECT_EQ(isStub(a1) + isStub(a2), 1) << "the task in progress finished, the set's other one waits";
    EXPECT_FALSE(worker.IsYieldRequested());

    // Far more permits than the two tasks left can use, so nothing holds the worker back while it
    // finishes sets 23 and 24 and then stops.
    worker.Permit(100);
    EXPECT_TRUE(WaitUntil([&] { return isStub(a1) && isStub(a2) && isStub(b1); }));
    worker.StopAndWait();
    run.join();
    EXPECT_EQ(worker.GetErrorCount(), 0);
}

}  // namespace linklibrary_test
