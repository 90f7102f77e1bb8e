// A seeded initial import on the real server program, killed (SIGKILL) in
// the middle and asked for again after the restart: the rerun resumes and
// leaves the set's storage exactly as an import of the same seed that ran
// through, with nothing half-written kept.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/operatorservertest.h"
#include "common/seedwriter.h"
#include "common/storedsettree.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/noderequestrecords.h"

namespace initimportkill_pg {

namespace fs = std::filesystem;

constexpr int64_t kAccount = 11;
constexpr int64_t kClient = 21;
constexpr int64_t kCleanSet = 4;
constexpr int64_t kKilledSet = 5;
constexpr int kFinishedEvent = 134100;

// Six directories of 150 files: most large enough to be stored files, each
// tenth small (a file-store entry), every file's bytes its own.
seedwriter::SeedSet KillSeed(int64_t nSet)
{
    seedwriter::SeedSet set;
    set.nSet = nSet;
    set.sName = "Seed killed midway";
    for (int64_t nDir : {2, 3, 16390, 16391, 40000, 40001})
        for (int64_t nFile = 1; nFile <= 150; ++nFile) {
            const size_t nSize = nFile % 10 == 0 ? 500 : 40000 + static_cast<size_t>(nFile);
            std::string sData(nSize, '\0');
            for (size_t i = 0; i < nSize; ++i)
                sData[i] = static_cast<char>(nDir * 31 + nFile * 7 + i);
            set.generations.push_back({1, nDir, nFile, 1, sData, false, false});
        }
    return set;
}

// The seed's generations that a stored tree holds: a stored file
// "<app>/<bucket>/<dir>/<file>.<gen>", or an entry of the directory's file
// store (StoredSetTree's "<file>.<gen>:" at a line's start; the small
// files' bytes run up by one from byte to byte, so no line break in them is
// followed by a digit).
size_t Held(const seedwriter::SeedSet& set, const std::map<std::string, std::string>& tree)
{
    size_t n = 0;
    for (const seedwriter::SeedGeneration& g : set.generations) {
        const std::string sDir = std::to_string(g.nApp) + "/" + std::to_string((g.nDir >> 14) + 1) + "/" +
                                 std::to_string(g.nDir) + "/";
        const std::string sName = std::to_string(g.nFile) + "." + std::to_string(g.nGen);
        auto store = tree.find(sDir + "_file_store");
        if (tree.count(sDir + sName) != 0 ||
            (store != tree.end() &&
             (store->second.rfind(sName + ":", 0) == 0 || store->second.find("\n" + sName + ":") != std::string::npos)))
            ++n;
    }
    return n;
}

class InitImportKill : public COperatorServerTest {
protected:
    CApiError Import(int64_t nSet)
    {
        StartInitImport_Request_Msg request;
        request.m_Header.m_sPath = Path("import/seed");
        request.m_Header.m_nAccountId = kAccount;
        request.m_Header.m_nBoxId = kClient;
        std::strcpy(request.m_Header.m_szBoxNumber, "QV000021");
        StartInitImportList item;
        item.m_nSetNumber = nSet;
        request.m_Items.push_back(item);
        COperatorConsole data;
        if (!LogIn(data, "dataop"))
            return CApiError();
        StartInitImport_Response_Msg response;
        return data.Call(request, response, 1);
    }

    bool FinishedImports(int nCount)
    {
        const std::string sWant = std::to_string(nCount) + "\n";
        return WaitUntil(
            [&] { return Query("SELECT count(*) FROM event_log WHERE error = " + std::to_string(kFinishedEvent)) == sWant; },
            std::chrono::seconds(120));
    }

    // The summary is logged before the set's description loses its
    // awaiting-import flag: whether that flag goes within the deadline.
    bool ImportEnded(int64_t nSet)
    {
        return WaitUntil(
            [&] {
                CDirDesc desc(m_Paths.GetExtendFS());
                CApiError error;
                return desc.Load(SetPath(nSet), error) && (desc.flags & 8) == 0;
            },
            std::chrono::seconds(60));
    }

    // Regular files below the set's storage folder.
    size_t StoredFiles(int64_t nSet)
    {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(m_sRoot + "/" + SetPath(nSet), ec))
            if (e.is_regular_file(ec))
                ++n;
        return n;
    }
    std::string SetPath(int64_t nSet)
    {
        std::string sSet;
        m_Paths.GetSetPath(sSet, kAccount, kClient, nSet);
        return sSet;
    }

    std::string m_sRoot;
    CPathManager m_Paths;
};

TEST_F(InitImportKill, AKilledImportRunAgainEndsAsOneThatRanThrough)
{
    m_sConfigLines = "Import Roots : " + Path("import") + "\n";
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme')"));
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'A011', 'QV000021')"));
    m_sRoot = QueryText("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
    ASSERT_FALSE(m_sRoot.empty());
    while (m_sRoot.size() > 1 && m_sRoot.back() == '/')
        m_sRoot.pop_back();
    m_Paths.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, m_sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});

    std::string sWhy;
    for (int64_t nSet : {kCleanSet, kKilledSet})
        ASSERT_TRUE(seedwriter::Write(Path("import/seed"), KillSeed(nSet), sWhy)) << sWhy;
    const size_t nSeedFiles = KillSeed(kCleanSet).generations.size();

    // The import that runs through.
    ASSERT_EQ(Import(kCleanSet).m_nNumber, 0);
    ASSERT_TRUE(FinishedImports(1)) << EventsOf("QVERR_INITIAL_BACKUP_IMPORTED_FILES");
    ASSERT_TRUE(ImportEnded(kCleanSet));
    const auto clean = StoredSetTree(&m_Paths, m_sRoot, kAccount, kClient, kCleanSet);
    ASSERT_GE(clean.size(), nSeedFiles * 9 / 10);

    // The same seed as another set, killed once its first files are in.
    ASSERT_EQ(Import(kKilledSet).m_nNumber, 0);
    ASSERT_TRUE(WaitUntil([&] { return StoredFiles(kKilledSet) >= 40; }, std::chrono::seconds(60)));
    RestartServer(SIGKILL);
    ASSERT_FALSE(HasFatalFailure());
    const auto killed = StoredSetTree(&m_Paths, m_sRoot, kAccount, kClient, kKilledSet);
    ASSERT_LT(killed.size(), clean.size()) << "the kill came after the import's end";
    EXPECT_EQ(Query("SELECT count(*) FROM event_log WHERE error = " + std::to_string(kFinishedEvent)), "1\n");

    // Asked for again: it resumes and ends as the clean one.
    ASSERT_EQ(Import(kKilledSet).m_nNumber, 0);
    ASSERT_TRUE(FinishedImports(2)) << EventsOf("QVERR_INITIAL_BACKUP_IMPORTED_FILES");
    EXPECT_TRUE(ImportEnded(kKilledSet));
    EXPECT_EQ(StoredTreeDifference(clean, StoredSetTree(&m_Paths, m_sRoot, kAccount, kClient, kKilledSet)), "");
    // The rerun's summary counts what it imported itself: the files the
    // kill had left out, none twice (a warning, as the seed announced
    // more).
    const std::string sSummaries = QueryText("SELECT ev_text FROM event_log WHERE error = " +
                                             std::to_string(kFinishedEvent) + " ORDER BY ev_id");
    const size_t nLeftOut = nSeedFiles - Held(KillSeed(kKilledSet), killed);
    EXPECT_NE(sSummaries.find(std::to_string(nSeedFiles) + " files expected, " + std::to_string(nLeftOut) +
                              " files imported"),
              std::string::npos)
        << nLeftOut << " left out: " << sSummaries;
    EXPECT_EQ(QueryText("SELECT set_name FROM backup_sets WHERE box_id = 21 AND req_id = 5"), "Seed killed midway");
}

}  // namespace initimportkill_pg
