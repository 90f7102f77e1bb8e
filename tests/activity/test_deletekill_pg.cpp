// A deletion session killed (SIGKILL) in the middle, on real files and a
// server database of the test's own: a child process runs the deletion of
// the whole set, or of the older generation of every file of a directory,
// in log batches of a few rows, and is killed at its n-th move of a file
// into the trash (a removal; at several points of the run) or while a
// statement of the log waits in the database (a batch's pending rows, the
// confirmation between two batches).  Right after the kill no generation is gone without
// its row and no confirmed row names a generation still stored; the same
// orders run again then finish the work with the end state of a run that
// was never killed: every deleted generation gone with exactly one row, and
// no row pending.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/deletion/deleteactivity.h"
#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/killpoint.h"
#include "common/serverstoragefixture.h"
#include "common/storedfile.h"
#include "common/testchannel.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/deleterequestrecords.h"

namespace deletekill_test {

constexpr int64_t kAccount = 1;
constexpr int64_t kClient = 20;
constexpr int64_t kSet = 7;
constexpr int64_t kApp = 3;
constexpr int64_t kDirs = 3;
constexpr int64_t kFilesPerDir = 6;
constexpr size_t kBatchRows = 4;   // two files of two generations
constexpr char kClientNumber[] = "100000000020";

// One stored generation of the tree and the log row it would get.
struct SGeneration {
    int64_t nDir, nFile, nGeneration;
    std::string sName;   // the file's name
    int64_t nSize;       // its file size
};

std::string Logical(int64_t nApp, int64_t nDir = 0, int64_t nFile = 0, int64_t nGeneration = 0)
{
    std::string s;
    g_sPathManager.GetSetPath(s, kAccount, kClient, kSet, nApp, nDir, nFile, nGeneration);
    return s;
}

// Runs one deletion session with one order and waits until it is served;
// "" or what went wrong.
std::string RunSession(int32_t nFlags, int64_t nDir, const std::vector<DeleteRequestList>& items)
{
    auto* pChannel = new CTestChannel();
    auto pConnection = std::make_shared<Api_Manager>(0, false);
    pConnection->Attach(std::make_shared<XDRArchive>(pChannel, 1024, 1024), nullptr);
    auto pActivity = std::make_shared<CDeleteActivity>("Set A", "label", kClient, kSet, 0, pConnection);
    pActivity->SetAccountId(kAccount);
    pActivity->SetOwner(100, kClientNumber);
    pActivity->SetLogBatchRows(kBatchRows);
    std::thread run([&] { pActivity->Run(); });
    auto* pRequest = new DeleteRequest_Request_Msg();
    pRequest->m_Header.m_nDeleteFlags = nFlags;
    pRequest->m_Header.m_nDirKey1 = nDir == 0 && items.empty() ? 0 : kApp;
    pRequest->m_Header.m_nDirKey2 = nDir;
    pRequest->m_Header.m_nSyncTime = 1800000000;
    for (const DeleteRequestList& item : items)
        pRequest->m_Items.push_back(item);
    std::string sWhy;
    if (pActivity->HandleClientMessage(pRequest, new DeleteRequest_Response_Msg(), 5) != 0x600)
        sWhy = "the order was not queued";
    else if (!WaitUntil([&] { return pActivity->GetServedCount() > 0; }, std::chrono::seconds(60)))
        sWhy = "the order was not served";
    pConnection->Close(true);
    pActivity->WakeIO();
    run.join();
    pConnection->Shutdown();
    return sWhy;
}

class DeleteKill : public CServerStorageTest {
protected:
    DeleteKill() : CServerStorageTest("qvdeletekill_") {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name) VALUES (70, 20, 7, 'Set A')"));
    }

    std::string Physical(const std::string& sLogical) const { return LocationRoot() + "/" + sLogical; }
    void PutDescription(const std::string& sLogical, const std::string& sName)
    {
        std::filesystem::create_directories(Physical(sLogical));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        desc.syncTime = 100;
        CApiError error;
        ASSERT_TRUE(desc.Save(sLogical, error)) << error.m_sText;
    }
    // kDirs directories of kFilesPerDir regular files of two generations,
    // each generation a size of its own (so that every row differs).
    void MakeTree()
    {
        std::filesystem::remove_all(Physical(Logical(0)));
        m_Generations.clear();
        PutDescription(Logical(0), "Set A");
        PutDescription(Logical(kApp), "app");
        for (int64_t nDir = 1; nDir <= kDirs; ++nDir) {
            PutDescription(Logical(kApp, nDir), "C:\\data\\d" + std::to_string(nDir));
            for (int64_t nFile = 1; nFile <= kFilesPerDir; ++nFile) {
                for (int64_t g = 1; g <= 2; ++g) {
                    SGeneration gen{nDir, nFile, g, "f" + std::to_string(nFile) + ".txt", 200 + nFile * 10 + g};
                    const std::string sBytes = StoredHeaderBytes(23, 0, static_cast<uint64_t>(gen.nSize), gen.sName) +
                                               std::string(static_cast<size_t>(gen.nSize), 'x');
                    std::ofstream(Physical(Logical(kApp, nDir, nFile, g)), std::ios::binary | std::ios::trunc)
                        << sBytes;
                    m_Generations.push_back(gen);
                }
            }
        }
        ASSERT_TRUE(m_Db.Exec("DELETE FROM file_delete_logs"));
    }
    bool Stored(const SGeneration& gen) const
    {
        return std::filesystem::exists(Physical(Logical(kApp, gen.nDir, gen.nFile, gen.nGeneration)));
    }
    // The rows of the generation: "confirmed pending" counts.
    std::pair<int, int> RowsOf(const SGeneration& gen)
    {
        const std::string sWhere = " FROM file_delete_logs WHERE dir_name = 'C:\\data\\d" + std::to_string(gen.nDir) +
                                   "' AND file_name = '" + gen.sName + "' AND qvbox_snum = '" + kClientNumber +
                                   "' AND bset_name = 'Set A' AND ";
        const std::string sConfirmed =
            m_Db.Query("SELECT count(*)" + sWhere + "file_size = " + std::to_string(gen.nSize));
        const std::string sPending =
            m_Db.Query("SELECT count(*)" + sWhere + "file_size = " + std::to_string(-gen.nSize - 1));
        return {std::stoi("0" + sConfirmed), std::stoi("0" + sPending)};
    }
    // Right after a kill: nothing gone without its row, no confirmed row of
    // a generation still stored, never two rows.
    void ExpectWholeAfterKill(const std::vector<SGeneration>& targets)
    {
        for (const SGeneration& gen : targets) {
            SCOPED_TRACE("directory " + std::to_string(gen.nDir) + ", " + gen.sName + ", generation " +
                         std::to_string(gen.nGeneration));
            const auto rows = RowsOf(gen);
            EXPECT_LE(rows.first + rows.second, 1);
            if (Stored(gen))
                EXPECT_EQ(rows.first, 0) << "a confirmed row of a generation still stored";
            else
                EXPECT_EQ(rows.first + rows.second, 1) << "a removed generation without its row";
        }
    }
    // The end state of a finished run: the targets gone, each with one
    // confirmed row, nothing pending, the other generations kept.
    void ExpectFinished(const std::vector<SGeneration>& targets)
    {
        for (const SGeneration& gen : targets) {
            SCOPED_TRACE("directory " + std::to_string(gen.nDir) + ", " + gen.sName + ", generation " +
                         std::to_string(gen.nGeneration));
            EXPECT_FALSE(Stored(gen));
            EXPECT_EQ(RowsOf(gen), std::make_pair(1, 0));
        }
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM file_delete_logs"), std::to_string(targets.size()) + "\n");
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM file_delete_logs WHERE file_size < 0"), "0\n");
    }

    std::vector<SGeneration> m_Generations;
};

// The whole set (batches of two files of each directory), killed at
// removals early and later in the first directory and past it, while a
// batch's pending rows are being written and while the rows of the first
// batch are being confirmed.
TEST_F(DeleteKill, AKilledSetDeletionLeavesEveryRemovedFileItsRowAndTheNextRunLogsEachOnce)
{
    struct SCase {
        const char* pszCase;
        FSFaultKind eKind;   // with nCall above 0
        unsigned nCall;
        SHoldPoint point;    // otherwise
    };
    const SCase cases[] = {
        {"the 5th move into the trash, early in the first directory", FSFaultKind::Rename, 5, {}},
        {"the 7th move into the trash", FSFaultKind::Rename, 7, {}},
        {"the 16th move into the trash, past the first directory", FSFaultKind::Rename, 16, {}},
        {"the pending rows of the third batch",
         FSFaultKind::Rename,
         0,
         {"insert", "BEFORE INSERT ON file_delete_logs FOR EACH ROW WHEN (NEW.file_name = 'f5.txt')", true}},
        {"the confirmation of the first batch",
         FSFaultKind::Rename,
         0,
         {"confirm", "BEFORE UPDATE ON file_delete_logs FOR EACH STATEMENT", false}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszCase);
        MakeTree();
        if (HasFatalFailure())
            return;
        CKillPoint killer(SKillDatabase{m_Db.Name(), 0, true});
        ASSERT_EQ(killer.Error(), "");
        auto work = [] { RunSession(CDeleteActivity::kFlagDeleteTree, 0, {}); };
        EXPECT_EQ(c.nCall > 0 ? killer.AtFileOp(c.eKind, c.nCall, work) : killer.AtStatement(c.point, work), "");
        ExpectWholeAfterKill(m_Generations);
        size_t nGone = 0;
        for (const SGeneration& gen : m_Generations)
            nGone += Stored(gen) ? 0 : 1;
        EXPECT_GT(nGone, 0u);
        EXPECT_LT(nGone, m_Generations.size());

        EXPECT_EQ(RunSession(CDeleteActivity::kFlagDeleteTree, 0, {}), "");
        ExpectFinished(m_Generations);
        EXPECT_FALSE(std::filesystem::exists(Physical(Logical(0))));
    }
}

// The older generation of every file of a directory, killed inside a batch
// and while the second batch's pending rows are written; the same order
// again takes the rows over.
TEST_F(DeleteKill, AKilledGenerationDeletionIsFinishedByTheSameOrderWithOneRowEach)
{
    struct SCase {
        const char* pszCase;
        unsigned nCall;
        SHoldPoint point;
    };
    const SCase cases[] = {
        {"the 3rd move into the trash, inside the first batch", 3, {}},
        {"the pending rows of the second batch",
         0,
         {"insert", "BEFORE INSERT ON file_delete_logs FOR EACH ROW WHEN (NEW.file_name = 'f5.txt')", true}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszCase);
        MakeTree();
        if (HasFatalFailure())
            return;
        std::vector<DeleteRequestList> items;
        std::vector<SGeneration> targets;
        for (const SGeneration& gen : m_Generations) {
            if (gen.nDir != 2 || gen.nGeneration != 1)
                continue;
            items.push_back(DeleteRequestList{gen.nFile, 1, 0});
            targets.push_back(gen);
        }
        CKillPoint killer(SKillDatabase{m_Db.Name(), 0, true});
        ASSERT_EQ(killer.Error(), "");
        auto work = [&] { RunSession(0, 2, items); };
        EXPECT_EQ(c.nCall > 0 ? killer.AtFileOp(FSFaultKind::Rename, c.nCall, work) : killer.AtStatement(c.point, work),
                  "");
        ExpectWholeAfterKill(targets);

        EXPECT_EQ(RunSession(0, 2, items), "");
        ExpectFinished(targets);
        for (const SGeneration& gen : m_Generations)
            if (gen.nDir != 2 || gen.nGeneration != 1) {
                EXPECT_TRUE(Stored(gen)) << gen.nDir << " " << gen.sName << " " << gen.nGeneration;
            }
    }
}

}  // namespace deletekill_test
