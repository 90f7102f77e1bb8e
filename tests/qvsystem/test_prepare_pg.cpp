// The database preparation of a service cycle on a server database of the
// test's own: the version record and run marker with the reaction to a run
// that ended without its end, the requests a run left working, the
// signature counter table, and the completion of a restored database from a
// storage fixture (public files; customers and clients from their record
// files), each with its failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/director/director.h"

namespace {

constexpr int32_t kPublicFileIdKind = 3;

class Prepare : public CServerDatabaseTest, protected CTestDir {
protected:
    Prepare() : CServerDatabaseTest(buildpaths::SqlDir(), true), CTestDir("qvprepare_") {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
    }
    void TearDown() override { g_sPathManager.GetExtendFS()->ClearLocations(); }

    // One storage location under the test's directory, loaded into the live
    // storage's file system.
    void UseStorage()
    {
        std::filesystem::create_directories(Path("storage/data"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (path, total_size, guard_size, ext_group_id) VALUES ('" +
                              Path("storage") + "/', 100000000, 0, 0)"));
        CApiError error;
        ASSERT_TRUE(g_ClusterManager.LoadStorageLocations(error)) << error.m_sText;
    }
    // A stored file of the live storage at its logical path.
    void PutStored(const std::string& sLogical, const std::string& sBytes)
    {
        const std::string sPath = Path("storage/" + sLogical);
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sBytes;
    }
    void PutFolder(int64_t nAccountId, int64_t nClientId)
    {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, nAccountId, nClientId);
        std::filesystem::create_directories(Path("storage/" + sFolder));
    }
    // A library file of (account, client) with that header.
    void PutLibraryFile(int64_t nAccountId, int64_t nClientId, int64_t nId, const std::string& sBytes)
    {
        std::string sPath;
        g_sPathManager.GetIdDirName(sPath, nAccountId, nClientId, nId);
        PutStored(sPath, sBytes);
    }

    std::string Events(const std::string& sWhere)
    {
        FlushEventLog();
        return m_Db.Query("SELECT type, category, error, ev_text, ex_text FROM event_log WHERE " + sWhere +
                          " ORDER BY ev_time, error");
    }
    std::string DatabaseErrors() { return Events("type = 2 AND category = 4"); }

    CQvSystemApplication m_Application;
};

} // namespace

TEST_F(Prepare, RunStateRecordsTheVersionOnceAndFlagsEveryClientAfterARunWithoutItsEnd)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, scan_flag) VALUES (1, 1), (2, 0)"));
    // The clients' customer (both have the empty account number).
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (1, '')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_healing (options) VALUES (262145), (2)"));  // 0x40001, 2
    const std::string sVersionEvent = Events("error = " + KeyNumberText("RODOZIRIZ_SERVICE_VERSION_CHANGED"));
    EXPECT_EQ(sVersionEvent, "");

    // The first start after a clean stop: the version written with its
    // warning, the marker set, the clients untouched, the healing marks
    // cleared.
    m_Application.UpdateRunState(true);
    EXPECT_EQ(m_Db.Query("SELECT qv_version FROM qv_data"), "14.1.0.2\n");
    EXPECT_EQ(m_Db.Query("SELECT stop_type FROM var_data"), "1\n");
    EXPECT_EQ(m_Db.Query("SELECT box_id, scan_flag FROM qvbox ORDER BY box_id"), "1|1\n2|0\n");
    EXPECT_EQ(m_Db.Query("SELECT options FROM qvset_healing ORDER BY options"), "1\n2\n");
    const std::string sChanged = "1|1|" + KeyNumberText("RODOZIRIZ_SERVICE_VERSION_CHANGED") +
                                 "|" + g_Version.GetProductName(qvproduct::kServer) +
                                 " version has been changed to 14.1.0.2.|\n";
    EXPECT_EQ(Events("error = " + KeyNumberText("RODOZIRIZ_SERVICE_VERSION_CHANGED")), sChanged)
        << Events("true");

    // A clean end, then a start: nothing for the clients, no second warning.
    m_Application.UpdateRunState(false);
    EXPECT_EQ(m_Db.Query("SELECT stop_type FROM var_data"), "0\n");
    m_Application.UpdateRunState(true);
    EXPECT_EQ(m_Db.Query("SELECT box_id, scan_flag FROM qvbox ORDER BY box_id"), "1|1\n2|0\n");
    EXPECT_EQ(Events("error = " + KeyNumberText("RODOZIRIZ_SERVICE_VERSION_CHANGED")), sChanged);

    // A start without the end of the last run: every client gets 0x10000.
    m_Application.UpdateRunState(true);
    EXPECT_EQ(m_Db.Query("SELECT box_id, scan_flag FROM qvbox ORDER BY box_id"), "1|65537\n2|65536\n");
    EXPECT_EQ(m_Db.Query("SELECT stop_type FROM var_data"), "1\n");
    EXPECT_EQ(DatabaseErrors(), "");
}

TEST_F(Prepare, WithoutAQvDataRowEveryStartReportsTheVersionChange)
{
    ASSERT_TRUE(m_Db.Exec("DELETE FROM qv_data"));
    m_Application.UpdateRunState(true);
    m_Application.UpdateRunState(true);
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE error = " +
                         KeyNumberText("RODOZIRIZ_SERVICE_VERSION_CHANGED")),
              "2\n");
}

TEST_F(Prepare, RequestsLeftWorkingMoveToTheirFollowUpStateAndAFailedUpdateStopsNoOther)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO cdrequests (state) VALUES (0), (-3), (-4), (3), (-2), (6), (1), (-1)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO archive_request (status) VALUES (1), (3), (65537), (65539), (2), (4), "
                          "(5), (65538), (65541)"));
    m_Application.ResetRequestStates();
    EXPECT_EQ(m_Db.Query("SELECT state, count(*) FROM cdrequests GROUP BY state ORDER BY state"),
              "-2|4\n-1|1\n1|1\n6|2\n");
    EXPECT_EQ(m_Db.Query("SELECT status, count(*) FROM archive_request GROUP BY status ORDER BY status"),
              "2|2\n4|2\n5|1\n65538|2\n65540|1\n65541|1\n");
    EXPECT_EQ(DatabaseErrors(), "");

    // Without the media-export table both of its updates fail (logged) and
    // the archiving requests still move.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE cdrequests RENAME TO cdrequests_gone"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO archive_request (status) VALUES (1), (65539)"));
    m_Application.ResetRequestStates();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM archive_request WHERE status IN (1, 65539)"), "0\n");
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE type = 2 AND category = 4"), "2\n");
}

TEST_F(Prepare, SignatureCountsStartFromThePrivateCountsAndTheLibraryThreshold)
{
    // Signatures differ in their last byte (the table's index): A public
    // and once private, B public only, C private five times, D private
    // once, E nowhere.
    auto sig = [](int nLast) {
        unsigned char bytes[16] = {0x11, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        bytes[15] = static_cast<unsigned char>(nLast);
        return std::string(reinterpret_cast<const char*>(bytes), 16);
    };
    auto hex = [](int nLast) {
        return "'\\x1122" + std::string(27, '0') + std::to_string(nLast) + "'::bytea";
    };
    ASSERT_TRUE(m_Db.Exec("INSERT INTO public_files (pub_id, first_sig) VALUES (1, " + hex(1) + "), (2, " + hex(2) +
                          "), (3, " + hex(2) + ")"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO private_files (first_sig) VALUES (" + hex(1) + "), (" + hex(3) + "), (" +
                          hex(3) + "), (" + hex(3) + "), (" + hex(3) + "), (" + hex(3) + "), (" + hex(4) + ")"));
    EXPECT_FALSE(m_Application.IsSignatureTableReady());
    m_Application.LoadSignatureCounts();
    ASSERT_TRUE(m_Application.IsSignatureTableReady());
    CSignatureCounterTable& table = m_Application.SignatureCounts();
    auto count = [&](int nLast) {
        const std::string s = sig(nLast);
        return table.GetCount(reinterpret_cast<const unsigned char*>(s.data()), 16);
    };
    EXPECT_EQ(table.GetWidth(), 2) << "the threshold 3 gives 2-bit counters";
    EXPECT_EQ(count(1), 3) << "2 from the library, 1 private";
    EXPECT_EQ(count(2), 2) << "a library signature counts once however many files share it";
    EXPECT_EQ(count(3), 3) << "saturated";
    EXPECT_EQ(count(4), 1);
    EXPECT_EQ(count(5), 0);

    // A refill whose query fails leaves the table untrusted.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE public_files RENAME TO public_files_gone"));
    m_Application.ReloadSignatureCounts();
    EXPECT_FALSE(m_Application.IsSignatureTableReady());
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE type = 2 AND category = 4"), "1\n");
}

// The library folders of a restored storage: the system level holds 3 (its
// row exists) and 9; client 7 of customer 5 holds 9 again and 12; the
// customer's own level holds 20 (a delta form: no row of its own) and 4,
// whose header cannot be read.
TEST_F(Prepare, PublicFilesOfTheStorageGetOneRowEachOwnedByTheFirstLevelThatListsThem)
{
    UseStorage();
    ASSERT_FALSE(HasFatalFailure());
    PutFolder(5, 7);
    PutLibraryFile(0, 0, 3, StoredHeaderBytes(23, 0, 100, "three"));
    PutLibraryFile(0, 0, 9, StoredHeaderBytes(23, 0, 900, "nine") + std::string(50, 'x'));
    PutLibraryFile(5, 7, 9, StoredHeaderBytes(12, 0, 901, "nine"));
    PutLibraryFile(5, 7, 12, StoredHeaderBytes(12, 0x400, 1200, "twelve"));
    PutLibraryFile(5, 0, 20, StoredHeaderBytes(23, 0x4000, 2000, "twenty"));
    PutLibraryFile(5, 0, 4, std::string(60, 'x'));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO public_files (pub_id, account_id, box_id, file_size) VALUES (3, 1, 1, 1)"));
    ASSERT_TRUE(m_Db.Exec("UPDATE qv_data SET db_number = -234"));
    CQvDirector& director = GetQvDirector();
    director.setSysID(kPublicFileIdKind, 10);

    m_Application.RecoverPublicFiles();
    const std::string sRows = "3|1|1|0|1|0\n9|0|0|0|900|" + std::to_string(79 + 8 + 50) + "\n12|5|7|0|1200|" +
                              std::to_string(56 + 6) + "\n";
    const char* pszRows = "SELECT pub_id, account_id, box_id, status, file_size, qv_size FROM public_files "
                          "ORDER BY pub_id";
    EXPECT_EQ(m_Db.Query(pszRows), sRows);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM public_files WHERE pub_id > 3 AND first_sig = "
                         "'\\x00000000000000000000000000000000'::bytea AND full_sig = first_sig AND pub_date > 0"),
              "2\n");
    EXPECT_EQ(director.getSysID(kPublicFileIdKind), 20) << "every listed id counts, the skipped ones too";
    EXPECT_EQ(m_Db.Query("SELECT db_number FROM qv_data"), "234\n");
    // Only the unreadable header is reported, with its path.
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE type > 0"), "1\n") << Events("true");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE error = " +
                         KeyNumberText("QVERR_INVALID_HEADER_INVALID_START") + " AND ev_text LIKE '%/acc/%/4'"),
              "1\n")
        << Events("true");

    // Again, with the director further on: nothing changes.
    director.setSysID(kPublicFileIdKind, 50);
    m_Application.RecoverPublicFiles();
    EXPECT_EQ(m_Db.Query(pszRows), sRows);
    EXPECT_EQ(director.getSysID(kPublicFileIdKind), 50) << "never lowered";
}

TEST_F(Prepare, PublicFilesThatCannotBeReadLeaveTheDatabaseRestored)
{
    UseStorage();
    ASSERT_FALSE(HasFatalFailure());
    PutLibraryFile(0, 0, 9, StoredHeaderBytes(23, 0, 900, "nine"));
    ASSERT_TRUE(m_Db.Exec("UPDATE qv_data SET db_number = -234"));
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE public_files RENAME TO public_files_gone"));
    GetQvDirector().setSysID(kPublicFileIdKind, 1);

    m_Application.RecoverPublicFiles();
    EXPECT_EQ(m_Db.Query("SELECT db_number FROM qv_data"), "-234\n");
    EXPECT_EQ(GetQvDirector().getSysID(kPublicFileIdKind), 1);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM public_files_gone"), "0\n");
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE type = 2 AND category = 4"), "1\n");
}

TEST_F(Prepare, ALibraryFolderThatCannotBeListedIsReportedWithItsPath)
{
    UseStorage();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<int64_t> ids{1, 2};
    EXPECT_FALSE(m_Application.ListSubElements(5, 0, ids));
    EXPECT_TRUE(ids.empty());
    std::string sFolder;
    g_sPathManager.GetAccountPath(sFolder, 5, 0);
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT type, ev_text FROM event_log WHERE error = " + KeyNumberText("QVERR_NO_DIR_LISTING")),
              "2|Failed to get Directory Listing. (" + sFolder + ")\n");
}

// A restored database completed at the start of a cycle: customer 57 and
// its client 3 exist only as record files, customer 58 has its row but its
// client 4 has none, and the library holds file 9.
class PrepareRestored : public Prepare {
protected:
    void SetUp() override
    {
        Prepare::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        UseStorage();
        ASSERT_FALSE(HasFatalFailure());
        PutRecord(57, 0, "_cust.ini", "Account Num : A-57\nCustomer Name : Fifty Seven\nContact : Ann\n"
                                      "E-Mail : ann@example.com\n");
        PutRecord(57, 3, "_client.ini", "Client Num : C-3\nDescription : Desk\nContact : Bob\nE-Mail : \n");
        PutRecord(58, 0, "_cust.ini", "Account Num : A-58\n");
        PutRecord(58, 4, "_client.ini", "Client Num : C-4\n");
        PutLibraryFile(0, 0, 9, StoredHeaderBytes(23, 0, 900, "nine"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (58, 'A-58')"));
        ASSERT_TRUE(m_Db.Exec("UPDATE qv_data SET db_number = -234"));
    }
    void PutRecord(int64_t nAccountId, int64_t nClientId, const char* pszName, const std::string& sText)
    {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, nAccountId, nClientId);
        PutStored(sFolder + pszName, sText);
    }
    // One whole preparation and end of run, as a stand-alone start does.
    void Cycle(CQvSystemApplication& application)
    {
        application.PrepareDatabase();
        application.AfterRun();
    }
    std::string Rows()
    {
        return m_Db.Query("SELECT 'customer', account_id, account_num FROM customer UNION ALL "
                          "SELECT 'client', box_id, account_num || '/' || qvbox_snum FROM qvbox UNION ALL "
                          "SELECT 'public', pub_id, account_id || '/' || box_id FROM public_files "
                          "ORDER BY 1, 2") +
               m_Db.Query("SELECT 'locations', count(*) FROM location") +
               m_Db.Query("SELECT db_number FROM qv_data");
    }
};

TEST_F(PrepareRestored, MissingCustomersClientsAndPublicFilesAreRecreatedOnceAndTheMarkerCleared)
{
    CApiError error;
    ASSERT_TRUE(m_Application.CheckDatabaseIdentity(error)) << error.m_sText;
    ASSERT_TRUE(m_Application.IsDatabaseRestored());
    Cycle(m_Application);
    const std::string sRecreated = "client|3|A-57/C-3\nclient|4|A-58/C-4\ncustomer|57|A-57\ncustomer|58|A-58\n"
                                   "public|9|0/0\nlocations|3\n234\n";
    EXPECT_EQ(Rows(), sRecreated);
    EXPECT_FALSE(m_Application.IsDatabaseRestored());
    EXPECT_EQ(m_Db.Query("SELECT stop_type FROM var_data"), "0\n");

    // The next start finds a complete database: nothing changes.
    CQvSystemApplication next;
    ASSERT_TRUE(next.CheckDatabaseIdentity(error)) << error.m_sText;
    EXPECT_FALSE(next.IsDatabaseRestored());
    Cycle(next);
    EXPECT_EQ(Rows(), sRecreated);
}

TEST_F(PrepareRestored, UnreadableKnownIdsLeaveTheDatabaseAndTheMarkerForTheNextStart)
{
    CApiError error;
    ASSERT_TRUE(m_Application.CheckDatabaseIdentity(error)) << error.m_sText;
    // The clients cannot be read: every client folder would look missing.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox RENAME TO qvbox_hidden"));
    Cycle(m_Application);
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox_hidden RENAME TO qvbox"));
    EXPECT_EQ(Rows(), "customer|58|A-58\nlocations|0\n-234\n");
    EXPECT_TRUE(m_Application.IsDatabaseRestored());

    // The next start completes it.
    Cycle(m_Application);
    EXPECT_EQ(Rows(), "client|3|A-57/C-3\nclient|4|A-58/C-4\ncustomer|57|A-57\ncustomer|58|A-58\n"
                      "public|9|0/0\nlocations|3\n234\n");
}
