// Test support for the operator message families without handlers: a
// family's rows as data, the check of each row in the operator table, and a
// fixture whose consoles call the rows over a real operator listener.
//
//   const OperatorRow kRows[] = {{"ExtFillLevels", 624, 1, {2, 8}}};
//   TEST(Table, Rows) { for (const auto& row : kRows) CheckOperatorRow(OperatorMessages(), row); }
//   class Family : public COperatorRowsTest {};
//   TEST_F(Family, X) { auto p = Console(true); Call(*p, kRows[0], 0); ... }
#pragma once

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/recordcheck.h"
#include "ombrixapi/api_message.h"
#include "qvsystem/operator/login/loginguard.h"
#include "qvsystem/operator/operatormessages.h"
#include "system/chain/apiapplication.h"

#include "operatorport.h"

// A message of the operator table and the parts of its operations 0, 1, ...
// in order; bOpenAtZero: its operation 0 passes before the login;
// bHandled: its row has a handler now.
struct OperatorRow {
    const char* pszName;
    int nId;
    int nVersion;
    std::vector<int> flags;
    bool bOpenAtZero = false;
    bool bHandled = false;
};

// A list of operation codes with a value each, as the tables of the tests
// write it: "0, 1: 9; 2-4: 11; 5: any" (codes joined by commas or as a
// range, a value after the colon, entries apart by semicolons).  The
// (code, value text) pairs in the order written, the value without the
// blanks around it.
inline std::vector<std::pair<int, std::string>> ParseOperationCodes(const std::string& s)
{
    const auto trim = [](const std::string& text) {
        const size_t nFirst = text.find_first_not_of(' ');
        if (nFirst == std::string::npos)
            return std::string();
        return text.substr(nFirst, text.find_last_not_of(' ') - nFirst + 1);
    };
    std::vector<std::pair<int, std::string>> out;
    size_t nStart = 0;
    while (nStart < s.size()) {
        size_t nEnd = s.find(';', nStart);
        if (nEnd == std::string::npos)
            nEnd = s.size();
        const std::string entry = s.substr(nStart, nEnd - nStart);
        const size_t nColon = entry.find(':');
        if (nColon == std::string::npos) {
            ADD_FAILURE() << "no colon in \"" << entry << "\"";
            return out;
        }
        const std::string sValue = trim(entry.substr(nColon + 1));
        size_t nCode = 0;
        while (nCode < nColon) {
            const size_t nComma = entry.find(',', nCode);
            const size_t nStop = nComma == std::string::npos || nComma > nColon ? nColon : nComma;
            const std::string sCodes = entry.substr(nCode, nStop - nCode);
            // A range's dash follows its first code, which may be negative.
            const size_t nDash = sCodes.find('-', sCodes.find_first_not_of(" -"));
            const int nFirst = std::atoi(sCodes.c_str());
            const int nLast = nDash == std::string::npos ? nFirst : std::atoi(sCodes.c_str() + nDash + 1);
            for (int nCodeValue = nFirst; nCodeValue <= nLast; ++nCodeValue)
                out.push_back({nCodeValue, sValue});
            nCode = nStop == nColon ? nColon : nStop + 1;
        }
        nStart = nEnd + 1;
    }
    return out;
}

// The row's entry in the table: its name, a handler exactly when the row
// says so, exactly its
// operations with their parts, each refused before the login (but an open
// operation 0), -1 past the last operation, below 0 and for the next
// version; its request (direction 1) and response (0, 2) made in its one
// version only.
inline void CheckOperatorRow(CApiMessageTable& table, const OperatorRow& row)
{
    SCOPED_TRACE(row.pszName);
    COperatorServerManager loggedIn(nullptr, table);
    loggedIn.SetLoginEx("operator", "", "127.0.0.1");
    COperatorServerManager notLoggedIn(nullptr, table);
    const ApiMessageEntry* pRow = table.Find(row.nId, row.nVersion);
    ASSERT_NE(pRow, nullptr);
    EXPECT_EQ(pRow->pfnHandler != nullptr, row.bHandled);
    EXPECT_EQ(recordcheck::MessageName(*pRow), row.pszName);
    EXPECT_EQ(pRow->operations.Count(), row.flags.size());
    const int nPast = static_cast<int>(row.flags.size());
    for (int nOperation = 0; nOperation < nPast; ++nOperation) {
        EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion, nOperation), row.flags[nOperation])
            << nOperation;
        const bool bOpen = row.bOpenAtZero && nOperation == 0;
        EXPECT_EQ(table.GetOperationFlags(&notLoggedIn, row.nId, row.nVersion, nOperation),
                  bOpen ? row.flags[nOperation] : -2)
            << nOperation;
    }
    EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion, nPast), -1);
    EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion, -1), -1);
    EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion + 1, 0), -1);
    for (const int nDirection : {1, 0, 2}) {
        std::unique_ptr<Abstract_Api_Structure> pMessage(table.Create(row.nId, row.nVersion, nDirection));
        ASSERT_NE(pMessage, nullptr);
        EXPECT_EQ(pMessage->m_nMessageId, row.nId);
        EXPECT_EQ(pMessage->m_nVersion, row.nVersion);
        const Abstract_Api_Structure& message = *pMessage;
        const std::string sClass = typeid(message).name();
        EXPECT_NE(sClass.find(nDirection == 1 ? "_Request_Msg" : "_Response_Msg"), std::string::npos) << sClass;
    }
    for (const int nVersion : {row.nVersion - 1, row.nVersion + 1}) {
        EXPECT_EQ(table.Find(row.nId, nVersion), nullptr) << nVersion;
        EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(row.nId, nVersion, 1)), nullptr);
    }
}

// An operator listener on its own port for each test, and consoles to it.
// Each test starts with no failed login remembered: an earlier test's
// failure from the loopback address would delay this one's logins.
class COperatorRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_LoginGuard.Reset();
        ASSERT_TRUE(m_Port.Start());
    }
    void TearDown() override { m_Port.Finish(); }

    // A console whose own side lets every request go, so that what refuses
    // one is the listener; bLoggedIn logs the listener's side in.  The
    // consoles of a test stay open till its end: the listener then holds
    // one connection per console, the newest last.
    std::unique_ptr<CListenerTestClient> Console(bool bLoggedIn)
    {
        auto pConsole = std::make_unique<CListenerTestClient>(OperatorMessages());
        CApiError error;
        EXPECT_TRUE(pConsole->ConnectEncrypted(m_Port.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        pConsole->Dispatcher().SetLoginEx("", "", "");
        ++m_nConsoles;
        if (bLoggedIn)
            EXPECT_TRUE(m_Port.LogInNewestConnection(m_nConsoles));
        else
            EXPECT_TRUE(ListenerWaitUntil([&] { return m_Port.GetConnectionCount() == m_nConsoles; }));
        return pConsole;
    }

    // One request of the row with the operation, made in the row's own
    // version and labelled nVersion (0: the row's own), its list two items
    // long (default items, or with bFilled two filled ones); the answer's
    // error.  With nParts (0 or above) the request goes with those parts,
    // past the console's own table (for what only the listener may refuse).
    static CApiError Call(CListenerTestClient& console, const OperatorRow& row, int nOperation, int nVersion = 0,
                          int nParts = -1, bool bFilled = false)
    {
        std::unique_ptr<Abstract_Api_Structure> pRequest(OperatorMessages().Create(row.nId, row.nVersion, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(OperatorMessages().Create(row.nId, row.nVersion, 0));
        if (!pRequest || !pResponse) {
            ADD_FAILURE() << row.pszName << " is not made";
            return CApiError();
        }
        auto& message = dynamic_cast<Api_RecordMessage&>(*pRequest);
        if (bFilled) {
            for (int nVariant : {1, 3})
                recordcheck::Fill(message.ItemLayout(), message.ItemList().AppendDefault(), nVariant);
        } else {
            message.ItemList().resize(2);
        }
        if (nVersion != 0) {
            pRequest->m_nVersion = nVersion;
            pResponse->m_nVersion = nVersion;
        }
        if (nParts < 0)
            console.Manager()->CallOperation(pRequest.get(), pResponse.get(), nOperation, 0);
        else
            console.Manager()->SendRequest(pRequest.get(), pResponse.get(), nOperation, nParts);
        return pResponse->m_Error;
    }

    // A logged-in console calls each operation of the rows with its own
    // parts and two filled items: "QVERR_OPERATION_UNKNOWN" (no handler
    // yet; a handled row's handler answers instead); an operation past the
    // last gets "QVERR_UNKNOWN_OPERATION", the next version
    // "QVERR_FAILED_MSG_DESC"; a KeepAlive after each answer shows the stream
    // in step.
    void ExpectUnhandledAfterLogin(std::span<const OperatorRow> rows)
    {
        auto pConsole = Console(true);
        for (const OperatorRow& row : rows) {
            SCOPED_TRACE(row.pszName);
            const int nPast = static_cast<int>(row.flags.size());
            for (int nOperation = 0; nOperation <= nPast; ++nOperation) {
                const bool bListed = nOperation < nPast;
                const CApiError error =
                    Call(*pConsole, row, nOperation, row.nVersion, row.flags[bListed ? nOperation : 0], true);
                if (bListed && row.bHandled) {
                    EXPECT_FALSE(HasKey(error, "QVERR_OPERATION_UNKNOWN")) << nOperation << ": " << error.m_sText;
                } else {
                    EXPECT_TRUE(HasKey(error, bListed ? "QVERR_OPERATION_UNKNOWN" : "QVERR_UNKNOWN_OPERATION"))
                        << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
                }
                EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << nOperation << ": the stream is out of step";
            }
            const CApiError error = Call(*pConsole, row, 0, row.nVersion + 1, row.flags[0], true);
            EXPECT_TRUE(HasKey(error, "QVERR_FAILED_MSG_DESC")) << error.m_nNumber << " " << error.m_sText;
            EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << "next version: the stream is out of step";
        }
    }

    // A console not logged in is refused every operation of the rows with
    // "QVERR_UNAUTHORIZED_REQUEST" (but an open operation 0), in step;
    // MessageStatus knows each row's version and not its neighbours that
    // are no rows themselves.
    void ExpectRefusedBeforeLogin(std::span<const OperatorRow> rows)
    {
        auto pConsole = Console(false);
        for (const OperatorRow& row : rows) {
            SCOPED_TRACE(row.pszName);
            for (int nOperation = row.bOpenAtZero ? 1 : 0; nOperation < static_cast<int>(row.flags.size());
                 ++nOperation) {
                const CApiError error = Call(*pConsole, row, nOperation, row.nVersion, row.flags[nOperation], true);
                EXPECT_TRUE(HasKey(error, "QVERR_UNAUTHORIZED_REQUEST"))
                    << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
                EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << nOperation << ": the stream is out of step";
            }
            CApiError error;
            EXPECT_EQ(pConsole->MessageStatus(row.nId, row.nVersion, error), 1);
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
            for (const int nVersion : {row.nVersion - 1, row.nVersion + 1})
                if (OperatorMessages().Find(row.nId, nVersion) == nullptr) {
                    EXPECT_EQ(pConsole->MessageStatus(row.nId, nVersion, error), 0) << nVersion;
                }
        }
    }

    CApiApplication m_Application;
    COperatorPort m_Port{m_Application};
    size_t m_nConsoles = 0;
};
