// Linking the other copies of a new library file end to end, through the
// server started as scripts/run.sh starts it: two clients of one account
// and one of another back up the same contents, small ones as plain files
// and large ones delta-coded over several generations, enciphered with the
// key of the scope they are shared in, and offer the shared copies as
// library candidates, which the server records in private_files.  Then the
// first client asks for a library entry of each scope (system, account,
// client) for each content: the library worker links that scope's
// candidates set by set.  Every candidate in scope becomes a stub of its
// entry, its candidate row goes and its lib_files row comes; a copy of
// another account stays whole at account scope; each set's stored size
// moves by what its stored files did (S - W for a plain copy); and every
// generation of every client restores to the bytes it was backed up from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/backupclient/clienttree.h"
#include "common/backupclient/generationreader.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "api/compression.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/restorerfactory.h"
#include "roundtripfixture.h"
#include "system/stores/storedheaderreaders.h"

namespace librarylink_pg {

using namespace backupclient;
using roundtrip_pg::kRoundTripAccount;
using roundtrip_pg::kRoundTripBox;
using roundtrip_pg::kRoundTripSet;
namespace fs = std::filesystem;

constexpr int64_t kOtherAccount = 502;
constexpr int64_t kSecondBox = 602;   // the second client of the first account
constexpr int64_t kOtherBox = 701;    // the client of the other account

// A version of a large content: a few bytes changed, so the client codes
// it as a delta of the one before.
Bytes Variant(Bytes bytes, unsigned nSeed)
{
    for (size_t i = 0; i < 6; ++i)
        bytes[(nSeed * 7919u + i * 104729u) % bytes.size()] ^= 0x5A;
    return bytes;
}

std::array<unsigned char, 32> KeyOf(unsigned nSeed)
{
    std::array<unsigned char, 32> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(nSeed ^ (i * 29));
    return key;
}

// One client of the run: its login, keys, tree and what each of its files
// held at each generation.
struct SClient {
    SScriptClient login;
    std::array<unsigned char, 32> key;
    std::array<unsigned char, 32> accountKey;
    std::string sTree;
    std::unique_ptr<CTreeBackup> pTree;
    int64_t nLastStamp = 0;
    std::map<std::string, std::vector<Bytes>> versions;   // path -> the contents of generations 1, 2, ...
    std::map<std::string, std::vector<int64_t>> times;    // path -> the backup time of each generation
};

class LibraryLinkRoundTrip : public roundtrip_pg::RoundTripFixture {
protected:
    // The scopes' contents: a plain one (300 KB) and a delta-coded one
    // (1.2 MiB, first backed up in another version) each.
    struct SContent {
        const char* pszName;
        int64_t nScope;
        Bytes bytes;
    };

    void AddClient(const SScriptClient& login, unsigned nKeySeed, unsigned nAccountKeySeed)
    {
        SClient c;
        c.login = login;
        c.key = KeyOf(nKeySeed);
        c.accountKey = KeyOf(nAccountKeySeed);
        c.sTree = Path("tree-" + std::to_string(login.nBox));
        fs::create_directories(c.sTree);
        c.pTree = std::make_unique<CTreeBackup>(c.sTree, Path("cache-" + std::to_string(login.nBox)), c.key,
                                                kCodeZlib);
        m_Clients[login.nBox] = std::move(c);
    }
    void Put(SClient& c, const std::string& sPath, const Bytes& bytes)
    {
        const std::string sFull = c.sTree + "/" + sPath;
        fs::create_directories(fs::path(sFull).parent_path());
        std::ofstream out(sFull, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A backup session of the client; the new generations' contents noted.
    void Backup(SClient& c, int64_t nTime)
    {
        m_server.SetClient(c.login);
        m_nLastStamp = c.nLastStamp;
        std::map<std::string, size_t> before;
        for (const auto& [sPath, sent] : c.pTree->Files())
            before[sPath] = sent.generations.size();
        SRunResult result;
        Session(*c.pTree, nTime, result);
        c.nLastStamp = m_nLastStamp;
        for (const auto& [sPath, sent] : c.pTree->Files()) {
            const size_t nOld = before.count(sPath) ? before[sPath] : 0;
            for (size_t n = nOld; n < sent.generations.size(); ++n) {
                Bytes bytes;
                ReadWholeFile(c.sTree + "/" + sPath, bytes);
                c.versions[sPath].push_back(bytes);
                c.times[sPath].push_back(nTime);
            }
        }
    }
    // The private_files row the server records for the generation of the
    // client's file offered as a candidate, as kRecordedCandidates prints it.
    std::string CandidateRow(const SClient& c, const std::string& sPath, size_t nGeneration)
    {
        const SSentFile& sent = c.pTree->Files().at(sPath);
        const Bytes& bytes = c.versions.at(sPath).at(nGeneration - 1);
        const auto full = FullSignature(bytes);
        const auto first = FirstSignature(bytes);
        return ToHex(first.data(), 16) + "|" + ToHex(full.data(), 16) + "|" + std::to_string(c.login.nAccount) + "|" +
               std::to_string(c.login.nBox) + "|" + std::to_string(kRoundTripSet) + "|" +
               std::to_string(CTreeBackup::kApplicationId) + "|" + std::to_string(sent.nDirectoryId) + "|" +
               std::to_string(sent.nFileId) + "|" + std::to_string(nGeneration) + "|" +
               std::to_string(bytes.size()) + "|" + std::to_string(c.times.at(sPath).at(nGeneration - 1));
    }
    static constexpr const char* kRecordedCandidates =
        "SELECT encode(first_sig, 'hex'), encode(full_sig, 'hex'), account_id, box_id, req_id, bckappl_id, dir_id, "
        "file_id, gen_id, file_size::bigint, backup_time FROM private_files";
    static std::string SetFolderOf(int64_t nAccount, int64_t nBox)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, nAccount, nBox, kRoundTripSet);
        while (!s.empty() && s.back() == '/')
            s.pop_back();
        return s;
    }
    // The bytes of the set's stored files as they lie.  Recycled
    // generations (negative numbers) are left out: here each is a delta,
    // and recycled deltas do not count while setting 13 is on (the
    // default).
    int64_t StoredBytes(const std::string& sRoot, const SClient& c)
    {
        int64_t n = 0;
        std::error_code ec;
        for (const fs::directory_entry& e :
             fs::recursive_directory_iterator(sRoot + "/" + SetFolderOf(c.login.nAccount, c.login.nBox), ec))
            if (e.is_regular_file() && IsStoredFileName(e.path().filename().string()) &&
                e.path().extension().string().rfind(".-", 0) != 0)
                n += static_cast<int64_t>(e.file_size());
        return n;
    }
    int64_t SetSizeRow(const SClient& c)
    {
        const std::string s = Query("SELECT qv_size::bigint FROM qvset_size WHERE box_id = " +
                                    std::to_string(c.login.nBox) + " AND req_id = " + std::to_string(kRoundTripSet));
        return s.empty() ? 0 : std::stoll(s);
    }

    std::map<int64_t, SClient> m_Clients;
};

TEST_F(LibraryLinkRoundTrip, EachScopesCandidatesBecomeStubsSetBySetAndEveryGenerationRestores)
{
    // The first client is the fixture's; the second of its account and the
    // client of another account are registered beside it.
    AddClient(m_server.Client(), 0x11, 0xC3);
    AddClient(SScriptClient{kRoundTripAccount, kSecondBox, "RT-CLIENT-2", "RTACC"}, 0x22, 0xC3);
    AddClient(SScriptClient{kOtherAccount, kOtherBox, "RT-CLIENT-3", "RTACC-2"}, 0x33, 0x77);
    for (const int64_t nBox : {kSecondBox, kOtherBox}) {
        m_server.SetClient(m_Clients[nBox].login);
        std::string sWhy;
        ASSERT_TRUE(m_server.Register(sWhy)) << sWhy;
    }
    SClient& first = m_Clients[kRoundTripBox];
    SClient& second = m_Clients[kSecondBox];
    SClient& other = m_Clients[kOtherBox];

    const SContent contents[] = {
        {"sys_small", kFileLibrarySystem, SeededBytes(300000, 1)},
        {"sys_big", kFileLibrarySystem, SeededBytes(1200000, 2)},
        {"acc_small", kFileLibraryAccount, SeededBytes(300000, 3)},
        {"acc_big", kFileLibraryAccount, SeededBytes(1200000, 4)},
        {"cli_small", kFileLibraryClient, SeededBytes(300000, 5)},
        {"cli_big", kFileLibraryClient, SeededBytes(1200000, 6)},
    };
    auto scopeOfName = [&](const std::string& sPath) -> int64_t {
        for (const SContent& c : contents)
            if (sPath.size() >= std::string(c.pszName).size() &&
                sPath.compare(sPath.size() - std::string(c.pszName).size(), std::string::npos, c.pszName) == 0)
                return c.nScope;
        return 0;
    };
    auto contentOf = [&](const std::string& sName) -> const Bytes& {
        for (const SContent& c : contents)
            if (sName == c.pszName)
                return c.bytes;
        throw std::runtime_error(sName);
    };
    // Copies shared at system or account scope carry that scope's key; the
    // client-scope copies the client's own.  Each client offers the
    // generations that hold a shared content as library candidates, plain
    // and delta-coded alike, at the server's minimum; the other versions of
    // the large contents are not offered (no entry would ever link them, so
    // their rows would stay).
    for (SClient* c : {&first, &second, &other}) {
        c->pTree->SetSharedKeys(
            [&](const std::string& sPath) {
                const int64_t n = scopeOfName(sPath);
                return n == kFileLibraryClient ? 0 : n;
            },
            c->accountKey);
        c->pTree->SetLibraryCandidates(0, [&contentOf, c](const std::string& sPath) {
            const std::string sPrefix = "shared/";
            Bytes now;
            return sPath.rfind(sPrefix, 0) == 0 && ReadWholeFile(c->sTree + "/" + sPath, now) &&
                   now == contentOf(sPath.substr(sPrefix.size()));
        });
    }
    // Which copies each client holds: the second and the other client the
    // system and account contents, the first client the client contents.
    const std::map<int64_t, std::vector<std::string>> holds = {
        {kSecondBox, {"sys_small", "sys_big", "acc_small", "acc_big"}},
        {kOtherBox, {"sys_small", "sys_big", "acc_small", "acc_big"}},
        {kRoundTripBox, {"cli_small", "cli_big"}},
    };
    const int64_t t0 = static_cast<int64_t>(time(nullptr)) - 7200;
    // Session 1: an older version of each large content; session 2: the
    // shared one; session 3 (the second client only): a newer one, so its
    // shared generation lies in the middle of its chain.
    for (int nSession = 1; nSession <= 3; ++nSession) {
        for (const auto& [nBox, names] : holds) {
            if (nSession == 3 && nBox != kSecondBox)
                continue;
            SClient& c = m_Clients[nBox];
            for (const std::string& sName : names) {
                const Bytes& bytes = contentOf(sName);
                const bool bBig = bytes.size() >= CTreeBackup::kDeltaMinimum;
                if (!bBig && nSession > 1)
                    continue;
                Put(c, "shared/" + sName,
                    !bBig || nSession == 2 ? bytes : Variant(bytes, static_cast<unsigned>(nSession)));
            }
            SCOPED_TRACE("client " + std::to_string(nBox) + ", session " + std::to_string(nSession));
            Backup(c, t0 + nSession * 600);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
    for (const auto& [nBox, names] : holds)
        for (const std::string& sName : names) {
            const SSentFile& sent = m_Clients[nBox].pTree->Files().at("shared/" + sName);
            EXPECT_EQ(sent.bDelta, contentOf(sName).size() >= CTreeBackup::kDeltaMinimum) << sName;
        }

    // The backups recorded every shared generation as a candidate: its
    // ids, size, backup time and both signatures.
    std::vector<std::string> expectedRows;
    std::map<std::string, size_t> sharedGeneration;   // "box/name" -> the generation that holds the content
    for (const auto& [nBox, names] : holds)
        for (const std::string& sName : names) {
            const SClient& c = m_Clients[nBox];
            const std::string sPath = "shared/" + sName;
            const std::vector<Bytes>& versions = c.versions.at(sPath);
            for (size_t g = 1; g <= versions.size(); ++g)
                if (versions[g - 1] == contentOf(sName)) {
                    sharedGeneration[std::to_string(nBox) + "/" + sName] = g;
                    expectedRows.push_back(CandidateRow(c, sPath, g));
                }
        }
    ASSERT_EQ(sharedGeneration.size(), 10u);
    std::sort(expectedRows.begin(), expectedRows.end());
    ASSERT_TRUE(QueryBecomes("SELECT count(*) FROM private_files", "10", std::chrono::seconds(60)))
        << Query(kRecordedCandidates);
    EXPECT_EQ(SortedLines(Query(kRecordedCandidates)), expectedRows);

    // The sizes and stored bytes of the candidates' sets before the links.
    StopServer();
    const std::string sRoot = LocationRoot();
    ASSERT_FALSE(sRoot.empty());
    std::map<int64_t, int64_t> sizeBefore, bytesBefore;
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& [nBox, names] : holds) {
        sizeBefore[nBox] = SetSizeRow(m_Clients[nBox]);
        bytesBefore[nBox] = StoredBytes(sRoot, m_Clients[nBox]);
    }

    // The first client asks for an entry of each content at its scope.
    first.pTree->SetLibraryRequests(
        [&](const std::string& sPath) { return sPath.rfind("requests/", 0) == 0 ? scopeOfName(sPath) : 0; },
        first.accountKey);
    for (const SContent& c : contents)
        Put(first, std::string("requests/") + c.pszName, c.bytes);
    Backup(first, t0 + 3000);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QueryBecomes("SELECT count(*) FROM public_files WHERE status = 1", "6", std::chrono::seconds(60)))
        << Query("SELECT pub_id, account_id, box_id, status FROM public_files");

    // Linked: every candidate in scope, set by set; the other account's
    // account-scope copies keep their rows and their data.
    ASSERT_TRUE(QueryBecomes("SELECT box_id, count(*) FROM private_files GROUP BY 1", std::to_string(kOtherBox) + "|2",
                             std::chrono::seconds(90)))
        << Query("SELECT account_id, box_id, file_id, gen_id FROM private_files ORDER BY 2, 3");
    // One lib_files row per stub: the six request files and the eight links.
    EXPECT_TRUE(QueryBecomes("SELECT count(*) FROM lib_files", "14", std::chrono::seconds(60)))
        << Query("SELECT * FROM lib_files ORDER BY 1, 3");
    for (const auto& [sKey, nGeneration] : sharedGeneration) {
        const int64_t nBox = std::stoll(sKey.substr(0, sKey.find('/')));
        const std::string sName = sKey.substr(sKey.find('/') + 1);
        const bool bLinked = !(nBox == kOtherBox && sName.rfind("acc_", 0) == 0);
        const SSentFile& sent = m_Clients[nBox].pTree->Files().at("shared/" + sName);
        EXPECT_EQ(Query("SELECT count(*) FROM lib_files WHERE box_id = " + std::to_string(nBox) +
                        " AND dir_id = " + std::to_string(sent.nDirectoryId) +
                        " AND file_id = " + std::to_string(sent.nFileId) +
                        " AND gen_id = " + std::to_string(nGeneration)),
                  bLinked ? "1" : "0")
            << sKey;
    }

    // With the server stopped (the stop writes the sizes): each set's
    // stored size moved by what its stored files did, and every generation
    // of every client restores.
    StopServer();
    std::map<int64_t, int64_t> bytesAfter;
    for (const int64_t nBox : {kSecondBox, kOtherBox})
        bytesAfter[nBox] = StoredBytes(sRoot, m_Clients[nBox]);
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // (The first client's request files came in the same run.)
    for (const int64_t nBox : {kSecondBox, kOtherBox})
        EXPECT_EQ(SetSizeRow(m_Clients[nBox]) - sizeBefore[nBox], bytesAfter[nBox] - bytesBefore[nBox])
            << "client " << nBox;
    StopServer();

    m_Locations.UseRoot(1, sRoot);
    comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    CRestorerFactory factory;
    CClientCompressors codecs;
    size_t nStubs = 0;
    for (auto& [nBox, c] : m_Clients) {
        for (const auto& [sPath, sent] : c.pTree->Files()) {
            for (size_t n = 0; n < sent.generations.size(); ++n) {
                const int64_t g = sent.generations[n];
                SCOPED_TRACE("client " + std::to_string(nBox) + ", " + sPath + ", generation " + std::to_string(g));
                const StoredFileKey id{c.login.nAccount, c.login.nBox,  kRoundTripSet, CTreeBackup::kApplicationId,
                                       sent.nDirectoryId, sent.nFileId, g};
                std::string sStored;
                g_sPathManager.GetSetPath(sStored, id.nAccountId, id.nBoxId, id.nSetId, id.nApplicationId,
                                          id.nDirectoryId, id.nFileId, id.nGeneration);
                extendfs::CDataHeader header;
                CApiError error;
                ASSERT_TRUE(LoadFileHeaderByPath(sStored, header, error, 0, nullptr)) << error.m_sText;
                nStubs += header.libraryLinkId > 0 && (header.fileFlags & 0xE0000) != 0 ? 1 : 0;
                const std::string sOut = Path("restored");
                SReadBack read;
                std::string sWhy;
                ASSERT_TRUE(ReadGenerationToFile(g_sPathManager, factory, codecs, SClientKeys{c.key, c.accountKey},
                                                 id, header.fileFlags, sOut, read, sWhy))
                    << sWhy;
                Bytes restored;
                ReadWholeFile(sOut, restored);
                EXPECT_TRUE(restored == c.versions.at(sPath).at(n)) << "restores to other bytes";
            }
        }
    }
    EXPECT_EQ(nStubs, 14u) << "the request files and the linked copies";
    m_Locations.Clear();
    comp::SetPluginDirectory("");
}

}  // namespace librarylink_pg
