// The client and customer lists in the operator table and over the real
// operator listener: BoxExtraInfo (630/5) and GlobalListCustomer (634/3)
// have their rows with operation 0's parts and their handlers, so a
// logged-in console gets their answers with the stream in step, one that
// has not logged in "QVERR_UNAUTHORIZED_REQUEST"; MessageStatus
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
    {"BoxExtraInfo", 630, 5, {9}, false, true},
    {"GlobalListCustomer", 634, 3, {8}, false, true},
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

TEST_F(OperatorClientListMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kListRows);
}

TEST_F(OperatorClientListMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kListRows);
}
