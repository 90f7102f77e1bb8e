// The families that the client and the operator protocols share travel in
// the same parts on both ports: every row that both tables hold (same id and
// version) lists the same operations with the same parts, for logged-in
// connections on either side; but NotifyMsg, KeepAlive and MessageStatus,
// which each port carries in its own parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "process/apimessagetable.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"
#include "qvsystem/operator/operatormessages.h"

TEST(SharedFamilyRows, RowsOfBothTablesCarryTheSamePartsForEveryOperation)
{
    CApiMessageTable& client = g_ClientCreator;
    CApiMessageTable& oper = OperatorMessages();
    CClientServer clientSession(nullptr, client);
    clientSession.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
    COperatorServerManager operSession(nullptr, oper);
    operSession.SetLoginEx("operator", "", "127.0.0.1");

    std::vector<std::pair<int32_t, int32_t>> shared;
    for (const ApiMessageEntry* pOperRow : oper.Entries()) {
        const ApiMessageEntry* pClientRow = client.Find(pOperRow->nMessageId, pOperRow->nVersion);
        if (pClientRow == nullptr)
            continue;
        // NotifyMsg, the server's notice: on the operator port to logged-in
        // consoles alone and in its header alone (test_operatornotices.cpp);
        // KeepAlive and MessageStatus: operation 0 alone on the operator
        // port, KeepAlive without a body (test_opertable.cpp); the client
        // port keeps the transport's rows.
        if ((pOperRow->nMessageId == 18 && pOperRow->nVersion == 4) ||
            pOperRow->nMessageId == Api_Server_Manager::kKeepAliveId ||
            pOperRow->nMessageId == Api_Server_Manager::kMessageStatusId)
            continue;
        shared.emplace_back(pOperRow->nMessageId, pOperRow->nVersion);
        SCOPED_TRACE(std::to_string(pOperRow->nMessageId) + "/" + std::to_string(pOperRow->nVersion));
        ASSERT_EQ(pOperRow->operations.Count(), pClientRow->operations.Count());
        for (const ApiMessageEntry* pRow : {pOperRow, pClientRow}) {
            for (size_t i = 0; i < pRow->operations.Count(); ++i) {
                const int32_t nOperation = pRow->operations[i].nOperation;
                EXPECT_EQ(oper.GetOperationFlags(&operSession, pRow->nMessageId, pRow->nVersion, nOperation),
                          client.GetOperationFlags(&clientSession, pRow->nMessageId, pRow->nVersion, nOperation))
                    << "operation " << nOperation;
            }
        }
    }
    // The shared families whose rows both tables hold today, among them
    // the SLA events and the quotas.
    for (std::pair<int32_t, int32_t> family : {std::pair{594, 3}, std::pair{482, 5}, std::pair{484, 6}})
        EXPECT_NE(std::find(shared.begin(), shared.end(), family), shared.end()) << family.first;
    // The restore reasons and the location, remote-wipe and device-lock
    // orders of monitoring centres.
    for (std::pair<int32_t, int32_t> family :
         {std::pair{5332, 9}, std::pair{5436, 4}, std::pair{5438, 5}, std::pair{5440, 2}})
        EXPECT_NE(std::find(shared.begin(), shared.end(), family), shared.end()) << family.first;
}
