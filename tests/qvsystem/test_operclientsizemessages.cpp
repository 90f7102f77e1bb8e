// The client size messages in the operator table and over the real operator
// listener: BoxSize (396/6), StorageHistory (618/5) and
// StorageHistorySettings (620/2) have their one version's rows with the
// parts of every operation and no handler yet, only for logged-in consoles.
// A logged-in console gets "QVERR_OPERATION_UNKNOWN" for every listed
// operation, an unlisted one "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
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

const OperatorRow kClientSizeRows[] = {
    {"BoxSize", 396, 6, {9}},
    {"StorageHistory", 618, 5, {9, 9, 9}},
    {"StorageHistorySettings", 620, 2, {2, 2, 8, 9}},
};

class OperatorClientSizeMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorClientSizeTable, EachSizeMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kClientSizeRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorClientSizeMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    auto pConsole = Console(true);
    for (const OperatorRow& row : kClientSizeRows) {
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

TEST_F(OperatorClientSizeMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    auto pConsole = Console(false);
    for (const OperatorRow& row : kClientSizeRows) {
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
