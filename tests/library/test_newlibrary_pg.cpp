// New library entries against real stored files on a storage location below
// a temporary directory and the test PostgreSQL server: the lookup's walk,
// an entry of each scope with its library file and stub, links to a wider
// entry, refusals, re-scoping, routing, the batch's lock and stop, and a
// failure or crash at each step of a new entry, after which every
// generation must still restore to its original bytes.
#include <gtest/gtest.h>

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
#include "system/library/newlibrary.h"
#include "system/library/publicfiles.h"
#include "util/configids.h"
#include "librarystoragefixture.h"
#include "librarystoredfile.h"

namespace newlibrary_test {

constexpr int64_t kAccount = 11;
constexpr int64_t kClient = 12;
constexpr int64_t kOtherClient = 22;
// Flag bits of a stored file's header that decide what may be shared. The refusal cases below show
// that a system entry needs the first bit and an account entry the second.
constexpr int64_t kZeroKey = 0x1000;
constexpr int64_t kAccountKey = 0x1;

// Thrown by the host to stop a task where a crash would.
struct Crash {};

// The host of the tests: records what the step queues and counts, and may
// fail or crash at a step.
class RecordingHost : public INewLibraryHost {
public:
    void QueueLibraryFile(const LibraryTask& task) override { libraryFiles.push_back(task); }
    void QueueCheckLink(const CheckLinkTask& task) override { checkLinks.push_back(task); }
    void CountNewEntry(int64_t nBytes) override { counted.push_back(nBytes); }
    int64_t HostActivityId() override { return 77; }
    // Counts only while a limit is set. With stopAfter 1 the first question gives 1 > 1 and goes
    // on, the second gives 2 > 1 and stops, so one task is handled.
    bool HostStopRequested() override { return stopAfter >= 0 && ++tasksSeen > stopAfter; }
    // An empty onStep lets every step pass. Otherwise the function decides: true goes on, false
    // with an error filled in is a failure, and throwing Crash leaves the step at once.
    bool ContinueAt(NewLibraryStep step, CApiError& error) override
    {
        if (!onStep)
            return true;
        return onStep(step, error);
    }

    std::vector<LibraryTask> libraryFiles;
    std::vector<CheckLinkTask> checkLinks;
    std::vector<int64_t> counted;
    int stopAfter = -1;   // tasks to let through before the stop; -1: never
    int tasksSeen = 0;
    std::function<bool(NewLibraryStep, CApiError&)> onStep;
};

// Shared ground of these tests. Put stores a generation and keeps its restored stream, Run feeds
// tasks to one batch, and a test then compares the stored bytes, the rows of public_files and what
// the host recorded. The host and the errors are members, so a test with several cases replaces
// the host for each.
class NewLibrary : public CLibraryStorageTest {
protected:
    NewLibrary() : CLibraryStorageTest("qvnewlibrary_test_", {"public_files"}, kFirstId - 1) {}

    // The base class is started one below this number, so the first entry a test creates gets id
    // 500 and the next 501.
    static constexpr int64_t kFirstId = 500;

    // A task of generation nFile.1 of the client asking for nWant, with the
    // full signature's first byte nSig.
    static LibraryTask Task(int64_t nFile, int64_t nWant, unsigned char nSig, int64_t nClient = kClient)
    {
        LibraryTask task;
        task.nAccountId = kAccount;
        task.nClientId = nClient;
        task.nSetId = 13;
        task.nApplicationId = 14;
        task.nDirectoryId = 15;
        task.nFileId = nFile;
        task.nGeneration = 1;
        // The recorded size differs per file and is not the length of the stored data. An entry's
        // file_size can therefore be told from its qv_size, which is the length of the stored
        // file.
        task.nFileSize = 1000 + nFile;
        task.nBackupTime = 1700000000;
        task.nPublicId = -1;
        task.nFlags = nWant;
        task.firstSig[0] = nSig;
        task.fullSig[0] = nSig;
        // Keeps the full signature from being all zero even when nSig is 0. A test that wants the
        // zero signature has to clear the bytes itself.
        task.fullSig[15] = 0xEE;
        return task;
    }
    // Account 0 and client 0 name the system's library, client 0 alone the account's, and both ids
    // a client's own. The same number can thus stand for a different file in each library.
    static std::string LibraryLogical(int64_t nAccount, int64_t nClient, int64_t nId)
    {
        std::string s;
        g_sPathManager.GetIdDirName(s, nAccount, nClient, nId);
        return s;
    }
    bool Exists(const std::string& sLogical) { return std::filesystem::exists(Physical(sLogical)); }
    // Stores the generation of the task; its stream as a restore gives it.
    Bytes Put(const LibraryTask& task, const StoredFile& file)
    {
        // The restore needs a file that is complete at this moment, so Put is called before the
        // batch. Its result is the reference for every later restore of the generation.
        Write(Logical(task), file.Bytes_());
        return Restore(task);
    }

    // Runs one batch of the tasks; the errors' texts, one a line.
    bool Run(std::vector<LibraryTask> tasks, std::string* pErrors = nullptr, std::deque<LibraryTask>* pLeft = nullptr)
    {
        // The batch removes what it has handled from the queue, so it works on a copy and pLeft
        // receives the rest. The result tells whether the batch ran: it is true even if a task
        // failed, which only the error list shows.
        std::deque<LibraryTask> batch(tasks.begin(), tasks.end());
        m_Errors.clear();
        std::vector<unsigned char> buffer(kNewLibraryBufferBytes);
        const bool bDone = ProcessNewLibraryBatch(batch, m_Host, m_Errors, buffer.data());
        if (pErrors != nullptr) {
            pErrors->clear();
            for (const CApiError& e : m_Errors)
                *pErrors += e.m_sText + "\n";
        }
        if (pLeft != nullptr)
            *pLeft = batch;
        return bDone;
    }
    bool HasError(const char* pszKey)
    {
        for (const CApiError& e : m_Errors) {
            if (e.m_nNumber == extendfs::KeyNumber(pszKey))
                return true;
        }
        return false;
    }
    // "pub_id|account|box|status|file_size|qv_size" of every entry.
    std::string Entries()
    {
        // A null qv_size is turned into the text NULL, so an entry that was never activated
        // differs visibly from one with a stored size of 0.
        return Rows("SELECT pub_id, account_id, box_id, status, file_size, coalesce(qv_size::text, 'NULL') "
                    "FROM public_files ORDER BY pub_id",
                    6);
    }
    static std::string Entry(int64_t nId, int64_t nAccount, int64_t nClient, int nStatus, int64_t nFileSize,
                             const std::string& sStored)
    {
        return std::to_string(nId) + "|" + std::to_string(nAccount) + "|" + std::to_string(nClient) + "|" +
               std::to_string(nStatus) + "|" + std::to_string(nFileSize) + "|" + sStored + "\n";
    }
    void InsertEntry(int64_t nId, const LibraryTask& task, int64_t nAccount, int64_t nClient, int nStatus)
    {
        // Both sizes are set to 1, which no real file here has. A row that still shows 1 in both
        // was not rewritten.
        Exec("INSERT INTO public_files (pub_id, first_sig, full_sig, account_id, box_id, status, file_size, qv_size) "
             "VALUES (" + std::to_string(nId) + ", decode('" + ToHex(task.firstSig, 16) + "', 'hex'), decode('" +
             ToHex(task.fullSig, 16) + "', 'hex'), " + std::to_string(nAccount) + ", " + std::to_string(nClient) + ", " +
             std::to_string(nStatus) + ", 1, 1)");
    }

    RecordingHost m_Host;
    std::vector<CApiError> m_Errors;
};

// ---- the lookup ------------------------------------------------------------

TEST_F(NewLibrary, LookupWalksTheRowsOfASignatureByScope)
{
    // In system scope the first row is taken, and a later one replaces it only if it is a system
    // row or belongs to the account. A system row, with account and client both 0, ends the walk.
    struct Row {
        int64_t nId, nAccount, nClient;
    };
    struct Case {
        const char* pszCase;
        std::vector<Row> rows;   // in insertion (and so the database's) order
        int64_t nPublicId;
        bool bSystemScope;
        bool bAllAccounts;        // setting 17
        int64_t nFound;           // 0: none
    };
    // For the rows of accounts 5, 11 and 6 in system scope, row 1 is taken first, row 2 replaces
    // it because it is the account's, and row 3 is passed over, so the answer is 2. In account
    // scope, rows of other accounts are skipped. A requested id wins in both, even when its row
    // belongs to another account.
    const Case cases[] = {
        {"no row", {}, -1, true, true, 0},
        {"system: the first row of another account is taken", {{1, 5, 0}, {2, 6, 0}}, -1, true, true, 1},
        {"system: a later system row wins", {{1, 5, 0}, {2, 0, 0}, {3, kAccount, 0}}, -1, true, true, 2},
        {"system: a later row of the account is taken, the walk goes on", {{1, 5, 0}, {2, kAccount, 9}, {3, 6, 0}},
         -1, true, true, 2},
        {"system: a first system row ends the walk", {{1, 0, 0}, {2, kAccount, 0}}, -1, true, true, 1},
        {"system: a row of account 0 with a client is no system row", {{1, 0, 7}, {2, 0, 0}}, -1, true, true, 2},
        {"system: a later row of account 0 with a client does not end the walk", {{1, 5, 0}, {2, 0, 7}, {3, 0, 0}},
         -1, true, true, 3},
        {"account: other accounts are skipped", {{1, 5, 0}, {2, kAccount, 9}, {3, kAccount, 0}}, -1, false, true, 2},
        {"account: a system row is another account", {{1, 0, 0}}, -1, false, true, 0},
        {"the requested id wins", {{1, 0, 0}, {2, 5, 0}}, 2, false, true, 2},
        {"the requested id wins over the system rule", {{1, 5, 0}, {2, kAccount, 0}, {3, 6, 0}}, 3, true, true, 3},
        {"setting 17 off: only the account's rows", {{1, 0, 0}, {2, kAccount, 4}}, -1, true, false, 2},
    };
    const LibraryTask task = Task(1, kLibraryWantSystem, 0x31);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // Every case uses the same signature and counts its ids from 1, so rows left by the case
        // before would join the walk.
        Exec("DELETE FROM public_files");
        for (const Row& r : c.rows)
            InsertEntry(r.nId, task, r.nAccount, r.nClient, 1);
        COverrideSettings settings;
        // With the setting at 0 a system request sees only the account's own rows. In the last
        // case row 1 is a system row and is passed over, and row 2 is found.
        settings.SetLong(configid::kCommonFilesAllAccounts, c.bAllAccounts ? 1 : 0);
        PublicFileEntry entry;
        // Set on purpose, so a lookup without a match has to clear it and cannot simply leave the
        // entry as it came in.
        entry.bFound = true;
        CApiError error;
        ASSERT_TRUE(LookupPublicFile(*m_pDb, entry, task.fullSig, c.nPublicId, c.bSystemScope, kAccount, error))
            << error.m_sText;
        EXPECT_EQ(entry.bFound, c.nFound != 0);
        EXPECT_EQ(entry.nPublicId, c.nFound);
        if (c.nFound != 0) {
            EXPECT_EQ(entry.nStoredSize, 1);
            EXPECT_EQ(entry.nStatus, 1);
        }
    }
}

TEST_F(NewLibrary, LookupOfZeroSignatureFindsNothingAndAFailedQueryIsReported)
{
    LibraryTask task = Task(1, kLibraryWantSystem, 0);
    std::memset(task.fullSig, 0, sizeof task.fullSig);
    // The row has the zero signature, and its id is asked for below. Neither is enough to find it,
    // because the zero signature means that none was computed and must not join unrelated files.
    InsertEntry(1, task, 0, 0, 1);
    PublicFileEntry entry;
    CApiError error;
    ASSERT_TRUE(LookupPublicFile(*m_pDb, entry, task.fullSig, 1, true, kAccount, error));
    EXPECT_FALSE(entry.bFound) << "sixteen zero bytes are no signature";

    // Only the temporary schema is searched: the table is gone.
    Exec("ALTER TABLE public_files RENAME TO public_files_gone");
    Exec("SET search_path TO pg_temp");
    // No longer the zero signature, so the lookup cannot answer with nothing found and has to
    // report the failing query.
    task.fullSig[0] = 1;
    EXPECT_FALSE(LookupPublicFile(*m_pDb, entry, task.fullSig, -1, true, kAccount, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    Exec("RESET search_path");
}

// ---- new entries --------------------------------------------------------------

TEST_F(NewLibrary, EachScopeMakesAnEntryALibraryFileAndAStub)
{
    struct Case {
        const char* pszCase;
        int64_t nWant;
        StoredFile file;
        int64_t nAccount, nClient, nBit;
    };
    StoredFile system8Bit;
    // The old header version stores the name with one byte per character. The stub is written as
    // version 23 with two, so the nine characters of the name take 18 bytes there and the stub has
    // 79 + 18 = 97 bytes.
    system8Bit.nVersion = 12;
    system8Bit.nFlags = kZeroKey;
    system8Bit.sName = "8-bit.doc";
    system8Bit.data = SeededBytes(300000, 1);   // more than the worker's buffer
    StoredFile accountSecondCipher;
    accountSecondCipher.nFlags = kAccountKey | 0x2000;
    accountSecondCipher.bSecondCipher = true;
    accountSecondCipher.acl = SeededBytes(50, 2);
    accountSecondCipher.data = SeededBytes(70000, 3);
    StoredFile clientLongAcl;
    // More than one buffer holds. The extra data goes into the stub as well as the library file,
    // so both writes have to carry the position over from one portion to the next.
    clientLongAcl.acl = SeededBytes(200000, 4);   // copied in two portions
    clientLongAcl.data = SeededBytes(1000, 5);
    StoredFile clientEmpty;
    clientEmpty.sName = "";
    const Case cases[] = {
        {"system, 8-bit name, zero key", kLibraryWantSystem, system8Bit, 0, 0, kHeaderLibSystem},
        {"account, second cipher pair", kLibraryWantAccount, accountSecondCipher, kAccount, 0, kHeaderLibAccount},
        {"client, extra data beyond the buffer", kLibraryWantClient, clientLongAcl, kAccount, kClient,
         kHeaderLibClient},
        {"client, empty name and data", kLibraryWantClient, clientEmpty, kAccount, kClient, kHeaderLibClient},
    };
    // The file number and the expected id advance together: the first case stores file 1 and gets
    // entry 500, the second file 2 and entry 501. A case that used up an extra id would break all
    // those after it.
    int64_t nFile = 1;
    int64_t nId = kFirstId;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        m_Host = RecordingHost();
        // Each case has a signature of its own, 0x41 for the first file, so none finds the entry
        // an earlier case made and links to it.
        const LibraryTask task = Task(nFile, c.nWant, static_cast<unsigned char>(0x40 + nFile));
        const Bytes original = c.file.Bytes_();
        const Bytes stream = Put(task, c.file);
        std::string sErrors;
        ASSERT_TRUE(Run({task}, &sErrors));
        EXPECT_EQ(sErrors, "");

        // The library file is the stored file as it was.
        const std::string sLibrary = LibraryLogical(c.nAccount, c.nClient, nId);
        // The library file is a byte-for-byte copy, with its old header version and key flags,
        // while the stub gets a new header.
        EXPECT_EQ(Read(sLibrary), original);
        // The stub: header (79 bytes), UTF-16 name, extra data.
        const Bytes stub = Read(Logical(task));
        // For the account case this is 79 + 2 * 10 + 50 = 149 bytes, with the default name
        // report.txt. The name and the extra data stay with each generation, and only the data is
        // shared.
        EXPECT_EQ(stub.size(), 79 + 2 * c.file.sName.size() + c.file.acl.size());
        const extendfs::CDataHeader h = Header(stub);
        // The key and cipher flags have to survive in the stub, since the data it points to is
        // still stored that way. Only the scope's bit is added.
        EXPECT_EQ(h.fileFlags, c.file.nFlags | static_cast<uint64_t>(c.nBit));
        EXPECT_EQ(h.libraryLinkId, nId);
        EXPECT_EQ(h.version, 23);
        EXPECT_EQ(Restore(task), stream);

        // The file_size comes from the task, 1001 for the first file, and qv_size from the stored
        // bytes. The last three columns are comparisons made by the server, which come back as t.
        EXPECT_EQ(Rows("SELECT account_id, box_id, status, file_size, qv_size, pub_date > 0, "
                       "encode(full_sig, 'hex') = '" + ToHex(task.fullSig, 16) + "', "
                       "encode(first_sig, 'hex') = '" + ToHex(task.firstSig, 16) + "' "
                       "FROM public_files WHERE pub_id = " + std::to_string(nId), 8),
                  std::to_string(c.nAccount) + "|" + std::to_string(c.nClient) + "|1|" +
                      std::to_string(task.nFileSize) + "|" + std::to_string(original.size()) + "|t|t|t\n");
        ASSERT_EQ(m_Host.libraryFiles.size(), 1u);
        EXPECT_EQ(m_Host.libraryFiles[0].nPublicId, nId);
        EXPECT_EQ(m_Host.libraryFiles[0].nFileId, nFile);
        // A new entry asks for a search for further copies. The check carries the entry's scope
        // and not the task's ids, so a system entry is checked with account 0 and client 0.
        ASSERT_EQ(m_Host.checkLinks.size(), 1u);
        EXPECT_EQ(m_Host.checkLinks[0].nPublicId, nId);
        EXPECT_EQ(m_Host.checkLinks[0].nAccountId, c.nAccount);
        EXPECT_EQ(m_Host.checkLinks[0].nClientId, c.nClient);
        EXPECT_EQ(std::memcmp(m_Host.checkLinks[0].fullSig, task.fullSig, 16), 0);
        // The count uses the size recorded in the task, not the size the file takes up in storage.
        EXPECT_EQ(m_Host.counted, std::vector<int64_t>{task.nFileSize});
        ++nFile;
        ++nId;
    }
}

// The batch holds the director's library lock while it works, and only then.
TEST_F(NewLibrary, TheBatchHoldsTheLibraryLockWhileItWorks)
{
    // The library lock is taken on no particular set, which the list shows as -1 in all three ids.
    // Locks on real sets are filtered out.
    auto libraryLocks = [] {
        std::vector<LockListItem> locks;
        GetQvDirector().GetLockList(locks);
        std::vector<std::string> found;
        for (const LockListItem& item : locks) {
            if (item.ids.nAccountId == -1 && item.ids.nClientId == -1 && item.ids.nSetId == -1)
                found.push_back(item.sKind + " " + item.sDetail);
        }
        return found;
    };
    std::vector<std::string> during;
    // The step hook runs in the middle of the batch, which is the only moment the lock can be seen
    // from here. The list is taken at the library copy, so the lock is already held before the
    // first byte is written.
    m_Host.onStep = [&](NewLibraryStep step, CApiError&) {
        if (step == NewLibraryStep::kLibraryCopy)
            during = libraryLocks();
        return true;
    };
    const LibraryTask task = Task(1, kLibraryWantClient, 0x35);
    StoredFile file;
    file.data = SeededBytes(10, 1);
    Put(task, file);
    ASSERT_TRUE(Run({task}));
    ASSERT_EQ(during.size(), 1u);
    // rfind with position 0 matches only at the start of the text, so what follows the lock type
    // may vary.
    EXPECT_EQ(during[0].rfind("Read/Write SYSBACKUP(lock_type=24", 0), 0u) << during[0];
    EXPECT_TRUE(libraryLocks().empty());
}

TEST_F(NewLibrary, ZeroFullSignatureGetsANewEntry)
{
    LibraryTask first = Task(1, kLibraryWantClient, 0);
    std::memset(first.fullSig, 0, 16);
    // The two tasks agree in everything but the file number, signature included. With a usable
    // signature the second would find the entry of the first; with the zero one each gets its own,
    // 500 and 501.
    LibraryTask second = first;
    second.nFileId = 2;
    StoredFile file;
    file.data = SeededBytes(100, 9);
    const Bytes stream1 = Put(first, file);
    const Bytes stream2 = Put(second, file);
    ASSERT_TRUE(Run({first, second}));
    EXPECT_TRUE(m_Errors.empty());
    EXPECT_EQ(Rows("SELECT pub_id, status FROM public_files ORDER BY pub_id", 2),
              std::to_string(kFirstId) + "|1\n" + std::to_string(kFirstId + 1) + "|1\n");
    EXPECT_EQ(Restore(first), stream1);
    EXPECT_EQ(Restore(second), stream2);
}

TEST_F(NewLibrary, AnIdSequenceAtItsEndFailsTheTask)
{
    // The largest value of a signed 32-bit number, so the next id would no longer fit. The task
    // must fail before a row, a library file or a stub is made.
    GetQvDirector().setSysID(CQvDirector::kPublicFileIds, 2147483647);
    const LibraryTask task = Task(1, kLibraryWantClient, 0x51);
    StoredFile file;
    file.data = SeededBytes(100, 1);
    const Bytes before = file.Bytes_();
    Put(task, file);
    ASSERT_TRUE(Run({task}));
    EXPECT_TRUE(HasError("QVERR_INVALID_LIBRARY_ID"));
    ASSERT_EQ(m_Errors.size(), 1u);
    EXPECT_EQ(m_Errors[0].m_nType, 0x301);
    EXPECT_EQ(Entries(), "");
    EXPECT_EQ(Read(Logical(task)), before);
    EXPECT_TRUE(m_Host.libraryFiles.empty());
}

// ---- refusals -----------------------------------------------------------------

TEST_F(NewLibrary, IncompatibleStoredFilesAreLeftAsTheyAre)
{
    struct Case {
        const char* pszCase;
        int64_t nWant;
        uint64_t nFlags;
    };
    // The first three lack the key flag their scope needs. The others are links, deltas or
    // masters, whose stored data does not stand alone and cannot serve as a library file, whatever
    // key they carry.
    const Case cases[] = {
        {"account scope without the account key", kLibraryWantAccount, 0},
        {"account scope with the zero key only", kLibraryWantAccount, kZeroKey},
        {"system scope without the zero key", kLibraryWantSystem, kAccountKey},
        {"client scope, already a link", kLibraryWantClient, kHeaderLibAccount},
        {"client scope, a delta", kLibraryWantClient, 0x4000},
        {"account scope, a master", kLibraryWantAccount, 0x8000 | kAccountKey},
        {"system scope, a system link", kLibraryWantSystem, kZeroKey | kHeaderLibSystem},
    };
    int64_t nFile = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const LibraryTask task = Task(nFile, c.nWant, static_cast<unsigned char>(nFile));
        StoredFile file;
        file.nFlags = c.nFlags;
        file.data = SeededBytes(500, static_cast<unsigned>(nFile));
        const Bytes before = file.Bytes_();
        // Written without a restore: a header that claims to be a link or a delta has no library
        // file or base here to restore from.
        Write(Logical(task), before);
        ASSERT_TRUE(Run({task}));
        ASSERT_EQ(m_Errors.size(), 1u);
        EXPECT_TRUE(HasError("QVERR_LINK_TO_INCOMPATIBLE")) << m_Errors[0].m_sText;
        // The injected file is named in the message, so whoever reads the error can find the copy
        // that was left alone.
        EXPECT_NE(m_Errors[0].m_sText.find(Logical(task)), std::string::npos) << m_Errors[0].m_sText;
        EXPECT_EQ(Read(Logical(task)), before);
        EXPECT_TRUE(m_Host.libraryFiles.empty());
        EXPECT_TRUE(m_Host.checkLinks.empty());
        ++nFile;
    }
    // A refused task may leave a row behind, but only with status 0, which no link is made to.
    EXPECT_EQ(Rows("SELECT count(*) FROM public_files WHERE status <> 0", 1), "0\n");
}

TEST_F(NewLibrary, AnEntryOfAnotherClientOrAccountDropsTheTaskQuietly)
{
    struct Case {
        const char* pszCase;
        int64_t nWant;
        int64_t nAccount, nClient;
    };
    // Entries of other accounts are found by the id the client named only:
    // the signature's walk skips them.
    const Case cases[] = {
        {"another client of the account", kLibraryWantClient, kAccount, kOtherClient},
        {"another account, client scope", kLibraryWantClient, 99, 0},
        {"another account, account scope", kLibraryWantAccount, 99, 0},
        {"a client of another account", kLibraryWantClient, 99, kClient},
    };
    int64_t nFile = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // Each case inserts its entry under id 7 with the same signature, so the previous one has
        // to go first.
        Exec("DELETE FROM public_files");
        LibraryTask task = Task(nFile, c.nWant, 0x61);
        task.nPublicId = 7;
        InsertEntry(7, task, c.nAccount, c.nClient, 1);
        StoredFile file;
        file.nFlags = kAccountKey;
        file.data = SeededBytes(400, 3);
        const Bytes before = file.Bytes_();
        Put(task, file);
        ASSERT_TRUE(Run({task}));
        // The client may not use the entry, but this is no error. The copy simply stays complete,
        // and the existing row keeps its owner and its sizes of 1.
        EXPECT_TRUE(m_Errors.empty());
        EXPECT_EQ(Read(Logical(task)), before);
        EXPECT_TRUE(m_Host.libraryFiles.empty());
        EXPECT_EQ(Entries(), Entry(7, c.nAccount, c.nClient, 1, 1, "1"));
        ++nFile;
    }
}

// ---- links to a wider entry -------------------------------------------------------

TEST_F(NewLibrary, ClientScopeLinksToAnActiveSystemEntry)
{
    StoredFile file;
    file.nFlags = kZeroKey;
    file.data = SeededBytes(20000, 7);
    const LibraryTask first = Task(1, kLibraryWantSystem, 0x71);
    const Bytes stream1 = Put(first, file);
    ASSERT_TRUE(Run({first}));
    ASSERT_TRUE(m_Errors.empty());

    // The client names the entry it found by the file's signature.
    m_Host = RecordingHost();
    LibraryTask second = Task(2, kLibraryWantClient, 0x71, kOtherClient);
    second.nPublicId = kFirstId;
    // The second copy has a different name from the one in the library file. Its stub must keep
    // its own, otherwise the restored stream would differ from stream2.
    file.sName = "own-name.txt";
    const Bytes stream2 = Put(second, file);
    ASSERT_TRUE(Run({second}));
    EXPECT_TRUE(m_Errors.empty());
    const extendfs::CDataHeader h = Header(Read(Logical(second)));
    // The client asked for its own scope but gets the system bit, because the link follows the
    // scope of the entry it points to.
    EXPECT_EQ(h.fileFlags, static_cast<uint64_t>(kZeroKey | kHeaderLibSystem));
    EXPECT_EQ(h.libraryLinkId, kFirstId);
    std::string sClientFolder;
    g_sPathManager.GetAccountPath(sClientFolder, kAccount, kOtherClient);
    EXPECT_FALSE(Exists(sClientFolder)) << "no client library is made";
    EXPECT_EQ(Restore(second), stream2);
    EXPECT_EQ(Restore(first), stream1);
    ASSERT_EQ(m_Host.libraryFiles.size(), 1u);
    EXPECT_EQ(m_Host.libraryFiles[0].nPublicId, kFirstId);
    // No entry was made, so there is nothing to search further copies for and nothing to count.
    // Only the stub itself is queued.
    EXPECT_TRUE(m_Host.checkLinks.empty());
    EXPECT_TRUE(m_Host.counted.empty());
    EXPECT_EQ(Rows("SELECT count(*) FROM public_files", 1), "1\n");
}

// A failure or crash before the link's stub is committed leaves the stored
// file as it was.
TEST_F(NewLibrary, AFailedOrCrashedLinkLeavesTheStoredFile)
{
    StoredFile file;
    file.nFlags = kZeroKey;
    file.data = SeededBytes(4000, 3);
    const LibraryTask first = Task(1, kLibraryWantSystem, 0x74);
    Put(first, file);
    ASSERT_TRUE(Run({first}));
    ASSERT_TRUE(m_Errors.empty());
    int64_t nFile = 2;
    for (bool bCrash : {false, true}) {
        SCOPED_TRACE(bCrash ? "crash" : "failure");
        m_Host = RecordingHost();
        // Only the commit of the link's stub is hit, the last moment before the stored file would
        // be replaced. All steps before it run as usual.
        m_Host.onStep = [bCrash](NewLibraryStep step, CApiError& error) {
            if (step != NewLibraryStep::kLinkCommit)
                return true;
            if (bCrash)
                throw Crash();
            error.SetError(-79, "injected", 0x301);
            return false;
        };
        // An account request on a file with only the zero key works here, because it links to the
        // existing system entry and makes no account entry.
        LibraryTask task = Task(nFile++, kLibraryWantAccount, 0x74);
        task.nPublicId = kFirstId;
        const Bytes before = file.Bytes_();
        const Bytes stream = Put(task, file);
        if (bCrash) {
            // The exception passes through the batch and out of Run, so no error is recorded, and
            // only the stored file and the queue can be checked.
            EXPECT_THROW(Run({task}), Crash);
        } else {
            ASSERT_TRUE(Run({task}));
            ASSERT_EQ(m_Errors.size(), 1u);
            EXPECT_EQ(m_Errors[0].m_nNumber, -79);
            // The injected text names no file, so the path must have been added by the step that
            // reports the error.
            EXPECT_NE(m_Errors[0].m_sText.find(Logical(task)), std::string::npos) << m_Errors[0].m_sText;
        }
        EXPECT_EQ(Read(Logical(task)), before);
        EXPECT_EQ(Restore(task), stream);
        EXPECT_TRUE(m_Host.libraryFiles.empty());
    }
}

TEST_F(NewLibrary, AWiderEntryThatIsNotActiveOrHasNoFileIsNotLinkedTo)
{
    struct Case {
        const char* pszCase;
        int nStatus;
        bool bLibraryFile;
    };
    const Case cases[] = {
        {"invalid entry", kPublicFileInvalid, true},
        {"orphaned entry", kPublicFileOrphaned, true},
        {"active entry without its file", kPublicFileActive, false},
    };
    int64_t nFile = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        Exec("DELETE FROM public_files");
        // Removes the system library's files, so the last case cannot find file 9 as a previous
        // case wrote it.
        std::filesystem::remove_all(Physical("data/pub"));
        LibraryTask task = Task(nFile, kLibraryWantClient, 0x72);
        task.nPublicId = 9;
        // The entry is a system one, wider than the client scope asked for, and the task names it
        // by id. Status and file are thus the only things that keep the link from being made.
        InsertEntry(9, task, 0, 0, c.nStatus);
        StoredFile file;
        file.data = SeededBytes(300, 1);
        if (c.bLibraryFile)
            Write(LibraryLogical(0, 0, 9), file.Bytes_());
        const Bytes before = file.Bytes_();
        Put(task, file);
        ASSERT_TRUE(Run({task}));
        EXPECT_TRUE(m_Errors.empty());
        // A stub pointing at an entry that is not active, or whose file is gone, could lose the
        // data. The copy is left complete and the task ends without an error.
        EXPECT_EQ(Read(Logical(task)), before);
        EXPECT_TRUE(m_Host.libraryFiles.empty());
        ++nFile;
    }
}

// ---- re-scoping -------------------------------------------------------------------

// A client entry that an account-scope request widens: the account's library
// file is made, the client's becomes a stub of it, and the generations of
// both clients restore through the chain.
TEST_F(NewLibrary, ANarrowerEntryIsRescopedAndItsOldLibraryFileBecomesAStub)
{
    StoredFile file;
    file.nFlags = kAccountKey;
    file.acl = SeededBytes(40, 2);
    file.data = SeededBytes(9000, 8);
    const LibraryTask first = Task(1, kLibraryWantClient, 0x81);
    const Bytes stream1 = Put(first, file);
    ASSERT_TRUE(Run({first}));
    ASSERT_TRUE(m_Errors.empty());
    const std::string sClientLibrary = LibraryLogical(kAccount, kClient, kFirstId);
    ASSERT_TRUE(Exists(sClientLibrary));

    m_Host = RecordingHost();
    // The request comes from another client, carries no id and finds the client's entry by the
    // signature. The entry is widened to the account and keeps id 500, so the stubs that already
    // point to it stay valid.
    const LibraryTask second = Task(2, kLibraryWantAccount, 0x81, kOtherClient);
    // The new name makes the two copies differ, so the comparison below shows that the account's
    // library file came from the second one.
    file.sName = "second.bin";
    const Bytes stream2 = Put(second, file);
    const Bytes secondBefore = file.Bytes_();
    std::string sErrors;
    ASSERT_TRUE(Run({second}, &sErrors));
    EXPECT_EQ(sErrors, "");

    const std::string sAccountLibrary = LibraryLogical(kAccount, 0, kFirstId);
    EXPECT_EQ(Read(sAccountLibrary), secondBefore);
    const Bytes oldLibrary = Read(sClientLibrary);
    // The first generation now restores in two hops: its stub leads to the client's library file,
    // which is itself a stub leading to the account's. The stub of the first generation need not
    // be touched for that.
    const extendfs::CDataHeader h = Header(oldLibrary);
    EXPECT_EQ(h.fileFlags, static_cast<uint64_t>(kAccountKey | kHeaderLibAccount));
    EXPECT_EQ(h.libraryLinkId, kFirstId);
    EXPECT_EQ(oldLibrary.size(), 79 + 2 * std::string("report.txt").size() + file.acl.size());
    // The file_size is still that of the first task, 1001, while qv_size follows the new library
    // file, made from the second copy.
    EXPECT_EQ(Entries(), Entry(kFirstId, kAccount, 0, 1, first.nFileSize, std::to_string(secondBefore.size())));
    EXPECT_EQ(Restore(first), stream1);
    EXPECT_EQ(Restore(second), stream2);
    ASSERT_EQ(m_Host.checkLinks.size(), 1u);
    EXPECT_EQ(m_Host.checkLinks[0].nAccountId, kAccount);
    EXPECT_EQ(m_Host.checkLinks[0].nClientId, 0);
    EXPECT_TRUE(m_Host.counted.empty()) << "no new entry";
}

// An entry found damaged (status 0) with the same scope is built again from
// the next copy: its library file is replaced.
TEST_F(NewLibrary, AnInvalidEntryOfTheSameScopeIsBuiltAgain)
{
    const LibraryTask task = Task(1, kLibraryWantClient, 0x82);
    InsertEntry(40, task, kAccount, kClient, kPublicFileInvalid);
    // Thirty bytes of filler in place of a library file. They must be gone afterwards, or a stub
    // would lead to them.
    Write(LibraryLogical(kAccount, kClient, 40), Bytes(30, 'x'));
    StoredFile file;
    file.data = SeededBytes(5000, 4);
    const Bytes stream = Put(task, file);
    ASSERT_TRUE(Run({task}));
    EXPECT_TRUE(m_Errors.empty());
    EXPECT_EQ(Read(LibraryLogical(kAccount, kClient, 40)), file.Bytes_());
    // The id and file_size of the row stay as inserted, 40 and 1. The status goes back to 1 and
    // qv_size takes the length of the new library file.
    EXPECT_EQ(Entries(), Entry(40, kAccount, kClient, 1, 1, std::to_string(file.Bytes_().size())));
    EXPECT_EQ(Restore(task), stream);
}

// ---- routing, lock and stop -------------------------------------------------------------

TEST_F(NewLibrary, TasksWithoutARequestGoToTheLibraryFilesQueueOrAreDropped)
{
    // Without a requested scope the id alone decides. With 33 the task is passed on to the
    // library-files queue, while 0 and the -1 that Task sets by default are dropped without an
    // error.
    LibraryTask linked = Task(1, 0, 0x91);
    linked.nPublicId = 33;
    LibraryTask none = Task(2, 0, 0x92);
    none.nPublicId = 0;
    LibraryTask negative = Task(3, 0, 0x93);
    ASSERT_TRUE(Run({linked, none, negative}));
    EXPECT_TRUE(m_Errors.empty());
    ASSERT_EQ(m_Host.libraryFiles.size(), 1u);
    EXPECT_EQ(m_Host.libraryFiles[0].nFileId, 1);
    EXPECT_EQ(m_Host.libraryFiles[0].nPublicId, 33);
    EXPECT_EQ(Entries(), "");
}

TEST_F(NewLibrary, ARefusedLockOrNoDatabaseLeavesTheBatchAndAStopLeavesTheRest)
{
    std::vector<LibraryTask> linked = {Task(1, 0, 1), Task(2, 0, 2), Task(3, 0, 3)};
    for (LibraryTask& task : linked)
        task.nPublicId = 5;
    {
        COverrideSettings settings;
        // A read-only server refuses the library lock. The batch then returns false with one error
        // and gives back all three tasks, so they can be tried again later.
        settings.SetLong(configid::kReadOnlyServer, 1);
        std::deque<LibraryTask> left;
        EXPECT_FALSE(Run(linked, nullptr, &left));
        EXPECT_EQ(left.size(), 3u);
        ASSERT_EQ(m_Errors.size(), 1u);
        EXPECT_TRUE(m_Host.libraryFiles.empty());
    }
    {
        // No database: the batch waits for the next round, untouched.
        DBManager::SetProcessManager(nullptr);
        std::deque<LibraryTask> untouched;
        const bool bDone = Run(linked, nullptr, &untouched);
        // Put back before the checks, because a failed ASSERT leaves the test at once and would
        // leave the process without its database manager.
        DBManager::SetProcessManager(&m_Manager);
        EXPECT_FALSE(bDone);
        EXPECT_EQ(untouched.size(), 3u);
        ASSERT_EQ(m_Errors.size(), 1u);
        EXPECT_EQ(m_Errors[0].m_nNumber, -2) << m_Errors[0].m_sText;
        EXPECT_TRUE(m_Host.libraryFiles.empty());
    }
    // The first task is handled and the stop comes before the second. The batch still counts as
    // done, and files 2 and 3 stay in the queue in their order.
    m_Host.stopAfter = 1;
    std::deque<LibraryTask> left;
    EXPECT_TRUE(Run(linked, nullptr, &left));
    ASSERT_EQ(m_Host.libraryFiles.size(), 1u);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left.front().nFileId, 2);
    // The lock went with the batch: the next batch gets it.
    m_Host.stopAfter = -1;
    // The remaining two tasks go through in a second batch, which brings the host's total to
    // three, each task handled once.
    EXPECT_TRUE(Run(std::vector<LibraryTask>(left.begin(), left.end())));
    EXPECT_EQ(m_Host.libraryFiles.size(), 3u);
}

TEST_F(NewLibrary, AStoredFileThatEndsEarlyOrIsMissingIsReportedAndKept)
{
    StoredFile file;
    file.acl = SeededBytes(1000, 1);
    file.data = SeededBytes(10, 2);
    const LibraryTask cut = Task(1, kLibraryWantClient, 0xA1);
    Bytes bytes = file.Bytes_();
    // Cuts the file at 79 + 20 + 500 = 599 bytes, halfway through its 1000 bytes of extra data.
    // The header still promises the full length, so the copy runs out of input.
    bytes.resize(79 + 2 * file.sName.size() + 500);   // inside the extra data
    Write(Logical(cut), bytes);
    const LibraryTask missing = Task(2, kLibraryWantClient, 0xA2);
    ASSERT_TRUE(Run({cut, missing}));
    // One error per task, in the order of the batch: the failure of the first does not keep the
    // second from being tried.
    ASSERT_EQ(m_Errors.size(), 2u);
    EXPECT_EQ(m_Errors[0].m_nNumber, extendfs::KeyNumber("QVERR_DATA_COPY_SHORT_READ")) << m_Errors[0].m_sText;
    EXPECT_NE(m_Errors[0].m_sText.find(Logical(cut)), std::string::npos);
    EXPECT_EQ(Read(Logical(cut)), bytes);
    EXPECT_EQ(m_Errors[1].m_nType & 0xFF00, 0x100) << "an open failure is information";
    EXPECT_NE(m_Errors[1].m_sText.find(Logical(missing)), std::string::npos) << m_Errors[1].m_sText;
    // The failed open must not leave an empty file behind, which would later look like a stored
    // generation.
    EXPECT_FALSE(Exists(Logical(missing)));
    EXPECT_TRUE(m_Host.libraryFiles.empty());
}

// ---- failures and crashes ------------------------------------------------------------------

// A failure (the step fails) or a crash (nothing after the step happens) at
// each step of a new entry: the stored file is whole until the stub is in
// place, the library file is whole before that, so the generation restores
// to the same stream; the entry is active only when everything was done.
TEST_F(NewLibrary, AFailureOrCrashAtEachStepLeavesTheGenerationRestorable)
{
    struct Case {
        NewLibraryStep step;
        bool bCrash;
        bool bStub;      // the stored file is a stub afterwards
        bool bLibrary;   // the library file exists afterwards
        int nStatus;
    };
    // The cases follow the order of the work: copy the library file, commit it, commit the stub,
    // activate the entry. A hit before the library commit leaves no library file, one at the stub
    // commit leaves both files complete, and one at activation leaves a finished stub on an entry
    // with status 0.
    const Case cases[] = {
        {NewLibraryStep::kLibraryCopy, false, false, false, 0},
        {NewLibraryStep::kLibraryCopy, true, false, false, 0},
        {NewLibraryStep::kLibraryCommit, false, false, false, 0},
        {NewLibraryStep::kLibraryCommit, true, false, false, 0},
        {NewLibraryStep::kStubCommit, false, false, true, 0},
        {NewLibraryStep::kStubCommit, true, false, true, 0},
        {NewLibraryStep::kActivate, false, true, true, 0},
        {NewLibraryStep::kActivate, true, true, true, 0},
    };
    int64_t nFile = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("step " + std::to_string(static_cast<int>(c.step)) + (c.bCrash ? ", crash" : ", failure"));
        m_Host = RecordingHost();
        m_Host.onStep = [&c](NewLibraryStep step, CApiError& error) {
            if (step != c.step)
                return true;
            if (c.bCrash)
                throw Crash();
            error.SetError(-77, "injected", 0x301);
            return false;
        };
        const LibraryTask task = Task(nFile, kLibraryWantClient, static_cast<unsigned char>(0xB0 + nFile));
        StoredFile file;
        file.data = SeededBytes(150000, static_cast<unsigned>(nFile));
        const Bytes before = file.Bytes_();
        const Bytes stream = Put(task, file);
        // One id is used per case, so file 1 belongs to 500 and file 2 to 501. This holds only
        // because the repair run at the end takes over the existing entry and draws no new id.
        const int64_t nId = kFirstId + nFile - 1;
        if (c.bCrash) {
            EXPECT_THROW(Run({task}), Crash);
        } else {
            ASSERT_TRUE(Run({task}));
            ASSERT_EQ(m_Errors.size(), 1u);
            EXPECT_EQ(m_Errors[0].m_nNumber, -77);
        }
        // The central check, the same for each case: from the complete file or through the stub,
        // the generation gives the same stream as before.
        EXPECT_EQ(Restore(task), stream);
        if (c.bStub)
            EXPECT_EQ(Header(Read(Logical(task))).libraryLinkId, nId);
        else
            EXPECT_EQ(Read(Logical(task)), before);
        const std::string sLibrary = LibraryLogical(kAccount, kClient, nId);
        EXPECT_EQ(Exists(sLibrary), c.bLibrary);
        if (c.bLibrary) {
            EXPECT_EQ(Read(sLibrary), before);
        }
        // The stored size is written only on activation, so it is still null wherever the work
        // stopped, even when the library file is already complete.
        EXPECT_EQ(Rows("SELECT status, qv_size IS NULL FROM public_files WHERE pub_id = " + std::to_string(nId), 2),
                  std::to_string(c.nStatus) + "|t\n");
        EXPECT_EQ(m_Host.libraryFiles.empty(), !c.bStub) << "queued only once the stub is in place";

        // The next copy of the same file repairs an entry whose stored file
        // is still whole.
        if (!c.bStub) {
            m_Host.onStep = nullptr;
            // The entry from the failed run has status 0 and the same scope, so it is built again
            // under its own id. Where the stub is already in place this is left out, since a
            // stored file that is a link is refused as a source.
            ASSERT_TRUE(Run({task}));
            EXPECT_TRUE(m_Errors.empty());
            EXPECT_EQ(Header(Read(Logical(task))).libraryLinkId, nId);
            EXPECT_EQ(Restore(task), stream);
            EXPECT_EQ(Rows("SELECT status FROM public_files WHERE pub_id = " + std::to_string(nId), 1), "1\n");
        }
        ++nFile;
    }
}

// The re-scope's last steps: a failure to turn the old library file into a
// stub is reported and leaves it whole; the entry becomes active anyway.
TEST_F(NewLibrary, AFailedStubOfTheOldLibraryFileKeepsItWhole)
{
    StoredFile file;
    file.nFlags = kAccountKey;
    file.data = SeededBytes(3000, 5);
    const LibraryTask first = Task(1, kLibraryWantClient, 0xC1);
    const Bytes stream1 = Put(first, file);
    ASSERT_TRUE(Run({first}));
    const std::string sClientLibrary = LibraryLogical(kAccount, kClient, kFirstId);
    // Kept for comparison: the client's library file is still the only place that holds the data
    // of the first generation.
    const Bytes clientLibrary = Read(sClientLibrary);

    m_Host.onStep = [](NewLibraryStep step, CApiError& error) {
        if (step != NewLibraryStep::kOldLibraryStub)
            return true;
        error.SetError(-78, "injected", 0x301);
        return false;
    };
    // The same client now asks for account scope. The entry found by the signature is narrower, so
    // it is widened, which is what brings the batch to the step that fails here.
    const LibraryTask second = Task(2, kLibraryWantAccount, 0xC1);
    const Bytes stream2 = Put(second, file);
    ASSERT_TRUE(Run({second}));
    ASSERT_EQ(m_Errors.size(), 1u);
    EXPECT_EQ(m_Errors[0].m_nNumber, -78);
    EXPECT_EQ(Read(sClientLibrary), clientLibrary);
    // The new library file and the second copy's stub are in place by then, so the entry can be
    // active with account scope. The old library file just goes on taking up its full size.
    EXPECT_EQ(Rows("SELECT account_id, box_id, status FROM public_files", 3), std::to_string(kAccount) + "|0|1\n");
    // The first generation still restores from the client's complete library file, and the second
    // already from the account's.
    EXPECT_EQ(Restore(first), stream1);
    EXPECT_EQ(Restore(second), stream2);
}

}  // namespace newlibrary_test
