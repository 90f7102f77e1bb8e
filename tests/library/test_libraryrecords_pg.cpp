// The library's record tables on the test PostgreSQL server: the removal of
// an id path from private_files and lib_files, the replacement, removal and
// addition of link rows by backup time, candidate rows with the signature
// counts, failed statements and refused paths.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/pgtestfixture.h"
#include "common/recordinglibraryqueues.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "system/library/libraryrecords.h"
#include "system/libraryservice/signaturecounts.h"

namespace libraryrecords_test {

// Counts that record what was added per last signature byte.
class RecordingCounts : public ISignatureCounts {
public:
    bool IsReady() override { return bReady; }
    void AddToCounterTable(const unsigned char* pSignature, int nBytes, int nAmount) override
    {
        // Keyed by the last signature byte, which is the one Task sets from nSig, so a test names
        // its counter by that number.
        added[pSignature[nBytes - 1]] += nAmount;
    }
    int GetCounterTableValue(const unsigned char* pSignature, int nBytes) override
    {
        // Indexing the map creates a zero entry for an unknown signature, so a test that checks
        // for a missing key must not read the value this way first.
        return added[pSignature[nBytes - 1]];
    }
    bool bReady = true;
    std::map<int, int> added;
};

// Builds a task from a path that may be cut short: {7, 12, 3} is padded to {7, 12, 3, 0, 0, 0, 0},
// which the removals read as everything below set 3. The backup time decides whether rows are
// replaced, removed or only added.
LibraryTask Task(std::vector<int64_t> ids, int64_t nBackupTime, int64_t nPublicId = 0, unsigned char nSig = 1)
{
    ids.resize(7, 0);
    LibraryTask task;
    task.nAccountId = ids[0];
    task.nClientId = ids[1];
    task.nSetId = ids[2];
    task.nApplicationId = ids[3];
    task.nDirectoryId = ids[4];
    task.nFileId = ids[5];
    task.nGeneration = ids[6];
    task.nBackupTime = nBackupTime;
    task.nPublicId = nPublicId;
    task.nFileSize = 70000;
    std::memset(task.firstSig, 0xA0, sizeof(task.firstSig));
    // Only the last byte varies, in both signatures, so tasks with the same nSig share one
    // signature count.
    task.firstSig[15] = nSig;
    std::memset(task.fullSig, 0xB0, sizeof(task.fullSig));
    task.fullSig[15] = nSig;
    return task;
}

class LibraryRecords : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function. Without this
        // check the shadowing would go on with no usable database.
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("private_files");
        ShadowTable("lib_files");
    }

    // Takes the tasks by value because processing removes the finished ones from the deque it is
    // given.
    void RunPrivate(std::deque<LibraryTask> tasks)
    {
        // The null callback means no stop is ever asked for, and 1000 is the current time of the
        // step, which the tests find again in add_date.
        LibraryRecordsContext context{*m_pDb, errors, queues, &counts, nullptr, 1000};
        ProcessPrivateFiles(context, tasks);
    }
    void RunLib(std::deque<LibraryTask> tasks)
    {
        LibraryRecordsContext context{*m_pDb, errors, queues, &counts, nullptr, 1000};
        ProcessLibFiles(context, tasks);
    }
    // The rows of a table as "account/client/set/app/dir/file/gen" lines.
    std::string Paths(const std::string& sTable)
    {
        // Sorted as text. That agrees with the order of the ids because the seeded ids of one
        // level all have the same number of digits.
        return Rows("SELECT account_id || '/' || box_id || '/' || req_id || '/' || bckappl_id || '/' || dir_id "
                    "|| '/' || file_id || '/' || gen_id FROM " + sTable + " ORDER BY 1",
                    1);
    }
    // Two accounts, two clients of account 7, two sets, applications,
    // directories, files and generations below client 12's set 3.
    void SeedPaths(bool bLibFiles)
    {
        std::deque<LibraryTask> tasks;
        // Each path after the first differs from it in exactly one id, so a removal at any level
        // has a neighbour just outside its range that must survive.
        const std::vector<std::vector<int64_t>> paths = {
            {7, 12, 3, 1, 5, 9, 1}, {7, 12, 3, 1, 5, 9, 2}, {7, 12, 3, 1, 5, 8, 1}, {7, 12, 3, 1, 6, 9, 1},
            {7, 12, 3, 2, 5, 9, 1}, {7, 12, 4, 1, 5, 9, 1}, {7, 13, 3, 1, 5, 9, 1}, {8, 12, 3, 1, 5, 9, 1},
        };
        // The negative backup time makes the link step add without removing anything first.
        for (const auto& ids : paths)
            tasks.push_back(Task(ids, -1, 40));
        if (bLibFiles)
            RunLib(tasks);
        else
            RunPrivate(tasks);
        // A failed assertion here ends only this helper; the calling test goes on.
        ASSERT_TRUE(errors.empty());
    }

    // Errors collect over several runs within a test, so a test that counts them per case has to
    // clear the vector itself.
    std::vector<CApiError> errors;
    CRecordingLibraryQueues queues;
    RecordingCounts counts;
};

TEST_F(LibraryRecords, ARemovalSelectsEveryRowBelowTheLongestLeadingRunOfIds)
{
    struct Case {
        std::vector<int64_t> ids;
        std::string sLeft;
    };
    const std::string sAll = "7/12/3/1/5/8/1\n7/12/3/1/5/9/1\n7/12/3/1/5/9/2\n7/12/3/1/6/9/1\n"
                             "7/12/3/2/5/9/1\n7/12/4/1/5/9/1\n7/13/3/1/5/9/1\n8/12/3/1/5/9/1\n";
    // Paths get shorter from case to case. {7, 12, 3, 1, 5} takes the three rows of directory 5,
    // two generations of file 9 and one of file 8, and leaves five of the eight.
    const Case cases[] = {
        {{7, 12, 3, 1, 5, 9, 2},
         "7/12/3/1/5/8/1\n7/12/3/1/5/9/1\n7/12/3/1/6/9/1\n7/12/3/2/5/9/1\n7/12/4/1/5/9/1\n7/13/3/1/5/9/1\n"
         "8/12/3/1/5/9/1\n"},
        {{7, 12, 3, 1, 5, 9}, "7/12/3/1/5/8/1\n7/12/3/1/6/9/1\n7/12/3/2/5/9/1\n7/12/4/1/5/9/1\n7/13/3/1/5/9/1\n"
                              "8/12/3/1/5/9/1\n"},
        {{7, 12, 3, 1, 5}, "7/12/3/1/6/9/1\n7/12/3/2/5/9/1\n7/12/4/1/5/9/1\n7/13/3/1/5/9/1\n8/12/3/1/5/9/1\n"},
        {{7, 12, 3, 1}, "7/12/3/2/5/9/1\n7/12/4/1/5/9/1\n7/13/3/1/5/9/1\n8/12/3/1/5/9/1\n"},
        {{7, 12, 3}, "7/12/4/1/5/9/1\n7/13/3/1/5/9/1\n8/12/3/1/5/9/1\n"},
        // Every candidate of client 12 of account 7.
        {{7, 12}, "7/13/3/1/5/9/1\n8/12/3/1/5/9/1\n"},
        {{7}, "8/12/3/1/5/9/1\n"},
        // A path with a gap would select another level: refused, nothing goes.
        {{7, 0, 3}, sAll},
        {{7, 12, 0, 1}, sAll},
        // No account: the whole table; refused.
        {{0, 12, 3, 1, 5, 9, 1}, sAll},
    };
    // Both tables follow the same path rules, so one list of cases serves for both.
    for (const bool bLibFiles : {false, true}) {
        const std::string sTable = bLibFiles ? "lib_files" : "private_files";
        for (const Case& c : cases) {
            // Rows surviving the previous case would be seeded a second time and appear twice in
            // the list.
            Exec("DELETE FROM " + sTable);
            errors.clear();
            SeedPaths(bLibFiles);
            if (bLibFiles)
                RunLib({Task(c.ids, 0)});
            else
                RunPrivate({Task(c.ids, 0)});
            EXPECT_EQ(Paths(sTable), c.sLeft) << sTable << " " << ::testing::PrintToString(c.ids);
            // Each accepted path in the list removes at least one row, so an untouched table
            // stands for a refusal.
            const bool bRefused = c.sLeft == sAll;
            ASSERT_EQ(errors.size(), bRefused ? 1u : 0u) << ::testing::PrintToString(c.ids);
            if (bRefused) {
                EXPECT_EQ(errors[0].m_nType, 0x301);
            }
        }
    }
}

TEST_F(LibraryRecords, TheRemovalStatementBindsEveryIdAndStopsAtTheFirstZero)
{
    ApiPreparedStatement statement;
    // The builder itself does not refuse a gap: directory 5 behind the zero application is dropped
    // and the statement covers the whole of set 3. The refusal therefore has to come before the
    // statement is run.
    BuildIdPathRemoval(statement, "lib_files", Task({7, 12, 3, 0, 5}, 0));
    EXPECT_EQ(statement.m_sSQL, "DELETE FROM lib_files WHERE account_id = :AccID AND box_id = :BoxID AND "
                                "req_id = :ReqID");
    ApiPreparedStatement all;
    // Only zero ends the run of ids; a negative generation such as -4 is still bound.
    BuildIdPathRemoval(all, "private_files", Task({7, 12, 3, 1, 5, 9, -4}, 0));
    EXPECT_EQ(all.m_sSQL, "DELETE FROM private_files WHERE account_id = :AccID AND box_id = :BoxID AND "
                          "req_id = :ReqID AND bckappl_id = :ApplID AND dir_id = :DirID AND file_id = :FileID "
                          "AND gen_id = :GenID");
}

TEST_F(LibraryRecords, ALinkTaskReplacesRemovesOrOnlyAddsByItsBackupTime)
{
    const std::vector<int64_t> gen = {7, 12, 3, 1, 5, 9, 1};
    RunLib({Task(gen, -1, 40)});
    // A negative time only adds: a second row beside the first.
    RunLib({Task(gen, -1, 41)});
    EXPECT_EQ(Rows("SELECT pub_id, add_date FROM lib_files ORDER BY pub_id", 2), "40|1000\n41|1000\n");
    // A positive time replaces the generation's rows with one.
    RunLib({Task(gen, 1700000000, 42)});
    // Both earlier rows, 40 and 41, are gone: the replacement goes by the id path and not by the
    // public id.
    EXPECT_EQ(Rows("SELECT pub_id FROM lib_files", 1), "42\n");
    // 0 only removes.
    RunLib({Task(gen, 0, 43)});
    // The 43 of the task is not written anywhere, since a removal uses only its ids.
    EXPECT_EQ(Rows("SELECT count(*) FROM lib_files", 1), "0\n");
    EXPECT_TRUE(errors.empty());
}

TEST_F(LibraryRecords, ACandidateRowCarriesTheTaskAndRaisesItsSignatureCount)
{
    LibraryTask task = Task({7, 12, 3, 1, 5, 9, 2}, 1700000001, 0, 6);
    // Larger than 32 bits can hold, so a size narrowed on its way to the column would show.
    task.nFileSize = 123456789012;
    RunPrivate({task});
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Rows("SELECT encode(first_sig, 'hex'), encode(full_sig, 'hex'), account_id, box_id, req_id, "
                   "bckappl_id, dir_id, file_id, gen_id, add_date, file_size, backup_time FROM private_files",
                   12),
              "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a006|b0b0b0b0b0b0b0b0b0b0b0b0b0b0b006|7|12|3|1|5|9|2|1000|"
              "123456789012|1700000001\n");
    EXPECT_EQ(counts.added[6], 1);
    EXPECT_EQ(queues.GetPrivateFilesAdded(), 1);

    // Counts not ready: the row goes in, the table is left alone.
    counts.bReady = false;
    // Same signature byte as before, so a count raised by mistake would turn the 1 into 2.
    RunPrivate({Task({7, 12, 3, 1, 5, 9, 3}, 1700000002, 0, 6)});
    EXPECT_EQ(counts.added[6], 1);
    EXPECT_EQ(queues.GetPrivateFilesAdded(), 2);
    EXPECT_EQ(Rows("SELECT count(*) FROM private_files", 1), "2\n");
}

TEST_F(LibraryRecords, AFailedInsertCountsAsAddedButNotInTheSignatureCounts)
{
    // Task sets a size of 70000, so the constraint makes both inserts fail.
    Exec("ALTER TABLE private_files ADD CONSTRAINT small_only CHECK (file_size < 1000)");
    RunPrivate({Task({7, 12, 3, 1, 5, 9, 2}, 1700000001, 0, 9), Task({7, 12, 3, 1, 5, 9, 3}, 1700000001, 0, 9)});
    // Two errors mean that the second task was still tried after the first had failed.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].m_nType, 0x304);
    EXPECT_EQ(queues.GetPrivateFilesAdded(), 2);
    // Asks whether the key exists instead of reading its value, so even an addition of 0 would be
    // noticed.
    EXPECT_EQ(counts.added.count(9), 0u);
    EXPECT_EQ(Rows("SELECT count(*) FROM private_files", 1), "0\n");
}

TEST_F(LibraryRecords, AFailedLinkRemovalStillAddsTheRowAndTheBatchGoesOn)
{
    // A link row that cannot be deleted: the replacement keeps it and adds
    // the new one (a missing link row would let the library file go).
    Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) "
         "VALUES (40, 7, 12, 3, 1, 5, 9, 1)");
    Exec("CREATE FUNCTION pg_temp.refuse_delete() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN RAISE EXCEPTION 'kept'; END $$");
    // A row trigger fires only when a delete finds a row, so of the two tasks only the replacement
    // of generation 1 runs into it.
    Exec("CREATE TRIGGER keep_rows BEFORE DELETE ON lib_files FOR EACH ROW EXECUTE FUNCTION pg_temp.refuse_delete()");
    RunLib({Task({7, 12, 3, 1, 5, 9, 1}, 1700000000, 42), Task({7, 12, 3, 1, 5, 9, 2}, -1, 43)});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].m_nType, 0x304);
    // PostgreSQL refuses further statements in an aborted transaction, so the arrival of 42 and 43
    // shows that the failed delete did not take the inserts with it.
    EXPECT_EQ(Rows("SELECT pub_id FROM lib_files ORDER BY pub_id", 1), "40\n42\n43\n");
}

TEST_F(LibraryRecords, AStopLeavesTheRestOfTheBatchQueued)
{
    std::deque<LibraryTask> tasks = {Task({7, 12, 3, 1, 5, 9, 1}, -1, 1), Task({7, 12, 3, 1, 5, 9, 2}, -1, 2),
                                     Task({7, 12, 3, 1, 5, 9, 3}, -1, 3)};
    int nAsked = 0;
    // Answers no to the first question and yes from the second on, so exactly one task is worked
    // off if the step asks before each.
    LibraryRecordsContext context{*m_pDb, errors, queues, &counts, [&] { return ++nAsked > 1; }, 1000};
    // Called directly because RunLib works on a copy of the deque and passes no stop callback;
    // here the remaining tasks are what is checked.
    ProcessLibFiles(context, tasks);
    EXPECT_EQ(tasks.size(), 2u);
    EXPECT_EQ(Rows("SELECT pub_id FROM lib_files", 1), "1\n");
}

} // namespace libraryrecords_test
