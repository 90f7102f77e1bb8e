// The session history and backup-set browse messages in the operator table
// and over the real operator listener: ConnectionLog (176/45) and SetBrowse
// (412/6) have their one version's rows with the parts of every operation
// and no handler yet, only for logged-in consoles.  A logged-in console gets
// "QVERR_OPERATION_UNKNOWN" for every listed operation, an unlisted one
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC"; before
// the login every operation is refused with "QVERR_UNAUTHORIZED_REQUEST";
// the stream stays in step throughout.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/recordcheck.h"
#include "ombrixapi/api_message.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorport.h"
#include "operatorrows.h"

namespace {

const OperatorRow kSessionHistoryRows[] = {
    {"ConnectionLog", 176, 45, {2, 2, 9, 9, 9, 9, 9, 5}},
    {"SetBrowse", 412, 6, {1, 13}},
};

class OperatorSessionHistoryMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorSessionHistoryTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kSessionHistoryRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorSessionHistoryMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    auto pConsole = Console(true);
    for (const OperatorRow& row : kSessionHistoryRows) {
        SCOPED_TRACE(row.pszName);
        const int nPast = static_cast<int>(row.flags.size());
        for (int nOperation = 0; nOperation < nPast; ++nOperation) {
            const CApiError error = Call(*pConsole, row, nOperation, row.nVersion, row.flags[nOperation], true);
            EXPECT_TRUE(HasKey(error, "QVERR_OPERATION_UNKNOWN"))
                << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
            EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << nOperation << ": the stream is out of step";
        }
        CApiError error = Call(*pConsole, row, nPast, row.nVersion, row.flags[0], true);
        EXPECT_TRUE(HasKey(error, "QVERR_UNKNOWN_OPERATION")) << error.m_nNumber << " " << error.m_sText;
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << "unlisted operation: the stream is out of step";
        error = Call(*pConsole, row, 0, row.nVersion + 1, row.flags[0], true);
        EXPECT_TRUE(HasKey(error, "QVERR_FAILED_MSG_DESC")) << error.m_nNumber << " " << error.m_sText;
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << "next version: the stream is out of step";
    }
}

TEST_F(OperatorSessionHistoryMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    auto pConsole = Console(false);
    for (const OperatorRow& row : kSessionHistoryRows) {
        SCOPED_TRACE(row.pszName);
        for (int nOperation = 0; nOperation < static_cast<int>(row.flags.size()); ++nOperation) {
            const CApiError error = Call(*pConsole, row, nOperation, row.nVersion, row.flags[nOperation], true);
            EXPECT_TRUE(HasKey(error, "QVERR_UNAUTHORIZED_REQUEST"))
                << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
            EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << nOperation << ": the stream is out of step";
        }
        CApiError error;
        EXPECT_EQ(pConsole->MessageStatus(row.nId, row.nVersion, error), 1);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        for (const int nVersion : {row.nVersion - 1, row.nVersion + 1})
            EXPECT_EQ(pConsole->MessageStatus(row.nId, nVersion, error), 0) << nVersion;
    }
}
