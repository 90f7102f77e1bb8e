// The rows of partly received replicated files (replication_resume) in a
// database of the test's own made from sql/: save, replace, find, list,
// remove and purge, the uniqueness of the seven ids, and database failures
// as errors.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "activity/replication/replicationresume.h"

namespace {

using Removed = std::vector<std::pair<int64_t, std::string>>;

// Drives the replication_resume row functions against a real PostgreSQL database and checks the
// outcome both through those functions and with plain SQL on m_Db. Row() builds a complete row,
// which a test alters where it needs a difference, and Recorder() supplies the callback that
// insert and purge use to have a temporary file removed. The callback only notes its arguments in
// m_Removed, so the tests see which files would go without having any on disk. Since m_Removed
// gathers over a whole test, it is cleared before a later step is judged by it.
class ReplicationResumePg : public CServerDatabaseTest {
protected:
    ReplicationResumePg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    // The returned callback holds this, so it must not outlive the fixture. Entries keep the order
    // of the calls.
    ResumeTempRemover Recorder()
    {
        return [this](int64_t nStorageId, const std::string& sName) { m_Removed.emplace_back(nStorageId, sName); };
    }

    // The ids stand in the order account, box, request, application, directory, file, generation,
    // so Row(7, ...) is 10, 20, 30, 1, 2, 3, 7. Rows that differ in nGen alone are different files
    // to the table. extra stays empty, which is stored as NULL.
    static ReplicationResumeRow Row(int64_t nGen, int32_t nType, const std::string& sTemp)
    {
        ReplicationResumeRow row;
        const int64_t ids[7] = {10, 20, 30, 1, 2, 3, nGen};
        std::memcpy(row.ids, ids, sizeof ids);
        row.nFileType = nType;
        row.nSeqId = 320;
        row.nWritten = 320LL * 32800;
        for (int i = 0; i < 16; ++i) row.signature[i] = static_cast<unsigned char>(0xa0 + i);
        row.nStorageId = 2;
        row.sTempName = sTemp;
        return row;
    }

    int Count() { return std::stoi(m_Db.Query("SELECT count(*) FROM replication_resume")); }

    Removed m_Removed;
};

TEST_F(ReplicationResumePg, ASavedRowIsFoundWithEveryValue)
{
    // A kind-8 row with its 40 bytes, a written size beyond 32 bits and a
    // temporary name holding quotes and parameter-like text: stored as given.
    ReplicationResumeRow row = Row(7, 8, "/st/tmp/it's :GenID \\x");
    // 5 * 2^30 + 3 is 5368709123; cut to 32 bits it would come back as 1073741827.
    row.nWritten = (int64_t{5} << 30) + 3;
    // The zero at index 3 would end a C string after three bytes, and the bytes from 0x80 up are
    // not valid text, so the column must travel as binary with its length.
    for (int i = 0; i < 40; ++i) row.extra.push_back(static_cast<unsigned char>(i == 3 ? 0 : 0x80 + i));
    CApiError error;
    ASSERT_TRUE(InsertReplicationResumeRow(row, Recorder(), error)) << error.m_sText;
    EXPECT_TRUE(m_Removed.empty());

    ReplicationResumeRow found;
    // The lookup takes its key from the ids of the row it fills. Only these are copied, so every
    // other value compared below must have come from the database.
    std::memcpy(found.ids, row.ids, sizeof row.ids);
    bool bFound = false;
    ASSERT_TRUE(SelectReplicationResumeRow(found, bFound, error)) << error.m_sText;
    ASSERT_TRUE(bFound);
    EXPECT_EQ(found.nFileType, 8);
    EXPECT_EQ(found.nSeqId, 320);
    EXPECT_EQ(found.nWritten, (int64_t{5} << 30) + 3);
    EXPECT_EQ(std::memcmp(found.signature, row.signature, 16), 0);
    EXPECT_EQ(found.nStorageId, 2);
    EXPECT_EQ(found.sTempName, row.sTempName);
    EXPECT_EQ(found.extra, row.extra);

    // A kind without a block prefix keeps NULL.
    ASSERT_TRUE(InsertReplicationResumeRow(Row(8, 1, "/st/tmp/b"), Recorder(), error)) << error.m_sText;
    // Query joins columns with "|" and ends each row with a newline; booleans print as t or f.
    EXPECT_EQ(m_Db.Query("SELECT gen_id, extra_data IS NULL FROM replication_resume ORDER BY gen_id"), "7|f\n8|t\n");
    // The type starts as 0 here, so the 1 expected below shows that the field was really filled.
    ReplicationResumeRow plain = Row(8, 0, "");
    ASSERT_TRUE(SelectReplicationResumeRow(plain, bFound, error));
    ASSERT_TRUE(bFound);
    EXPECT_EQ(plain.nFileType, 1);
    EXPECT_TRUE(plain.extra.empty());
}

TEST_F(ReplicationResumePg, ALaterSaveMovesOnlyTheProgress)
{
    ReplicationResumeRow row = Row(7, 2, "/st/tmp/a");
    row.extra = {1, 2, 3, 4, 5, 6, 7, 8};
    CApiError error;
    ASSERT_TRUE(InsertReplicationResumeRow(row, Recorder(), error)) << error.m_sText;

    // Every field outside the ids gets a new value, so the query below tells which columns an
    // update writes: sequence, size and signature change, while type, storage, name and extra data
    // keep what the insert stored.
    ReplicationResumeRow later = row;
    later.nSeqId = 641;
    later.nWritten = 641LL * 32800;
    later.signature[0] = 0x11;
    later.nFileType = 5;
    later.nStorageId = 9;
    later.sTempName = "/elsewhere";
    later.extra = {9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(UpdateReplicationResumeRow(later, error)) << error.m_sText;
    // The size is 641 * 32800 = 21024800, and only the first signature byte turns from a0 to 11.
    EXPECT_EQ(m_Db.Query("SELECT seq_id, qv_size, encode(signature, 'hex'), file_type, storage_id, temp_name, "
                         "encode(extra_data, 'hex') FROM replication_resume"),
              "641|21024800|11a1a2a3a4a5a6a7a8a9aaabacadaeaf|2|2|/st/tmp/a|0102030405060708\n");
    EXPECT_TRUE(m_Removed.empty());
}

TEST_F(ReplicationResumePg, AFirstSaveReplacesAnOlderRowAndRemovesItsFile)
{
    CApiError error;
    ASSERT_TRUE(InsertReplicationResumeRow(Row(7, 1, "/st/tmp/old"), Recorder(), error)) << error.m_sText;
    ReplicationResumeRow fresh = Row(7, 1, "/st/tmp/new");
    // A storage id other than the old row's 2 shows which one reaches the callback: it must be
    // that of the replaced row, where the old file lies, not the new 3.
    fresh.nStorageId = 3;
    fresh.nSeqId = 400;
    ASSERT_TRUE(InsertReplicationResumeRow(fresh, Recorder(), error)) << error.m_sText;
    EXPECT_EQ(m_Removed, (Removed{{2, "/st/tmp/old"}}));
    EXPECT_EQ(m_Db.Query("SELECT seq_id, storage_id, temp_name FROM replication_resume"), "400|3|/st/tmp/new\n");

    // A row that names the very file being saved: the row goes, the file stays.
    m_Removed.clear();
    // Storage 3 and the same name are already in the table. Removing the replaced row's file here
    // would delete the data that the new row describes.
    ASSERT_TRUE(InsertReplicationResumeRow(fresh, Recorder(), error)) << error.m_sText;
    EXPECT_TRUE(m_Removed.empty());
    EXPECT_EQ(Count(), 1);
}

TEST_F(ReplicationResumePg, TheSevenIdsAreUniqueAndEachOfThemCounts)
{
    CApiError error;
    const ReplicationResumeRow base = Row(7, 1, "/st/tmp/base");
    ASSERT_TRUE(InsertReplicationResumeRow(base, Recorder(), error)) << error.m_sText;
    // The same seven ids written around the operations: refused.
    EXPECT_FALSE(m_Db.Exec("INSERT INTO replication_resume (acc_id, box_id, req_id, app_id, dir_id, file_id, gen_id) "
                           "VALUES (10, 20, 30, 1, 2, 3, 7)"));
    // Any one id different is another file.
    for (int n = 0; n < 7; ++n) {
        // Starting from base each time leaves exactly one id different, for example 110 instead of
        // 10 in the first round.
        ReplicationResumeRow other = base;
        other.ids[n] += 100;
        // The name must differ as well: had an insert wrongly replaced another row, the callback
        // would be called for its file. With equal names that removal would be skipped and
        // m_Removed would stay empty.
        other.sTempName = "/st/tmp/other" + std::to_string(n);
        ASSERT_TRUE(InsertReplicationResumeRow(other, Recorder(), error)) << n << ": " << error.m_sText;
    }
    EXPECT_TRUE(m_Removed.empty());
    // The base row and one for each of the seven ids.
    EXPECT_EQ(Count(), 8);

    // Found and removed by all seven: removing one leaves the other seven.
    ASSERT_TRUE(DeleteReplicationResumeRow(base.ids, error)) << error.m_sText;
    EXPECT_EQ(Count(), 7);
    ReplicationResumeRow gone = base;
    // Set to true beforehand, so that false must have been written by the lookup. A missing row is
    // a successful call with bFound false, not an error.
    bool bFound = true;
    ASSERT_TRUE(SelectReplicationResumeRow(gone, bFound, error));
    EXPECT_FALSE(bFound);
    // Removing a row that is not there is no failure.
    EXPECT_TRUE(DeleteReplicationResumeRow(base.ids, error));
    EXPECT_EQ(Count(), 7);
}

TEST_F(ReplicationResumePg, ASetListsAndPurgesOnlyItsOwnRows)
{
    CApiError error;
    ASSERT_TRUE(InsertReplicationResumeRow(Row(7, 1, "/st/tmp/a"), Recorder(), error));
    ReplicationResumeRow timePush = Row(1700000000, 0, "/st/tmp/b");
    // Index 5 is the file id; the negative value has to survive listing and purging like any
    // other.
    timePush.ids[5] = -1;
    ASSERT_TRUE(InsertReplicationResumeRow(timePush, Recorder(), error));
    for (int n : {0, 1, 2}) {  // another account, client, set
        ReplicationResumeRow other = Row(7, 1, "/st/tmp/x" + std::to_string(n));
        // Each of these rows misses the set 10, 20, 30 in a single id, so a list or purge that
        // ignored one of the three would take in the matching row.
        other.ids[n] = 99;
        ASSERT_TRUE(InsertReplicationResumeRow(other, Recorder(), error));
    }

    // The two entries put in beforehand must be replaced: appending to them would give four.
    std::vector<GrpResumeListList> items(2);
    ASSERT_TRUE(ListReplicationResumeRows(10, 20, 30, items, error)) << error.m_sText;
    ASSERT_EQ(items.size(), 2u);
    std::vector<std::string> listed;
    for (const GrpResumeListList& item : items)
        listed.push_back(std::to_string(item.m_nAppId) + "/" + std::to_string(item.m_nDirId) + "/" +
                         std::to_string(item.m_nFileId) + "/" + std::to_string(item.m_nGenId));
    // No order is expected of the list. As text, "-" sorts before "3", which puts the row with
    // file id -1 first.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"1/2/-1/1700000000", "1/2/3/7"}));
    ASSERT_TRUE(ListReplicationResumeRows(10, 20, 31, items, error));
    EXPECT_TRUE(items.empty());

    PurgeReplicationResumeRows(10, 20, 30, Recorder());
    std::sort(m_Removed.begin(), m_Removed.end());
    EXPECT_EQ(m_Removed, (Removed{{2, "/st/tmp/a"}, {2, "/st/tmp/b"}}));
    // Read straight from the table, since the callback shows only the files and not whether the
    // rows went too.
    EXPECT_EQ(m_Db.Query("SELECT temp_name FROM replication_resume ORDER BY temp_name"),
              "/st/tmp/x0\n/st/tmp/x1\n/st/tmp/x2\n");
}

TEST_F(ReplicationResumePg, DatabaseFailuresAreErrorsAndChangeNothing)
{
    CApiError error;
    ASSERT_TRUE(InsertReplicationResumeRow(Row(7, 1, "/st/tmp/a"), Recorder(), error));
    // The existing name has 9 characters and meets the constraint, so adding it succeeds; the 26
    // characters of the next name do not.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE replication_resume ADD CONSTRAINT short_names CHECK (length(temp_name) < 12)"));
    // The older row is cleared before the insert fails: no row is left, and
    // none points at the removed file.
    CApiError insertError;
    EXPECT_FALSE(InsertReplicationResumeRow(Row(7, 1, "/st/tmp/a-much-longer-name"), Recorder(), insertError));
    EXPECT_EQ(insertError.m_nType, sysdb::kDatabaseErrorType);
    EXPECT_NE(insertError.m_nNumber, 0);
    EXPECT_NE(insertError.m_sText.find("violates check constraint"), std::string::npos) << insertError.m_sText;
    EXPECT_EQ(Count(), 0);

    // With the table renamed, every statement that names it fails in the server, which reaches the
    // error path of each function in turn.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE replication_resume RENAME TO replication_resume_gone"));
    for (int nStep = 0; nStep < 4; ++nStep) {
        // A new error object for each step keeps the number of an earlier failure from passing for
        // this one.
        CApiError stepError;
        ReplicationResumeRow row = Row(7, 1, "/st/tmp/c");
        bool bFound = false;
        std::vector<GrpResumeListList> items;
        const bool bDone = nStep == 0   ? InsertReplicationResumeRow(row, Recorder(), stepError)
                           : nStep == 1 ? UpdateReplicationResumeRow(row, stepError)
                           : nStep == 2 ? SelectReplicationResumeRow(row, bFound, stepError)
                                        : ListReplicationResumeRows(10, 20, 30, items, stepError);
        EXPECT_FALSE(bDone) << nStep;
        EXPECT_EQ(stepError.m_nType, sysdb::kDatabaseErrorType) << nStep;
        EXPECT_NE(stepError.m_nNumber, 0) << nStep;
    }
    // The purge reports nothing and removes nothing it cannot list.
    m_Removed.clear();
    // The purge has no error argument and gives the caller no result, so the callback is the only
    // thing to observe. m_Removed was cleared first because the inserts above share it.
    PurgeReplicationResumeRows(10, 20, 30, Recorder());
    EXPECT_TRUE(m_Removed.empty());
}

} // namespace
