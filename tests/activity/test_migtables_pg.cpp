// The table rows of an export on a server database of the test's own: a
// client export holds its customer row and that client's rows only (the
// flag words with bits 4 and 5 cleared, cookies and signatures as raw
// bytes, a file size as f64); a customer export holds every client of the
// customer and the customer-wide tables; a statement that fails names its
// table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "activity/migration/migdumpreader.h"
#include "activity/migration/migexportdump.h"
#include "activity/migration/migrecords.h"
#include "activity/migration/migtables.h"
#include "common/buildpaths.h"
#include "common/filetree.h"
#include "common/filledrow.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"

namespace migtablestest {

class MigTablesPg : public CServerDatabaseTest {
protected:
    MigTablesPg() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Dir.IsCreated());
        const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> rows = {
            {"location", {{"id", "50"}, {"name", "'Head'"}, {"city", "'Bern'"}}},
            {"location", {{"id", "51"}, {"name", "'Branch'"}}},
            {"location", {{"id", "59"}, {"name", "'Elsewhere'"}}},
            {"customer", {{"account_id", "7"}, {"account_num", "'ACC7'"}, {"company_name", "'Acme'"},
                          {"location_id", "50"}, {"flag", "63"}, {"enc_cookie", "'\\x00112233445566778899aabbccddeeff'"}}},
            {"customer", {{"account_id", "8"}, {"account_num", "'ACC8'"}, {"location_id", "59"}}},
            {"qvbox", {{"box_id", "70"}, {"account_num", "'ACC7'"}, {"qvbox_snum", "'QVC70'"}, {"flags", "49"},
                       {"location_id", "51"}, {"description", "'desk'"}, {"enc_cookie", "'\\x0102'"}}},
            {"qvbox", {{"box_id", "71"}, {"account_num", "'ACC7'"}, {"qvbox_snum", "'QVC71'"}}},
            {"qvbox", {{"box_id", "80"}, {"account_num", "'ACC8'"}, {"qvbox_snum", "'QVC80'"}}},
            {"qvbox_address", {{"box_id", "70"}, {"from_addr", "'10.0.0.1'"}, {"to_addr", "'10.0.0.9'"}}},
            {"qvbox_address", {{"box_id", "71"}, {"from_addr", "'0.0.0.0'"}, {"to_addr", "'255.255.255.255'"}}},
            {"qvbox_address", {{"box_id", "80"}, {"from_addr", "'1.1.1.1'"}, {"to_addr", "'1.1.1.2'"}}},
            {"qvbox_cluster", {{"box_id", "70"}, {"box_cluster_id", "3"}, {"name", "'node'"}, {"reg_no", "'\\x4142'"}}},
            {"private_files", {{"account_id", "7"}, {"box_id", "70"}, {"req_id", "2"}, {"file_id", "9"},
                               {"gen_id", "1"}, {"file_size", "1024"}, {"first_sig", "'\\x0a0b'"}}},
            {"private_files", {{"account_id", "7"}, {"box_id", "71"}, {"file_id", "10"}, {"file_size", "5"}}},
            {"private_files", {{"account_id", "8"}, {"box_id", "80"}, {"file_id", "11"}, {"file_size", "6"}}},
            {"ldap_qvbox", {{"box_id", "70"}, {"domain", "'corp'"}, {"username", "'ann'"}, {"flag", "1"}}},
            {"countries", {{"country_code", "'CH'"}, {"country_name", "'Switzerland'"}}},
            {"provinces", {{"province_code", "'BE'"}, {"province_name", "'Bern'"}, {"country_code", "'CH'"}}},
            {"customer_quota", {{"account_id", "7"}, {"quota", "100"}}},
            {"qvbox_quota", {{"box_id", "70"}, {"account_id", "7"}, {"quota", "10"}}},
            {"clients_tools", {{"box_id", "70"}, {"tools", "'\\x010203040506'"}}},
            {"bandwidth", {{"cust_id", "7"}, {"box_id", "70"}, {"limit_tosystem", "64"}}},
        };
        int64_t nFill = 500;
        for (const auto& [sTable, values] : rows)
            ASSERT_EQ(InsertFilledRow(m_Db, sTable, values, nFill), "") << sTable;
    }

    // Exports the subject into a dump of its own; the records' counts by type.
    std::map<int64_t, int64_t> Export(const MigExportSubject& subject, const std::string& sName,
                                      std::vector<std::string>* pProgress = nullptr)
    {
        CMigDumpWriter writer;
        CApiError error;
        EXPECT_TRUE(writer.OpenDump(m_Dir.Dir() + "/" + sName + "/", subject.m_nKind, 1, error));
        EXPECT_TRUE(ExportTables(subject, writer,
                                 [&](const char* pszTable) {
                                     if (pProgress != nullptr)
                                         pProgress->push_back(pszTable);
                                 },
                                 error))
            << error.m_sText;
        EXPECT_TRUE(writer.CloseDump(error)) << error.m_sText;
        EXPECT_TRUE(m_Reader.Open(writer.Path(), subject.m_nKind, 1, error)) << error.m_sText;
        std::map<int64_t, int64_t> counts;
        for (const DumpIndexEntry& entry : m_Reader.Index())
            counts[entry.m_nType] += entry.m_nCount;
        return counts;
    }

    CTestDir m_Dir{"qvmigtables_"};
    CMigDumpReader m_Reader;
};

TEST_F(MigTablesPg, AClientExportHoldsItsCustomerAndTheClientsOwnRowsOnly)
{
    MigExportSubject client{2, 7, "ACC7", 70};
    std::vector<std::string> progress;
    const std::map<int64_t, int64_t> counts = Export(client, "client", &progress);
    const std::map<int64_t, int64_t> expected = {{1, 1}, {2, 1}, {28, 1}, {27, 1}, {21, 1}, {29, 1}};
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(progress, (std::vector<std::string>{"customer", "qvbox", "qvbox_address", "qvbox_cluster",
                                                  "private_files", "ldap_qvbox"}));
    CApiError error;
    MigCustomerRow customer;
    ASSERT_TRUE(m_Reader.ReadRecords(1, [&](CMigRecordCursor& c, CApiError&) { ReadCustomerRecord(c, customer); return true; }, error));
    EXPECT_EQ(customer.m_nAccountId, 7);
    EXPECT_EQ(customer.m_sAccountNum, "ACC7");
    EXPECT_EQ(customer.m_sCompanyName, "Acme");
    EXPECT_EQ(customer.m_nFlag, 63 & ~0x30);
    EXPECT_EQ(customer.m_sEncCookie, std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
    MigClientRow row;
    ASSERT_TRUE(m_Reader.ReadRecords(2, [&](CMigRecordCursor& c, CApiError&) { ReadClientRecord(c, row); return c.Left() == 0; }, error));
    EXPECT_EQ(row.m_nBoxId, 70);
    EXPECT_EQ(row.m_sSerial, "QVC70");
    EXPECT_EQ(row.m_nFlags, 49 & ~0x30);
    EXPECT_EQ(row.m_nLocationId, 51);
    EXPECT_EQ(row.m_sDescription, "desk");
    EXPECT_EQ(row.m_sEncCookie, std::string("\x01\x02", 2) + std::string(14, '\0'));
    MigPrivateFileRow file;
    ASSERT_TRUE(m_Reader.ReadRecords(21, [&](CMigRecordCursor& c, CApiError&) { ReadPrivateFileRecord(c, file); return true; }, error));
    EXPECT_EQ(file.m_dFileSize, 1024.0);
    EXPECT_EQ(file.m_Ids[1], 70);
    EXPECT_EQ(file.m_Ids[5], 9);
    EXPECT_EQ(file.m_sFirstSig, std::string("\x0a\x0b", 2) + std::string(14, '\0'));
    MigClusterRow cluster;
    ASSERT_TRUE(m_Reader.ReadRecords(27, [&](CMigRecordCursor& c, CApiError&) { ReadClusterRecord(c, cluster); return true; }, error));
    EXPECT_EQ(cluster.m_sName, "node");
    EXPECT_EQ(cluster.m_sRegNo, std::string("AB") + std::string(30, '\0'));
    MigLdapClientRow ldap;
    ASSERT_TRUE(m_Reader.ReadRecords(29, [&](CMigRecordCursor& c, CApiError&) { ReadLdapClientRecord(c, ldap); return true; }, error));
    EXPECT_EQ(ldap.m_sDomain, "corp");
    EXPECT_EQ(ldap.m_sUserName, "ann");
}

TEST_F(MigTablesPg, ACustomerExportHoldsEveryClientOfTheCustomerAndItsOwnTables)
{
    MigExportSubject customer{1, 7, "ACC7", 0};
    const std::map<int64_t, int64_t> counts = Export(customer, "customer");
    const int64_t nCountries = std::stoll(m_Db.Query("SELECT count(*) FROM countries"));
    const int64_t nProvinces = std::stoll(m_Db.Query("SELECT count(*) FROM provinces"));
    const std::map<int64_t, int64_t> expected = {{1, 1},  {2, 2},  {28, 2}, {27, 1}, {21, 2}, {29, 1}, {3, 2},
                                                 {11, nCountries}, {12, nProvinces}, {16, 1}, {17, 1}, {18, 1}, {19, 1}};
    EXPECT_EQ(counts, expected);
    std::vector<int64_t> locations;
    CApiError error;
    ASSERT_TRUE(m_Reader.ReadRecords(3, [&](CMigRecordCursor& c, CApiError&) {
        LocationRow location;
        location.Read(c);
        locations.push_back(location.m_nId);
        return true;
    }, error));
    std::sort(locations.begin(), locations.end());
    EXPECT_EQ(locations, (std::vector<int64_t>{50, 51}));
    int64_t tools[1] = {};
    unsigned char bits[6] = {};
    ASSERT_TRUE(m_Reader.ReadRecords(18, [&](CMigRecordCursor& c, CApiError&) {
        ReadS32Fields(c, tools, 1);
        c.Bytes(bits, 6);
        return true;
    }, error));
    EXPECT_EQ(tools[0], 70);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bits), 6), "\x01\x02\x03\x04\x05\x06");
}

TEST_F(MigTablesPg, AStatementThatFailsEndsTheExportWithItsTablesName)
{
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox_cluster RENAME TO qvbox_cluster_gone"));
    CMigDumpWriter writer;
    CApiError error;
    ASSERT_TRUE(writer.OpenDump(m_Dir.Dir() + "/failed/", 2, 1, error));
    EXPECT_FALSE(ExportTables(MigExportSubject{2, 7, "ACC7", 70}, writer, nullptr, error));
    EXPECT_EQ(error.m_nType & 0xFF, 0x04) << error.m_sText;
    EXPECT_NE(error.m_sText.find("qvbox_cluster"), std::string::npos) << error.m_sText;
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox_cluster_gone RENAME TO qvbox_cluster"));
}

ExportItem Finished(int64_t nKind, int64_t nSet, int64_t nFile, int64_t nGeneration, int64_t nLibrary = 0)
{
    ExportItem item;
    item.m_nKind = nKind;
    item.m_nAccountId = 7;
    item.m_nClientId = 70;
    item.m_nSetId = nSet;
    item.m_nApplicationId = 1;
    item.m_nFileId = nFile;
    item.m_nGeneration = nGeneration;
    item.m_nLibraryId = nLibrary;
    item.m_nProtectedSize = nFile * 100;
    item.m_nStoredSize = nFile * 90;
    return item;
}

// Runs stopped after a number of drained items, then resumed, end with the
// dump and the item list of an uninterrupted run; the tree a resumed run
// finds stays, a fresh run clears it.
TEST_F(MigTablesPg, AStoppedExportResumedGivesTheDumpOfAnUninterruptedOne)
{
    const MigExportSubject client{2, 7, "ACC7", 70};
    std::vector<ExportItem> items;
    for (int i = 1; i <= 30; ++i) {
        const int64_t kinds[] = {102, 103, 104, 105, 120};
        items.push_back(Finished(kinds[i % 5], 1 + i % 2, i, i % 3, kinds[i % 5] == 103 ? 40 + i % 4 : 0));
    }
    std::vector<MigLibraryFileRow> libraries(2);
    libraries[0].m_nPubId = 40;
    libraries[1].m_nPubId = 41;
    items.push_back(Finished(101, 0, 0, 0, 40));

    const std::string sWhole = m_Dir.Dir() + "/whole/";
    {
        CMigExportDump dump;
        CApiError error;
        ASSERT_TRUE(dump.Open(client, sWhole, 1, false, false, nullptr, error)) << error.m_sText;
        EXPECT_EQ(dump.ScanState(), 0);
        ASSERT_TRUE(dump.Drain(std::vector<ExportItem>(items.begin(), items.begin() + 10), {}, error));
        ASSERT_TRUE(dump.Drain(std::vector<ExportItem>(items.begin() + 10, items.end()), libraries, error));
        ASSERT_TRUE(dump.Finish(client, error)) << error.m_sText;
    }
    const auto wholeDump = ReadFileBytes(sWhole + "mig_db");
    const auto wholeList = ReadFileBytes(sWhole + "mig_resume");
    {
        CMigDumpReader reader;
        CApiError error;
        ASSERT_TRUE(reader.Open(sWhole + "mig_db", 2, 1, error)) << error.m_sText;
    }

    for (size_t nStop : {size_t{0}, size_t{3}, size_t{10}, size_t{29}, items.size()}) {
        const std::string sDirectory = m_Dir.Dir() + "/stopped" + std::to_string(nStop) + "/";
        {
            CMigExportDump dump;
            CApiError error;
            ASSERT_TRUE(dump.Open(client, sDirectory, 1, false, false, nullptr, error));
            ASSERT_TRUE(dump.Drain(std::vector<ExportItem>(items.begin(), items.begin() + nStop), {}, error));
        }  // stopped: no Finish
        WriteFileBytes(sDirectory + "mig_root/2/1/1", std::string("copied before the stop"));
        CMigExportDump dump;
        CApiError error;
        ASSERT_TRUE(dump.Open(client, sDirectory, 1, true, false, nullptr, error)) << error.m_sText;
        const bool bResumed = dump.ScanState() != 0;
        EXPECT_EQ(bResumed, nStop > 1) << nStop;  // the first item only links to a library file: nothing to resume
        EXPECT_EQ(ReadFileText(sDirectory + "mig_root/2/1/1").empty(), !bResumed) << nStop;
        std::vector<ExportItem> rest(items.begin() + (bResumed ? nStop : 0), items.end());
        ASSERT_TRUE(dump.Drain(rest, libraries, error));
        ASSERT_TRUE(dump.Finish(client, error)) << error.m_sText;
        EXPECT_EQ(ReadFileBytes(sDirectory + "mig_db"), wholeDump) << nStop;
        EXPECT_EQ(ReadFileBytes(sDirectory + "mig_resume"), wholeList) << nStop;
    }

    // An item list of another export in the directory is not resumed from.
    const std::string sOther = m_Dir.Dir() + "/other/";
    {
        CMigExportDump dump;
        CApiError error;
        ASSERT_TRUE(dump.Open(MigExportSubject{2, 7, "ACC7", 71}, sOther, 1, false, false, nullptr, error));
        ASSERT_TRUE(dump.Drain(items, {}, error));
    }
    CMigExportDump dump;
    CApiError error;
    ASSERT_TRUE(dump.Open(client, sOther, 1, true, false, nullptr, error));
    EXPECT_EQ(dump.ScanState(), 0);
    EXPECT_EQ(dump.Header().m_nItemCount, 0);
}

}  // namespace migtablestest
