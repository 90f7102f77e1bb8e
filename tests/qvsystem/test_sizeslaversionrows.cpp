// Set sizes, shared library files, SLA credit scales, the SLA calendar, the
// version list and process times in the client and operator tables: the
// parts each operation carries before and after the login on each port, and
// the neighbouring versions unknown.  The real server program's answers to
// them are in test_clientfamilyrows_pg.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/apimessagebase.h"
#include "process/apimessagetable.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"
#include "qvsystem/operator/operatormessages.h"

namespace {

// One (family, operation) and the parts it carries on each port after the
// login (-1: not listed); before the login the client port refuses all (-2)
// and the operator port all it lists but Version.
struct OperationCase {
    const char* pszName;
    int nId;
    int nVersion;
    int nOperation;
    int nClientParts;
    int nOperatorParts;
};

const OperationCase kOperations[] = {
    {"StoredSize", 406, 5, 0, 13, 13},       {"StoredSize", 406, 5, 1, -1, -1},
    {"DetailedSetSize", 466, 1, 0, 9, -1},   {"DetailedSetSize", 466, 1, 1, -1, -1},
    {"PubFile", 362, 1, 0, 9, -1},           {"PubFile", 362, 1, 1, -1, -1},
    {"SLACreditScale", 390, 5, 0, 10, 10},   {"SLACreditScale", 390, 5, 1, 1, 1},
    {"SLACreditScale", 390, 5, 2, 2, 2},     {"SLACreditScale", 390, 5, 3, 9, 9},
    {"SLACreditScale", 390, 5, 4, -1, -1},   {"SystemCalendar", 376, 3, 0, 9, 9},
    {"SystemCalendar", 376, 3, 1, 2, 2},     {"SystemCalendar", 376, 3, 2, -1, -1},
    {"Version", 324, 3, 0, 8, 8},            {"Version", 324, 3, 1, -1, -1},
    {"ProcessTime", 374, 2, 0, 3, 3},        {"ProcessTime", 374, 2, 1, 1, 1},
    {"ProcessTime", 374, 2, 2, 3, 3},        {"ProcessTime", 374, 2, 3, 9, 9},
    {"ProcessTime", 374, 2, 4, -1, -1},
};

// The families, each once: name, id, version, known on the operator port.
struct Family {
    const char* pszName;
    int nId;
    int nVersion;
    bool bOperator;
};
const Family kFamilies[] = {
    {"StoredSize", 406, 5, true},     {"DetailedSetSize", 466, 1, false}, {"PubFile", 362, 1, false},
    {"SLACreditScale", 390, 5, true}, {"SystemCalendar", 376, 3, true},   {"Version", 324, 3, true},
    {"ProcessTime", 374, 2, true},
};

}  // namespace

TEST(SizeSlaVersionRows, PartsOfEachOperationBeforeAndAfterTheLogin)
{
    CApiMessageTable& client = g_ClientCreator;
    CClientServer clientSession(nullptr, client);
    CApiMessageTable& oper = OperatorMessages();
    COperatorServerManager operSession(nullptr, oper);
    for (const OperationCase& c : kOperations) {
        SCOPED_TRACE(std::string(c.pszName) + " op " + std::to_string(c.nOperation));
        EXPECT_EQ(client.GetOperationFlags(&clientSession, c.nId, c.nVersion, c.nOperation), -2);
        // The operator port: everything waits for the login, unknown
        // operations too, but the version list's operation 0.
        const int nOperatorBefore = c.nId == 324 && c.nOperation == 0 ? c.nOperatorParts : -2;
        EXPECT_EQ(oper.GetOperationFlags(&operSession, c.nId, c.nVersion, c.nOperation), nOperatorBefore);
    }
    clientSession.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
    operSession.SetLoginEx("operator", "", "127.0.0.1");
    for (const OperationCase& c : kOperations) {
        SCOPED_TRACE(std::string(c.pszName) + " op " + std::to_string(c.nOperation));
        EXPECT_EQ(client.GetOperationFlags(&clientSession, c.nId, c.nVersion, c.nOperation), c.nClientParts);
        EXPECT_EQ(oper.GetOperationFlags(&operSession, c.nId, c.nVersion, c.nOperation), c.nOperatorParts);
    }
    // The neighbouring versions are unknown on both ports.
    for (const Family& f : kFamilies) {
        for (int nVersion : {f.nVersion - 1, f.nVersion + 1}) {
            EXPECT_EQ(client.GetOperationFlags(&clientSession, f.nId, nVersion, 0), -1) << f.pszName;
            EXPECT_EQ(oper.GetOperationFlags(&operSession, f.nId, nVersion, 0), -1) << f.pszName;
            EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(client.Create(f.nId, nVersion, 1)), nullptr);
        }
    }
}
