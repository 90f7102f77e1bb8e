// The catalogue of the login, key, upgrade, branding and hotfix directory,
// stream and delta-block, native-archive, delta-chain, usage, restore-log,
// deletion-log, standby-VM, OS log, size, critical-status, NOC and telemetry
// messages as one table of data: name, request and response ids, version and the body parts
// of every operation code.  Each row is the operator table's entry
// (CheckOperatorRow: its one version only, request for direction 1 and
// response otherwise, the parts of each operation, refused before the login
// but LicGUILogin's operation 0), its request and response are the message
// of its XxxReq, XxxResp and XxxList records holding the request id, and
// the frames carry the request id in a request header and the response id in
// a response header, with exactly the parts the operation selects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/apiframe.h"
#include "common/rawframes.h"
#include "common/recordcheck.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

struct CatalogueRow {
    const char* pszName;
    int nRequestId;
    int nResponseId;
    int nVersion;
    // "0, 1: 9; 2: 11": the operation codes and the parts each selects.
    const char* pszFlags;
};

const CatalogueRow kCatalogue[] = {
    {"LicGUILogin", 4964, 4965, 1, "0: 5"},
    {"EncryptionKeyCheck", 5166, 5167, 2, "0: 7"},
    {"EncryptionKeyConversion", 5462, 5463, 1, "0: 5"},
    {"DeltaChainConfig", 5190, 5191, 2, "0, 1, 2: 2; 3: 1; 4: 12"},
    {"DeltaChainInfo", 5208, 5209, 1, "0: 9"},
    {"DeltaChainDetail", 5192, 5193, 1, "0, 1, 2: 3; 3: 9"},
    {"DeltaChainAccount", 5194, 5195, 1, "0: 3; 1, 2: 9"},
    {"DeltaChainClient", 5196, 5197, 1, "0: 3; 1, 2: 9"},
    {"ReportUsage", 5206, 5207, 1, "0: 12"},
    // Operations 1 and 5 list by the term's end and flags (the fields
    // otherwise reserved), beside 0 and 2.
    {"RestoreLog", 5294, 5295, 12, "0: 9; 1: 11; 2: 11; 3: 9; 4: 5; 5: 9"},
    {"ReportRestore", 5296, 5297, 2, "0: 13"},
    {"DeleteLogs", 5732, 5733, 5, "0, 1: 9"},
    {"BreakdownSize", 5378, 5379, 9, "0, 1: 11"},
    {"BackupSetAvgSize", 5408, 5409, 3, "0, 1: 9"},
    {"CriticalStatusErrors", 5422, 5423, 4, "0, 1, 2: 2; 3: 9"},
    {"CriticalStatusAdminProcess", 5420, 5421, 3, "0: 3; 1: 12; 2: 4"},
    {"NOCCustomerDetails", 5442, 5443, 2, "0: 9"},
    {"NOCClientDetails", 5444, 5445, 3, "0: 9"},
    {"TelemetryServerSettings", 5510, 5511, 1, "0: 1; 1: 2; 2: 9"},
    {"TelemetryKeys", 5520, 5521, 1, "0: 1; 1: 2; 2: 9"},
    {"Upgrade", 5148, 5149, 2, "0: 5"},
    {"RollingUpgrade", 5572, 5573, 1, "0: 3; 1: 1; 2: 12; 3: 4"},
    {"OSLog", 5514, 5515, 1, "0: 9"},
    {"CustomerBrandingDir", 5180, 5181, 1, "0: 2; 1: 9"},
    {"HotfixDir", 5186, 5187, 3, "0: 2; 1, 2: 9"},
    {"ParseStreamInfo", 5184, 5185, 1, "0: 9"},
    {"FileDeltaBlock", 5682, 5683, 3, "0: 13"},
    {"NativeArchiveConfig", 5502, 5503, 1, "0: 2; 1: 8; 2: 2"},
    // VUVConfigure 1 and 2 take 0 and 3's parts (its handler refuses them).
    {"VUVConfigure", 5230, 5231, 9, "0, 1, 2, 3: 7; 4: 13; 5: 9; 6: 13; 7: 3"},
    {"VMRGroup", 5450, 5451, 3, "0, 1: 2; 2: 3; 3: 8; 4: 13"},
    {"VUVServer", 5236, 5237, 3, "0, 1, 2: 2; 3: 12; 4: 10"},
    {"VDRESX", 5232, 5233, 2, "0, 1, 2: 2; 3: 8"},
    {"ESXInfo", 5228, 5229, 2, "0: 5; 1, 2, 3, 4: 13; 5, 6: 5"},
    {"VUVHyperVInfo", 5566, 5567, 5, "0, 1: 5; 2, 3, 4: 13; 5: 9"},
    {"ReportVUV", 5224, 5225, 1, "0: 9"},
};

// The row's operations 0, 1, ... with their parts (the codes must run from
// 0 without a gap); only LicGUILogin is open before the login.
OperatorRow ToOperatorRow(const CatalogueRow& row)
{
    const std::string sName = row.pszName;
    // The rows with handlers now.
    const bool bHandled =
        sName == "FileDeltaBlock" || sName == "CriticalStatusErrors" || sName == "CriticalStatusAdminProcess" ||
        sName == "CustomerBrandingDir" || sName == "Upgrade" || sName == "RollingUpgrade" || sName == "VMRGroup" ||
        sName == "NOCCustomerDetails" || sName == "NOCClientDetails" || sName == "RestoreLog" ||
        sName == "BreakdownSize" || sName == "BackupSetAvgSize" || sName == "ReportVUV" || sName == "ReportRestore" ||
        sName == "NativeArchiveConfig" || sName == "VUVHyperVInfo" || sName == "VUVServer" || sName == "VDRESX" ||
        sName == "ESXInfo" || sName == "DeleteLogs" || sName == "EncryptionKeyConversion" || sName == "OSLog" ||
        sName == "TelemetryServerSettings" || sName == "TelemetryKeys" || sName == "LicGUILogin" ||
        sName == "ReportUsage" || sName.rfind("DeltaChain", 0) == 0 || sName == "EncryptionKeyCheck" ||
        sName == "HotfixDir" || sName == "ParseStreamInfo" || sName == "VUVConfigure";
    OperatorRow out{row.pszName, row.nRequestId, row.nVersion, {}, sName == "LicGUILogin", bHandled};
    const std::vector<std::pair<int, std::string>> operations = ParseOperationCodes(row.pszFlags);
    for (size_t i = 0; i < operations.size(); ++i) {
        EXPECT_EQ(operations[i].first, static_cast<int>(i)) << row.pszName << ": codes out of order";
        out.flags.push_back(std::atoi(operations[i].second.c_str()));
    }
    return out;
}

// The frame's message id and body size after the prefix.
struct FrameHead {
    int32_t nMessageId = 0;
    int64_t nBodySize = -1;
};

FrameHead ReadRequestHead(const Bytes& frame)
{
    CMemoryArchive memory(frame.data(), frame.size());
    FrameHead head;
    ApiFramePrefix prefix;
    bool bBad = false;
    ApiRequestHeader header;
    EXPECT_TRUE(prefix.Read(&memory.Archive(), bBad) && !bBad);
    EXPECT_TRUE(memory.Archive().GetInt32(&head.nMessageId));
    EXPECT_TRUE(header.Read(&memory.Archive()));
    head.nBodySize = header.m_nBodySize;
    return head;
}

FrameHead ReadResponseHeadOf(const Bytes& frame)
{
    CMemoryArchive memory(frame.data(), frame.size());
    CRawResponseHead raw;
    EXPECT_TRUE(ReadResponseHead(memory.Archive(), raw));
    return {raw.nMessageId, raw.pHeader->m_nBodySize};
}

// Bytes of the parts of a filled message: the header's, then the count and
// the items'.
int64_t PartsSize(const Api_RecordMessage& message, int nParts)
{
    int64_t nSize = 0;
    if (nParts & 1)
        nSize += apirecord::GetSize(message.HeaderLayout(), message.HeaderData(), nullptr);
    if (nParts & 2) {
        nSize += 4;
        for (size_t i = 0; i < message.ItemCount(); ++i)
            nSize += apirecord::GetSize(message.ItemLayout(), message.ItemData(i), nullptr);
    }
    return nSize;
}

}  // namespace

TEST(OperatorCatalogue, EachRowIsItsTableEntryWithTheOperationsPartsAndOnlyTheLoginOpenBeforeIt)
{
    CApiMessageTable& table = OperatorMessages();
    for (const CatalogueRow& row : kCatalogue) {
        SCOPED_TRACE(row.pszName);
        EXPECT_EQ(row.nResponseId, row.nRequestId + 1);
        CheckOperatorRow(table, ToOperatorRow(row));
        // A response id is no message of its own.
        EXPECT_EQ(table.Find(row.nResponseId, row.nVersion), nullptr);
        for (const int nDirection : {1, 0, 2})
            EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(row.nResponseId, row.nVersion, nDirection)),
                      nullptr);
    }
    // The key check's other version makes nothing; its own makes the request
    // of its records, and the answer also holds 5166.
    EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(5166, 1, 1)), nullptr);
    EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(5166, 1, 0)), nullptr);
}

TEST(OperatorCatalogue, EachMessageIsMadeOfItsOwnRecordsEmptyAndAtTheStart)
{
    CApiMessageTable& table = OperatorMessages();
    for (const CatalogueRow& row : kCatalogue) {
        SCOPED_TRACE(row.pszName);
        const std::string sName = row.pszName;
        for (const int nDirection : {1, 0, 2, 7}) {
            SCOPED_TRACE(nDirection);
            std::unique_ptr<Abstract_Api_Structure> p(table.Create(row.nRequestId, row.nVersion, nDirection));
            auto* pMessage = dynamic_cast<Api_RecordMessage*>(p.get());
            ASSERT_NE(pMessage, nullptr);
            EXPECT_EQ(p->m_nMessageId, row.nRequestId);
            EXPECT_EQ(p->m_nVersion, row.nVersion);
            EXPECT_EQ(std::string(pMessage->HeaderLayout().pszName), sName + (nDirection == 1 ? "Req" : "Resp"));
            EXPECT_EQ(std::string(pMessage->ItemLayout().pszName), sName + "List");
            EXPECT_EQ(recordcheck::NonZeroFields(pMessage->HeaderLayout(), pMessage->HeaderData()), "");
            EXPECT_EQ(pMessage->ItemCount(), 0u);
            EXPECT_FALSE(pMessage->ItemList().HasStaged());
            EXPECT_EQ(pMessage->m_nWriteState + pMessage->m_nReadState + pMessage->m_nItemsLeft +
                          pMessage->m_nHeaderReadField + pMessage->m_nHeaderWriteField,
                      0);
            EXPECT_EQ(p->m_nStatus, 0);
            EXPECT_EQ(p->m_Error.m_nNumber, 0);
        }
    }
}

TEST(OperatorCatalogue, RequestFramesCarryTheRequestIdAndResponseFramesTheResponseIdWithTheSelectedParts)
{
    CApiMessageTable& table = OperatorMessages();
    for (const CatalogueRow& row : kCatalogue) {
        SCOPED_TRACE(row.pszName);
        const OperatorRow operatorRow = ToOperatorRow(row);
        for (size_t nOperation = 0; nOperation < operatorRow.flags.size(); ++nOperation) {
            SCOPED_TRACE(nOperation);
            const int nFlags = operatorRow.flags[nOperation];
            std::unique_ptr<Abstract_Api_Structure> pRequest(table.Create(row.nRequestId, row.nVersion, 1));
            std::unique_ptr<Abstract_Api_Structure> pResponse(table.Create(row.nRequestId, row.nVersion, 0));
            auto* pReq = dynamic_cast<Api_RecordMessage*>(pRequest.get());
            auto* pResp = dynamic_cast<Api_RecordMessage*>(pResponse.get());
            ASSERT_NE(pReq, nullptr);
            ASSERT_NE(pResp, nullptr);
            for (Api_RecordMessage* pMessage : {pReq, pResp}) {
                recordcheck::Fill(pMessage->HeaderLayout(), pMessage->MutableHeaderData(), 3);
                for (int nVariant : {2, 3})
                    recordcheck::Fill(pMessage->ItemLayout(), pMessage->ItemList().AppendDefault(), nVariant);
            }
            const FrameHead request =
                ReadRequestHead(RequestFrameBytes(*pRequest, 21, static_cast<int>(nOperation), nFlags));
            EXPECT_EQ(request.nMessageId, row.nRequestId);
            EXPECT_EQ(request.nBodySize, PartsSize(*pReq, ApiBodyParts(nFlags, false)));
            const FrameHead response = ReadResponseHeadOf(ResponseFrameBytes(*pResponse, 21, nFlags));
            EXPECT_EQ(response.nMessageId, row.nResponseId);
            EXPECT_EQ(response.nBodySize, PartsSize(*pResp, ApiBodyParts(nFlags, true)));
            EXPECT_EQ(pResponse->m_nMessageId, row.nRequestId);  // the object keeps the request id
        }
    }
}
