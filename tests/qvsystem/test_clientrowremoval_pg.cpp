// The removal of a deleted client's rows on a server database of the test's
// own: every table of the catalogue with a column that names a client (by
// id or by number) gets a row of the client and one of another client;
// afterwards only the client's history names it, unchanged, the other
// client's rows are unchanged, the qvbox and renumbering rows are audited;
// the billing service still reads the client's past invoices, their lines
// and its sessions; a statement that fails part way keeps every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/filledrow.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/tovinvoicerecords.h"
#include "ombrixapi/records/tovsizerecords.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/operator/clients/clientrowremoval.h"
#include "upgradefixture.h"

namespace {

// Columns that name a client: by id, or by its number.
const std::set<std::string> kIdColumns = {"box_id", "boxid", "qvbox_id"};
const std::set<std::string> kNumberColumns = {"qvbox_snum", "b_qvbox_snum", "qvboxnumber", "new_box_num"};

struct Client {
    int64_t nId;
    const char* pszNumber;
};
const Client kGone = {301, "QVCGONE0301"};
// The tables of what happened, which outlive the client.
const std::set<std::string> kHistoryTables = {
    "head_inv",        "connection_log",  "storage",     "storage_history", "bset_storage_history",
    "sla_event",       "healing_history", "restore_log", "restore_reason",  "drill_log",
    "file_delete_logs", "cdrequests_history",
};
const Client kKept = {302, "QVCKEPT0302"};

class ClientRowRemoval : public CUpgradeTest {
protected:
    void SetUp() override
    {
        CUpgradeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, contact, location_id) VALUES "
                              "(5, 'ACC', 'Ann Owner', 50)"));
        // Every base table with a client column but qvbox (written here) and
        // the id sequences, whose box_id is a counter, not a client.
        std::istringstream in(m_Db.Query(
            "SELECT c.table_name, c.column_name FROM information_schema.columns c JOIN information_schema.tables t "
            "ON t.table_schema = c.table_schema AND t.table_name = c.table_name WHERE c.table_schema = 'public' "
            "AND t.table_type = 'BASE TABLE' AND c.table_name NOT IN ('qvbox', 'qv_sequences') ORDER BY 1, 2"));
        for (std::string sLine; std::getline(in, sLine);) {
            const std::string sTable = sLine.substr(0, sLine.find('|'));
            const std::string sColumn = sLine.substr(sLine.find('|') + 1);
            if (kIdColumns.count(sColumn) != 0 || kNumberColumns.count(sColumn) != 0)
                m_Tables[sTable].push_back(sColumn);
        }
        ASSERT_GT(m_Tables.size(), 30u);
        int64_t nFill = 700000;
        for (const Client& client : {kGone, kKept}) {
            ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, qvbox_snum, account_num) VALUES (" +
                                  std::to_string(client.nId) + ", '" + client.pszNumber + "', 'ACC')"));
            for (const auto& [sTable, columns] : m_Tables) {
                if (m_Db.Query("SELECT count(*) FROM " + sTable + " WHERE " + Where(sTable, client)) != "0\n")
                    continue;  // a default row of the client is there already
                std::vector<std::pair<std::string, std::string>> values;
                for (const std::string& sColumn : columns)
                    values.emplace_back(sColumn, Value(sColumn, client));
                ASSERT_EQ(InsertFilledRow(m_Db, sTable, values, nFill), "") << sTable;
            }
        }
    }

    static std::string Value(const std::string& sColumn, const Client& client)
    {
        return kIdColumns.count(sColumn) != 0 ? std::to_string(client.nId)
                                              : "'" + std::string(client.pszNumber) + "'";
    }
    // The rows of a table that name the client in any of its columns.
    std::string Where(const std::string& sTable, const Client& client)
    {
        std::string sWhere;
        for (const std::string& sColumn : m_Tables[sTable])
            sWhere += (sWhere.empty() ? "" : " OR ") + sColumn + " = " + Value(sColumn, client);
        return sWhere;
    }
    // Every row naming the client, table by table, as JSON.
    std::string Snapshot(const Client& client)
    {
        std::string sRows;
        for (const auto& entry : m_Tables)
            sRows += entry.first + ":\n" +
                     m_Db.Query("SELECT to_jsonb(t)::text FROM " + entry.first + " t WHERE " +
                                Where(entry.first, client) + " ORDER BY 1");
        return sRows + "qvbox:\n" +
               m_Db.Query("SELECT to_jsonb(t)::text FROM qvbox t WHERE box_id = " + std::to_string(client.nId));
    }
    bool Remove(const Client& client, CApiError& error)
    {
        ApiDatabase* pDatabase = g_DBManager.GetConnection(0, false);
        EXPECT_NE(pDatabase, nullptr);
        return pDatabase != nullptr && DeleteClientRows(*pDatabase, "dataop", client.nId, client.pszNumber, error);
    }

    std::map<std::string, std::vector<std::string>> m_Tables;
};

}  // namespace

TEST_F(ClientRowRemoval, OnlyTheClientsHistoryNamesItAfterwardsAndAnotherClientsRowsStay)
{
    const std::string sKept = Snapshot(kKept);
    std::map<std::string, std::string> history;
    for (const auto& entry : m_Tables) {
        ASSERT_NE(m_Db.Query("SELECT count(*) FROM " + entry.first + " WHERE " + Where(entry.first, kGone)), "0\n")
            << entry.first;
        if (kHistoryTables.count(entry.first) != 0)
            history[entry.first] = m_Db.Query("SELECT to_jsonb(t)::text FROM " + entry.first + " t WHERE " +
                                              Where(entry.first, kGone) + " ORDER BY 1");
    }
    ASSERT_EQ(history.size(), kHistoryTables.size());

    CApiError error;
    ASSERT_TRUE(Remove(kGone, error)) << error.m_sText;
    for (const auto& entry : m_Tables) {
        const std::string sRows = m_Db.Query("SELECT to_jsonb(t)::text FROM " + entry.first + " t WHERE " +
                                             Where(entry.first, kGone) + " ORDER BY 1");
        if (kHistoryTables.count(entry.first) != 0)
            EXPECT_EQ(sRows, history[entry.first]) << entry.first << " lost history of the removed client";
        else
            EXPECT_EQ(sRows, "") << entry.first << " keeps a row of the removed client";
    }
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox WHERE box_id = 301"), "0\n");
    EXPECT_EQ(Snapshot(kKept), sKept);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM customer WHERE account_id = 5"), "1\n");
    // The qvbox row and the history row went through the audit.
    EXPECT_EQ(m_Db.Query("SELECT table_id FROM qv_audit WHERE userid = 'dataop' ORDER BY id"), "44\n10\n");
}

// The billing service's read-outs of a past month answer the same for a
// client deleted since: its invoice, the invoice's lines, its sessions.
TEST_F(ClientRowRemoval, TheBillingReadOutsOfAPastMonthStillAnswerAfterTheClientIsGone)
{
    int64_t nFill = 800000;
    ASSERT_EQ(InsertFilledRow(m_Db, "head_inv",
                              {{"invoice_num", "9001"}, {"b_qvbox_snum", "'QVCGONE0301'"},
                               {"b_account_num", "'ACC'"}, {"from_date", "1000"}, {"to_date", "2000"}},
                              nFill),
              "");
    ASSERT_EQ(InsertFilledRow(m_Db, "addch_inv",
                              {{"invoice_num", "9001"}, {"service_name", "'Storage'"}, {"amount", "12.5"}}, nFill),
              "");
    ASSERT_TRUE(m_Db.Exec("INSERT INTO connection_log (session_id, qvbox_snum, session_type, start_session_time, "
                          "end_session_time) VALUES (9101, 'QVCGONE0301', 1, 1500, 1600)"));
    CBillingServerManager billing(nullptr);
    billing.SetLoginEx("Billing", "", "127.0.0.1");
    auto readOuts = [&billing]() {
        std::vector<std::string> lines;
        TovInvoice_Request_Msg invoices;
        TovInvoice_Response_Msg invoiceAnswer;
        EXPECT_EQ(billing.Dispatch(nullptr, &invoices, &invoiceAnswer, 0), 0);
        EXPECT_EQ(invoiceAnswer.m_Error.m_nNumber, 0) << invoiceAnswer.m_Error.m_sText;
        for (const TovInvoiceList& item : invoiceAnswer.m_Items)
            lines.push_back("invoice " + std::to_string(item.m_nInvoiceNum) + " " + item.m_szBQvboxSnum + " " +
                            std::to_string(item.m_nFromDate) + "-" + std::to_string(item.m_nToDate));
        TovInvCharges_Request_Msg charges;
        TovInvCharges_Response_Msg chargeAnswer;
        EXPECT_EQ(billing.Dispatch(nullptr, &charges, &chargeAnswer, 0), 0);
        EXPECT_EQ(chargeAnswer.m_Error.m_nNumber, 0) << chargeAnswer.m_Error.m_sText;
        for (const TovInvChargesList& item : chargeAnswer.m_Items)
            lines.push_back("line " + std::to_string(item.m_nInvoiceNum) + " " + item.m_sServiceName + " " +
                            std::to_string(item.m_dAmount));
        TovQvBoxActivities_Request_Msg sessions;
        sessions.m_Header.m_nSessionType = 1;
        sessions.m_Header.m_sClientNumber = kGone.pszNumber;
        TovQvBoxActivities_Response_Msg sessionAnswer;
        EXPECT_EQ(billing.Dispatch(nullptr, &sessions, &sessionAnswer, 2), 0);
        EXPECT_EQ(sessionAnswer.m_Error.m_nNumber, 0) << sessionAnswer.m_Error.m_sText;
        for (const TovQvBoxActivitiesList& item : sessionAnswer.m_Items)
            lines.push_back("session " + std::to_string(item.m_nSessionId) + " " + std::to_string(item.m_nStartTime) +
                            "-" + std::to_string(item.m_nEndTime));
        return lines;
    };
    const std::vector<std::string> before = readOuts();
    for (const char* pszExpected : {"invoice 9001 QVCGONE0301 1000-2000", "line 9001 Storage 12.500000",
                                    "session 9101 1500-1600"})
        EXPECT_NE(std::find(before.begin(), before.end(), pszExpected), before.end()) << pszExpected;

    CApiError error;
    ASSERT_TRUE(Remove(kGone, error)) << error.m_sText;
    EXPECT_EQ(readOuts(), before);
}

TEST_F(ClientRowRemoval, AStatementFailingPartWayKeepsEveryRow)
{
    const std::string sGone = Snapshot(kGone);
    const std::string sKept = Snapshot(kKept);
    // A table late in the list made to refuse the client's rows.
    ASSERT_TRUE(m_Db.Exec("CREATE FUNCTION refuse_delete() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; "
                          "END $$ LANGUAGE plpgsql"));
    ASSERT_TRUE(m_Db.Exec("CREATE TRIGGER refuse BEFORE DELETE ON qvbox_sla FOR EACH ROW EXECUTE FUNCTION "
                          "refuse_delete()"));
    CApiError error;
    EXPECT_FALSE(Remove(kGone, error));
    EXPECT_EQ(error.m_nType & 0xFF, 0x04) << error.m_sText;
    EXPECT_NE(error.m_sText.find("qvbox_sla"), std::string::npos) << error.m_sText;
    EXPECT_EQ(Snapshot(kGone), sGone);
    EXPECT_EQ(Snapshot(kKept), sKept);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qv_audit"), "0\n");

    ASSERT_TRUE(m_Db.Exec("DROP TRIGGER refuse ON qvbox_sla"));
    ASSERT_TRUE(Remove(kGone, error)) << error.m_sText;
    EXPECT_EQ(Snapshot(kKept), sKept);
}
