// The client requests' parts that need no database: how a version text is
// read, the client type of a platform word, the parts each operation
// carries in the client table, and the bytes of a version check that fails
// to parse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/rawframes.h"
#include "common/testclient.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/checkver.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/clienttype.h"

namespace {

// Exercises the request code by itself, without a server or a database: the text and type readers
// are plain calls, and the sessions are built without a connection. SetSession stands in for the
// login, and the message table answers -2 for a session until it has been called. ResponseBody
// then joins table and records: it looks up an operation's flags, writes the response with them
// and returns the bytes. The last test compares the server's table with the one the test client
// uses.
TEST(ClientVersionText, KindFromTheLettersAndBuildsAbove100Scaled)
{
    const struct {
        const char* pszText;
        QvVersionNumbers numbers;
        int nKind;
    } kCases[] = {
        {"7.1.0.3", {7, 1, 0, 3}, 1},
        {"7.1.0.3L", {7, 1, 0, 3}, 3},
        {"7.1.0.3l", {7, 1, 0, 3}, 3},
        {"7.1.0.3M", {7, 1, 0, 3}, 2},
        {"7.1.0.3m", {7, 1, 0, 3}, 2},
        {"7.1.0.3X", {7, 1, 0, 3}, 1},
        {"7.1.0.3x", {7, 1, 0, 3}, 1},
        {"7.1.0.3Q", {7, 1, 0, 3}, 1},     // unknown letter: Windows, and no error
        {"6.5.0.150", {6, 5, 0, 1}, 1},    // 150 / 100
        {"6.5.0.1200L", {6, 5, 0, 12}, 3},
        {"6.5.0.100", {6, 5, 0, 100}, 1},  // only above 100 is scaled
        {"6.5.0.101", {6, 5, 0, 1}, 1},
    };
    // Version and error are new in each round, so the check for error 0 also shows that an unknown
    // letter such as Q leaves no error behind. Scaling is a whole-number division that starts at
    // 101, so build 100 stays 100 while 101 and 150 both become 1.
    for (const auto& c : kCases) {
        ClientVersion version;
        CApiError error;
        EXPECT_TRUE(ReadClientVersion(c.pszText, version, error)) << c.pszText;
        EXPECT_EQ(version.numbers, c.numbers) << c.pszText;
        EXPECT_EQ(version.nKind, c.nKind) << c.pszText;
        EXPECT_EQ(error.m_nNumber, 0) << c.pszText << ": " << error.m_sText;
    }
}

TEST(ClientVersionText, LessThanFourLeadingNumbersFailsToParse)
{
    for (const char* pszText : {"7.1.0", "7.1.0L", "L7.1.0.3", "", "7..1.0.3", "seven"}) {
        ClientVersion version;
        CApiError error;
        EXPECT_FALSE(ReadClientVersion(pszText, version, error)) << pszText;
        EXPECT_EQ(error.m_nNumber, -1072693005) << pszText;   // QVERR_FAILED_PARSE_VERSION
        EXPECT_NE(error.m_sText.find(std::string("'") + pszText + "'"), std::string::npos) << error.m_sText;
    }
}

TEST(ClientType, EveryPlatformWordAndTheChoiceOfAttribute12)
{
    // nFirst is the type for choices 0 and 1, nSecond the one for choice 2. They differ for win,
    // win64, wino and wino64 alone, where the second is 2 higher: "win" gives 104 or 106. Words
    // are matched exactly, so "Win" and "win " count as unknown and give 0.
    const struct {
        const char* pszWord;
        int32_t nFirst;
        int32_t nSecond;
    } kWords[] = {
        {"lin", 100, 100},     {"lin64", 101, 101},  {"mac_i386", 102, 102}, {"mac_ppc", 103, 103},
        {"win", 104, 106},     {"win64", 105, 107},  {"winl", 108, 108},     {"winl64", 109, 109},
        {"winc", 110, 110},    {"winc64", 111, 111}, {"winh", 112, 112},     {"winh64", 113, 113},
        {"mac_nb_i386", 114, 114}, {"wino", 115, 117}, {"wino64", 116, 118}, {"iphone", 150, 150},
        {"itouch", 151, 151},  {"ipad", 152, 152},   {"tablet", 160, 160},
        {"Win", 0, 0},         {"win ", 0, 0},       {"", 0, 0},             {"android", 0, 0},
    };
    for (const auto& w : kWords) {
        EXPECT_EQ(ClientTypeOf(w.pszWord, 0), w.nFirst) << w.pszWord;
        EXPECT_EQ(ClientTypeOf(w.pszWord, 1), w.nFirst) << w.pszWord;
        EXPECT_EQ(ClientTypeOf(w.pszWord, 2), w.nSecond) << w.pszWord;
    }
}

TEST(ClientType, Attribute12CountsItsLeadingDigits)
{
    // Stricter than atoi: a sign or a leading space ends the number before it starts, so "-3" and
    // " 3" both give 0. A value too large for 32 bits is held at INT32_MAX instead of wrapping
    // round.
    const struct {
        const char* pszValue;
        int64_t nNumber;
    } kCases[] = {{"2", 2},   {"12abc", 12}, {"abc", 0},  {"", 0},          {"-3", 0},
                  {" 3", 0},  {"007", 7},    {"1.5", 1},  {"99999999999", INT32_MAX}};
    for (const auto& c : kCases)
        EXPECT_EQ(TypeChoiceOf(c.pszValue), c.nNumber) << c.pszValue;
    // Kept out of the table because a failure there would stream the null pointer as text.
    EXPECT_EQ(TypeChoiceOf(nullptr), 0);
}

TEST(ClientTable, PartsOfEachOperationAndOnlyAfterLogin)
{
    CApiMessageTable& table = g_ClientCreator;
    // No connection is needed, as the table asks the session about its login and nothing is sent.
    CClientServer session(nullptr, table);
    // nParts is the complete flag value, or -1 where the table does not know the message, the
    // version or the operation. The response's parts are the bits above the lowest two: 13 >> 2 is
    // 3, 9 >> 2 is 2 and 3 >> 2 is 0.
    const struct {
        int nId;
        int nVersion;
        int nOperation;
        int nParts;
    } kCases[] = {
        {372, 5, 0, 13}, {372, 5, 1, -1},
        {468, 4, 0, 3},  {468, 4, 1, 9},  {468, 4, 2, -1},
        {110, 16, 0, 11}, {110, 16, 1, -1}, {5728, 1, 0, 11}, {5728, 1, 1, -1},
        {372, 4, 0, -1}, {468, 5, 0, -1},  // other versions are unknown messages
        {110, 15, 0, -1}, {110, 17, 0, -1}, {5728, 2, 0, -1},
        // Restores, media orders, maintenance messages and the session's end.
        // RestoreRequest and the file lists take every operation to their
        // handlers, which refuse the ones they do not serve.
        {204, 21, 0, 1},  {204, 21, 1, 1},  {204, 20, 0, -1}, {204, 22, 0, -1},
        {114, 26, 0, 3},  {114, 26, 1, 11}, {114, 26, 2, 3},  {114, 25, 0, -1},
        {5460, 2, 0, 3},  {5460, 2, 1, 2},  {5460, 2, 2, 3},  {5460, 1, 0, -1}, {5460, 3, 0, -1},
        {228, 3, 0, 3},   {228, 3, 1, 2},   {228, 3, 2, 8},   {228, 3, 3, 9},   {228, 3, 4, 3},
        {228, 3, 5, -1},  {228, 2, 3, -1},  {228, 4, 3, -1},
        {334, 9, 0, 1},   {334, 9, 1, 9},   {334, 9, 2, 1},   {334, 9, 3, -1},  {334, 8, 1, -1}, {334, 10, 1, -1},
        {354, 3, 0, 9},   {354, 3, 1, -1},  {354, 2, 0, -1},  {354, 4, 0, -1},
        // Complete takes every operation to its handler, which serves 0;
        // ActivityStatus knows 0 and 1 only.
        {260, 5, 0, 3},   {260, 5, 1, 3},   {260, 4, 0, -1},  {260, 6, 0, -1},
        {4628, 4, 0, 1},  {4628, 4, 1, 1},  {4628, 4, 2, -1}, {4628, 3, 0, -1},
    };
    // Before the login every one of them is unauthorised, known or not.
    for (const auto& c : kCases)
        EXPECT_EQ(table.GetOperationFlags(&session, c.nId, c.nVersion, c.nOperation), -2)
            << c.nId << "/" << c.nVersion << " op " << c.nOperation;
    // Has to stay between the two loops. The login is checked before the lookup, so version 4 of
    // message 372 gives -2 above and -1 once the session is logged in.
    session.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
    for (const auto& c : kCases)
        EXPECT_EQ(table.GetOperationFlags(&session, c.nId, c.nVersion, c.nOperation), c.nParts)
            << c.nId << "/" << c.nVersion << " op " << c.nOperation;

    // The factory: request for direction 1, response otherwise; only the
    // exact version.
    for (int nId : {372, 468}) {
        const int nVersion = nId == 372 ? 5 : 4;
        // Create hands over a plain pointer that the caller owns, which is why each result goes
        // straight into a unique_ptr.
        std::unique_ptr<Abstract_Api_Structure> pRequest(table.Create(nId, nVersion, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(table.Create(nId, nVersion, 2));
        ASSERT_NE(pRequest, nullptr);
        ASSERT_NE(pResponse, nullptr);
        EXPECT_EQ(pRequest->m_nMessageId, nId);
        EXPECT_EQ(pResponse->m_nVersion, nVersion);
        EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(nId, nVersion + 1, 1)), nullptr);
    }
    // The message is a temporary that lives until the end of this statement; the header pointer is
    // compared with null and must not be kept.
    EXPECT_NE(MessageHeader<QvCheckVerReq>(std::unique_ptr<Abstract_Api_Structure>(table.Create(372, 5, 1)).get()),
              nullptr);
}

// The bytes a response puts on the wire for the parts of its operation.
Bytes ResponseBody(Abstract_Api_Structure& response, int nId, int nVersion, int nOperation)
{
    CClientServer session(nullptr, g_ClientCreator);
    session.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
    // The operation has to be one the table knows, because -1 is not a set of parts. Write and
    // GetSize take the flags without their lowest two bits, hence the shift by 2 in both calls.
    const int nFlags = g_ClientCreator.GetOperationFlags(&session, nId, nVersion, nOperation);
    CMemoryArchive memory(nullptr, 0);
    EXPECT_TRUE(response.Write(&memory.Archive(), nFlags >> 2));
    // Flushed before Written is read, so that bytes still held by the archive are counted too.
    EXPECT_TRUE(memory.Archive().Flush());
    const Bytes written = memory.Written<uint8_t>();
    // The size is worked out apart from the writing, so the two have to agree for the same parts.
    EXPECT_EQ(static_cast<int64_t>(written.size()), response.GetSize(&memory.Archive(), nFlags >> 2));
    return written;
}

TEST(ClientVersionCheck, AnUnreadableVersionAnswersAnEmptyVerdictAndNoItems)
{
    CClientServer session(nullptr, g_ClientCreator);
    QvCheckVer_Request_Msg request;
    strcpy(request.m_Header.m_szClientVersion, "7.1.0");
    QvCheckVer_Response_Msg response;
    // Filled beforehand to show that the handler clears the verdict itself when the version cannot
    // be read.
    strcpy(response.m_Header.m_szUpgradeVerdict, "stale");
    EXPECT_EQ(SysOnQvCheckVer(nullptr, &session, &request, &response, 0), 0);
    EXPECT_EQ(response.m_Error.m_nNumber, -1072693005);
    EXPECT_EQ(response.m_Error.m_nType, 0x301);
    // The verdict's length 0, then the item count 0.
    EXPECT_EQ(ToHex(ResponseBody(response, 372, 5, 0)), "00000000" "00000000");

    // Operations other than 0 are invalid.
    QvCheckVer_Response_Msg other;
    // A readable version this time, so the error can come from the operation number alone.
    strcpy(request.m_Header.m_szClientVersion, "7.1.0.3");
    EXPECT_EQ(SysOnQvCheckVer(nullptr, &session, &request, &other, 1), 0);
    EXPECT_EQ(other.m_Error.m_nNumber, 4);   // QVERR_INVALID_OPERATION
}

TEST(ClientInfoRequest, TheStoringOperationAnswersNoBodyAndTheRefusedOneAnEmptyList)
{
    QvClientInfo_Response_Msg response;
    // Flags 3 leave no part after the shift, so nothing is written, not even a count. Operation 1
    // has flags 9, which leave part 2, the items: an empty list is still written as its 4-byte
    // count.
    EXPECT_EQ(ToHex(ResponseBody(response, 468, 4, 0)), "");
    EXPECT_EQ(ToHex(ResponseBody(response, 468, 4, 1)), "00000000");
}

TEST(ClientTable, TheTestClientsTableMirrorsEveryRowOpenAndWithoutHandlers)
{
    CApiMessageTable& client = TestClientMessages();
    ASSERT_EQ(client.Entries().size(), g_ClientCreator.Entries().size());
    for (const ApiMessageEntry* pRow : g_ClientCreator.Entries()) {
        // Equal sizes together with a match for each id and version mean that neither table has a
        // row the other lacks. A message added to the server's table therefore has to appear in
        // the test client's as well.
        const ApiMessageEntry* pMirror = client.Find(pRow->nMessageId, pRow->nVersion);
        ASSERT_NE(pMirror, nullptr) << pRow->nMessageId;
        EXPECT_EQ(pMirror->eAccess, ApiAccess::kAny);
        EXPECT_EQ(pMirror->pfnHandler, nullptr);
        ASSERT_EQ(pMirror->operations.Count(), pRow->operations.Count());
        for (size_t i = 0; i < pRow->operations.Count(); ++i) {
            EXPECT_EQ(pMirror->operations[i].nOperation, pRow->operations[i].nOperation);
            EXPECT_EQ(pMirror->operations[i].nFlags, pRow->operations[i].nFlags);
        }
        // Not logged in on its own side, the client still sends.
        if (pRow->operations.Count() > 0 && pRow->operations[0].nOperation != kAnyOperation) {
            EXPECT_GE(client.GetOperationFlags(nullptr, pRow->nMessageId, pRow->nVersion,
                                               pRow->operations[0].nOperation),
                      0);
        }
    }
}

}  // namespace
