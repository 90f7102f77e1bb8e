// The library lookup service on the test PostgreSQL server: the answers'
// bytes by the weight rule (entries, candidates, invalid and orphaned
// entries, library files whose header does not fit their scope), lookups
// of one account only, the question without a lookup, the signature-count
// pre-check, the generation check, the split of long answers, the overload
// rule and the run's start and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "common/bytes.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "system/libraryservice/publicthread.h"
#include "system/libraryservice/signaturecounts.h"
#include "util/configids.h"

namespace publicthread_test {

// Puts rows into the library and candidate tables, asks CPublicThread for a file's signature and
// compares the answer byte by byte. Question builds a request, Answer has it filled directly,
// without queue or thread, and Entry and Cat build the expected bytes. FakeFiles supplies the
// header flags and the anchor check in place of stored files. The last two tests go through
// Enqueue instead, and the final one also starts and stops the run.
constexpr int64_t kAccount = 7;
constexpr int64_t kClient = 12;
constexpr int64_t kSet = 3;
constexpr double kSize = 70000;

Bytes Sig(unsigned char nFirst, unsigned char nLast)
{
    // Fifteen bytes of nFirst and then nLast: Sig(0xF1, 1) is F1 fifteen times, then 01.
    Bytes b(16, nFirst);
    b[15] = nLast;
    return b;
}

// Library files by (account, client, pub_id) with their header flags, and
// the anchor check's answer.
class FakeFiles : public ILibraryLookupFiles {
public:
    bool ReadLibraryFileFlags(int64_t nAccountId, int64_t nClientId, int64_t nPublicId, uint64_t& nFlags) override
    {
        const auto it = flags.find({nAccountId, nClientId, nPublicId});
        // An entry that a test did not register counts as a library file that cannot be read;
        // nFlags is then left alone.
        if (it == flags.end())
            return false;
        nFlags = it->second;
        return true;
    }
    bool CheckDeltaChainAnchor(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                               int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration) override
    {
        // Recorded whatever the answer, so a test can check the ids that were passed and also that
        // no question was asked.
        anchorAsked.push_back({nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId, nGeneration});
        return bAnchored;
    }
    std::map<std::tuple<int64_t, int64_t, int64_t>, uint64_t> flags;
    std::vector<std::vector<int64_t>> anchorAsked;
    bool bAnchored = true;
};

// Gives one count for every signature, so a test sets the pre-check's outcome through nCount and
// bReady. What is added to the table is ignored.
class FixedCounts : public ISignatureCounts {
public:
    bool IsReady() override { return bReady; }
    void AddToCounterTable(const unsigned char*, int, int) override {}
    int GetCounterTableValue(const unsigned char*, int) override { return nCount; }
    bool bReady = true;
    int nCount = 0;
};

// A bytea literal.
std::string Lit(const Bytes& b)
{
    return "decode('" + ToHex(b) + "', 'hex')";
}

// One entry of an answer.
Bytes Entry(int nFlags, uint32_t nValue, const Bytes& fullSig)
{
    // A flag byte, the value in four bytes with the lowest first, then the 16 signature bytes: 21
    // in all. The value 500 (0x1F4) becomes F4 01 00 00.
    Bytes b = {static_cast<unsigned char>(nFlags), static_cast<unsigned char>(nValue),
               static_cast<unsigned char>(nValue >> 8), static_cast<unsigned char>(nValue >> 16),
               static_cast<unsigned char>(nValue >> 24)};
    b.insert(b.end(), fullSig.begin(), fullSig.end());
    return b;
}
Bytes Cat(std::vector<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class LibraryLookup : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // Returning from the base SetUp does not mean it succeeded: after a skip or a fatal
        // failure the tables must not be touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("public_files");
        ShadowTable("private_files");
        // Candidates must weigh 3 - 1 = 2 together to be listed, and this 3 is also the value
        // written in their entries.
        m_Settings.SetLong(configid::kLibraryThreshold, 3);
        m_Settings.SetLong(configid::kCommonFilesAllAccounts, 1);
        // 32 x 1024 = 32768 bytes, well below kSize, so most questions here are not treated as
        // small files.
        m_Settings.SetLong(configid::kCommonFileMinKB, 32);
        m_pFiles = std::make_shared<FakeFiles>();
        // The fixture keeps its own pointer to the same object, so flags set later in a test are
        // seen by the next lookup.
        m_Service.SetStoredFiles(m_pFiles);
    }
    void TearDown() override
    {
        // The service may still hold a pointer to a counts object that was local to the test body
        // and is gone by now.
        InstallSignatureCounts(nullptr);
        CPgTestFixture::TearDown();
    }

    // Adds a library entry. The first signature is the one Question asks for, so whether a row is
    // found depends on its size, account, status and date. The size is cast to an integer to give
    // plain digits in the SQL text.
    void AddEntry(int64_t nPub, int64_t nAcc, int64_t nBox, int nStatus, int64_t nDate, const Bytes& full,
               double dSize = kSize)
    {
        Exec("INSERT INTO public_files (pub_id, first_sig, full_sig, account_id, box_id, status, pub_date, "
             "file_size) VALUES (" +
             std::to_string(nPub) + ", " + Lit(Sig(0xF1, 1)) + ", " + Lit(full) + ", " +
             std::to_string(nAcc) + ", " + std::to_string(nBox) + ", " + std::to_string(nStatus) + ", " +
             std::to_string(nDate) + ", " + std::to_string(static_cast<int64_t>(dSize)) + ")");
    }
    // Adds a candidate, a backed-up file that is not in the library. It shares the first signature
    // with Question as well; tests give different boxes and full signatures to get separate
    // candidates.
    void Candidate(int64_t nAcc, int64_t nBox, const Bytes& full, double dSize = kSize)
    {
        Exec("INSERT INTO private_files (first_sig, full_sig, account_id, box_id, req_id, file_size, backup_time) "
             "VALUES (" +
             Lit(Sig(0xF1, 1)) + ", " + Lit(full) + ", " + std::to_string(nAcc) + ", " +
             std::to_string(nBox) + ", 3, " + std::to_string(static_cast<int64_t>(dSize)) + ", 1)");
    }

    // A question for the file of first signature F1..01 and the size.
    LibraryLookupRequest Question(double dSize = kSize, int64_t nOptions = 0, int64_t nGeneration = 0)
    {
        LibraryLookupRequest request;
        request.pRequest.reset(new BackupFileW_Request_Msg());
        request.pResponse.reset(new BackupFileW_Response_Msg());
        BackupFileWReq* pHeader = MessageHeader<BackupFileWReq>(request.pRequest.get());
        // The generation travels in this field; any value but 0 brings on the anchor check.
        pHeader->m_nFlagWord = nGeneration;
        pHeader->m_nFlags = nOptions;
        pHeader->m_dField4 = dSize;
        // This field carries the file id: the anchor check is expected to receive 9 as nFileId,
        // after application 1 and directory 5.
        pHeader->m_dErrorNumber = 9;
        pHeader->m_nDirId = 5;
        pHeader->m_nAppId = 1;
        const Bytes first = Sig(0xF1, 1);
        std::copy(first.begin(), first.end(), pHeader->m_Field6);
        request.pRequest->m_nStatus = 4;
        request.nOperation = 1;
        request.nAccountId = kAccount;
        request.nClientId = kClient;
        request.nSetId = kSet;
        return request;
    }
    // The data blocks of the answer to a question.
    std::vector<Bytes> Answer(LibraryLookupRequest request)
    {
        m_Service.FillResponse(request, 2);
        // Kept in a member because the request was passed by value and its response ends with this
        // call.
        m_nStatus = request.pResponse->m_nStatus;
        std::vector<Bytes> blocks;
        for (const BackupFileWList& block : *MessageItems<BackupFileWList>(request.pResponse.get()))
            blocks.emplace_back(block.m_Data, block.m_Data + block.m_nDataLength);
        return blocks;
    }
    int64_t Now() const { return static_cast<int64_t>(std::time(nullptr)); }

    COverrideSettings m_Settings;
    std::shared_ptr<FakeFiles> m_pFiles;
    CPublicThread m_Service;
    int64_t m_nStatus = 0;
};

TEST_F(LibraryLookup, AnAnswerListsEntriesAndCandidatesOnlyWhenItWeighsEnough)
{
    const Bytes a = Sig(0xA0, 1), b = Sig(0xB0, 2), c = Sig(0xC0, 3);
    // One candidate alone weighs 1, below setting 65 minus 1.
    Candidate(kAccount, 40, a);
    EXPECT_TRUE(Answer(Question()).empty());
    // Two do; the value is setting 65, the flags the owner's.
    Candidate(9, 50, b);
    // Both carry 0x20 as candidates. Only the first belongs to the asking account 7, which adds
    // 0x02; the second is from account 9.
    EXPECT_EQ(Answer(Question()), std::vector<Bytes>{Cat({Entry(0x20 | 0x01 | 0x02 | 0x04, 3, a),
                                                           Entry(0x20 | 0x01 | 0x04, 3, b)})});
    // One active, usable library entry of the session's client is enough
    // alone (the candidates are of another size here).
    Exec("DELETE FROM private_files");
    AddEntry(77, kAccount, kClient, 1, Now(), c);
    // Header flags 0 are what a client's own entry needs to be usable; without this line the file
    // would count as unreadable.
    m_pFiles->flags[{kAccount, kClient, 77}] = 0;
    EXPECT_EQ(Answer(Question()), std::vector<Bytes>{Entry(0x0F, 77, c)});
    EXPECT_EQ(m_nStatus, 0);
}

TEST_F(LibraryLookup, UnusableAndOrphanedEntries)
{
    struct Case {
        const char* pszName;
        int64_t nAccount, nClient;
        int nStatus;
        // Seconds before now. The limit for orphaned entries is 3 x 86400 = 259200, so 259201
        // drops out and 259199 is still looked at.
        int64_t nAge;
        bool bFile;
        // The key bits must fit the entry's scope: 0x1000 for a system entry, 0x1 for an account
        // entry, neither for a client entry. Any other pairing is listed with 0x40, as are a delta
        // (0x4000) and a link (0x20000).
        uint64_t nHeaderFlags;
        int nExpected;   // -1: left out
    };
    // The low bits of the expected flags tell the owner: 0x01 an account is set, 0x02 it is the
    // asking one, 0x04 a client is set, 0x08 it is the asking one. So the session's own client
    // gives 0x0F, another client of the account 0x07, and a system entry 0. 0x40 is added when the
    // entry cannot be used.
    const Case cases[] = {
        {"invalid entry, listed and flagged", kAccount, kClient, 0, 0, false, 0, 0x0F | 0x40},
        {"orphaned 3 days and 1 s ago, left out", kAccount, kClient, 2, 259201, true, 0, -1},
        {"orphaned 3 days less 1 s ago, checked as active", kAccount, kClient, 2, 259199, true, 0, 0x0F},
        {"orphaned 2 days ago, checked as active", kAccount, kClient, 2, 172800, true, 0, 0x0F},
        {"orphaned 2 days ago, unreadable file", kAccount, kClient, 2, 172800, false, 0, 0x0F | 0x40},
        {"active, unreadable library file", kAccount, kClient, 1, 0, false, 0, 0x0F | 0x40},
        {"active, library file is a delta", kAccount, kClient, 1, 0, true, 0x4000, 0x0F | 0x40},
        {"active, library file is a link", kAccount, kClient, 1, 0, true, 0x20000, 0x0F | 0x40},
        {"system entry with zero key", 0, 0, 1, 0, true, 0x1000, 0},
        {"system entry without zero key", 0, 0, 1, 0, true, 0, 0x40},
        {"account entry with account key", kAccount, 0, 1, 0, true, 0x1, 0x03},
        {"other account's entry with account key", 9, 0, 1, 0, true, 0x1, 0x01},
        {"account entry with a client's key", kAccount, 0, 1, 0, true, 0, 0x03 | 0x40},
        {"client entry with account key", kAccount, kClient, 1, 0, true, 0x1, 0x0F | 0x40},
        {"client entry with zero key", kAccount, kClient, 1, 0, true, 0x1000, 0x0F | 0x40},
        {"another client's entry", kAccount, 40, 1, 0, true, 0, 0x07},
    };
    const Bytes full = Sig(0xD0, 4);
    for (const Case& c : cases) {
        // Every case reuses pub_id 500 and expects a single entry, so rows and flags of the case
        // before must go.
        Exec("DELETE FROM public_files");
        m_pFiles->flags.clear();
        AddEntry(500, c.nAccount, c.nClient, c.nStatus, Now() - c.nAge, full);
        if (c.bFile)
            m_pFiles->flags[{c.nAccount, c.nClient, 500}] = c.nHeaderFlags;
        const std::vector<Bytes> answer = Answer(Question());
        if (c.nExpected < 0)
            EXPECT_TRUE(answer.empty()) << c.pszName;
        else
            EXPECT_EQ(answer, std::vector<Bytes>{Entry(c.nExpected, 500, full)}) << c.pszName;
    }
}

TEST_F(LibraryLookup, WithCrossAccountLookupsOffNoOtherAccountIsQueried)
{
    const Bytes mine = Sig(0xA0, 1), other = Sig(0xB0, 2);
    AddEntry(61, 9, 90, 1, Now(), other);
    m_pFiles->flags[{9, 90, 61}] = 0;
    Candidate(9, 90, other);
    Candidate(9, 91, other);
    AddEntry(62, kAccount, kClient, 1, Now(), mine);
    m_pFiles->flags[{kAccount, kClient, 62}] = 0;
    // Two library entries and two candidates in one block, 84 bytes. This shows that the foreign
    // rows would be found if the setting allowed it.
    EXPECT_EQ(Answer(Question()).at(0).size(), 4u * kLookupEntryBytes);
    m_Settings.SetLong(configid::kCommonFilesAllAccounts, 0);
    EXPECT_EQ(Answer(Question()), std::vector<Bytes>{Entry(0x0F, 62, mine)});
    // Another size finds nothing either way.
    m_Settings.SetLong(configid::kCommonFilesAllAccounts, 1);
    EXPECT_TRUE(Answer(Question(kSize + 1)).empty());
}

TEST_F(LibraryLookup, SmallFilesGetCandidatesOnlyBesideAnEntry)
{
    // Below setting 94 x 1024 bytes candidates are read only when an entry
    // weighed in.
    const Bytes a = Sig(0xA0, 1), b = Sig(0xB0, 2), c = Sig(0xC0, 3);
    Candidate(kAccount, 40, a, 32767);
    Candidate(kAccount, 41, b, 32767);
    // Two candidates weigh enough, but 32767 is one byte under the limit and no entry is there, so
    // they are not read.
    EXPECT_TRUE(Answer(Question(32767)).empty());
    // At the limit candidates are read, but the stored rows have size 32767 and do not match.
    EXPECT_EQ(Answer(Question(32768)).size(), 0u);
    // Status 0 makes this an invalid system entry. It is listed with 0x40 and still counts as an
    // entry that brings in the candidates.
    AddEntry(70, 0, 0, 0, Now(), c, 32767);
    EXPECT_EQ(Answer(Question(32767)), std::vector<Bytes>{Cat({Entry(0x40, 70, c), Entry(0x27, 3, a),
                                                               Entry(0x27, 3, b)})});
}

TEST_F(LibraryLookup, NoLookupWhenTheClientAsksForNoneOrTheSignatureIsRare)
{
    const Bytes a = Sig(0xA0, 1), b = Sig(0xB0, 2);
    Candidate(kAccount, 40, a);
    Candidate(kAccount, 41, b);
    // The counter is static and keeps running across tests, so only the difference from here on
    // means anything.
    const int64_t nBefore = CPublicThread::QueriesRun();
    EXPECT_TRUE(Answer(Question(kSize, kLookupNoQuery)).empty());
    EXPECT_EQ(CPublicThread::QueriesRun(), nBefore);

    FixedCounts counts;
    InstallSignatureCounts(&counts);
    // One occurrence cannot reach the weight of 2, so the query is spared; a count of 2 lets it
    // run.
    counts.nCount = 1;
    EXPECT_TRUE(Answer(Question()).empty());
    EXPECT_EQ(CPublicThread::QueriesRun(), nBefore);
    counts.nCount = 2;
    EXPECT_EQ(Answer(Question()).size(), 1u);
    // A table not yet filled tells nothing: the lookup runs.
    counts.bReady = false;
    counts.nCount = 0;
    EXPECT_EQ(Answer(Question()).size(), 1u);
    // Of the four questions since nBefore, only those with count 2 and with the unfilled table ran
    // a query.
    EXPECT_EQ(CPublicThread::QueriesRun(), nBefore + 2);
}

TEST_F(LibraryLookup, AGenerationWithoutAnchorRaisesTheStatusAndTheLookupGoesOn)
{
    Candidate(kAccount, 40, Sig(0xA0, 1));
    Candidate(kAccount, 41, Sig(0xB0, 2));
    m_pFiles->bAnchored = false;
    // Generation 6 has no anchor, yet the two candidates are still answered in one block.
    EXPECT_EQ(Answer(Question(kSize, 0, 6)).size(), 1u);
    EXPECT_EQ(m_nStatus, 5);
    ASSERT_EQ(m_pFiles->anchorAsked.size(), 1u);
    EXPECT_EQ(m_pFiles->anchorAsked[0], (std::vector<int64_t>{kAccount, kClient, kSet, 1, 5, 9, 6}));
    // Generation 0 is no delta: not checked.
    Answer(Question(kSize, 0, 0));
    EXPECT_EQ(m_nStatus, 0);
    EXPECT_EQ(m_pFiles->anchorAsked.size(), 1u);
}

TEST_F(LibraryLookup, ALongAnswerIsSplitIntoBlocksBelow32736Bytes)
{
    // 1600 candidates, each with its number as a 16-byte full signature, so that every row gives
    // an entry of its own.
    Exec("INSERT INTO private_files (first_sig, full_sig, account_id, box_id, req_id, file_size, backup_time) "
         "SELECT " + Lit(Sig(0xF1, 1)) + ", decode(lpad(to_hex(n), 32, '0'), 'hex'), 9, n, 3, " +
         std::to_string(static_cast<int64_t>(kSize)) + ", 1 FROM generate_series(1, 1600) AS n");
    const std::vector<Bytes> blocks = Answer(Question());
    ASSERT_EQ(blocks.size(), 2u);
    // 1558 x 21 = 32718, and another 21 would make 32739. The remaining 1600 - 1558 = 42 entries
    // go into the second block.
    EXPECT_EQ(blocks[0].size(), 1558u * kLookupEntryBytes);   // 32718: one more would reach 32736
    EXPECT_EQ(blocks[1].size(), 42u * kLookupEntryBytes);
    Bytes last(16, 0);
    last[14] = 0x06;
    last[15] = 0x40;   // 1600
    size_t nFound = 0;
    // Steps entry by entry; the signature starts after 5 bytes of flags and value. One match for
    // the last row shows it was neither lost nor repeated at the split.
    for (const Bytes& block : blocks)
        for (size_t n = 0; n < block.size(); n += kLookupEntryBytes)
            if (Bytes(block.begin() + n + 5, block.begin() + n + 21) == last)
                ++nFound;
    EXPECT_EQ(nFound, 1u);
}

TEST_F(LibraryLookup, SmallFilesAreAnsweredAtOnceWhileMoreThan50Wait)
{
    // 51 is the first count above 50. These questions are for large files, so they are queued in
    // any case, and nothing empties the queue because the run was not started.
    for (int n = 0; n < 51; ++n)
        m_Service.Enqueue(Question(5000000));
    EXPECT_EQ(m_Service.QueuedCount(), 51u);
    // One byte below 1 MiB counts as small and leaves the count at 51; exactly 1 MiB is queued.
    m_Service.Enqueue(Question(1048575));
    EXPECT_EQ(m_Service.QueuedCount(), 51u);
    m_Service.Enqueue(Question(1048576));
    EXPECT_EQ(m_Service.QueuedCount(), 52u);
    m_Service.ClearRequests();
    EXPECT_EQ(m_Service.QueuedCount(), 0u);
}

TEST_F(LibraryLookup, TheRunAnswersWhatIsQueuedAndStopWaitsForItsEnd)
{
    // Queued before the start: the run must also pick up what was already waiting.
    for (int n = 0; n < 40; ++n)
        m_Service.Enqueue(Question());
    ASSERT_TRUE(m_Service.Start(__FILE__, __LINE__));
    // Polls for at most 500 x 10 ms = 5 seconds, so a run that hangs fails the check below instead
    // of blocking the test.
    for (int n = 0; n < 500 && m_Service.QueuedCount() != 0; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_Service.QueuedCount(), 0u);
    // An empty queue does not yet mean that the last question taken from it is answered; Stop
    // waits for that.
    m_Service.Stop();
    // Stopped: a question is answered at once, not queued.
    m_Service.Enqueue(Question());
    EXPECT_EQ(m_Service.QueuedCount(), 0u);
    m_Service.WaitEnded();
}

} // namespace publicthread_test
