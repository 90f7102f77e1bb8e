// The synchronisation session end to end, through the server started as
// scripts/run.sh starts it: the test backup client backs a tree up, then
// synchronises the set with lists of its own: the BackupDir reports (the
// share first, then the directories it lacks, the changed ones, those of
// another time, and the list's directories the server lacks), the file
// records of the pending directories, a server-only empty directory removed
// after the client could not describe it, a list-only session (flags 0x8)
// that takes no further list, the session description of a client
// logged in for an administration run, and the files, amounts and bytes
// of a listed-files session in its session row.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "activity/sync/syncactivity.h"
#include "activity/util/dirsignature.h"
#include "common/backupclient/clientcodec.h"
#include "common/backupclient/clientstream.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/syncrequests.h"
#include "common/backupclient/treebackup.h"
#include "common/bytes.h"
#include "common/filetree.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "roundtripfixture.h"
#include "system/stores/zekstub.h"
#include "system/stores/zekstubformat.h"

namespace roundtrip_pg {

namespace fs = std::filesystem;
using namespace backupclient;

constexpr auto kWait = std::chrono::seconds(60);
constexpr int64_t kEmptyDirectory = 999;
constexpr int64_t kClientOnlyDirectory = 5000;

// A file of n bytes that differ by seed.
bool WriteSeededFile(const std::string& sPath, size_t nBytes, unsigned nSeed)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < nBytes; ++i)
        out.put(static_cast<char>((i * 31 + nSeed * 7) & 0xFF));
    return static_cast<bool>(out);
}

struct SeededFile {
    std::string sPath;  // below the tree's root
    size_t nBytes;
    unsigned nSeed;
};

// Writes the files, their folders made, below the tree's root.
void WriteTree(const std::string& sTree, const std::vector<SeededFile>& files)
{
    for (const SeededFile& file : files) {
        const std::string sPath = sTree + "/" + file.sPath;
        fs::create_directories(fs::path(sPath).parent_path());
        ASSERT_TRUE(WriteSeededFile(sPath, file.nBytes, file.nSeed)) << sPath;
    }
}

// ORs bits into a stored version's header flags (version 23: a little-endian
// word at byte 11).
void OrHeaderFlags(std::fstream& f, uint32_t nBits)
{
    unsigned char flags[4];
    f.seekg(11);
    f.read(reinterpret_cast<char*>(flags), 4);
    for (int i = 0; i < 4; ++i)
        flags[i] = static_cast<unsigned char>(flags[i] | ((nBits >> (8 * i)) & 0xFF));
    f.seekp(11);
    f.write(reinterpret_cast<const char*>(flags), 4);
}

// The (file id, generation) pairs of a stream's records.
std::set<std::pair<int64_t, int64_t>> RecordVersions(const std::vector<SSyncFileRecord>& records)
{
    std::set<std::pair<int64_t, int64_t>> out;
    for (const SSyncFileRecord& r : records)
        out.emplace(r.nFileId, r.nGeneration);
    return out;
}

// A listed-files item: one stored version of the kind.
SyncDirList ListedVersion(int64_t nDirectoryId, int64_t nKind, int64_t nFileId, int64_t nGeneration)
{
    SyncDirList item;
    item.m_nSortKey1 = nDirectoryId;
    item.m_nField1 = nKind;
    item.m_nField3 = static_cast<int32_t>(CTreeBackup::kApplicationId);
    item.m_nSortKey2 = nFileId;
    item.m_nField5 = nGeneration;
    return item;
}

class SyncRoundTripTest : public RoundTripFixture {
protected:
    static std::array<unsigned char, 32> ClientKey()
    {
        return PatternKey(0x33, 7);
    }

    // The tree's backup, ten minutes ago.
    void BackUp(CTreeBackup& tree)
    {
        SRunResult run;
        Session(tree, static_cast<int64_t>(time(nullptr)) - 600, run);
    }

    static SyncDirReq SyncHeader(int64_t nFlags, int64_t nStamp)
    {
        SyncDirReq header;
        header.m_sDescription = "Round trip sync";
        header.m_nFlags = nFlags;
        header.m_nSetId = kRoundTripSet;
        header.m_nSetTime = nStamp;
        return header;
    }

    // nKind: the kind the client's login announces.
    void StartSync(CSyncSession& session, int64_t nFlags, const std::vector<SyncDirList>& items,
                   int64_t nStamp = 0, uint32_t nKind = kScriptClientKind)
    {
        LogIn(session.Client(), kScriptClientPlatform, nKind);
        if (HasFatalFailure())
            return;
        const auto pStarted = session.Start(SyncHeader(nFlags, nStamp), items);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    }

    // A listed-files session (0x200), which asks for the set's stamp first.
    void StartListedFiles(CSyncSession& session, const std::vector<SyncDirList>& items)
    {
        LogIn(session.Client());
        if (HasFatalFailure())
            return;
        const SSyncStamp stamp = CSyncRequests(session.Client()).Stamp(kRoundTripSet);
        ASSERT_EQ(stamp.error.m_nNumber, 0) << stamp.error.m_sText;
        const auto pStarted = session.Start(SyncHeader(0x200, stamp.nStamp), items);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    }

    // A full pass of a client that lists nothing, up to the closing of the
    // first nStreams directory streams.
    void RunEmptyListPass(CSyncSession& session, size_t nStreams)
    {
        StartSync(session, 0, {});
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(session.Receiver().WaitUnmatched(1, kWait));
        session.SendList(0, {});
        ASSERT_TRUE(session.Receiver().WaitClosedStreams(nStreams, kWait));
    }

    // The stored versions of each directory of the tree, as (file id,
    // generation) pairs.
    static std::map<int64_t, std::set<std::pair<int64_t, int64_t>>> StoredVersions(const CTreeBackup& tree)
    {
        std::map<int64_t, std::set<std::pair<int64_t, int64_t>>> out;
        for (const auto& [sPath, file] : tree.Files())
            for (int64_t nGeneration : file.generations)
                out[file.nDirectoryId].emplace(file.nFileId, nGeneration);
        return out;
    }

    static std::array<char, 16> Signature(const std::set<std::pair<int64_t, int64_t>>& versions)
    {
        CDirSignatureCalculator calculator;
        for (const auto& [nFile, nGeneration] : versions)
            calculator.Add(nFile, nGeneration);
        std::array<char, 16> out{};
        calculator.GetSignature(reinterpret_cast<unsigned char*>(out.data()));
        return out;
    }

    // The BackupDir kinds in arrival order.
    static std::vector<int64_t> Kinds(const std::vector<SBackupDirMessage>& messages)
    {
        std::vector<int64_t> kinds;
        for (const SBackupDirMessage& m : messages)
            kinds.push_back(m.nKind);
        return kinds;
    }
    static std::set<int64_t> DirectoriesOfKind(const std::vector<SBackupDirMessage>& messages, int64_t nKind)
    {
        std::set<int64_t> ids;
        for (const SBackupDirMessage& m : messages)
            if (m.nKind == nKind)
                for (const BackupDirList& item : m.items)
                    ids.insert(item.m_nDirId);
        return ids;
    }

    // The stored directory's physical folder.
    std::string PhysicalDirectory(int64_t nDirectoryId)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kRoundTripAccount, kRoundTripBox, kRoundTripSet, CTreeBackup::kApplicationId,
                                  nDirectoryId);
        return LocationRoot() + "/" + sPath;
    }

    // A stored version's own file.
    std::string StoredFile(const SSentFile& file, int64_t nGeneration)
    {
        return PhysicalDirectory(file.nDirectoryId) + "/" + std::to_string(file.nFileId) + "." +
               std::to_string(nGeneration);
    }
};

TEST_F(SyncRoundTripTest, ReportsPendingFilesAndRemovesOnlyEmptyServerDirectories)
{
    // Three directories with files.
    const std::string sTree = Path("tree");
    ASSERT_NO_FATAL_FAILURE(WriteTree(
        sTree, {{"a/one", 1100, 1}, {"a/two", 1200, 2}, {"b/three", 1300, 3}, {"c/four", 1400, 4}, {"c/five", 1500, 5}}));
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeNone);
    ASSERT_NO_FATAL_FAILURE(BackUp(tree));
    const auto versions = StoredVersions(tree);
    std::set<int64_t> withFiles;
    for (const auto& [nDirectory, set] : versions)
        withFiles.insert(nDirectory);
    ASSERT_EQ(withFiles.size(), 3u);

    // A stored directory the client never had, holding nothing: its
    // description is missing, so the server asks the client, which cannot
    // tell; it is then removed.
    ASSERT_FALSE(LocationRoot().empty());
    fs::create_directories(PhysicalDirectory(kEmptyDirectory));

    // First pass: the client lists nothing.  The share, then each directory
    // with files as one the client lacks, then the empty list of the
    // client's unknown directories.
    std::vector<BackupDirList> lacking;
    int64_t nSetStamp = 0;
    {
        CSyncSession session;
        StartSync(session, 0, {});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(session.Receiver().WaitUnmatched(1, kWait));
        const std::vector<SBackupDirMessage> messages = session.Receiver().BackupDirs();
        std::vector<int64_t> expected = {4, 0, 0, 0, 3};
        EXPECT_EQ(Kinds(messages), expected);
        ASSERT_EQ(messages.size(), expected.size());
        EXPECT_EQ(messages[0].items.size(), 1u);
        EXPECT_EQ(messages[0].items[0].m_nDirId, 0);
        EXPECT_EQ(messages[0].items[0].m_nDirRef >> 16, CTreeBackup::kApplicationId);
        EXPECT_EQ(DirectoriesOfKind(messages, 0), withFiles);
        EXPECT_TRUE(messages.back().items.empty());
        nSetStamp = messages.back().nSetTime;
        for (const SBackupDirMessage& m : messages)
            if (m.nKind == 0)
                lacking.push_back(m.items.at(0));
        // The empty directory's description was asked for (kind 3), the
        // client refused, and the directory is gone.
        bool bAsked = false;
        for (const FullSyncInfoReq& q : session.Receiver().FullSyncQuestions())
            bAsked = bAsked || (q.m_nKind == 3 && q.m_nItemId == kEmptyDirectory);
        EXPECT_TRUE(bAsked);
        EXPECT_FALSE(fs::exists(PhysicalDirectory(kEmptyDirectory)));
        EXPECT_EQ(std::stoll(Query("SELECT count(*) FROM event_log WHERE error = 118700 AND "
                                   "ev_text LIKE '%/1/1/999/%'")),
                  1)
            << Query("SELECT type, error, ev_text FROM event_log ORDER BY ev_id");

        // The end of the comparison: one stream per pending directory, the
        // last one flagged, each closed with its record count; the records
        // name the stored versions.
        const auto pEnd = session.SendList(0, {});
        EXPECT_EQ(pEnd->m_Error.m_nNumber, 0) << pEnd->m_Error.m_sText;
        ASSERT_TRUE(session.Receiver().WaitClosedStreams(3, kWait));
        const std::vector<SSyncDirectoryStream> streams = session.Receiver().Streams();
        ASSERT_EQ(streams.size(), 3u);
        std::set<int64_t> streamed;
        for (size_t i = 0; i < streams.size(); ++i) {
            const SSyncDirectoryStream& s = streams[i];
            SCOPED_TRACE(s.nDirectoryId);
            streamed.insert(s.nDirectoryId);
            const uint32_t nLast = i + 1 == streams.size() ? 0x40000000u : 0u;
            EXPECT_EQ(s.nClosingFlags, 0x80000000u | nLast);
            std::vector<SSyncFileRecord> records;
            ASSERT_TRUE(ParseSyncFileRecords(s.bytes, records));
            EXPECT_EQ(s.dRecordCount, static_cast<double>(records.size()));
            EXPECT_EQ(RecordVersions(records), versions.at(s.nDirectoryId));
            // A stream of one message is first and closing at once.
            EXPECT_EQ(s.operations, std::vector<int>{2});
        }
        EXPECT_EQ(streamed, withFiles);
        session.End();
    }
    ASSERT_EQ(lacking.size(), 3u);
    EXPECT_TRUE(SessionsClosed());

    // Second pass: the client lists the directories, one as it is, one with
    // another time, one with another signature, and one the server lacks.
    std::vector<SyncDirList> items;
    for (size_t i = 0; i < lacking.size(); ++i) {
        SyncDirList item;
        item.m_nSortKey1 = lacking[i].m_nDirId;
        item.m_nField1 = lacking[i].m_nDirRef;
        item.m_nField2 = lacking[i].m_nTime + (i == 1 ? 1 : 0);
        std::array<char, 16> signature = Signature(versions.at(lacking[i].m_nDirId));
        if (i == 2)
            signature[0] = static_cast<char>(signature[0] ^ 1);
        std::copy(signature.begin(), signature.end(), item.m_Field6);
        items.push_back(item);
    }
    SyncDirList unknown;
    unknown.m_nSortKey1 = kClientOnlyDirectory;
    unknown.m_nField1 = (CTreeBackup::kApplicationId << 16) + 4;
    unknown.m_nField2 = 1234;
    // The branch number is not read in directory mode, whatever it holds.
    unknown.m_nField3 = CSyncActivity::kMatchedMarker;
    items.push_back(unknown);
    {
        CSyncSession session;
        StartSync(session, 0, items);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(session.Receiver().WaitUnmatched(1, kWait));
        const std::vector<SBackupDirMessage> messages = session.Receiver().BackupDirs();
        std::vector<int64_t> kinds = Kinds(messages);
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.front(), 4);
        EXPECT_EQ(kinds.back(), 3);
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ(kinds, (std::vector<int64_t>{1, 2, 3, 4}));
        EXPECT_EQ(DirectoriesOfKind(messages, 2), std::set<int64_t>{lacking[1].m_nDirId});
        EXPECT_EQ(DirectoriesOfKind(messages, 1), std::set<int64_t>{lacking[2].m_nDirId});
        const SBackupDirMessage& unmatched = messages.back();
        ASSERT_EQ(unmatched.items.size(), 1u);
        EXPECT_EQ(unmatched.items[0].m_nDirId, kClientOnlyDirectory);
        EXPECT_EQ(unmatched.items[0].m_nDirRef, unknown.m_nField1);
        EXPECT_EQ(unmatched.items[0].m_nTime, 1234);
        EXPECT_TRUE(unmatched.items[0].m_sName.empty());
        EXPECT_NE(unmatched.nSetTime, 0);

        // A second pass in the same session reports the same, and its
        // pending directories join the first pass's.
        const auto pAgain = session.SendList(kRoundTripSet, items);
        EXPECT_EQ(pAgain->m_Error.m_nNumber, 0) << pAgain->m_Error.m_sText;
        ASSERT_TRUE(session.Receiver().WaitUnmatched(2, kWait));
        const std::vector<SBackupDirMessage> both = session.Receiver().BackupDirs();
        ASSERT_EQ(both.size(), 2 * messages.size());
        EXPECT_EQ(Kinds(std::vector<SBackupDirMessage>(both.begin() + static_cast<std::ptrdiff_t>(messages.size()),
                                                       both.end())),
                  Kinds(messages));

        // Only the two differing directories are pending, once per pass.
        session.SendList(0, {});
        ASSERT_TRUE(session.Receiver().WaitClosedStreams(4, kWait));
        session.Receiver().WaitQuiet(std::chrono::milliseconds(500), std::chrono::seconds(5));
        std::multiset<int64_t> streamed;
        for (const SSyncDirectoryStream& s : session.Receiver().Streams())
            streamed.insert(s.nDirectoryId);
        EXPECT_EQ(streamed, (std::multiset<int64_t>{lacking[1].m_nDirId, lacking[1].m_nDirId, lacking[2].m_nDirId,
                                                    lacking[2].m_nDirId}));
        session.End();
    }
    EXPECT_TRUE(SessionsClosed());

    // A list-only session: the reports come, a further list is not the
    // session's (the dispatcher refuses a second start), no file goes out.
    {
        CSyncSession session;
        StartSync(session, 0x8, {}, nSetStamp);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(session.Receiver().WaitUnmatched(1, kWait));
        EXPECT_EQ(Kinds(session.Receiver().BackupDirs()), (std::vector<int64_t>{4, 0, 0, 0, 3}));
        const auto pMore = session.SendList(0, {});
        EXPECT_NE(pMore->m_Error.m_nNumber, 0);
        session.Receiver().WaitQuiet(std::chrono::milliseconds(500), std::chrono::seconds(5));
        EXPECT_TRUE(session.Receiver().Streams().empty());
        session.End();
    }
    EXPECT_TRUE(SessionsClosed());
    // Every stored file is still there.
    for (const auto& [nDirectory, set] : versions)
        EXPECT_TRUE(fs::exists(PhysicalDirectory(nDirectory))) << nDirectory;
}

// A client that logged in for an administration run (kinds 105 and 103)
// has the run named behind the set in its session's description, which the
// session's connection_log row keeps; a backup client's kind leaves the
// set's name alone.  Each session, ended as the client closes it, records
// the completion code of its counts.
TEST_F(SyncRoundTripTest, AnAdministrationLoginNamesItsRunInTheSessionsDescription)
{
    const std::string sTree = Path("tree");
    ASSERT_NO_FATAL_FAILURE(WriteTree(sTree, {{"a/one", 1100, 1}}));
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeNone);
    ASSERT_NO_FATAL_FAILURE(BackUp(tree));
    const std::string sClient = "qvbox_snum = '" + std::string(kRoundTripClient) + "'";
    const struct {
        uint32_t nKind;
        const char* pszDescription;
    } cases[] = {
        {105, "Round trip sync (Weekly administration)"},
        {103, "Round trip sync (Daily administration)"},
        {kScriptClientKind, "Round trip sync"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nKind);
        const std::string sLast = Query("SELECT coalesce(max(session_id), 0) FROM connection_log WHERE " + sClient);
        {
            CSyncSession session;
            StartSync(session, 0, {}, 0, c.nKind);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(session.Receiver().WaitUnmatched(1, kWait));
            session.SendList(0, {});
            ASSERT_TRUE(session.Receiver().WaitClosedStreams(1, kWait));
            session.End();
        }
        ASSERT_TRUE(SessionsClosed());
        // One row, a synchronisation's (type 110, stored as 110 - 100)
        // whatever kind the login announced, with the completion its
        // counts give (the client may close before the server's last
        // stream is answered, which counts as an error), never that of a
        // session that set none (-1).
        EXPECT_EQ(Query("SELECT session_type, description, completion = CASE WHEN status > 0 AND warning > 0 "
                        "THEN -12 WHEN status > 0 THEN -10 WHEN warning > 0 THEN -11 ELSE 0 END FROM "
                        "connection_log WHERE " + sClient + " AND session_id > " + sLast),
                  "10|" + std::string(c.pszDescription) + "|t")
            << Query("SELECT status, warning, completion FROM connection_log WHERE session_id > " + sLast);
    }
}

// A version whose library link leads nowhere is reported and kept, its
// directory's stream closed as incomplete, the directory's other versions
// still sent; nothing is removed.
TEST_F(SyncRoundTripTest, ABrokenLibraryLinkIsReportedAndKept)
{
    const std::string sTree = Path("tree");
    ASSERT_NO_FATAL_FAILURE(WriteTree(sTree, {{"d/linked", 100000, 1}, {"d/plain", 2000, 2}}));
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeNone);
    ASSERT_NO_FATAL_FAILURE(BackUp(tree));
    const SSentFile& linked = tree.Files().at("d/linked");
    const std::string sStored = StoredFile(linked, linked.generations.back());
    // (Small files go into the directory's file store; these two are
    // generations of their own.)
    ASSERT_TRUE(fs::exists(sStored));
    // The header (version 23: flags at byte 11, link id at byte 55) now
    // says the data lies in the client's library under an id that has no
    // library file.
    {
        std::fstream f(sStored, std::ios::binary | std::ios::in | std::ios::out);
        ASSERT_TRUE(f);
        OrHeaderFlags(f, 0x40000);
        const unsigned char link[4] = {0x3F, 0x42, 0x0F, 0x00};  // 999999
        f.seekp(55);
        f.write(reinterpret_cast<const char*>(link), 4);
        ASSERT_TRUE(f);
    }

    CSyncSession session;
    ASSERT_NO_FATAL_FAILURE(RunEmptyListPass(session, 1));
    session.Receiver().WaitQuiet(std::chrono::milliseconds(500), std::chrono::seconds(5));
    const std::vector<SSyncDirectoryStream> streams = session.Receiver().Streams();
    bool bSeen = false;
    for (const SSyncDirectoryStream& s : streams) {
        if (s.nDirectoryId != linked.nDirectoryId)
            continue;
        bSeen = true;
        EXPECT_EQ(s.nClosingFlags, 0xC0000001u);
        std::vector<SSyncFileRecord> records;
        ASSERT_TRUE(ParseSyncFileRecords(s.bytes, records));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].nFileId, tree.Files().at("d/plain").nFileId);
        EXPECT_EQ(records[0].sName, "plain");
    }
    EXPECT_TRUE(bSeen);
    session.End();
    EXPECT_TRUE(SessionsClosed());
    EXPECT_TRUE(fs::exists(sStored));
    EXPECT_GE(std::stoll(Query("SELECT count(*) FROM event_log WHERE error = 118712")), 1)
        << Query("SELECT type, error, ev_text FROM event_log ORDER BY ev_id");
}

// With the storage location out of reach (its root renamed) the set looks
// empty; the probe of the locations fails, so nothing is removed.
TEST_F(SyncRoundTripTest, AnUnreachableLocationRemovesNothing)
{
    const std::string sTree = Path("tree");
    ASSERT_NO_FATAL_FAILURE(WriteTree(sTree, {{"d/file", 100000, 3}}));
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeNone);
    ASSERT_NO_FATAL_FAILURE(BackUp(tree));
    const std::string sRoot = LocationRoot();
    ASSERT_FALSE(sRoot.empty());
    fs::create_directories(PhysicalDirectory(kEmptyDirectory));
    const std::string sSet = sRoot + "/" + SetFolder();
    fs::rename(sRoot, sRoot + ".away");
    {
        CSyncSession session;
        LogIn(session.Client());
        ASSERT_FALSE(HasFatalFailure());
        // The start may refuse a set it cannot see; either way nothing may
        // go.
        const auto pStarted = session.Start(SyncHeader(0, 0), {});
        if (pStarted->m_Error.m_nNumber == 0) {
            session.Receiver().WaitUnmatched(1, kWait);
            session.SendList(0, {});
            session.Receiver().WaitQuiet(std::chrono::milliseconds(500), std::chrono::seconds(5));
        }
        session.End();
    }
    EXPECT_TRUE(SessionsClosed());
    fs::rename(sRoot + ".away", sRoot);
    EXPECT_TRUE(fs::exists(sSet));
    EXPECT_TRUE(fs::exists(PhysicalDirectory(kEmptyDirectory)));
    const SSentFile& file = tree.Files().at("d/file");
    EXPECT_TRUE(fs::exists(StoredFile(file, file.generations.back())));
}

}  // namespace roundtrip_pg

namespace roundtrip_pg {

// The client's flow control and its silence: FileQueue 0 holds a directory
// whose records take several messages until FileQueue 1; a FullSyncInfo the
// client never answers holds the pass (nothing is removed meanwhile) until
// the connection ends, and a server stop with the question still open ends
// in time.
TEST_F(SyncRoundTripTest, AHeldFileQueueAndAnUnansweredQuestionHoldTheSessionUntilReleasedOrEnded)
{
    // Enough long names in one directory for records past one message.
    const std::string sTree = Path("tree");
    std::vector<SeededFile> many;
    for (unsigned i = 0; i < 150; ++i)
        many.push_back({"many/" + std::string(120, 'n') + std::to_string(i), 10, i});
    ASSERT_NO_FATAL_FAILURE(WriteTree(sTree, many));
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeNone);
    ASSERT_NO_FATAL_FAILURE(BackUp(tree));
    const auto versions = StoredVersions(tree);
    ASSERT_EQ(versions.size(), 1u);

    {
        CSyncSession session;
        StartSync(session, 0, {});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(session.Receiver().WaitUnmatched(1, kWait));
        session.SendFileQueue(0);
        const auto pEnd = session.SendList(0, {});
        EXPECT_EQ(pEnd->m_Error.m_nNumber, 0) << pEnd->m_Error.m_sText;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_TRUE(session.Receiver().Streams().empty()) << "records went out while the client held them";
        session.SendFileQueue(1);
        ASSERT_TRUE(session.Receiver().WaitClosedStreams(1, kWait));
        const std::vector<SSyncDirectoryStream> streams = session.Receiver().Streams();
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_GE(streams[0].nMessages, 2u);
        ASSERT_FALSE(streams[0].operations.empty());
        EXPECT_EQ(streams[0].operations.front(), 2);
        EXPECT_EQ(streams[0].operations.back(), 5);
        std::vector<SSyncFileRecord> records;
        ASSERT_TRUE(ParseSyncFileRecords(streams[0].bytes, records));
        EXPECT_EQ(RecordVersions(records), versions.begin()->second);
        session.End();
    }
    EXPECT_TRUE(SessionsClosed());

    // A stored directory without a description: the server asks, the
    // client stays silent.
    ASSERT_FALSE(LocationRoot().empty());
    fs::create_directories(PhysicalDirectory(kEmptyDirectory));
    {
        CSyncSession session;
        session.Receiver().SetFullSyncAnswer(FullSyncAnswer::kIgnore, {});
        StartSync(session, 0, {});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(session.Receiver().WaitFullSyncQuestions(1, kWait));
        EXPECT_FALSE(session.Receiver().WaitUnmatched(1, std::chrono::seconds(1)));
        session.End();
    }
    EXPECT_TRUE(SessionsClosed()) << "the session waits for an answer on a closed connection";
    EXPECT_TRUE(fs::exists(PhysicalDirectory(kEmptyDirectory)));

    {
        CSyncSession session;
        session.Receiver().SetFullSyncAnswer(FullSyncAnswer::kIgnore, {});
        StartSync(session, 0, {});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(session.Receiver().WaitFullSyncQuestions(1, kWait));
        const auto tStop = std::chrono::steady_clock::now();
        StopServer();
        EXPECT_LT(std::chrono::steady_clock::now() - tStop, std::chrono::seconds(30));
    }
    EXPECT_TRUE(fs::exists(PhysicalDirectory(kEmptyDirectory)));
}

}  // namespace roundtrip_pg

namespace roundtrip_pg {

// Listed-files mode: the first list names single stored versions (files of
// their own, not file-store entries); each goes
// in a stream of its own, in the order of directory and file ids whatever
// the list's order, the last one flagged; a version that is not stored
// closes its stream empty.  No comparison takes place.
TEST_F(SyncRoundTripTest, ListedFilesAreSentOneStreamEachInIdOrder)
{
    const std::string sTree = Path("tree");
    ASSERT_NO_FATAL_FAILURE(WriteTree(sTree, {{"a/one", 100010, 1}, {"a/two", 100020, 2}, {"b/three", 100030, 3}}));
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeNone);
    ASSERT_NO_FATAL_FAILURE(BackUp(tree));

    struct Wanted {
        int64_t nDirectoryId, nFileId, nGeneration;
        bool bStored;
    };
    std::vector<Wanted> wanted;
    for (const char* pszFile : {"b/three", "a/two", "a/one"}) {
        const SSentFile& file = tree.Files().at(pszFile);
        wanted.push_back({file.nDirectoryId, file.nFileId, file.generations.back(), true});
    }
    const SSentFile& one = tree.Files().at("a/one");
    wanted.push_back({one.nDirectoryId, one.nFileId + 1000, 1, false});
    std::vector<SyncDirList> items;
    for (const Wanted& w : wanted)
        items.push_back(ListedVersion(w.nDirectoryId, 4, w.nFileId, w.nGeneration));
    std::vector<Wanted> sorted = wanted;
    std::sort(sorted.begin(), sorted.end(), [](const Wanted& x, const Wanted& y) {
        return std::make_pair(x.nDirectoryId, x.nFileId) < std::make_pair(y.nDirectoryId, y.nFileId);
    });

    CSyncSession session;
    ASSERT_NO_FATAL_FAILURE(StartListedFiles(session, items));
    ASSERT_TRUE(session.Receiver().WaitClosedStreams(sorted.size(), kWait));
    session.Receiver().WaitQuiet(std::chrono::milliseconds(300), std::chrono::seconds(5));
    EXPECT_TRUE(session.Receiver().BackupDirs().empty());
    const std::vector<SSyncDirectoryStream> streams = session.Receiver().Streams();
    ASSERT_EQ(streams.size(), sorted.size());
    int64_t nStreamSizes = 0;
    size_t nRecordBytes = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        SCOPED_TRACE(i);
        const bool bLast = i + 1 == sorted.size();
        EXPECT_EQ(streams[i].nDirectoryId, sorted[i].nDirectoryId);
        EXPECT_EQ(streams[i].nClosingFlags, 0x80000000u | (bLast ? 0x40000000u : 0u));
        if (bLast) {
            EXPECT_NE(streams[i].nSetTime, 0);
        }
        std::vector<SSyncFileRecord> records;
        ASSERT_TRUE(ParseSyncFileRecords(streams[i].bytes, records));
        if (!sorted[i].bStored) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].nFileId, sorted[i].nFileId);
        EXPECT_EQ(records[0].nGeneration, sorted[i].nGeneration);
        nStreamSizes += records[0].nStreamSize;
        nRecordBytes += streams[i].bytes.size();
    }
    session.End();
    EXPECT_TRUE(SessionsClosed());
    // The session row: every listed version counted (the one not stored
    // too), the bytes of the records sent and their stream sizes as the
    // regular amount.
    EXPECT_EQ(Query("SELECT files || '|' || online_amount || '|' || qvdelta_amount || '|' || lib_amount || '|' || "
                    "transmit_amount FROM connection_log WHERE session_type = 10"),
              std::to_string(sorted.size()) + "|" + std::to_string(nStreamSizes) + "|0|0|" +
                  std::to_string(nRecordBytes));
}

}  // namespace roundtrip_pg

namespace roundtrip_pg {

// Signature mode (0x2000, set by the start when the client's size cookie is
// out of step): the pass recounts the set's stored size, and the
// figure the director keeps equals the sizes of the stored files (files of
// their own) by stat.  One stored file grows on disk behind the store's
// back, so that only a recount gets the figure right.
TEST_F(SyncRoundTripTest, SignatureModeRecountsTheStoredSizeAsStatSeesIt)
{
    const std::string sTree = Path("tree");
    ASSERT_NO_FATAL_FAILURE(WriteTree(sTree, {{"d/big", 100000, 1}, {"d/mid", 150000, 2}, {"e/other", 120000, 3}}));
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeNone);
    ASSERT_NO_FATAL_FAILURE(BackUp(tree));
    std::vector<std::string> stored;
    for (const auto& [sPath, file] : tree.Files())
        for (int64_t nGeneration : file.generations)
            stored.push_back(StoredFile(file, nGeneration));
    ASSERT_FALSE(stored.empty());
    {
        std::ofstream grow(stored.front(), std::ios::binary | std::ios::app);
        grow << std::string(1000, 'x');
    }
    uintmax_t nExpected = 0;
    for (const std::string& sStored : stored) {
        ASSERT_TRUE(fs::exists(sStored)) << sStored;
        nExpected += fs::file_size(sStored);
    }

    CSyncSession session;
    LogIn(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    // The set's stored size as the server keeps it (its pending changes
    // written first).
    auto storedSize = [&]() -> double {
        DetailedSetSize_Request_Msg request;
        const auto pAnswer = session.Client().Call<DetailedSetSize_Response_Msg>(request, 0);
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
        for (const DetailedSetSizeList& item : pAnswer->m_Items)
            if (item.m_nSetId == kRoundTripSet)
                return item.m_dStoredSize;
        return -1;
    };
    EXPECT_NE(storedSize(), static_cast<double>(nExpected));
    SyncDirReq header = SyncHeader(0, 0);
    // A cookie this server never wrote: the sizes are out of step, and the
    // start asks for the recount (0x2000).
    header.m_sSizeCookie = "not-a-size-cookie-of-this-server";
    const auto pStarted = session.Start(header, {});
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    ASSERT_TRUE(session.Receiver().WaitUnmatched(1, kWait));
    EXPECT_EQ(storedSize(), static_cast<double>(nExpected));
    session.End();
    EXPECT_TRUE(SessionsClosed());
}

}  // namespace roundtrip_pg

namespace roundtrip_pg {

// Types 21 to 24: a version whose header says it carries its content gets
// the restored content behind its record (a 32-bit length, then the client
// stream, which decodes to the file); one whose header claims a stream past 2^31 - 1 bytes
// is refused, its stream closed incomplete, the stored file kept.
TEST_F(SyncRoundTripTest, ContentTailsCarryTheFileAndAStreamPastTwoGigabytesIsRefused)
{
    const std::string sTree = Path("tree");
    ASSERT_NO_FATAL_FAILURE(WriteTree(sTree, {{"c/content", 100000, 4}, {"c/huge", 110000, 5}}));
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeNone);
    ASSERT_NO_FATAL_FAILURE(BackUp(tree));
    auto storedPath = [&](const SSentFile& file) { return StoredFile(file, file.generations.back()); };
    const SSentFile& content = tree.Files().at("c/content");
    const SSentFile& huge = tree.Files().at("c/huge");
    // The header (version 23): flags at byte 11, the stream size at 43.
    for (const SSentFile* pFile : {&content, &huge}) {
        std::fstream f(storedPath(*pFile), std::ios::binary | std::ios::in | std::ios::out);
        ASSERT_TRUE(f) << storedPath(*pFile);
        OrHeaderFlags(f, 0x2000000);
        if (pFile == &huge) {
            const unsigned char size[8] = {0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0};  // 2^31
            f.seekp(43);
            f.write(reinterpret_cast<const char*>(size), 8);
        }
        ASSERT_TRUE(f);
    }

    std::vector<SyncDirList> items;
    for (const SSentFile* pFile : {&content, &huge})
        items.push_back(ListedVersion(pFile->nDirectoryId, 21, pFile->nFileId, pFile->generations.back()));
    CSyncSession session;
    ASSERT_NO_FATAL_FAILURE(StartListedFiles(session, items));
    ASSERT_TRUE(session.Receiver().WaitClosedStreams(2, kWait));
    const std::vector<SSyncDirectoryStream> streams = session.Receiver().Streams();
    ASSERT_EQ(streams.size(), 2u);
    const bool bContentFirst = content.nFileId < huge.nFileId;
    const SSyncDirectoryStream& withContent = streams[bContentFirst ? 0 : 1];
    const SSyncDirectoryStream& refused = streams[bContentFirst ? 1 : 0];

    std::vector<SSyncFileRecord> records;
    ASSERT_TRUE(ParseSyncFileRecords(withContent.bytes, records, true));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].nFileId, content.nFileId);
    const Bytes expected = ReadFileBytes(sTree + "/c/content");
    CClientCompressors codecs;
    Bytes plain;
    std::string sWhy;
    ASSERT_TRUE(DecodeClientStream(codecs, ClientKey(), records[0].tail, plain, sWhy)) << sWhy;
    EXPECT_TRUE(plain == expected);
    EXPECT_EQ(withContent.nClosingFlags & 0x1u, 0u);

    EXPECT_TRUE(refused.bytes.empty());
    EXPECT_EQ(refused.nClosingFlags & 0x1u, 0x1u);
    EXPECT_EQ(refused.dRecordCount, 0);
    session.End();
    EXPECT_TRUE(SessionsClosed());
    EXPECT_TRUE(fs::exists(storedPath(huge)));
}

}  // namespace roundtrip_pg

namespace roundtrip_pg {

// One stub record, encoded as the stub file holds it.
Bytes StubRecordBytes(int32_t nFileId, int32_t nGeneration, const ZekStubRecord& record)
{
    const uint64_t nBody = zekstub::BodySize(record, zekstub::kVersion2);
    Bytes bytes(zekstub::kRecordHeaderSize + nBody);
    zekstub::EncodeBody(record, zekstub::kVersion2, bytes.data() + zekstub::kRecordHeaderSize);
    zekstub::RecordHeader header;
    header.nFlags = zekstub::kFlagBlock;
    header.nFileId = nFileId;
    header.nGenerationId = nGeneration;
    header.nBodyLength = static_cast<uint32_t>(nBody);
    header.nCrc = zekstub::Crc32(bytes.data() + zekstub::kRecordHeaderSize, nBody);
    zekstub::EncodeRecordHeader(header, bytes.data());
    return bytes;
}

// A directory's archive stub: its records follow the stored versions in the
// directory's stream with the stub's sizes, references and name; a stub
// record of a version that is also stored is not sent again and is marked
// deleted in the stub file.
TEST_F(SyncRoundTripTest, ArchiveStubsAreSentAfterTheVersionsAndADuplicateStubIsRemoved)
{
    const std::string sTree = Path("tree");
    ASSERT_NO_FATAL_FAILURE(WriteTree(sTree, {{"s/first", 100000, 6}, {"s/second", 110000, 7}}));
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeNone);
    ASSERT_NO_FATAL_FAILURE(BackUp(tree));
    const SSentFile& first = tree.Files().at("s/first");
    const int32_t nFirstFile = static_cast<int32_t>(first.nFileId);
    const int32_t nFirstGeneration = static_cast<int32_t>(first.generations.back());
    constexpr int32_t kArchivedFile = 9000;
    constexpr int32_t kArchivedGeneration = 3;

    ZekStubRecord duplicate;
    duplicate.sName = "first";
    duplicate.nBackupTime = 1700000000;
    ZekStubRecord archived;
    archived.sName = "archived.doc";
    archived.nBackupTime = 1700000001;
    archived.nFileTime = (uint64_t{0x01D9} << 32) | 0x12345678u;
    archived.nFirstSize = 1234;
    archived.nSecondSize = 567;
    archived.nFirstReference = 77;
    archived.nSecondReference = 88;
    archived.nAttributes = 0x20;
    archived.nBlockValue = 5;
    for (size_t i = 0; i < sizeof(archived.abIV); ++i)
        archived.abIV[i] = static_cast<uint8_t>(0xA0 + i);
    const std::string sStub = PhysicalDirectory(first.nDirectoryId) + "/" + CZekStub::kFileName;
    {
        Bytes file(zekstub::kFileHeaderSize);
        zekstub::FileHeader header;
        header.nPushTime = 1700000500;
        zekstub::EncodeFileHeader(header, file.data());
        for (const Bytes& record : {StubRecordBytes(nFirstFile, nFirstGeneration, duplicate),
                                    StubRecordBytes(kArchivedFile, kArchivedGeneration, archived)})
            file.insert(file.end(), record.begin(), record.end());
        std::ofstream out(sStub, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        ASSERT_TRUE(out);
    }

    CSyncSession session;
    ASSERT_NO_FATAL_FAILURE(RunEmptyListPass(session, 1));
    const std::vector<SSyncDirectoryStream> streams = session.Receiver().Streams();
    const SSyncDirectoryStream* pStream = nullptr;
    for (const SSyncDirectoryStream& s : streams)
        if (s.nDirectoryId == first.nDirectoryId)
            pStream = &s;
    ASSERT_NE(pStream, nullptr);
    std::vector<SSyncFileRecord> records;
    ASSERT_TRUE(ParseSyncFileRecords(pStream->bytes, records));
    ASSERT_EQ(records.size(), 3u);
    size_t nFirstSent = 0;
    for (const SSyncFileRecord& r : records)
        nFirstSent += (r.nFileId == nFirstFile && r.nGeneration == nFirstGeneration) ? 1 : 0;
    EXPECT_EQ(nFirstSent, 1u);
    const SSyncFileRecord& stub = records.back();
    EXPECT_EQ(stub.nFileId, kArchivedFile);
    EXPECT_EQ(stub.nGeneration, kArchivedGeneration);
    EXPECT_EQ(stub.sName, "archived.doc");
    EXPECT_EQ(stub.nBackupTime, 1700000001);
    EXPECT_EQ(stub.nFileSize, 1234);
    EXPECT_EQ(stub.nStreamSize, 567);
    EXPECT_EQ(stub.nArchive1, 77);
    EXPECT_EQ(stub.nArchive2, 88);
    EXPECT_EQ(stub.nAttributes, 0x20u);
    EXPECT_EQ(stub.nExtraFlags, 5);
    EXPECT_EQ(stub.nWord3, 0x12345678u);
    EXPECT_EQ(stub.nWord4, 0x01D9u);
    EXPECT_EQ(stub.iv[0], 0xA0);
    EXPECT_EQ(stub.iv[15], 0xAF);
    EXPECT_EQ(pStream->dRecordCount, 3);
    session.End();
    EXPECT_TRUE(SessionsClosed());

    // On disk: the duplicate's record (the first) is marked deleted, the
    // archived one is live.
    const Bytes after = ReadFileBytes(sStub);
    ASSERT_GT(after.size(), zekstub::kFileHeaderSize + zekstub::kRecordHeaderSize);
    const zekstub::RecordHeader firstHeader = zekstub::DecodeRecordHeader(after.data() + zekstub::kFileHeaderSize);
    EXPECT_EQ(firstHeader.nFileId, nFirstFile);
    EXPECT_NE(firstHeader.nFlags & zekstub::kFlagDeleted, 0);
    const size_t nSecondAt = zekstub::kFileHeaderSize + zekstub::kRecordHeaderSize + firstHeader.nBodyLength;
    ASSERT_GT(after.size(), nSecondAt + zekstub::kRecordHeaderSize);
    const zekstub::RecordHeader secondHeader = zekstub::DecodeRecordHeader(after.data() + nSecondAt);
    EXPECT_EQ(secondHeader.nFileId, kArchivedFile);
    EXPECT_EQ(secondHeader.nFlags & zekstub::kFlagDeleted, 0);
}

}  // namespace roundtrip_pg
