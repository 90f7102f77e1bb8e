// Renumbering a customer (GrpCustomer 0) and a client (GrpClient 0) through
// the operator dispatcher, on a server database and two live storage
// locations of the test's own: every reference and the stored tree follow
// the new identity and the history leads there; a statement failing at any
// step leaves the old identity whole; a move cut by a failure or a kill is
// finished by the next request or the next start, never removing what lies
// at the new path; finished onto a tree the new identity was backed up into
// meanwhile (each side's sets on locations of their own), every generation
// of both sides restores.  The same with each location on a tmpfs of its own
// (the move stays within each file system).  The director's retirement
// work list follows the owner too.  Sharing's refusals and the roles.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/eventlog.h"
#include "common/filledrow.h"
#include "common/killpoint.h"
#include "common/lockwaitwatch.h"
#include "common/restoredstream.h"
#include "common/serverstoragefixture.h"
#include "common/storedfile.h"
#include "common/tmpfsmount.h"
#include "extendfs/pathmanager.h"
#include "qvdelta/restorer.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfsfaults.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/clients/operquotas.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/renumbering/ownertables.h"
#include "qvsystem/operator/renumbering/ownertree.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kOldAccount = 7001;
constexpr int64_t kOldClient = 8001;
const char kOldNumber[] = "ACME0001";
const char kOldClientNumber[] = "QVCOLD00001";

std::vector<std::string> Lines(const std::string& sText)
{
    std::vector<std::string> lines;
    std::istringstream in(sText);
    for (std::string sLine; std::getline(in, sLine);)
        lines.push_back(sLine);
    return lines;
}

void WriteFile(const std::string& sPath, const std::string& sText)
{
    fs::create_directories(fs::path(sPath).parent_path());
    std::ofstream(sPath) << sText;
}

// Whether the two directories hold the same tree (diff -r), the owner's
// record file aside (it is written afresh for the new identity).
bool SameTree(const std::string& sOne, const std::string& sOther)
{
    const std::string sCommand =
        "diff -r -x _cust.ini -x _client.ini '" + sOne + "' '" + sOther + "' >/dev/null 2>&1";
    return std::system(sCommand.c_str()) == 0;
}

// An owner as its references name it.
struct Owner {
    std::string sNumber;
    int64_t nId;
};

// A column that names an owner, by number (text) or by id.
struct OwnerColumn {
    std::string sTable;
    std::string sColumn;
    bool bNumber;
    std::string Literal(const Owner& owner) const
    {
        return bNumber ? "'" + owner.sNumber + "'" : std::to_string(owner.nId);
    }
};

class Renumbering : public CServerStorageTest {
protected:
    Renumbering() : CServerStorageTest("qvrenumbering_", true, {1, 2}) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_Admin.SetLoginEx("root", "", "192.0.2.9");
        m_Admin.SetRoleBits(COperatorServerManager::kRoleAdministrator);
        m_Manager.SetLoginEx("acctmgr", "", "127.0.0.1");
        m_Manager.SetRoleBits(COperatorServerManager::kRoleAccountManager);
        for (int64_t nId : {1, 2})
            ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (id, path, ext_group_id) VALUES (" +
                                  std::to_string(nId) + ", '" + LocationRoot(nId) + "/', 0)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, flag) VALUES (" +
                              std::to_string(kOldAccount) + ", '" + kOldNumber + "', 'Acme', 49)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES (" +
                              std::to_string(kOldClient) + ", '" + kOldNumber + "', '" + kOldClientNumber +
                              "', 48)"));
    }

    // One row in the table with the given values (common/filledrow.h).
    void InsertRow(const std::string& sTable, std::vector<std::pair<std::string, std::string>> values)
    {
        ASSERT_EQ(InsertFilledRow(m_Db, sTable, std::move(values), m_nFill), "") << sTable;
    }

    // A row in every table that refers to the customer, and to the client.
    void AddReferenceRows()
    {
        for (const renumbering::OwnerReference& ref : renumbering::CustomerReferences()) {
            if (std::string(ref.pszTable) == "qvbox")
                continue;
            InsertRow(ref.pszTable, {{ref.pszColumn, ref.eBy == renumbering::RefersBy::Number
                                                         ? "'" + std::string(kOldNumber) + "'"
                                                         : std::to_string(kOldAccount)}});
        }
        for (const renumbering::OwnerReference& ref : renumbering::ClientReferences())
            InsertRow(ref.pszTable, {{ref.pszColumn, ref.eBy == renumbering::RefersBy::Number
                                                         ? "'" + std::string(kOldClientNumber) + "'"
                                                         : std::to_string(kOldClient)}});
    }

    // Every column of the database (outside the history and the audit)
    // that holds the value: "table.column" a line.
    std::string Holders(const std::string& sValue, bool bNumber)
    {
        std::string sFound;
        for (const std::string& sLine : Lines(m_Db.Query(
                 "SELECT table_name, column_name FROM information_schema.columns WHERE table_schema = 'public' "
                 "AND table_name NOT IN ('history_customer_num', 'history_box_num', 'qv_audit') AND data_type " +
                 std::string(bNumber ? "= 'text'" : "IN ('bigint', 'integer')")))) {
            const std::string sTable = sLine.substr(0, sLine.find('|'));
            const std::string sColumn = sLine.substr(sLine.find('|') + 1);
            const std::string sLiteral = bNumber ? "'" + sValue + "'" : sValue;
            if (m_Db.Query("SELECT count(*) FROM " + sTable + " WHERE " + sColumn + " = " + sLiteral) != "0\n")
                sFound += sTable + "." + sColumn + "\n";
        }
        return sFound;
    }

    std::string TreeOf(int64_t nLocation, int64_t nAccount, int64_t nClient = 0)
    {
        return LocationRoot(nLocation) + "/" + renumbering::OwnerTreePath(nAccount, nClient);
    }
    // A tree of the owner on both locations, copied to <dir>/copy<n>.
    void MakeTree(int64_t nAccount, int64_t nClient = 0)
    {
        WriteFile(TreeOf(1, nAccount, nClient) + "/1/set.dat", "first location");
        WriteFile(TreeOf(1, nAccount, nClient) + "/1/deep/more.dat", "more");
        WriteFile(TreeOf(2, nAccount, nClient) + "/2/other.dat", "second location");
        WriteFile(TreeOf(1, nAccount, nClient) + (nClient == 0 ? "/_cust.ini" : "/_client.ini"), "stale\n");
        for (int64_t nId : {1, 2}) {
            fs::remove_all(Path("copy" + std::to_string(nId)));
            fs::copy(TreeOf(nId, nAccount, nClient), Path("copy" + std::to_string(nId)),
                     fs::copy_options::recursive);
        }
    }
    // Whether the tree lies at the new owner's path only, equal to its copy.
    void ExpectMovedTree(int64_t nOldAccount, int64_t nNewAccount, int64_t nOldClient = 0, int64_t nNewClient = 0)
    {
        for (int64_t nId : {1, 2}) {
            EXPECT_FALSE(fs::exists(TreeOf(nId, nOldAccount, nOldClient))) << nId;
            EXPECT_TRUE(SameTree(TreeOf(nId, nNewAccount, nNewClient), Path("copy" + std::to_string(nId)))) << nId;
        }
    }
    void ExpectTreeAtOldPath(int64_t nAccount, int64_t nClient = 0)
    {
        for (int64_t nId : {1, 2})
            EXPECT_TRUE(SameTree(TreeOf(nId, nAccount, nClient), Path("copy" + std::to_string(nId)))) << nId;
    }

    GrpCustomer_Response_Msg AskCustomer(COperatorServerManager& op, int nOperation, const std::string& sNumber,
                                         const std::string& sNewNumber = "")
    {
        GrpCustomer_Request_Msg request;
        request.m_Header.m_sAccountNum = sNumber;
        request.m_Header.m_sNewAccountNum = sNewNumber;
        GrpCustomer_Response_Msg response;
        EXPECT_EQ(op.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    }
    GrpClient_Response_Msg AskClient(COperatorServerManager& op, int nOperation, const std::string& sNumber)
    {
        GrpClient_Request_Msg request;
        request.m_Header.m_sBoxSnum = sNumber;
        GrpClient_Response_Msg response;
        EXPECT_EQ(op.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    }
    int64_t AccountOf(const std::string& sNumber)
    {
        return std::atoll(m_Db.Query("SELECT account_id FROM customer WHERE account_num = '" + sNumber + "'").c_str());
    }

    // The customer's and its client's rows, and the references, as they
    // stand: compared before and after a failed renumbering.
    std::string Identity()
    {
        std::string s = m_Db.Query("SELECT account_id, account_num, flag FROM customer ORDER BY 1") +
                        m_Db.Query("SELECT box_id, qvbox_snum, account_num, flags FROM qvbox ORDER BY 1") +
                        m_Db.Query("SELECT count(*) FROM history_customer_num") +
                        m_Db.Query("SELECT count(*) FROM history_box_num");
        for (const renumbering::OwnerReference& ref : renumbering::CustomerReferences())
            s += m_Db.Query(std::string("SELECT '") + ref.pszTable + "', " + ref.pszColumn + " FROM " + ref.pszTable +
                            " ORDER BY 2");
        for (const renumbering::OwnerReference& ref : renumbering::ClientReferences())
            s += m_Db.Query(std::string("SELECT '") + ref.pszTable + "', " + ref.pszColumn + " FROM " + ref.pszTable +
                            " ORDER BY 2");
        return s;
    }

    // The columns of the schema's tables (not views) that the condition on
    // information_schema.columns c picks, in table and column order.
    std::vector<OwnerColumn> OwnerColumns(const std::string& sCondition)
    {
        std::vector<OwnerColumn> columns;
        for (const std::string& sLine : Lines(m_Db.Query(
                 "SELECT c.table_name, c.column_name, c.data_type FROM information_schema.columns c "
                 "JOIN information_schema.tables t ON t.table_schema = c.table_schema AND t.table_name = "
                 "c.table_name WHERE c.table_schema = 'public' AND t.table_type = 'BASE TABLE' AND " +
                 sCondition + " ORDER BY 1, 2"))) {
            std::vector<std::string> cells;
            std::istringstream in(sLine);
            for (std::string sCell; std::getline(in, sCell, '|');)
                cells.push_back(sCell);
            EXPECT_EQ(cells.size(), 3u) << sLine;
            if (cells.size() == 3)
                columns.push_back({cells[0], cells[1], cells[2] == "text"});
        }
        return columns;
    }
    // A row in each column's table for each owner, the column naming it (a
    // row of qvbox, a client made from another, gets a number of its own;
    // a row naming a customer, a client id of its own where the table has
    // one, which keeps keys by client apart).
    void InsertOwnerRows(const std::vector<OwnerColumn>& columns, std::initializer_list<Owner> owners)
    {
        for (const OwnerColumn& column : columns) {
            const bool bClientColumn =
                column.sColumn != "box_id" &&
                m_Db.Query("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'public' AND "
                           "table_name = '" + column.sTable + "' AND column_name = 'box_id'") == "1\n";
            for (const Owner& owner : owners) {
                std::vector<std::pair<std::string, std::string>> values = {{column.sColumn, column.Literal(owner)}};
                if (column.sTable == "qvbox" && column.sColumn != "qvbox_snum")
                    values.push_back({"qvbox_snum", "'QVCMADE" + std::to_string(++m_nFill) + "'"});
                if (bClientColumn)
                    values.push_back({"box_id", std::to_string(++m_nFill)});
                InsertRow(column.sTable, std::move(values));
            }
        }
    }
    // "table.column old <n> new <n> other <n>" a line: the rows naming each.
    std::string Tally(const std::vector<OwnerColumn>& columns, const Owner& old, const Owner& now, const Owner& other)
    {
        std::string sFound;
        for (const OwnerColumn& column : columns) {
            const std::string sCount = "SELECT count(*) FROM " + column.sTable + " WHERE " + column.sColumn + " = ";
            sFound += column.sTable + "." + column.sColumn + " old " + Lines(m_Db.Query(sCount + column.Literal(old))).at(0) +
                      " new " + Lines(m_Db.Query(sCount + column.Literal(now))).at(0) + " other " +
                      Lines(m_Db.Query(sCount + column.Literal(other))).at(0) + "\n";
        }
        return sFound;
    }
    // The same lines with the given counts.
    static std::string Tally(const std::vector<OwnerColumn>& columns, std::array<int, 3> counts)
    {
        std::string sExpected;
        for (const OwnerColumn& column : columns)
            sExpected += column.sTable + "." + column.sColumn + " old " + std::to_string(counts[0]) + " new " +
                         std::to_string(counts[1]) + " other " + std::to_string(counts[2]) + "\n";
        return sExpected;
    }

    COperatorServerManager m_Admin{nullptr, OperatorMessages()};
    COperatorServerManager m_Manager{nullptr, OperatorMessages()};
    int64_t m_nFill = 500000;
};

// The same with each location on a tmpfs of its own, mounted over its root
// before the locations are made (skipped where it cannot mount).
class RenumberingOnTwoMounts : public Renumbering {
protected:
    void SetUp() override
    {
        for (int64_t nId : {1, 2}) {
            const std::string sRoot = LocationRoot(nId);
            fs::create_directories(sRoot);
            std::string sWhy;
            if (!MountTmpfs(sRoot, "size=64m,mode=0755", sWhy))
                GTEST_SKIP() << sWhy << " (needs root)";
            m_Mounts.push_back(sRoot);
        }
        Renumbering::SetUp();
    }
    void TearDown() override
    {
        Renumbering::TearDown();
        for (const std::string& sRoot : m_Mounts)
            UnmountDetached(sRoot);
    }

    std::vector<std::string> m_Mounts;
};

const char kFault[] = "CREATE OR REPLACE FUNCTION qv_injected_fault() RETURNS trigger LANGUAGE plpgsql "
                      "AS $$ BEGIN RAISE EXCEPTION 'injected fault'; END $$";

} // namespace

TEST_F(Renumbering, CustomerReferencesHistoryAndTreeFollowTheNewNumber)
{
    AddReferenceRows();
    ASSERT_FALSE(HasFatalFailure());
    MakeTree(kOldAccount);

    GrpCustomer_Response_Msg answer = AskCustomer(m_Admin, 0, kOldNumber, "ACME0002");
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    const int64_t nSecond = AccountOf("ACME0002");
    ASSERT_GT(nSecond, 0);
    ASSERT_NE(nSecond, kOldAccount);
    EXPECT_EQ(Holders(kOldNumber, true), "");
    EXPECT_EQ(Holders(std::to_string(kOldAccount), false), "");
    // Bits 0x10 and 0x20 of the shared customer are gone, the rest stays.
    EXPECT_EQ(m_Db.Query("SELECT company_name, flag FROM customer"), "Acme|1\n");
    ExpectMovedTree(kOldAccount, nSecond);
    std::ifstream record(TreeOf(1, nSecond) + "/_cust.ini");
    const std::string sRecord((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
    EXPECT_NE(sRecord.find("ACME0002"), std::string::npos) << sRecord;
    EXPECT_NE(m_Db.Query("SELECT count(*) FROM qv_audit"), "0\n");

    // Renumbered again: both history rows lead to the newest identity.
    answer = AskCustomer(m_Admin, 0, "ACME0002", "ACME0003");
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    const int64_t nThird = AccountOf("ACME0003");
    EXPECT_EQ(m_Db.Query("SELECT old_account_num, old_acc_id, new_account_num, new_acc_id FROM history_customer_num "
                         "ORDER BY id"),
              std::string(kOldNumber) + "|" + std::to_string(kOldAccount) + "|ACME0003|" + std::to_string(nThird) +
                  "\nACME0002|" + std::to_string(nSecond) + "|ACME0003|" + std::to_string(nThird) + "\n");
    ExpectMovedTree(nSecond, nThird);
    EXPECT_EQ(Holders("ACME0002", true), "");

    // A number in use or retired is refused before anything changes.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (9900, 'TAKEN')"));
    const std::string sBefore = Identity();
    for (const char* pszNumber : {"TAKEN", kOldNumber, "ACME0002", "ACME0003"})
        EXPECT_EQ(AskCustomer(m_Admin, 0, "ACME0003", pszNumber).m_Error.m_sText,
                  "A customer with the same account number already exists.")
            << pszNumber;
    EXPECT_EQ(AskCustomer(m_Admin, 0, "NOPE", "FRESH").m_Error.m_sText,
              "Failed to retrieve account information (Account # NOPE).");
    EXPECT_EQ(Identity(), sBefore);
}

TEST_F(RenumberingOnTwoMounts, ACustomerWhoseTreeSpansTwoFileSystemsLeavesNothingAtTheOldPathOnEither)
{
    struct stat first {};
    struct stat second {};
    ASSERT_EQ(stat(LocationRoot(1).c_str(), &first), 0);
    ASSERT_EQ(stat(LocationRoot(2).c_str(), &second), 0);
    ASSERT_NE(first.st_dev, second.st_dev);
    AddReferenceRows();
    ASSERT_FALSE(HasFatalFailure());
    // The client's sets on the second file system, a larger file and a
    // link among them; the customer's own parts on both.
    WriteFile(TreeOf(2, kOldAccount, kOldClient) + "/3/client.dat", std::string(300000, 'c'));
    fs::create_symlink("client.dat", TreeOf(2, kOldAccount, kOldClient) + "/3/latest");
    MakeTree(kOldAccount);

    const GrpCustomer_Response_Msg answer = AskCustomer(m_Admin, 0, kOldNumber, "ACME0002");
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    const int64_t nNew = AccountOf("ACME0002");
    ASSERT_GT(nNew, 0);
    ASSERT_NE(nNew, kOldAccount);
    EXPECT_EQ(Holders(kOldNumber, true), "");
    EXPECT_EQ(Holders(std::to_string(kOldAccount), false), "");
    ExpectMovedTree(kOldAccount, nNew);
    EXPECT_TRUE(fs::is_symlink(TreeOf(2, nNew, kOldClient) + "/3/latest"));
}

TEST_F(Renumbering, AFailingStatementAtAnyStepLeavesTheOldCustomerWhole)
{
    AddReferenceRows();
    ASSERT_FALSE(HasFatalFailure());
    MakeTree(kOldAccount);
    // An earlier history row that the last step leads on.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO history_customer_num (old_account_num, new_account_num, old_acc_id, "
                          "new_acc_id) VALUES ('ACME0000', '" + std::string(kOldNumber) + "', 6000, " +
                          std::to_string(kOldAccount) + ")"));
    ASSERT_TRUE(m_Db.Exec(kFault));
    struct Step {
        std::string sTable;
        const char* pszEvent;
    };
    std::vector<Step> steps = {{"customer", "INSERT"}, {"customer", "DELETE"}, {"history_customer_num", "INSERT"},
                               {"history_customer_num", "UPDATE"}, {"qv_audit", "INSERT"}};
    for (const renumbering::OwnerReference& ref : renumbering::CustomerReferences())
        steps.push_back({ref.pszTable, "UPDATE"});
    const std::string sBefore = Identity();
    for (const Step& step : steps) {
        const std::string sCase = step.sTable + " " + step.pszEvent;
        ASSERT_TRUE(m_Db.Exec("CREATE TRIGGER qv_injected_fault BEFORE " + std::string(step.pszEvent) + " ON " +
                              step.sTable + " FOR EACH STATEMENT EXECUTE FUNCTION qv_injected_fault()"));
        const GrpCustomer_Response_Msg answer = AskCustomer(m_Admin, 0, kOldNumber, "ACME0002");
        EXPECT_NE(answer.m_Error.m_sText.find("injected fault"), std::string::npos)
            << sCase << ": " << answer.m_Error.m_sText;
        ASSERT_TRUE(m_Db.Exec("DROP TRIGGER qv_injected_fault ON " + step.sTable));
        EXPECT_EQ(Identity(), sBefore) << sCase;
        ExpectTreeAtOldPath(kOldAccount);
    }
    // Nothing was left behind: the renumbering then goes through.
    const GrpCustomer_Response_Msg answer = AskCustomer(m_Admin, 0, kOldNumber, "ACME0002");
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT new_account_num FROM history_customer_num ORDER BY id"), "ACME0002\nACME0002\n");
    ExpectMovedTree(kOldAccount, AccountOf("ACME0002"));
}

TEST_F(Renumbering, AMoveCutByAFailureIsFinishedByTheNextRequestAndKeepsWhatIsAtTheNewPath)
{
    MakeTree(kOldAccount);
    GrpCustomer_Response_Msg answer;
    {
        platformfs::CFSFaultInjector faults;
        faults.Arm(FSFaultKind::Rename, 1, EIO);
        answer = AskCustomer(m_Admin, 0, kOldNumber, "ACME0002");
        EXPECT_TRUE(faults.Fired(FSFaultKind::Rename));
    }
    // The database change stands; the failure is answered and logged with
    // the operator's address.
    EXPECT_NE(answer.m_Error.m_nNumber, 0);
    const int64_t nNew = AccountOf("ACME0002");
    ASSERT_GT(nNew, 0);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM customer WHERE account_num = '" + std::string(kOldNumber) + "'"),
              "0\n");
    FlushEventLog();
    EXPECT_NE(m_Db.Query("SELECT count(*) FROM event_log WHERE ex_text = '192.0.2.9' AND userid = 'root'"),
              "0\n");
    // The failing location's part is still at the old path.
    EXPECT_TRUE(fs::exists(TreeOf(1, kOldAccount)) || fs::exists(TreeOf(2, kOldAccount)));

    // Meanwhile a backup under the new number wrote a file of its own.
    WriteFile(TreeOf(1, nNew) + "/1/new.dat", "written under the new number");
    WriteFile(Path("copy1") + "/1/new.dat", "written under the new number");

    // The next request (a refused one too) finishes the move first.
    EXPECT_EQ(AskCustomer(m_Admin, 0, "NOPE", "FRESH").m_Error.m_sText,
              "Failed to retrieve account information (Account # NOPE).");
    ExpectMovedTree(kOldAccount, nNew);

    // A file on both sides stays on both: nothing at the new path is lost.
    WriteFile(TreeOf(2, kOldAccount) + "/2/other.dat", "an old copy");
    EXPECT_EQ(renumbering::FinishPendingMoves("qvsys"), 0);
    EXPECT_TRUE(SameTree(TreeOf(2, nNew), Path("copy2")));
    EXPECT_TRUE(fs::exists(TreeOf(2, kOldAccount) + "/2/other.dat"));
}

TEST_F(Renumbering, AKillBetweenCommitAndMoveIsFinishedAtTheNextStart)
{
    MakeTree(kOldAccount);
    CKillPoint killer(SKillDatabase{m_Db.Name(), 0, true});
    ASSERT_EQ(killer.Error(), "");
    EXPECT_EQ(killer.AtFileOp(FSFaultKind::Rename, 1,
                              [&] {
                                  GrpCustomer_Request_Msg request;
                                  request.m_Header.m_sAccountNum = kOldNumber;
                                  request.m_Header.m_sNewAccountNum = "ACME0002";
                                  GrpCustomer_Response_Msg response;
                                  m_Admin.Dispatch(nullptr, &request, &response, 0);
                              }),
              "");
    const int64_t nNew = AccountOf("ACME0002");
    ASSERT_GT(nNew, 0);
    ExpectTreeAtOldPath(kOldAccount);
    // What the start runs before the clients are let in.
    EXPECT_EQ(renumbering::FinishPendingMoves("qvsys"), 1);
    ExpectMovedTree(kOldAccount, nNew);
    EXPECT_EQ(renumbering::FinishPendingMoves("qvsys"), 0);
}

TEST_F(Renumbering, ClientReferencesHistoryAndTreeFollowTheNewNumber)
{
    AddReferenceRows();
    ASSERT_FALSE(HasFatalFailure());
    MakeTree(kOldAccount, kOldClient);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO history_box_num (old_box_num, old_box_id, new_box_num, new_box_id) VALUES "
                          "('QVCEARLIER', 6000, '" + std::string(kOldClientNumber) + "', " +
                          std::to_string(kOldClient) + ")"));

    const GrpClient_Response_Msg answer = AskClient(m_Admin, 0, kOldClientNumber);
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    const int64_t nNew = answer.m_Header.m_nNewBoxId;
    const std::string sNew = answer.m_Header.m_szNewBoxSnum;
    ASSERT_GT(nNew, 0);
    ASSERT_NE(nNew, kOldClient);
    EXPECT_EQ(m_Db.Query("SELECT box_id, flags, account_num FROM qvbox"),
              std::to_string(nNew) + "|0|" + kOldNumber + "\n");
    EXPECT_EQ(Holders(kOldClientNumber, true), "");
    EXPECT_EQ(Holders(std::to_string(kOldClient), false), "");
    EXPECT_EQ(m_Db.Query("SELECT old_box_num, new_box_num, new_box_id FROM history_box_num ORDER BY id"),
              "QVCEARLIER|" + sNew + "|" + std::to_string(nNew) + "\n" + kOldClientNumber + "|" + sNew + "|" +
                  std::to_string(nNew) + "\n");
    ExpectMovedTree(kOldAccount, kOldAccount, kOldClient, nNew);

    EXPECT_EQ(AskClient(m_Admin, 0, "QVCNONE").m_Error.m_sText, "Failed to get Qv-Client information (ID = QVCNONE).");
}

// Every table with a client column (found in the schema, so that a table
// added later is held to the same), the histories and the clients made
// from it as a template among them: the client's row follows the new
// identity, another client's row stays as it was.  Left out: the client
// row's own id and number, and the id counter.
TEST_F(Renumbering, EveryTableWithAClientColumnFollowsTheClientAndKeepsAnotherClientsRows)
{
    const std::vector<OwnerColumn> columns =
        OwnerColumns("(c.column_name IN ('box_id', 'boxid', 'qvbox_snum', 'b_qvbox_snum', 'qvbox_id', "
                     "'template_qvbox_snum') OR (c.table_name = 'slahistory' AND c.column_name = 'client')) "
                     "AND c.table_name NOT IN ('qv_sequences') "
                     "AND NOT (c.table_name = 'qvbox' AND c.column_name IN ('box_id', 'qvbox_snum'))");
    ASSERT_GT(columns.size(), 30u);
    const Owner old{kOldClientNumber, kOldClient};
    const Owner other{"QVCOTHER0001", 8002};
    InsertOwnerRows(columns, {old, other});
    ASSERT_FALSE(HasFatalFailure());

    const GrpClient_Response_Msg answer = AskClient(m_Admin, 0, kOldClientNumber);
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    ASSERT_GT(answer.m_Header.m_nNewBoxId, 0);
    const Owner now{answer.m_Header.m_szNewBoxSnum, answer.m_Header.m_nNewBoxId};
    EXPECT_EQ(Tally(columns, old, now, other), Tally(columns, {0, 1, 1}));
}

// The same for every table with a customer column: its rows follow the
// customer's new number and id, another customer's stay.  Left out: the
// customer row, the id counter, the renumbering history, and the ids that
// are set beside a number (they follow the number).
TEST_F(Renumbering, EveryTableWithACustomerColumnFollowsTheCustomerAndKeepsAnotherCustomersRows)
{
    const std::vector<OwnerColumn> columns =
        OwnerColumns("c.column_name IN ('account_num', 'account_id', 'acc_id', 'cust_id', 'b_account_num', "
                     "'accountnum', 'accountid', 'c_account_id') "
                     "AND c.table_name NOT IN ('customer', 'qv_sequences') "
                     "AND (c.table_name, c.column_name) NOT IN (('head_inv', 'c_account_id'), "
                     "('healing_history', 'acc_id'), ('cdrequests', 'accountid'), "
                     "('cdrequests_history', 'accountid'))");
    ASSERT_GT(columns.size(), 25u);
    const Owner old{kOldNumber, kOldAccount};
    const Owner other{"OTHER0001", 7002};
    InsertOwnerRows(columns, {old, other});
    ASSERT_FALSE(HasFatalFailure());

    const GrpCustomer_Response_Msg answer = AskCustomer(m_Admin, 0, kOldNumber, "ACME0002");
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    const Owner now{"ACME0002", AccountOf("ACME0002")};
    ASSERT_GT(now.nId, 0);
    // The fixture's client of the customer counts once more under its number.
    std::string sExpected = Tally(columns, {0, 1, 1});
    const std::string sClientLine = "qvbox.account_num old 0 new 1 other 1\n";
    ASSERT_NE(sExpected.find(sClientLine), std::string::npos);
    sExpected.replace(sExpected.find(sClientLine), sClientLine.size(), "qvbox.account_num old 0 new 2 other 1\n");
    EXPECT_EQ(Tally(columns, old, now, other), sExpected);
}

TEST_F(Renumbering, AFailingStatementLeavesTheOldClientWholeAndNamesAListedTable)
{
    AddReferenceRows();
    ASSERT_FALSE(HasFatalFailure());
    MakeTree(kOldAccount, kOldClient);
    // An earlier history row that the last step leads on.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO history_box_num (old_box_num, old_box_id, new_box_num, new_box_id) VALUES "
                          "('QVCEARLIER', 6000, '" + std::string(kOldClientNumber) + "', " +
                          std::to_string(kOldClient) + ")"));
    ASSERT_TRUE(m_Db.Exec(kFault));
    const struct {
        const char* pszTable;
        const char* pszEvent;
        bool bNamed;
    } steps[] = {
        {"qvbox", "INSERT", false},         {"backup_sets", "UPDATE", true},  {"vuv_vbs", "UPDATE", true},
        {"connection_log", "UPDATE", true}, {"storage", "UPDATE", true},      {"cdrequests", "UPDATE", false},
        {"qvbox", "DELETE", false},         {"history_box_num", "INSERT", false},
        {"history_box_num", "UPDATE", false},
    };
    const std::string sBefore = Identity();
    for (const auto& step : steps) {
        const std::string sCase = std::string(step.pszTable) + " " + step.pszEvent;
        ASSERT_TRUE(m_Db.Exec("CREATE TRIGGER qv_injected_fault BEFORE " + std::string(step.pszEvent) + " ON " +
                              step.pszTable + " FOR EACH STATEMENT EXECUTE FUNCTION qv_injected_fault()"));
        const std::string sError = AskClient(m_Admin, 0, kOldClientNumber).m_Error.m_sText;
        ASSERT_TRUE(m_Db.Exec(std::string("DROP TRIGGER qv_injected_fault ON ") + step.pszTable));
        EXPECT_NE(sError.find("injected fault"), std::string::npos) << sCase << ": " << sError;
        if (step.bNamed) {
            EXPECT_NE(sError.find(step.pszTable), std::string::npos) << sCase << ": " << sError;
        }
        EXPECT_EQ(Identity(), sBefore) << sCase;
        ExpectTreeAtOldPath(kOldAccount, kOldClient);
    }
}

TEST_F(Renumbering, AKilledClientMoveIsFinishedAtTheNextStart)
{
    MakeTree(kOldAccount, kOldClient);
    CKillPoint killer(SKillDatabase{m_Db.Name(), 0, true});
    ASSERT_EQ(killer.Error(), "");
    EXPECT_EQ(killer.AtFileOp(FSFaultKind::Rename, 1,
                              [&] {
                                  GrpClient_Request_Msg request;
                                  request.m_Header.m_sBoxSnum = kOldClientNumber;
                                  GrpClient_Response_Msg response;
                                  m_Admin.Dispatch(nullptr, &request, &response, 0);
                              }),
              "");
    const int64_t nNew = std::atoll(m_Db.Query("SELECT box_id FROM qvbox").c_str());
    ASSERT_NE(nNew, kOldClient);
    ExpectTreeAtOldPath(kOldAccount, kOldClient);
    EXPECT_EQ(renumbering::FinishPendingMoves("qvsys"), 1);
    ExpectMovedTree(kOldAccount, kOldAccount, kOldClient, nNew);
}

// A client renumbered while its move was cut, then backed up under the new
// number: both trees hold the same backup sets, each side's set on another
// storage location.  The finished move joins them: every generation of both
// sides is listed under the new identity and restores byte for byte.
TEST_F(Renumbering, AFinishedMoveOntoABackedUpNewTreeRestoresEveryGenerationOfBothSides)
{
    constexpr int64_t kNewClient = 8002;
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    ASSERT_NE(pFS, nullptr);
    // The renumbering's database change: the client has its new identity,
    // the history row records the move still to do.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET box_id = " + std::to_string(kNewClient) +
                          ", qvbox_snum = 'QVCNEW00001' WHERE box_id = " + std::to_string(kOldClient)));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO history_box_num (old_box_num, old_box_id, new_box_num, new_box_id) VALUES ('" +
                          std::string(kOldClientNumber) + "', " + std::to_string(kOldClient) + ", 'QVCNEW00001', " +
                          std::to_string(kNewClient) + ")"));

    // Each side's sets, the location each lies on and its generations
    // (application, directory, file, generation): set 1 of the old tree
    // behind a link, of the new one beside the client's directory, set 2
    // the other way round.
    struct Generation {
        int64_t nApplication, nDirectory, nFile, nGeneration;
    };
    struct SetOnSide {
        int64_t nClient, nSet, nLocation;
        std::vector<Generation> generations;
    };
    const std::vector<SetOnSide> sides = {
        {kOldClient, 1, 2, {{1, 10, 100, 1}, {1, 10, 100, 2}, {1, 10, 101, 1}, {1, 11, 110, 1}}},
        {kNewClient, 1, 1, {{1, 10, 100, 3}, {1, 10, 102, 1}, {2, 20, 200, 1}}},
        {kOldClient, 2, 1, {{1, 30, 300, 1}, {1, 30, 300, 2}, {3, 40, 400, 1}}},
        {kNewClient, 2, 2, {{1, 30, 300, 3}, {1, 31, 310, 1}}},
    };
    const auto setPath = [](int64_t nClient, int64_t nSet = 0, int64_t nApplication = 0, int64_t nDirectory = 0,
                            int64_t nFile = 0, int64_t nGeneration = 0) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kOldAccount, nClient, nSet, nApplication, nDirectory, nFile, nGeneration);
        return sPath;
    };
    const auto makeDirectory = [&](const std::string& sPath, int64_t nLocation) {
        CSimpleErrorHolder holder;
        ASSERT_TRUE(pFS->CreateDirectory(sPath.c_str(), &holder, 0, nLocation, false))
            << sPath << ": " << (holder.m_Errors.empty() ? "" : holder.m_Errors.front().m_sText);
    };
    // What was stored, and the client stream its restore gave, by key.
    std::map<std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t>, Bytes> restored;
    for (const SetOnSide& side : sides) {
        makeDirectory(setPath(side.nClient), 1);
        makeDirectory(setPath(side.nClient, side.nSet), side.nLocation);
        for (const Generation& g : side.generations) {
            std::string sDirectory = setPath(side.nClient, side.nSet, g.nApplication, g.nDirectory);
            makeDirectory(setPath(side.nClient, side.nSet, g.nApplication), side.nLocation);
            makeDirectory(sDirectory.substr(0, sDirectory.rfind('/', sDirectory.size() - 2)), side.nLocation);
            makeDirectory(sDirectory, side.nLocation);
            ASSERT_FALSE(HasFatalFailure());
            // Data of its own for every generation, one of them larger than
            // a restore's piece.
            std::string sData;
            const size_t nSize = g.nFile == 100 && g.nGeneration == 2 ? 200000 : 1000 + 37 * g.nGeneration;
            for (size_t i = 0; i < nSize; ++i)
                sData += static_cast<char>((i * 31 + g.nFile * 7 + g.nGeneration + side.nClient) & 0xFF);
            const std::string sStored = StoredFileOf(NoCipherHeader(sData.size()),
                                                     "file" + std::to_string(g.nFile) + ".dat", sData);
            const std::string sPath = setPath(side.nClient, side.nSet, g.nApplication, g.nDirectory, g.nFile,
                                              g.nGeneration);
            CApiError error;
            std::unique_ptr<extendfs::CStoredFileWriter> writer(pFS->CreateFile(sPath.c_str(), 0, error));
            ASSERT_NE(writer, nullptr) << sPath << ": " << error.m_sText;
            CSimpleErrorHolder holder;
            ASSERT_TRUE(writer->Write(sStored.data(), static_cast<int32_t>(sStored.size()), error)) << error.m_sText;
            ASSERT_TRUE(writer->Close(1, &holder)) << sPath;
            ASSERT_TRUE(fs::exists(LocationRoot(side.nLocation) + "/" + sPath)) << sPath;
            StoredFileKey key{kOldAccount, side.nClient, side.nSet, g.nApplication, g.nDirectory, g.nFile,
                              g.nGeneration};
            const Bytes stream = RestoredClientStream(key);
            ASSERT_GT(stream.size(), sData.size()) << sPath;
            ASSERT_TRUE(restored.emplace(std::make_tuple(side.nSet, g.nApplication, g.nDirectory, g.nFile,
                                                         g.nGeneration),
                                         stream)
                            .second);
        }
    }
    // The sets of each side lie where the case says.
    EXPECT_TRUE(fs::exists(LocationRoot(1) + "/" + setPath(kOldClient) + "1.lnk"));
    EXPECT_TRUE(fs::is_directory(LocationRoot(1) + "/" + setPath(kNewClient, 1)));
    EXPECT_TRUE(fs::is_directory(LocationRoot(1) + "/" + setPath(kOldClient, 2)));
    EXPECT_TRUE(fs::exists(LocationRoot(1) + "/" + setPath(kNewClient) + "2.lnk"));

    EXPECT_EQ(renumbering::FinishPendingMoves("qvsys"), 1);
    EXPECT_EQ(renumbering::FinishPendingMoves("qvsys"), 0);
    for (int64_t nId : {1, 2})
        EXPECT_FALSE(fs::exists(TreeOf(nId, kOldAccount, kOldClient))) << nId;

    // What a restore of the new identity finds, level by level, and what
    // each generation restores to.
    std::map<std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t>, Bytes> found;
    const auto ids = [](std::unique_ptr<extendfs::CIDIterator> iterator) {
        std::vector<std::pair<int64_t, int64_t>> out;
        int64_t nId = 0;
        int64_t nGeneration = 0;
        while (iterator && iterator->Next(&nId, &nGeneration))
            out.emplace_back(nId, nGeneration);
        return out;
    };
    CSimpleErrorHolder listing;
    for (const auto& set : ids(g_sPathManager.NewDirectoryIterator(&listing, kOldAccount, kNewClient)))
        for (const auto& app : ids(g_sPathManager.NewDirectoryIterator(&listing, kOldAccount, kNewClient, set.first)))
            for (const auto& dir : ids(g_sPathManager.NewDirectoryIterator(&listing, kOldAccount, kNewClient,
                                                                           set.first, app.first)))
                for (const auto& gen : ids(g_sPathManager.NewDirectoryIterator(
                         &listing, kOldAccount, kNewClient, set.first, app.first, dir.first))) {
                    StoredFileKey key{kOldAccount, kNewClient, set.first, app.first, dir.first, gen.first, gen.second};
                    found.emplace(std::make_tuple(set.first, app.first, dir.first, gen.first, gen.second),
                                  RestoredClientStream(key));
                }
    EXPECT_TRUE(listing.m_Errors.empty()) << listing.m_Errors.front().m_sText;
    EXPECT_EQ(found.size(), restored.size());
    for (const auto& [key, stream] : restored) {
        const auto it = found.find(key);
        const std::string sKey = "set " + std::to_string(std::get<0>(key)) + " app " +
                                 std::to_string(std::get<1>(key)) + " dir " + std::to_string(std::get<2>(key)) +
                                 " file " + std::to_string(std::get<3>(key)) + "." + std::to_string(std::get<4>(key));
        if (it == found.end()) {
            ADD_FAILURE() << sKey << " is not listed under the new identity";
            continue;
        }
        EXPECT_TRUE(it->second == stream) << sKey << " restores " << it->second.size() << " bytes, not the "
                                          << stream.size() << " stored";
    }
}

TEST_F(Renumbering, SharingRefusalsOperationsAndRoles)
{
    const std::string sBefore = Identity();
    const struct {
        const char* pszCase;
        std::string sError;
        std::string sExpected;
    } cases[] = {
        {"customer share, groups off", AskCustomer(m_Admin, 1, kOldNumber).m_Error.m_sText,
         "This feature is disabled on Qv-System - Share Customer."},
        {"client share, groups off", AskClient(m_Admin, 1, kOldClientNumber).m_Error.m_sText,
         "This feature is disabled on Qv-System - Share Qv-Client."},
        {"customer 3", AskCustomer(m_Admin, 3, kOldNumber).m_Error.m_sText, "Invalid Operation."},
        {"client 4", AskClient(m_Admin, 4, kOldClientNumber).m_Error.m_sText, "Invalid Operation."},
        {"not an administrator", AskCustomer(m_Manager, 0, kOldNumber, "ACME0002").m_Error.m_sText,
         "The user is not allowed to perform this operation on the Qv-System."},
        {"not an administrator, client", AskClient(m_Manager, 0, kOldClientNumber).m_Error.m_sText,
         "The user is not allowed to perform this operation on the Qv-System."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.sError, c.sExpected) << c.pszCase;
    EXPECT_EQ(Identity(), sBefore);

    // Unsharing needs no group; a customer with a shared client stays shared.
    EXPECT_NE(AskCustomer(m_Admin, 2, kOldNumber).m_Error.m_sText.find(kOldClientNumber), std::string::npos);
    EXPECT_EQ(m_Db.Query("SELECT flag FROM customer"), "49\n");
    EXPECT_EQ(AskClient(m_Admin, 2, kOldClientNumber).m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT flags FROM qvbox"), "16\n");
    EXPECT_EQ(AskCustomer(m_Admin, 2, kOldNumber).m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT flag FROM customer"), "17\n");
}

// Two consoles crossing on one customer: the first renumbers it while the
// second saves its quota.  The renumbering's transaction has re-pointed the
// quota row and still works through the later tables (the test holds one of
// their rows, so that the second console's save comes at that moment); the
// save is an audited change.  Neither waits on a lock the other holds while
// the other waits for it: both end within the bound, and no lock wait had
// to be cancelled (the watch cancels one held past two seconds).
TEST_F(Renumbering, ARenumberingAndAQuotaSaveOfTheSameCustomerFromTwoConsolesNeverWaitOnEachOther)
{
    ASSERT_TRUE(m_Connection.AddPooled(m_Db, 3)) << m_Connection.Error();
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer_quota (account_id, quota, quota_unit) VALUES (" +
                          std::to_string(kOldAccount) + ", 1, 2)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_his_settings (cust_id, box_id) VALUES (" +
                          std::to_string(kOldAccount) + ", 0)"));
    const auto waitingOnRows = [this] {
        return std::atoi(m_Db.Query("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                                    "wait_event_type = 'Lock'")
                             .c_str());
    };
    ApiDatabase* pHolder = g_DBManager.GetConnection(0, false);
    ASSERT_NE(pHolder, nullptr);
    CApiError holdError;
    auto pHold = std::make_unique<sysdb::CTransaction>(*pHolder);
    ASSERT_TRUE(pHold->Begin(holdError)) << holdError.m_sText;
    ASSERT_EQ(0, pHolder->ExecuteSQL(("SELECT 1 FROM storage_his_settings WHERE cust_id = " +
                                      std::to_string(kOldAccount) + " FOR UPDATE")
                                         .c_str(),
                                     0));

    const auto tStart = std::chrono::steady_clock::now();
    GrpCustomer_Response_Msg renumbered;
    std::thread first([&] { renumbered = AskCustomer(m_Admin, 0, kOldNumber, "ACME0002"); });
    while (waitingOnRows() < 1 && std::chrono::steady_clock::now() - tStart < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(waitingOnRows(), 1) << "the renumbering never reached the held row";

    int nCancelled = 0;
    CustomerQuota_Response_Msg quoted;
    {
        CLockWaitWatch watch(m_Db, 2);
        std::thread other([&] {
            CustomerQuota_Request_Msg quota;
            CustomerQuotaList item;
            item.m_nAccountID = kOldAccount;
            item.m_nQuota = 9;
            item.m_nQuotaUnit = 2;
            item.m_nWarningLevel1 = 75;
            item.m_nWarningLevel2 = 85;
            item.m_nWarningLevel3 = 95;
            item.m_nStopLevel = 10;
            quota.m_Items.push_back(item);
            OperOnCustomerQuota(nullptr, &m_Manager, &quota, &quoted, 0);
        });
        // The save is under way (waiting for the audit manager, or on the
        // quota row) before the renumbering may go on.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(pHold->Commit(holdError)) << holdError.m_sText;
        first.join();
        other.join();
        nCancelled = watch.Stop();
    }
    EXPECT_EQ(nCancelled, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(20));
    EXPECT_EQ(renumbered.m_Error.m_nNumber, 0) << renumbered.m_Error.m_sText;
    EXPECT_EQ(quoted.m_Error.m_sText.find("cancel"), std::string::npos) << quoted.m_Error.m_sText;
    const int64_t nNew = AccountOf("ACME0002");
    ASSERT_GT(nNew, 0);
    EXPECT_EQ(m_Db.Query("SELECT account_id FROM customer_quota"), std::to_string(nNew) + "\n");
}

// A retirement queued for pieces of the customer and its client, read by
// the director before the renumbering (as its starter reads it every pass):
// after the client's renumbering, then the customer's, the director hands
// out the renumbered owner's pieces under the new ids only; another owner's
// pieces keep their ids, and the one being moved its state (it is not
// handed out again).
TEST_F(Renumbering, AQueuedRetirementFollowsTheRenumberedOwnerInTheDirector)
{
    using Piece = RetireStorageRequest;
    constexpr int64_t kLib = RetireStorageRequest::kRetireLibraryLevel;
    const Piece kMoving = {1, 7000, 8000, 3};   // another owner's, first in key order
    const std::vector<Piece> kOthers = {{1, 0, 0, 0}, {1, kLib, 0, 0}, {1, 7000, 8000, 0}};
    // The owner's pieces by its ids of the moment.
    const auto owned = [](int64_t nAccount, int64_t nClient) {
        return std::vector<Piece>{{1, nAccount, 0, 0},       {1, nAccount, kLib, 0},    {1, nAccount, nClient, 0},
                                  {1, nAccount, nClient, kLib}, {1, nAccount, nClient, 3}, {2, nAccount, nClient, 3}};
    };
    const auto text = [](const std::vector<Piece>& pieces) {
        std::set<std::tuple<int64_t, int64_t, int64_t, int64_t>> sorted;
        for (const Piece& piece : pieces)
            sorted.insert({piece.nLocationId, piece.nAccountId, piece.nBoxId, piece.nSetId});
        std::string s;
        for (const auto& [nLoc, nAcc, nBox, nSet] : sorted)
            s += std::to_string(nLoc) + "/" + std::to_string(nAcc) + "/" + std::to_string(nBox) + "/" +
                 std::to_string(nSet) + "\n";
        return s;
    };
    CQvDirector& director = GetQvDirector();
    int64_t nAccount = kOldAccount;
    int64_t nClient = kOldClient;
    std::string sClientNumber = kOldClientNumber;
    for (const bool bClient : {true, false}) {
        SCOPED_TRACE(bClient ? "client" : "customer");
        ASSERT_TRUE(m_Db.Exec("DELETE FROM retire_storage"));
        std::vector<Piece> all = owned(nAccount, nClient);
        all.insert(all.end(), kOthers.begin(), kOthers.end());
        all.push_back(kMoving);
        for (const Piece& piece : all)
            ASSERT_TRUE(m_Db.Exec("INSERT INTO retire_storage (loc_id, acc_id, box_id, req_id) VALUES (" +
                                  std::to_string(piece.nLocationId) + ", " + std::to_string(piece.nAccountId) +
                                  ", " + std::to_string(piece.nBoxId) + ", " + std::to_string(piece.nSetId) + ")"));
        // The rows were written beside the director: it reads them afresh.
        director.InvalidateInternalCustomerList();
        RetireStorageMap listed;
        director.RetireStorageList(listed);
        std::vector<Piece> read;
        for (const auto& entry : listed)
            read.push_back(entry.first);
        ASSERT_EQ(text(read), text(all));
        Piece first;
        ASSERT_TRUE(director.RetireStorageNext(first));
        ASSERT_EQ(text({first}), text({kMoving}));

        const int64_t nOldAccount = nAccount;
        const int64_t nOldClient = nClient;
        if (bClient) {
            const GrpClient_Response_Msg answer = AskClient(m_Admin, 0, sClientNumber);
            ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
            nClient = answer.m_Header.m_nNewBoxId;
            sClientNumber = answer.m_Header.m_szNewBoxSnum;
            ASSERT_EQ(m_Db.Query("SELECT count(*) FROM retire_storage WHERE box_id = " + std::to_string(nOldClient)),
                      "0\n");
        } else {
            const GrpCustomer_Response_Msg answer = AskCustomer(m_Admin, 0, kOldNumber, "ACME0009");
            ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
            nAccount = AccountOf("ACME0009");
            ASSERT_EQ(m_Db.Query("SELECT count(*) FROM retire_storage WHERE acc_id = " + std::to_string(nOldAccount)),
                      "0\n");
        }
        ASSERT_NE(nAccount, 0);
        ASSERT_TRUE(nAccount != nOldAccount || nClient != nOldClient);

        std::vector<Piece> expected = owned(nAccount, nClient);
        expected.insert(expected.end(), kOthers.begin(), kOthers.end());
        std::vector<Piece> handed;
        for (Piece piece; director.RetireStorageNext(piece);)
            handed.push_back(piece);
        EXPECT_EQ(text(handed), text(expected));
        for (int64_t nLocation : {1, 2})
            director.RetireStorageCancel(nLocation);
    }
}
