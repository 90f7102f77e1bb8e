// The director's retirement work list on the test PostgreSQL (a temporary
// retire_storage of the case's own) with an injected clock: the order in
// which pieces are handed out (rank, oldest attempt, key order), the back-off
// of a failed piece, what the table keeps across a restart, Cancel and
// Status, many rows in one Add, and a table that cannot be read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/nulldirectorservices.h"
#include "common/pgtestfixture.h"
#include "qvsystem/app/serverhooks.h"
#include "qvsystem/director/director.h"

namespace retiretable_pg {

using Piece = RetireStorageRequest;

// Hands out the pieces it is given for every location and records errors.
class CRetireServices : public CNullDirectorServices {
public:
    void ScanRetiredLocation(int64_t, std::vector<RetireStorageRequest>& pieces) override { pieces = m_Pieces; }
    void ReportError(const CApiError&, const std::string& sOperation) override { m_Errors.push_back(sOperation); }
    std::vector<RetireStorageRequest> m_Pieces;
    std::vector<std::string> m_Errors;
};

class RetireStorageTablePg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("retire_storage");
        SetDirectorServices(&m_Services);
        m_Director.SetClock([this] { return m_tNow.load(); });
    }
    void TearDown() override
    {
        InstallServerHooks();
        CPgTestFixture::TearDown();
    }

    void Add(CLocalQvDirector& director, const std::vector<Piece>& pieces)
    {
        m_Services.m_Pieces = pieces;
        director.RetireStorageAdd(pieces.empty() ? 0 : pieces.front().nLocationId);
    }
    std::string RowsText()
    {
        return Rows("SELECT loc_id, acc_id, box_id, req_id FROM retire_storage ORDER BY 1, 2, 3, 4", 4);
    }
    // Every piece Next hands out now, in order.
    std::vector<Piece> Drain(CLocalQvDirector& director)
    {
        std::vector<Piece> out;
        Piece piece;
        while (director.RetireStorageNext(piece))
            out.push_back(piece);
        return out;
    }

    // The location of the documented example: "pub", account 5 with "acc"
    // and client 12 with "cln" and set 3.
    static std::vector<Piece> Example(int64_t nLoc)
    {
        return {{nLoc, 0, 0, 0},  {nLoc, -6, 0, 0},  {nLoc, 5, 0, 0}, {nLoc, 5, -6, 0},
                {nLoc, 5, 12, 0}, {nLoc, 5, 12, -6}, {nLoc, 5, 12, 3}};
    }

    CRetireServices m_Services;
    std::atomic<int64_t> m_tNow{100000};
    CLocalQvDirector m_Director;
};

TEST_F(RetireStorageTablePg, PiecesGoOutByRankThenKeyAndNeverTwice)
{
    std::vector<Piece> pieces = Example(4);
    pieces.push_back({4, 5, 12, 9});
    pieces.push_back({4, 2, 1, 1});
    pieces.push_back({3, 8, 0, 0});
    Add(m_Director, pieces);
    EXPECT_EQ(RowsText(), "3|8|0|0\n4|-6|0|0\n4|0|0|0\n4|2|1|1\n4|5|-6|0\n4|5|0|0\n4|5|12|-6\n4|5|12|0\n"
                          "4|5|12|3\n4|5|12|9\n");
    const std::vector<Piece> order = Drain(m_Director);
    const std::vector<Piece> expected = {{4, 2, 1, 1},  {4, 5, 12, 3}, {4, 5, 12, 9}, {4, 5, 12, -6},
                                         {4, 5, 12, 0}, {4, 5, -6, 0}, {3, 8, 0, 0},  {4, 5, 0, 0},
                                         {4, -6, 0, 0}, {4, 0, 0, 0}};
    EXPECT_EQ(order, expected);
    // All in progress now: nothing more, and the list says so.
    Piece piece;
    EXPECT_FALSE(m_Director.RetireStorageNext(piece));
    EXPECT_EQ(piece, Piece{});
    RetireStorageMap list;
    m_Director.RetireStorageList(list);
    ASSERT_EQ(list.size(), pieces.size());
    for (const auto& [key, entry] : list)
        EXPECT_EQ(entry.tAttempt, RetireStorageEntry::kInProgress) << key.nLocationId << " " << key.nSetId;
    EXPECT_TRUE(m_Services.m_Errors.empty());
}

TEST_F(RetireStorageTablePg, AFailedPieceWaitsSixtySecondsThenTheOldestGoesFirst)
{
    Add(m_Director, {{1, 5, 7, 2}, {1, 5, 7, 3}, {1, 5, 0, 0}});
    Piece first, second;
    ASSERT_TRUE(m_Director.RetireStorageNext(first));
    ASSERT_TRUE(m_Director.RetireStorageNext(second));
    EXPECT_EQ(first, (Piece{1, 5, 7, 2}));
    m_tNow = 100000;
    m_Director.RetireStorageStatus(second, false);   // set 3 failed first ...
    m_tNow = 100010;
    m_Director.RetireStorageStatus(first, false);    // ... then set 2
    // Within the back-off the lower-ranked account is all there is.
    Piece piece;
    ASSERT_TRUE(m_Director.RetireStorageNext(piece));
    EXPECT_EQ(piece, (Piece{1, 5, 0, 0}));
    m_Director.RetireStorageStatus(piece, false);    // waits from 100010
    struct Step {
        int64_t tNow;
        std::vector<Piece> out;
    };
    // Exactly 60 s after a failure is still too soon; the older failure goes
    // first among equal ranks, whatever the key order says.
    const Step steps[] = {
        {100060, {}},
        {100061, {{1, 5, 7, 3}}},
        {100075, {{1, 5, 7, 2}, {1, 5, 0, 0}}},
    };
    for (const Step& step : steps) {
        m_tNow = step.tNow;
        EXPECT_EQ(Drain(m_Director), step.out) << step.tNow;
    }
    // Status of a piece the table does not know changes nothing.
    m_Director.RetireStorageStatus(Piece{1, 9, 9, 9}, false);
    RetireStorageMap list;
    m_Director.RetireStorageList(list);
    EXPECT_EQ(list.size(), 3U);
    EXPECT_EQ(list.count(Piece{1, 9, 9, 9}), 0U);
}

TEST_F(RetireStorageTablePg, DoneCancelProgressAndARestart)
{
    Add(m_Director, Example(2));
    Add(m_Director, {{6, 1, 1, 1}, {6, 1, 1, 2}});
    Piece piece;
    ASSERT_TRUE(m_Director.RetireStorageNext(piece));
    EXPECT_EQ(piece, (Piece{2, 5, 12, 3}));
    m_Director.RetireStorageProgress(piece, 12, 3400);
    RetireStorageMap list;
    m_Director.RetireStorageList(list);
    EXPECT_EQ(list[piece], (RetireStorageEntry{RetireStorageEntry::kInProgress, 12, 3400}));
    m_Director.RetireStorageStatus(piece, true);
    ASSERT_TRUE(m_Director.RetireStorageNext(piece));
    EXPECT_EQ(piece, (Piece{6, 1, 1, 1}));
    m_Director.RetireStorageCancel(6);
    EXPECT_EQ(RowsText(), "2|-6|0|0\n2|0|0|0\n2|5|-6|0\n2|5|0|0\n2|5|12|-6\n2|5|12|0\n");

    // A restart reads the rows back, each eligible at once, the one left in
    // progress too.
    ASSERT_TRUE(m_Director.RetireStorageNext(piece));
    EXPECT_EQ(piece, (Piece{2, 5, 12, -6}));
    CLocalQvDirector next;
    next.SetClock([this] { return m_tNow.load(); });
    RetireStorageMap reread;
    next.RetireStorageList(reread);
    ASSERT_EQ(reread.size(), 6U);
    for (const auto& [key, entry] : reread)
        EXPECT_EQ(entry, RetireStorageEntry{});
    EXPECT_EQ(Drain(next).front(), (Piece{2, 5, 12, -6}));

    // Adding what is there keeps one row and makes the piece eligible again.
    Add(m_Director, {{2, 5, 12, -6}});
    EXPECT_EQ(Rows("SELECT count(*) FROM retire_storage", 1), "6\n");
    ASSERT_TRUE(m_Director.RetireStorageNext(piece));
    EXPECT_EQ(piece, (Piece{2, 5, 12, -6}));
    EXPECT_TRUE(m_Services.m_Errors.empty());
}

TEST_F(RetireStorageTablePg, ManyPiecesInOneAdd)
{
    std::vector<Piece> pieces;
    const int64_t nCount = static_cast<int64_t>(CRetireStorageTable::kRowsPerInsert) * 2 + 17;
    for (int64_t n = 0; n < nCount; ++n)
        pieces.push_back({7, 1 + n / 100, 1 + n % 100, 1});
    Add(m_Director, pieces);
    EXPECT_EQ(Rows("SELECT count(*), count(DISTINCT (acc_id, box_id)) FROM retire_storage WHERE loc_id = 7", 2),
              std::to_string(nCount) + "|" + std::to_string(nCount) + "\n");
    RetireStorageMap list;
    m_Director.RetireStorageList(list);
    EXPECT_EQ(list.size(), static_cast<size_t>(nCount));
}

// A table that cannot be read: logged, nothing handed out, tried again at
// the next call; an insert that fails is logged and leaves no row.
TEST_F(RetireStorageTablePg, AnUnreadableTableIsLoggedAndReadAgainLater)
{
    Exec("INSERT INTO retire_storage VALUES (3, 4, 5, 6)");
    Exec("ALTER TABLE retire_storage RENAME COLUMN req_id TO other_id");
    Piece piece;
    EXPECT_FALSE(m_Director.RetireStorageNext(piece));
    RetireStorageMap list;
    m_Director.RetireStorageList(list);
    EXPECT_TRUE(list.empty());
    Add(m_Director, {{3, 1, 1, 1}});
    EXPECT_EQ(m_Services.m_Errors,
              (std::vector<std::string>{"RetireStorageNext", "RetireStorageList", "RetireStorageAdd"}));

    Exec("ALTER TABLE retire_storage RENAME COLUMN other_id TO req_id");
    EXPECT_EQ(RowsText(), "3|4|5|6\n");
    ASSERT_TRUE(m_Director.RetireStorageNext(piece));
    EXPECT_EQ(piece, (Piece{3, 4, 5, 6}));
}

}  // namespace retiretable_pg
