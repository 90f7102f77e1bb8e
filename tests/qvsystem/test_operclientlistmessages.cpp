// The client and customer lists in the operator table and over the real
// operator listener: BoxExtraInfo (630/5) and GlobalListCustomer (634/3)
// have their rows with operation 0's parts and no handler yet, so a
// logged-in console gets "QVERR_OPERATION_UNKNOWN" with the stream in step,
// one that has not logged in "QVERR_UNAUTHORIZED_REQUEST"; MessageStatus
// knows each in its version only.
#include <memory>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/recordcheck.h"
#include "ombrixapi/api_message.h"
#include "qvsystem/operator/operatormessages.h"
#include "system/chain/apiapplication.h"
#include "operatorport.h"
#include "operatorrows.h"

namespace {

const OperatorRow kListRows[] = {
    {"BoxExtraInfo", 630, 5, {9}},
    {"GlobalListCustomer", 634, 3, {8}},
};

class OperatorClientListMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorClientListTable, EachListHasItsRowClassifiedAsItsPartsSayAndGatedByTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kListRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorClientListMessages, ALoggedInConsoleGetsOperationUnknownAndOneNotLoggedInIsRefusedInStep)
{
    auto pLoggedIn = Console(true);
    auto pStranger = Console(false);
    for (const OperatorRow& row : kListRows) {
        CApiError error = Call(*pLoggedIn, row, 0);
        EXPECT_TRUE(HasKey(error, "QVERR_OPERATION_UNKNOWN")) << row.pszName << ": " << error.m_sText;
        EXPECT_EQ(pLoggedIn->KeepAlive().m_nNumber, 0) << row.pszName << ": the stream is out of step";
        error = Call(*pStranger, row, 0);
        EXPECT_TRUE(HasKey(error, "QVERR_UNAUTHORIZED_REQUEST")) << row.pszName << ": " << error.m_sText;
        EXPECT_EQ(pStranger->KeepAlive().m_nNumber, 0) << row.pszName << ": the stream is out of step";
    }
}

TEST_F(OperatorClientListMessages, MessageStatusKnowsEachListInItsVersionOnly)
{
    auto pConsole = Console(false);
    for (const OperatorRow& row : kListRows) {
        CApiError error;
        EXPECT_EQ(pConsole->MessageStatus(row.nId, row.nVersion, error), 1) << row.pszName << error.m_sText;
        for (const int nVersion : {row.nVersion - 1, row.nVersion + 1})
            EXPECT_EQ(pConsole->MessageStatus(row.nId, nVersion, error), 0) << row.pszName << " " << nVersion;
    }
}
