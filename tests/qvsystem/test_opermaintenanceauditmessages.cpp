// The system maintenance messages (DeleteSystemLogs, CStatisticScan,
// Disconnect, PagerSettings) and the activity stop, audit trail and mail
// utility messages (AuditTrail, StopActivity, MapiUtility) in the operator
// table and over the real operator listener: each has its one version's row with the parts of every
// operation and no handler yet, only for logged-in consoles.  A logged-in
// console gets "QVERR_OPERATION_UNKNOWN" for every listed operation, an
// unlisted operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kMaintenanceAuditRows[] = {
    // System maintenance (systemmaintenancemessages.h).
    {"Disconnect", 226, 1, {2}},
    {"DeleteSystemLogs", 346, 4, {2}},
    {"PagerSettings", 378, 14, {2, 1, 8, 3}},
    {"CStatisticScan", 400, 4, {12, 2, 0}},
    // Activity stop, audit trail, mail utility (activityauditmessages.h).
    {"AuditTrail", 212, 4, {9}},
    {"StopActivity", 276, 1, {1}},
    {"MapiUtility", 350, 6, {8, 8, 5, 5}},
};

class OperatorMaintenanceAuditMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorMaintenanceAuditTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kMaintenanceAuditRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorMaintenanceAuditMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    auto pConsole = Console(true);
    for (const OperatorRow& row : kMaintenanceAuditRows) {
        SCOPED_TRACE(row.pszName);
        const int nPast = static_cast<int>(row.flags.size());
        for (int nOperation = 0; nOperation < nPast; ++nOperation) {
            const CApiError error = Call(*pConsole, row, nOperation, row.nVersion, row.flags[nOperation], true);
            EXPECT_TRUE(HasKey(error, "QVERR_OPERATION_UNKNOWN"))
                << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
            EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << nOperation << ": the stream is out of step";
        }
        // Sent with every part: the listener reads what the row says and
        // skips the rest by the frame's length.
        CApiError error = Call(*pConsole, row, nPast, row.nVersion, recordcheck::kAllParts & 3, true);
        EXPECT_TRUE(HasKey(error, "QVERR_UNKNOWN_OPERATION")) << error.m_nNumber << " " << error.m_sText;
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << "unlisted operation: the stream is out of step";
        error = Call(*pConsole, row, 0, row.nVersion + 1, recordcheck::kAllParts & 3, true);
        EXPECT_TRUE(HasKey(error, "QVERR_FAILED_MSG_DESC")) << error.m_nNumber << " " << error.m_sText;
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << "next version: the stream is out of step";
    }
}

TEST_F(OperatorMaintenanceAuditMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    auto pConsole = Console(false);
    for (const OperatorRow& row : kMaintenanceAuditRows) {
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
