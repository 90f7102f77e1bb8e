// The deletion, deletion-log, resume-list, two-factor and file messages of
// the client table without a database:
// the parts of each operation, the versions the factory builds, what a set
// deletion puts on the wire, and the deletion handler's answers for the
// operations it does not serve.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/keynumber.h"
#include "common/rawframes.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/backupfile.h"
#include "serv/clnt/deleterequest.h"

namespace {

TEST(DeletionTable, PartsOfEveryOperationForALoggedInSessionOnly)
{
    CApiMessageTable& table = g_ClientCreator;
    CClientServer session(nullptr, table);
    const struct {
        int nId;
        int nVersion;
        int nOperation;
        int nParts;
    } kCases[] = {
        {104, 38, 0, 2},   {104, 38, 1, 9},   {104, 38, 2, 3},   {104, 38, 3, 1},  {104, 38, 4, 1},
        {104, 38, 5, 3},   {104, 38, 6, -1},
        {222, 30, 0, 3},   {222, 30, 1, 3},   {222, 30, 2, 11},  {222, 30, 3, 9},  {222, 30, 4, 1},
        {222, 30, 5, 7},   {222, 30, 6, -1},  {222, 30, -1, -1},
        {5694, 1, 0, 11},  {5694, 1, 1, -1},
        {5730, 1, 0, 11},  {5730, 1, 1, -1},  {5736, 1, 0, 2},   {5736, 1, 1, -1},
        {5702, 1, 0, 3},   {5702, 1, 1, 3},   {5702, 1, -1, 3},
        {5698, 3, 0, 15},  {5698, 3, 1, 8},   {5698, 3, 2, 5},   {5698, 3, 3, 5},  {5698, 3, 4, 5},
        {5698, 3, 5, 5},   {5698, 3, 6, 5},   {5698, 3, 7, 5},   {5698, 3, 8, -1},
        // Other versions are unknown messages.
        {222, 29, 4, -1},  {222, 31, 4, -1},  {104, 37, 2, -1},  {5694, 2, 0, -1},
        {5730, 2, 0, -1},  {5736, 2, 0, -1},  {5698, 2, 0, -1},  {5698, 4, 0, -1},
    };
    // Before the login every one of them is unauthorised, known or not.
    for (const auto& c : kCases)
        EXPECT_EQ(table.GetOperationFlags(&session, c.nId, c.nVersion, c.nOperation), -2)
            << c.nId << "/" << c.nVersion << " op " << c.nOperation;
    session.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
    for (const auto& c : kCases)
        EXPECT_EQ(table.GetOperationFlags(&session, c.nId, c.nVersion, c.nOperation), c.nParts)
            << c.nId << "/" << c.nVersion << " op " << c.nOperation;

    for (int nVersion : {29, 31}) {
        EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(222, nVersion, 1)), nullptr);
        EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(222, nVersion, 2)), nullptr);
    }
    std::unique_ptr<Abstract_Api_Structure> pRequest(table.Create(222, 30, 1));
    std::unique_ptr<Abstract_Api_Structure> pResponse(table.Create(222, 30, 2));
    ASSERT_NE(pRequest, nullptr);
    ASSERT_NE(pResponse, nullptr);
    EXPECT_NE(MessageHeader<DeleteRequestReq>(pRequest.get()), nullptr);
    EXPECT_NE(MessageHeader<DeleteRequestResp>(pResponse.get()), nullptr);
}

// A set deletion travels as its header alone, whatever items the request
// object holds: the bytes equal those of the same request without items.
TEST(DeletionTable, ASetDeletionPutsNoItemsOnTheWire)
{
    CClientServer session(nullptr, g_ClientCreator);
    session.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
    const int nParts = g_ClientCreator.GetOperationFlags(&session, 222, 30, kDeleteOpStartDelete);
    ASSERT_EQ(nParts, API_FLAG_REQ_HEADER);

    auto Body = [nParts](const DeleteRequest_Request_Msg& request) {
        CMemoryArchive memory(nullptr, 0);
        DeleteRequest_Request_Msg copy;
        request.CopyValues(&copy);
        EXPECT_TRUE(copy.Write(&memory.Archive(), nParts));
        EXPECT_TRUE(memory.Archive().Flush());
        EXPECT_EQ(copy.GetSize(&memory.Archive(), nParts), static_cast<int64_t>(memory.Written<uint8_t>().size()));
        return memory.Written<uint8_t>();
    };
    DeleteRequest_Request_Msg request;
    request.m_Header.m_nBackupSetId = 7;
    request.m_Header.m_sDescription = "Set A";
    const auto bare = Body(request);
    for (int i = 0; i < 3; ++i)
        request.m_Items.push_back(DeleteRequestList{i, i + 1, 1});
    EXPECT_EQ(Body(request), bare);
    EXPECT_EQ(bare.size(), 52u + 4u + 16u);   // fixed fields, an empty text, "Set A" (count, 10 bytes, padded)
}

// Every operation but the set deletion is a session's: outside one it is
// unexpected, named by its label (or its number, for one beyond the
// table that reached the handler).
TEST(DeletionHandler, OperationsOutsideASessionAreUnexpectedWithTheirLabel)
{
    const struct {
        int nOperation;
        const char* pszLabel;
    } kCases[] = {{0, "AddZek"}, {1, "DeleteLast"}, {2, "Delete Generation"}, {3, "DeleteRequest"},
                  {5, "DeleteRequest"}, {7, "7"}, {-3, "-3"}};
    const CTranslatedLocalizedString expected("QVERR_OPERATION_UNEXPECTED", CFormattableData("AddZek"));
    for (const auto& c : kCases) {
        DeleteRequest_Request_Msg request;
        request.m_Items.push_back(DeleteRequestList{1, 2, 0});
        DeleteRequest_Response_Msg response;
        EXPECT_EQ(SysOnDeleteRequest(nullptr, nullptr, &request, &response, c.nOperation), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_OPERATION_UNEXPECTED")) << c.nOperation;
        EXPECT_EQ(response.m_Error.m_nType, 0x301);
        EXPECT_EQ(response.m_Error.m_sText,
                  CTranslatedLocalizedString("QVERR_OPERATION_UNEXPECTED", CFormattableData(c.pszLabel)).m_sText)
            << c.nOperation;
        EXPECT_TRUE(response.m_Items.empty());
        EXPECT_EQ(response.m_Header.m_nReservedLong1, 0);
    }
    EXPECT_NE(expected.m_sText.find("AddZek"), std::string::npos);
}

// Without a client session behind it the set deletion is the start's
// refusal, copied whole.
TEST(DeletionHandler, ASetDeletionWithoutASessionCarriesTheStartsRefusal)
{
    DeleteRequest_Request_Msg request;
    DeleteRequest_Response_Msg response;
    EXPECT_EQ(SysOnDeleteRequest(nullptr, nullptr, &request, &response, kDeleteOpStartDelete), 0);
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION"));
    EXPECT_EQ(response.m_Error.m_nType, 0x301);
}

TEST(BackupFileHandler, EveryOperationSucceedsAndLeavesTheResponseEmpty)
{
    for (int nOperation : {0, 1, 2, 3, 4, 5}) {
        BackupFile_Request_Msg request;
        request.m_Items.emplace_back().m_nDataLength = 3;
        BackupFile_Response_Msg response;
        EXPECT_EQ(SysOnBackupFile(nullptr, nullptr, &request, &response, nOperation), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0);
        EXPECT_TRUE(response.m_Items.empty());
    }
}

}  // namespace
