// The sets a validation schedule entry covers, from consoles of the real
// server program: ScheduleValidation adds (a failed insert keeps the rows
// before it), deletes, replaces in one transaction (a failure keeps the old
// selection; no items clear it) and lists; ScheduleClient lists the clients
// with their key flag, ScheduleSet the active sets of one client or of all.
// Changes are a data operator's, the lists any operator's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/schedulesetmessages.h"

namespace operschedulevalidation_pg {

namespace {

class ScheduleValidationServer : public COperatorServerTest {
protected:
    static ScheduleValidation_Response_Msg Validation(COperatorConsole& console, int nOperation, int64_t nDetailId,
                                                      const std::vector<std::pair<int64_t, int64_t>>& sets = {})
    {
        ScheduleValidation_Request_Msg request;
        request.m_Header.m_nDetailId = nDetailId;
        for (const auto& [nBoxId, nReqId] : sets) {
            ScheduleValidationList& item = request.m_Items.emplace_back();
            item.m_nBoxId = nBoxId;
            item.m_nReqId = nReqId;
        }
        ScheduleValidation_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
};

const char kRows[] = "SELECT detail_id, box_id, req_id FROM scheduled_validation ORDER BY detail_id, box_id, req_id";

} // namespace

TEST_F(ScheduleValidationServer, SelectionsAreAddedReplacedWholeDeletedAndListed)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data, viewer;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    EXPECT_EQ(Validation(data, 0, 5, {}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query(kRows), "");
    EXPECT_EQ(Validation(data, 0, 5, {{11, 1}, {11, 2}}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Validation(data, 0, 6, {{12, 0}}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query(kRows), "5|11|1\n5|11|2\n6|12|0\n");
    const ScheduleValidation_Response_Msg listed = Validation(viewer, 3, 5);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    ASSERT_EQ(listed.m_Items.size(), 2u);
    EXPECT_EQ(listed.m_Items[1].m_nBoxId, 11);
    EXPECT_EQ(listed.m_Items[0].m_nReqId + listed.m_Items[1].m_nReqId, 3);

    // The viewer's changes are refused and change nothing.
    for (const int nOperation : {0, 1, 2}) {
        const ScheduleValidation_Response_Msg refused = Validation(viewer, nOperation, 5, {{13, 9}});
        EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << nOperation;
    }
    EXPECT_EQ(Query(kRows), "5|11|1\n5|11|2\n6|12|0\n");

    ASSERT_TRUE(m_Install.Database().Exec(
        "ALTER TABLE scheduled_validation ADD CONSTRAINT no_bad_set CHECK (req_id <> 666)"));
    // An add whose third insert fails keeps the first two.
    const ScheduleValidation_Response_Msg partial = Validation(data, 0, 7, {{1, 1}, {1, 2}, {1, 666}, {1, 3}});
    EXPECT_EQ(partial.m_Error.m_nType, 0x304) << partial.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT req_id FROM scheduled_validation WHERE detail_id = 7 ORDER BY req_id"), "1\n2\n");
    // A replace whose insert fails keeps the old selection whole.
    const ScheduleValidation_Response_Msg failed = Validation(data, 2, 5, {{20, 1}, {20, 666}});
    EXPECT_EQ(failed.m_Error.m_nType, 0x304) << failed.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT box_id, req_id FROM scheduled_validation WHERE detail_id = 5 ORDER BY req_id"),
              "11|1\n11|2\n");
    // A good replace, an empty replace, a delete.
    EXPECT_EQ(Validation(data, 2, 5, {{20, 4}}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT box_id, req_id FROM scheduled_validation WHERE detail_id = 5"), "20|4\n");
    EXPECT_EQ(Validation(data, 2, 5, {}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Validation(data, 1, 7).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query(kRows), "6|12|0\n");
    EXPECT_TRUE(Validation(viewer, 3, 5).m_Items.empty());
}

TEST_F(ScheduleValidationServer, ClientsCarryTheirKeyFlagAndSetsOnlyTheActiveOnes)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'A1', 'Zulu'), (2, 'A2', 'Alpha');"
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES "
        "  (11, 'A1', 'S11'), (12, 'A2', 'S12'), (13, 'A2', 'S10'), (14, 'A1', 'S09');"
        "INSERT INTO qvbox_enckey (box_id, box_enc_type) VALUES (11, 8), (12, 9), (14, 1);"
        "INSERT INTO backup_sets (box_id, req_id, set_type, set_name, active) VALUES "
        "  (12, 1, 2, 'b', 1), (12, 2, 1, 'z', 1), (12, 3, 2, 'a', 1), (12, 4, 1, 'gone', 0),"
        "  (11, 1, 5, 'x', 1), (11, 2, 5, 'old', 2)"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    ScheduleClient_Request_Msg clients;
    ScheduleClient_Response_Msg clientAnswer;
    viewer.Call(clients, clientAnswer, 0);
    EXPECT_EQ(clientAnswer.m_Error.m_nNumber, 0) << clientAnswer.m_Error.m_sText;
    std::string sClients;
    for (const ScheduleClientList& item : clientAnswer.m_Items)
        sClients += std::to_string(item.m_nAccountId) + "|" + std::to_string(item.m_nBoxId) + "|" +
                    item.m_sCompanyName + "|" + item.m_sBoxSerial + "|" + std::to_string(item.m_nKeyEscrowed) + "\n";
    // By company, then client number; type 9 and no key row give 0.
    EXPECT_EQ(sClients, "2|13|Alpha|S10|0\n2|12|Alpha|S12|0\n1|14|Zulu|S09|1\n1|11|Zulu|S11|1\n");

    struct SetCase {
        int64_t nBoxId;
        const char* pszSets;
    };
    const SetCase kCases[] = {
        {12, "12|2|1|z\n12|3|2|a\n12|1|2|b\n"},
        {0, "11|1|5|x\n12|2|1|z\n12|3|2|a\n12|1|2|b\n"},
        {-1, "11|1|5|x\n12|2|1|z\n12|3|2|a\n12|1|2|b\n"},
        {13, ""},
    };
    for (const SetCase& c : kCases) {
        SCOPED_TRACE(c.nBoxId);
        ScheduleSet_Request_Msg request;
        request.m_Header.m_nBoxId = c.nBoxId;
        ScheduleSet_Response_Msg answer;
        viewer.Call(request, answer, 0);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        std::string sSets;
        for (const ScheduleSetList& item : answer.m_Items)
            sSets += std::to_string(item.m_nBoxId) + "|" + std::to_string(item.m_nReqId) + "|" +
                     std::to_string(item.m_nSetType) + "|" + item.m_sSetName + "\n";
        EXPECT_EQ(sSets, c.pszSets);
    }
}

} // namespace operschedulevalidation_pg
