// The access lockers against the test command's PostgreSQL (the director's
// persistent locks in persistent_locks) and a test snapshot agent
// (common/snapshotagent.h) that answers the snapshot locker's requests:
// the request names the set's folders, the set is then read from the
// agent's copy, the persistent lock of type 7 goes once the snapshot is in
// use, Unlock clears the files and the row; hostile responses, a stop
// during the wait and a resumed request; the persistent and dummy lockers;
// the point-in-time locker with storage snapshots off, on with a snapshot
// that fails, and on with one made by a generic-storage filer's scripts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/overridesettings.h"
#include "common/serverconnection.h"
#include "common/snapshotagent.h"
#include "common/snapshotclock.h"
#include "common/tempdir.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "extendfs/binaryfile.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/persistentlockstore.h"
#include "system/arrays/arraydirs.h"
#include "system/lockers/dummylocker.h"
#include "system/lockers/persistentlocker.h"
#include "system/lockers/pitcfiles.h"
#include "system/lockers/pitclocker.h"
#include "system/lockers/snapshotlocker.h"
#include "system/snapshots/snapshotmanager.h"
#include "system/snapshots/storagesnapshotmanager.h"
#include "util/configids.h"

namespace {

// These three ids are also spelled out as plain numbers in the folder names, in the query of
// LockRows and in the expected texts ("data/1/5/7/2/", "Acc: 5, Cln: 7, Set: 3"). Changing one
// here means changing them there too.
constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 7;
constexpr int64_t kSet = 2;

// An owner that keeps what the lockers hand it.
class CRecordingOwner : public CWaitingActivity {
public:
    CRecordingOwner() : CWaitingActivity(145) {}
    void AddError(const CApiError& error) override
    {
        // StopDuringTheWaitEndsLockAtOnce runs Lock on a thread of its own, so a locker may report
        // from another thread than the test's. The two lists share this one mutex.
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Records.push_back(error);
    }
    void SetStatusText(int nKind, const CLocalizedString& text) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        // Kept as "<kind> <message number>", so a test compares numbers and does not depend on the
        // wording or the language of the text.
        m_Statuses.push_back(std::to_string(nKind) + " " + std::to_string(text.m_nNumber));
    }
    // "<severity>:<number>" of every record, in order.
    std::vector<std::string> Records()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::vector<std::string> out;
        for (const CApiError& error : m_Records)
            out.push_back(std::to_string(error.Severity()) + ":" + std::to_string(error.m_nNumber));
        return out;
    }
    // Hands out a copy taken under the mutex. A test may index the result within one expression,
    // but a reference or pointer into it is gone when that expression ends; keep the vector itself
    // for longer use.
    std::vector<CApiError> RawRecords()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Records;
    }
    std::vector<std::string> Statuses()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Statuses;
    }

private:
    std::mutex m_Mutex;
    std::vector<CApiError> m_Records;
    std::vector<std::string> m_Statuses;
};

// The expected form of an entry of Records() with severity 1: for a message numbered 1234 it is
// "1:1234". Warning() below does the same for severity 2.
std::string Info(const char* pszKey)
{
    return "1:" + KeyNumberText(pszKey);
}

std::string Warning(const char* pszKey)
{
    return "2:" + KeyNumberText(pszKey);
}

// Gives each test a database, a temporary directory with three live storage locations, and the
// process-wide director connected to the persistent_locks table. The director and the script
// directory are global and outlive the fixture, so TearDown has to put them back for the next
// test.
class AccessLockersPg : public CServerDatabaseTest, protected CTestDir {
protected:
    AccessLockersPg() : CServerDatabaseTest(buildpaths::SqlDir(), false), CTestDir("qvlockers_test_") {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A skip or a fatal failure in the base leaves no database to work with. Returning here
        // keeps m_bDirector false, and TearDown then leaves the director alone.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        // canonical() throws for a path that does not exist, hence the check of IsCreated() before
        // it. Paths built from m_sDir contain no symbolic links or dot parts.
        m_sDir = std::filesystem::canonical(Dir()).string();
        // Set 5/7/2 lives on location 3 and has a folder on location 7 too;
        // location 9 has none of it.
        m_Locations.Make(*this, {3, 7, 9});
        // The set folder is data/1/5/7/2 below the location, and the file in it is 1/1/9/4.2. That
        // relative part is what GetSetPath later gives for the numbers 1, 9, 4 and 2.
        std::filesystem::create_directories(Path("loc3/data/1/5/7/2/1/1/9"));
        std::filesystem::create_directories(Path("loc7/data/1/5/7/2/2"));
        std::ofstream(Path("loc3/data/1/5/7/2/1/1/9/4.2"), std::ios::binary) << "before";
        std::filesystem::create_directories(m_sDir + "/backuproot");
        std::filesystem::create_directories(m_sDir + "/snap");
        // A sibling of "snap" that is left out of the agent roots set below. The agent gets its
        // path as the place for copies that the locker has to refuse.
        std::filesystem::create_directories(m_sDir + "/elsewhere");
        m_Settings.SetBackupRoot(m_sDir + "/backuproot/");
        m_Settings.SetSnapshotAgentRoots({m_sDir + "/snap"});
        // With this store the director's locks become rows of persistent_locks, which LockRows()
        // counts independently of the director.
        g_LocalQvDirector.LockTable().SetPersistentStore(std::make_shared<CPersistentLockStore>());
        m_bDirector = true;
    }
    void TearDown() override
    {
        // The unlock comes before the store is taken away, so that it can still remove the row. It
        // covers a test that ended early and left its lock held.
        if (m_bDirector) {
            GetQvDirector().PersistentUnlock(kAccount, kClient, kSet, kPersistentLockArchiveRequest);
            g_LocalQvDirector.LockTable().SetPersistentStore(nullptr);
        }
        m_Locations.Clear();
        // The test with the filer's scripts points this global setting into its own temporary
        // directory. It is reset for all tests, whether they set it or not.
        storagearrays::SetScriptDirectory("");
    }

    // The archiving's persistent lock on the set, as its creator takes it.
    void TakePersistentLock()
    {
        CApiError error;
        ASSERT_TRUE(GetQvDirector().PersistentLock(kAccount, kClient, kSet, kPersistentLockArchiveRequest, 10,
                                                   "Archiving", error, false))
            << error.m_sText;
        // A failed ASSERT in a helper leaves the helper, not the test that called it. The row
        // count also proves that the lock reached the database and not just the director's memory.
        ASSERT_EQ(LockRows(), "1\n");
    }
    std::string LockRows()
    {
        // The answer is text with a line break, so callers compare with "1\n" or "0\n". Lock type
        // 7 is the value behind kPersistentLockArchiveRequest.
        return m_Db.Query("SELECT count(*) FROM persistent_locks WHERE account_id = 5 AND box_id = 7 AND "
                          "req_id = 2 AND lock_type = 7");
    }
    // Spelled out instead of asking GetPitcFolder(), so that the tests check the location the
    // lockers really use against an independent value.
    std::string Folder() const { return m_sDir + "/backuproot/zek_pitc"; }
    std::unique_ptr<CTestSnapshotAgent> Agent(CTestSnapshotAgent::Answer answer = CTestSnapshotAgent::Answer::Copy)
    {
        return std::make_unique<CTestSnapshotAgent>(Folder(), m_sDir + "/snap", m_sDir + "/elsewhere", answer);
    }
    // Short pacing for the tests in which the agent answers, so that they do not spend the default
    // waiting time. The stop test leaves it out on purpose.
    static CSnapshotLocker::Pacing Quick() { return {std::chrono::milliseconds(5), 2}; }

    std::string m_sDir;
    CLiveLocations m_Locations;
    COverrideSettings m_Settings;
    bool m_bDirector = false;
};

TEST_F(AccessLockersPg, TheFileNamesLieBelowTheBackupRoot)
{
    EXPECT_EQ(GetPitcFolder(), m_sDir + "/backuproot/zek_pitc");
    EXPECT_EQ(GetPitcRequestFileName(42), m_sDir + "/backuproot/zek_pitc/sreq_42.txt");
    EXPECT_EQ(GetPitcResponseFileName(42), m_sDir + "/backuproot/zek_pitc/sresp_42.txt");
    // An empty root must give empty names. Joining it with the rest would give a path such as
    // "/zek_pitc", outside any configured folder.
    m_Settings.SetBackupRoot("");
    EXPECT_EQ(GetPitcFolder(), "");
    EXPECT_EQ(GetPitcRequestFileName(42), "");
    // Without a backup root no request can be placed.
    CSnapshotLocker locker(42, kAccount, kClient, kSet, false, nullptr);
    CApiError error;
    EXPECT_FALSE(locker.Lock(error));
    EXPECT_TRUE(HasKey(error, "QVERR_SNAP_FOLDER_UNKNOWN")) << error.m_sText;
}

TEST_F(AccessLockersPg, TheSetIsReadFromTheAgentsSnapshotAndUnlockClearsEverything)
{
    // Lock does not take the persistent lock itself. It has to be there beforehand, or the later
    // check for "0\n" would pass without the locker having released anything.
    TakePersistentLock();
    auto pAgent = Agent();
    auto pOwner = std::make_shared<CRecordingOwner>();
    // The locker gets a plain pointer to the owner. Agent and owner are declared first and so are
    // destroyed after the locker.
    CSnapshotLocker locker(11, kAccount, kClient, kSet, false, pOwner.get());
    locker.SetPacing(Quick());
    CApiError error;
    ASSERT_TRUE(locker.Lock(error)) << error.m_sText;
    EXPECT_TRUE(locker.IsResponseReady());

    // The request: the holding location first, then the other location with
    // the set folder, none for location 9; owner-only.
    const auto requests = pAgent->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].nId, 11);
    // One line per location: its id, a space and the set folder with a slash at the end. The agent
    // answers in the same form with the folders of its copies.
    EXPECT_EQ(requests[0].sText,
              "3 " + Path("loc3") + "/data/1/5/7/2/\n" + "7 " + Path("loc7") + "/data/1/5/7/2/\n");
    EXPECT_EQ(requests[0].nMode, 0600u);
    struct stat st {};
    ASSERT_EQ(stat(Folder().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/sreq_11.txt.tmp"));

    EXPECT_EQ(pOwner->Records(),
              (std::vector<std::string>{Info("QVERR_CREATING_SNAP_REQUEST_FILE"), Info("QVERR_WAIT_FOR_SNAP_RESPONSE"),
                                        Info("QVERR_SNAP_WAS_CREATED")}));
    // Three records but two statuses: writing the request is recorded, yet it does not change the
    // status the owner shows.
    EXPECT_EQ(pOwner->Statuses(), (std::vector<std::string>{"0 " + KeyNumberText("QVERR_WAIT_FOR_SNAP_RESPONSE"),
                                                            "0 " + KeyNumberText("QVERR_SNAP_WAS_CREATED")}));
    EXPECT_NE(pOwner->RawRecords()[0].m_sText.find(Folder() + "/sreq_11.txt"), std::string::npos);
    EXPECT_NE(pOwner->RawRecords()[1].m_sText.find(Folder() + "/sresp_11.txt"), std::string::npos);
    // The snapshot is in use: the persistent lock is gone.
    EXPECT_EQ(LockRows(), "0\n");

    // Read through the locker's path manager: the snapshot's copy, not what
    // the live storage holds now.
    std::ofstream(Path("loc3/data/1/5/7/2/1/1/9/4.2"), std::ios::binary | std::ios::trunc) << "after!";
    CBasicPathManager* pManager = nullptr;
    ASSERT_TRUE(locker.GetPathManager(pManager, error));
    // If this were the live manager, the read below would find "after!". Both texts have six
    // bytes, so the length alone would not tell the copy from the live file.
    ASSERT_NE(pManager, &g_sPathManager);
    std::string sPath;
    // The path is relative to the set folder, because the lines of the response name copies of set
    // folders and these become the roots of the locker's file system.
    pManager->GetSetPath(sPath, kAccount, kClient, kSet, 1, 9, 4, 2);
    EXPECT_EQ(sPath, "1/1/9/4.2");
    extendfs::ExtendBinaryFile* pFile =
        pManager->GetExtendFS()->OpenFile(sPath.c_str(), extendfs::CExtendFSManager::OPEN_READ, error);
    ASSERT_NE(pFile, nullptr) << error.m_sText;
    // Zero-filled and larger than the content, so the six bytes read are followed by a zero and
    // the buffer can be compared as a string.
    char buffer[16] = {};
    EXPECT_EQ(pFile->Read(buffer, sizeof(buffer), error), 6);
    EXPECT_EQ(std::string(buffer), "before");
    pFile->Release();
    // Location 3 holds the set and stood first in the request. It has to be the default here too,
    // since the file is missing on location 7.
    EXPECT_EQ(pManager->GetExtendFS()->GetDefaultLocation()->GetId(), 3);

    // Lock leaves the response in place. Checking that first makes its absence after Unlock the
    // work of Unlock.
    ASSERT_TRUE(std::filesystem::exists(Folder() + "/sresp_11.txt"));
    ASSERT_TRUE(locker.Unlock(error)) << error.m_sText;
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/sresp_11.txt"));
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/sreq_11.txt"));
    EXPECT_EQ(LockRows(), "0\n");
    // Gone already: still true.
    EXPECT_TRUE(locker.Unlock(error));
}

TEST_F(AccessLockersPg, HostileResponsesAreRefusedAndUnlockStillClearsEverything)
{
    using Answer = CTestSnapshotAgent::Answer;
    const struct {
        const char* pszCase;
        Answer answer;
    } cases[] = {
        {"a .. component", Answer::DotDot},
        {"copies outside the agent roots", Answer::OutsideRoots},
        {"a line that does not parse", Answer::Garbage},
        {"no line", Answer::Empty},
    };
    int64_t nRequest = 20;
    for (const auto& c : cases) {
        // Ids 21 to 24, one per case, so that a file left by one case cannot be taken for the
        // answer to the next.
        ++nRequest;
        TakePersistentLock();
        auto pAgent = Agent(c.answer);
        CSnapshotLocker locker(nRequest, kAccount, kClient, kSet, false, nullptr);
        locker.SetPacing(Quick());
        CApiError error;
        EXPECT_FALSE(locker.Lock(error)) << c.pszCase;
        // All four answers must end in the same error, whether the text is unreadable or well
        // formed but pointing to a forbidden place.
        EXPECT_TRUE(HasKey(error, "QVERR_INVALID_SNAP_INFO_FILE")) << c.pszCase << ": " << error.m_sText;
        EXPECT_FALSE(locker.IsResponseReady()) << c.pszCase;
        // The failed Lock keeps the lock; Unlock releases it and removes the
        // response nobody uses.
        EXPECT_EQ(LockRows(), "1\n") << c.pszCase;
        const std::string sResponse = Folder() + "/sresp_" + std::to_string(nRequest) + ".txt";
        EXPECT_TRUE(std::filesystem::exists(sResponse)) << c.pszCase;
        EXPECT_TRUE(locker.Unlock(error)) << c.pszCase << ": " << error.m_sText;
        EXPECT_EQ(LockRows(), "0\n") << c.pszCase;
        EXPECT_FALSE(std::filesystem::exists(sResponse)) << c.pszCase;
    }
}

TEST_F(AccessLockersPg, StopDuringTheWaitEndsLockAtOnce)
{
    TakePersistentLock();
    auto pAgent = Agent(CTestSnapshotAgent::Answer::Silent);
    auto pOwner = std::make_shared<CRecordingOwner>();
    // The server's own pacing: the stop wakes the wait, no step waited out.
    CSnapshotLocker locker(31, kAccount, kClient, kSet, false, pOwner.get());
    // A temporary file left by an earlier attempt, readable by all: the
    // request made over it is the owner's only.
    std::filesystem::create_directories(Folder());
    std::ofstream(Folder() + "/sreq_31.txt.tmp", std::ios::binary) << "an older, longer request text\n";
    // The mode an ofstream gives a new file depends on the process's umask. Setting 0644
    // explicitly makes sure the old file starts out readable by others.
    ASSERT_EQ(chmod((Folder() + "/sreq_31.txt.tmp").c_str(), 0644), 0);
    CApiError error;
    // The other thread writes to error while Lock runs. The test reads it again only after the
    // future is ready and get() has returned.
    auto locked = std::async(std::launch::async, [&] { return locker.Lock(error); });
    const std::string sRequest = Folder() + "/sreq_31.txt";
    // Once the agent has seen the request, Lock has got past writing it, so the Stop below meets a
    // request that is already placed.
    ASSERT_TRUE(WaitUntil([&] { return pAgent->Requests().size() == 1; }));
    EXPECT_EQ(pAgent->Requests()[0].nMode, 0600u);
    // The whole text is compared: a remainder of the older, longer content behind the new lines
    // would show up here.
    EXPECT_EQ(pAgent->Requests()[0].sText,
              "3 " + Path("loc3") + "/data/1/5/7/2/\n" + "7 " + Path("loc7") + "/data/1/5/7/2/\n");
    const auto stopped = std::chrono::steady_clock::now();
    locker.Stop();
    // Two bounds: five seconds keep a locker that ignores the stop from passing unnoticed, while
    // the check below demands that a stopped one returns within one second.
    ASSERT_EQ(locked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1));
    EXPECT_FALSE(locked.get());
    EXPECT_TRUE(HasKey(error, "QVERR_NO_SNAP_BECAUSE_OF_STOP")) << error.m_sText;
    EXPECT_EQ(error.Severity(), 3);
    // Stopping takes nothing back. The request and the persistent lock stay until Unlock, which a
    // caller therefore owes after a failed Lock as well.
    EXPECT_TRUE(std::filesystem::exists(sRequest));
    EXPECT_EQ(LockRows(), "1\n");

    // The flag stays: a later Lock writes its request and fails at once.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_FALSE(locker.Lock(error));
    EXPECT_TRUE(HasKey(error, "QVERR_NO_SNAP_BECAUSE_OF_STOP"));
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(1));

    EXPECT_TRUE(locker.Unlock(error)) << error.m_sText;
    EXPECT_FALSE(std::filesystem::exists(sRequest));
    EXPECT_EQ(LockRows(), "0\n");
}

TEST_F(AccessLockersPg, AResumedRequestLoadsItsResponse)
{
    std::filesystem::create_directories(m_sDir + "/snap/41/3");
    std::filesystem::create_directories(Folder());
    // Written by hand in place of an agent, as if the answer had arrived for an earlier locker. No
    // Lock is called here: LoadResponse alone must make the path manager usable.
    std::ofstream(Folder() + "/sresp_41.txt", std::ios::binary) << "3 " << m_sDir << "/snap/41/3/\n";
    CSnapshotLocker locker(41, kAccount, kClient, kSet, true, nullptr);
    CApiError error;
    ASSERT_TRUE(locker.LoadResponse(error)) << error.m_sText;
    CBasicPathManager* pManager = nullptr;
    ASSERT_TRUE(locker.GetPathManager(pManager, error));
    EXPECT_EQ(pManager->GetExtendFS()->GetDefaultLocation()->GetRootPath(), m_sDir + "/snap/41/3/");
    // No persistent lock was taken in this test, so Unlock also has to succeed when there is no
    // row to remove.
    EXPECT_TRUE(locker.Unlock(error));
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/sresp_41.txt"));

    // No response: the load fails with the file named.
    CSnapshotLocker missing(42, kAccount, kClient, kSet, true, nullptr);
    EXPECT_FALSE(missing.LoadResponse(error));
    EXPECT_EQ(error.m_nNumber, ENOENT);
    EXPECT_NE(error.m_sText.find("sresp_42.txt"), std::string::npos);
}

TEST_F(AccessLockersPg, AMissingSetWritesNoRequest)
{
    // No location has a folder for set 99. Lock has to find that out before it writes anything, so
    // neither the request nor its temporary file may exist afterwards.
    CSnapshotLocker locker(51, kAccount, kClient, 99, false, nullptr);
    CApiError error;
    EXPECT_FALSE(locker.Lock(error));
    EXPECT_EQ(error.m_nNumber, ENOENT) << error.m_sText;
    EXPECT_NE(error.m_sText.find("data/1/5/7/99/"), std::string::npos) << error.m_sText;
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/sreq_51.txt"));
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/sreq_51.txt.tmp"));
}

TEST_F(AccessLockersPg, AForeignSetPathIsAnEventLogError)
{
    // The manager is bound to set 2 and is then asked for set 3. GetSetPath has no error result,
    // so the refusal shows as a path that names no file and as an entry in the event log.
    CSnapshotPathManager manager(kAccount, kClient, kSet);
    std::string sPath;
    manager.GetSetPath(sPath, kAccount, kClient, 3, 1);
    EXPECT_EQ(sPath, "invalid_request");
    // The entry has to be in the table before the query below looks for it.
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT type || ' ' || ev_text FROM event_log WHERE error = " +
                         KeyNumberText("QVERR_INVALID_SNAP_PATH_REQUESTED")),
              "2 Attempted to access path outside the snapshot (Acc: 5, Cln: 7, Set: 3).\n");
}

TEST_F(AccessLockersPg, PersistentAndDummyLockersReadTheLiveStorage)
{
    TakePersistentLock();
    CPersistentLocker persistent(0, kAccount, kClient, kSet);
    CApiError error;
    CBasicPathManager* pManager = nullptr;
    // For this locker Lock and Stop leave the row as it is; Unlock alone removes it. The counts
    // after each step pin that down.
    EXPECT_TRUE(persistent.Lock(error));
    ASSERT_TRUE(persistent.GetPathManager(pManager, error));
    EXPECT_EQ(pManager, &g_sPathManager);
    persistent.Stop();
    EXPECT_EQ(LockRows(), "1\n");
    EXPECT_TRUE(persistent.Unlock(error));
    EXPECT_EQ(LockRows(), "0\n");

    CDummyLocker dummy;
    // Cleared so that the comparison below cannot pass on the pointer the persistent locker left
    // behind.
    pManager = nullptr;
    EXPECT_TRUE(dummy.Lock(error));
    ASSERT_TRUE(dummy.GetPathManager(pManager, error));
    EXPECT_EQ(pManager, &g_sPathManager);
    EXPECT_TRUE(dummy.Unlock(error));
}

// A store whose removals fail: the director cannot release the lock.
class CUndeletableLockStore : public CPersistentLockStore {
public:
    // Just the removal is replaced. Taking a lock still goes through the base class, so
    // TakePersistentLock finds its row as usual.
    bool Delete(const LockIds&, int32_t, CApiError& error) override
    {
        error.SetError(-2, "the store refuses", 0x304);
        return false;
    }
};

TEST_F(AccessLockersPg, PersistentUnlockIsTrueWhenTheDirectorCannotRelease)
{
    g_LocalQvDirector.LockTable().SetPersistentStore(std::make_shared<CUndeletableLockStore>());
    TakePersistentLock();
    CPersistentLocker persistent(0, kAccount, kClient, kSet);
    CApiError error;
    EXPECT_TRUE(persistent.Unlock(error));
    EXPECT_EQ(LockRows(), "1\n");
    // The working store goes back before TearDown unlocks through it. The row that the refusing
    // store kept is deleted directly, whatever the director still remembers of the lock.
    g_LocalQvDirector.LockTable().SetPersistentStore(std::make_shared<CPersistentLockStore>());
    ASSERT_TRUE(m_Db.Exec("DELETE FROM persistent_locks"));
}

TEST_F(AccessLockersPg, PointInTimeLockerWithStorageSnapshotsOff)
{
    m_Settings.SetLong(configid::kSnapshotCopies, 0);
    auto pOwner = std::make_shared<CRecordingOwner>();
    // Remembered to show that Prepare with zero copies does not even begin a storage snapshot: the
    // sequence must be the same afterwards.
    const int64_t nSequence = g_StorageSnapshotManager.CurrentSequence();
    CPITCLocker locker(pOwner.get());
    // False here means "no snapshot", not a failure. Nothing is recorded yet; the warning follows
    // at Lock.
    EXPECT_FALSE(locker.Prepare(pOwner->GetTypeIndex(), 61));
    EXPECT_FALSE(locker.HoldsSnapshot());
    EXPECT_EQ(g_StorageSnapshotManager.CurrentSequence(), nSequence);
    EXPECT_TRUE(pOwner->Records().empty());

    CApiError error;
    // Lock must clear what an earlier call left in the error object, or a caller that looks at the
    // number after a successful Lock would see 5.
    error.SetError(5, "left over", 0x301);
    EXPECT_TRUE(locker.Lock(error));
    EXPECT_EQ(error.m_nNumber, 0);
    EXPECT_EQ(pOwner->Records(), (std::vector<std::string>{Warning("QVERR_PERFORM_ON_MAIN_STORAGE_WARNING")}));
    EXPECT_EQ(pOwner->RawRecords()[0].m_sText,
              g_ResourceReader.getActivityName("ZEKARCHIVING") +
                  " failed to create the snapshot, performing on the main storage.");
    CBasicPathManager* pManager = nullptr;
    ASSERT_TRUE(locker.GetPathManager(pManager, error));
    EXPECT_EQ(pManager, &g_sPathManager);
    EXPECT_TRUE(locker.Unlock(error));
    // Still the one warning from Lock: Unlock without a snapshot has nothing to give back and
    // reports nothing.
    EXPECT_EQ(pOwner->Records().size(), 1u);
}

TEST_F(AccessLockersPg, PointInTimeLockerWhoseSnapshotFailsWarnsAndWorksOnTheLiveStorage)
{
    m_Settings.SetLong(configid::kSnapshotCopies, 1);
    CTestSnapshotClock clock;
    // The storage has no volumes this server could snap: what the storage
    // snapshot manager says of it, at once, without a batch's wait.
    CApiError refusal;
    {
        // Asks for the same snapshot without the locker, to learn the error this machine gives
        // instead of fixing one in the test. The inner scope ends this manager before the locker
        // starts.
        CSnapshotManager direct;
        ASSERT_FALSE(direct.Renew(refusal));
    }
    ASSERT_NE(refusal.m_nNumber, 0);
    auto pOwner = std::make_shared<CRecordingOwner>();
    CPITCLocker locker(pOwner.get());
    EXPECT_FALSE(locker.Prepare(pOwner->GetTypeIndex(), 62));
    EXPECT_FALSE(locker.HoldsSnapshot());
    EXPECT_EQ(clock.Waits(), 0);
    // The owner goes on without it: the refusal as a warning of its category.
    const auto records = pOwner->RawRecords();
    ASSERT_EQ(records.size(), 1u);
    // The low byte, the category, is kept and the rest is replaced by 0x200. A type of 0x304, for
    // example, becomes 0x204, which turns an error into a warning of the same category.
    EXPECT_EQ(records[0].m_nType, (refusal.m_nType & 0xFF) | 0x200) << records[0].m_sText;
    EXPECT_EQ(records[0].m_nNumber, refusal.m_nNumber);

    CApiError error;
    EXPECT_TRUE(locker.Lock(error));
    // The refusal was recorded by Prepare, so the warning of Lock is the last entry and not the
    // first.
    EXPECT_EQ(pOwner->Records().back(), Warning("QVERR_PERFORM_ON_MAIN_STORAGE_WARNING"));
    CBasicPathManager* pManager = nullptr;
    ASSERT_TRUE(locker.GetPathManager(pManager, error));
    EXPECT_EQ(pManager, &g_sPathManager);
    EXPECT_TRUE(locker.Unlock(error));
    EXPECT_EQ(g_StorageSnapshotManager.StoredCount(), 0u);
}

// A storage snapshot that works: a generic-storage filer whose scripts copy
// the volume's folder (as the storage snapshots' own cases do), the live
// location 3 on that volume.
TEST_F(AccessLockersPg, PointInTimeLockerReadsTheStorageSnapshotUntilUnlock)
{
    ASSERT_EQ(mkdir((m_sDir + "/scripts").c_str(), 0755), 0);
    // Both scripts get the filer's address as $1 and the snapshot's name as $3; create.sh also
    // uses the volume's name as $2. With the rows below it copies vols/v1 to snaps/<name>.
    // delete.sh notes the name in "deleted" before it removes the copy.
    for (const auto& [pszName, pszText] :
         {std::pair<const char*, const char*>{"create.sh", "#!/bin/sh\nmkdir -p \"$1/snaps\" && cp -a \"$1/vols/$2\" "
                                                          "\"$1/snaps/$3\"\n"},
          std::pair<const char*, const char*>{"delete.sh", "#!/bin/sh\necho \"$3\" >> \"$1/deleted\"\n"
                                                          "rm -rf \"$1/snaps/$3\"\n"}}) {
        const std::string sScript = m_sDir + "/scripts/" + pszName;
        // The temporary stream closes the file at the end of this statement. A script still open
        // for writing could not be executed.
        std::ofstream(sScript) << pszText;
        ASSERT_EQ(chmod(sScript.c_str(), 0755), 0);
    }
    storagearrays::SetScriptDirectory(m_sDir + "/scripts/");
    std::filesystem::create_directories(m_sDir + "/vols/v1/loc3/data");
    std::ofstream(m_sDir + "/vols/v1/loc3/data/kept", std::ios::binary) << "before";
    // The fixture's locations 3, 7 and 9 belong to no volume. They make way for a single location
    // 3 that lies on the volume being copied.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM storage_locations"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_filer (filer_id, filer_type, filer_addr, filer_param2, filer_param3) "
                          "VALUES (1, 100, '" + m_sDir + "', 'create.sh', 'delete.sh')"));
    // The rows build on each other: the volume names filer 1 and the location names volume 1. The
    // location's path lies below vol_path, and snap_path is the folder create.sh copies into, so
    // the location can be found again inside the copy.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_volume (vol_id, filer_id, vol_name, vol_path, snap_path) VALUES "
                          "(1, 1, 'v1', '" + m_sDir + "/vols/v1', '" + m_sDir + "/snaps')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (id, path, ext_group_id, vol_id) VALUES (3, '" + m_sDir +
                          "/vols/v1/loc3/', 0, 1)"));
    m_Settings.SetLong(configid::kSnapshotCopies, 1);
    CTestSnapshotClock clock;

    auto pOwner = std::make_shared<CRecordingOwner>();
    {
        // The inner scope destroys the locker before the deletions are counted, so a second
        // release by its destructor would be noticed.
        CPITCLocker locker(pOwner.get());
        ASSERT_TRUE(locker.Prepare(pOwner->GetTypeIndex(), 63));
        ASSERT_TRUE(locker.HoldsSnapshot());
        CApiError error;
        EXPECT_TRUE(locker.Lock(error));
        ASSERT_EQ(pOwner->Records(), (std::vector<std::string>{Info("QVERR_PERFORM_ON_SNAPSHOT_INFO")}));
        const std::string sText = pOwner->RawRecords()[0].m_sText;
        // rfind with position 0 tests for a prefix. The rest of the snapshot's name differs from
        // run to run, so just the beginning and the closing quote with the full stop are checked.
        EXPECT_EQ(sText.rfind(g_ResourceReader.getActivityName("ZEKARCHIVING") + " is using the snapshot 'qvsys_", 0),
                  0u)
            << sText;
        EXPECT_EQ(sText.substr(sText.size() - 2), "'.") << sText;

        // Read through the snapshot: what the volume held when it was made.
        std::ofstream(m_sDir + "/vols/v1/loc3/data/kept", std::ios::binary | std::ios::trunc) << "after!";
        CBasicPathManager* pManager = nullptr;
        ASSERT_TRUE(locker.GetPathManager(pManager, error));
        ASSERT_NE(pManager, &g_sPathManager);
        // Relative to the location's root, here the copy of loc3 inside the snapshot, and not to a
        // set folder as with the snapshot locker above.
        extendfs::ExtendBinaryFile* pFile =
            pManager->GetExtendFS()->OpenFile("data/kept", extendfs::CExtendFSManager::OPEN_READ, error);
        ASSERT_NE(pFile, nullptr) << error.m_sText;
        char buffer[16] = {};
        EXPECT_EQ(pFile->Read(buffer, sizeof(buffer), error), 6);
        EXPECT_EQ(std::string(buffer), "before");
        pFile->Release();

        EXPECT_TRUE(locker.Unlock(error));
        EXPECT_FALSE(locker.HoldsSnapshot());
        EXPECT_EQ(g_StorageSnapshotManager.StoredCount(), 0u);
        // After Unlock the same locker answers with the live manager. A pointer fetched before
        // Unlock must not be used any more, so callers have to ask again.
        ASSERT_TRUE(locker.GetPathManager(pManager, error));
        EXPECT_EQ(pManager, &g_sPathManager);
    }
    // Given back once, at Unlock; nothing reported.
    std::ifstream deleted(m_sDir + "/deleted");
    const std::string sDeleted(std::istreambuf_iterator<char>(deleted), {});
    // delete.sh appends one line per call, so the number of line breaks is the number of
    // deletions.
    EXPECT_EQ(std::count(sDeleted.begin(), sDeleted.end(), '\n'), 1) << sDeleted;
    EXPECT_EQ(pOwner->Records().size(), 1u);
}

}  // namespace
