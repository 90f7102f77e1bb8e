// The billing table as reviewed: every message, its version, the body parts
// of each operation, what passes before the login and the handler, against
// tests/qvsystem/golden/billingtable.txt; the gate's answers before and after
// the login; the factory's messages; and the dispatcher's own answers (no
// row, another version, a handler's -1 or exception).
//
// A changed table: run the test with QV_REGENERATE_GOLDEN=1 to write the
// listing it finds (the file's comment head is kept), then review the diff.
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/buildpaths.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/coremessages.h"
#include "process/apiservermanager.h"
#include "qvsystem/billing/billingactivities.h"
#include "qvsystem/billing/billingconfig.h"
#include "qvsystem/billing/billinghistory.h"
#include "qvsystem/billing/billingbranding.h"
#include "qvsystem/billing/billingconfig.h"
#include "qvsystem/billing/billinglogs.h"
#include "qvsystem/billing/billingmedia.h"
#include "qvsystem/billing/billingcredits.h"
#include "qvsystem/billing/billinginvoices.h"
#include "qvsystem/billing/billingmessages.h"
#include "qvsystem/billing/billingoperatorrows.h"
#include "qvsystem/billing/billingreference.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/billing/billingsession.h"
#include "qvsystem/billing/billingsync.h"
#include "qvsystem/billing/billingsizes.h"
#include "qvsystem/billing/billingstoragehistory.h"
#include "qvsystem/billing/billingtunnel.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/billing/operbandwidth.h"
#include "qvsystem/operator/billing/operbillingplan.h"
#include "qvsystem/operator/billing/operbillingscale.h"
#include "qvsystem/operator/billing/operbusinessparm.h"
#include "qvsystem/operator/billing/opercdspecs.h"
#include "qvsystem/operator/billing/operchargeitems.h"
#include "qvsystem/operator/billing/opercurrency.h"
#include "qvsystem/operator/billing/opersalegroup.h"
#include "qvsystem/operator/billing/opersales.h"
#include "qvsystem/operator/billing/opersalesrep.h"
#include "qvsystem/operator/billing/operzekbillingscale.h"
#include "qvsystem/operator/branding/operbrandingdirs.h"
#include "qvsystem/operator/branding/opercustomerbrandingdir.h"
#include "qvsystem/operator/clients/operbox.h"
#include "qvsystem/operator/clients/operclientbackupsets.h"
#include "qvsystem/operator/clients/operclientlists.h"
#include "qvsystem/operator/clients/operclientnodes.h"
#include "qvsystem/operator/clients/operconfiguration.h"
#include "qvsystem/operator/clients/operquotas.h"
#include "qvsystem/operator/customers/opercustomer.h"
#include "qvsystem/operator/locations/operlocation.h"
#include "qvsystem/operator/locations/operlocationbilling.h"
#include "qvsystem/operator/server/opersysinfo.h"
#include "qvsystem/operator/places/opercountry.h"
#include "qvsystem/operator/places/operprovinces.h"
#include "qvsystem/operator/renumbering/opergrpclient.h"
#include "qvsystem/operator/renumbering/opergrpcustomer.h"
#include "qvsystem/operator/status/operactivitymonitor.h"
#include "qvsystem/operator/storage/operextstoragegroup.h"
#include "qvsystem/operator/storage/operspaceinfo.h"
#include "qvsystem/operator/storage/operstoragehistory.h"

namespace billingtabletest {
namespace {

// The codes each row is probed with, from -1 up to 12. The low end asks about a negative
// operation, the high end about one past Customer's last: 122/60 answers 1 for operation 11 and -1
// for 12. Line stops at these bounds, so a row with an operation above 12 needs a higher limit
// here before the listing can show that operation.
constexpr int kLowestCode = -1;
constexpr int kHighestCode = 12;

// Every handler the billing table may name, by name.
const std::map<std::string, ApiHandlerFunc>& Handlers()
{
    // Built on the first call and shared by later ones. A handler newly named by the billing table
    // needs an entry here as well, since the listing takes its handler column from this map.
    static const std::map<std::string, ApiHandlerFunc> s_Handlers = {
        {"Api_Server_Manager::OnKeepAlive", &Api_Server_Manager::OnKeepAlive},
        {"Api_Server_Manager::OnMessageStatus", &Api_Server_Manager::OnMessageStatus},
        {"BillingOnTovCheckVersion", &BillingOnTovCheckVersion},
        {"BillingOnTovLoginCookie", &BillingOnTovLoginCookie},
        {"BillingOnTovAdvConfig", &BillingOnTovAdvConfig},
        {"BillingOnTovTools", &BillingOnTovTools},
        {"BillingOnTovSetSize", &BillingOnTovSetSize},
        {"BillingOnTovQvBoxActivities", &BillingOnTovQvBoxActivities},
        {"BillingOnTovBoxSizeHistory", &BillingOnTovBoxSizeHistory},
        {"BillingOnTovLocalOnlySize", &BillingOnTovLocalOnlySize},
        {"BillingOnTovLocalOnlySize_v2", &BillingOnTovLocalOnlySize_v2},
        {"BillingOnTovCustomerHistory", &BillingOnTovCustomerHistory},
        {"BillingOnTovQvBoxHistory", &BillingOnTovQvBoxHistory},
        {"BillingOnTovSLAHistory", &BillingOnTovSLAHistory},
        {"BillingOnTovStorageHistory", &BillingOnTovStorageHistory},
        {"BillingOnTovStorageHistory_v2", &BillingOnTovStorageHistory_v2},
        {"BillingOnTovCountry", &BillingOnTovCountry},
        {"BillingOnTovProvince", &BillingOnTovProvince},
        {"BillingOnTovBranding", &BillingOnTovBranding},
        {"BillingOnTovCDRequests", &BillingOnTovCDRequests},
        {"BillingOnTovMedia", &BillingOnTovMedia},
        {"BillingOnTovRestoreLog", &BillingOnTovRestoreLog},
        {"BillingOnTovDrill", &BillingOnTovDrill},
        {"BillingOnTovInvoice", &BillingOnTovInvoice},
        {"BillingOnTovInvCharges", &BillingOnTovInvCharges},
        {"BillingOnTovSLAScale", &BillingOnTovSLAScale},
        {"BillingOnTovQvCredit", &BillingOnTovQvCredit},
        {"BillingOnWexMessageMarshaller", &BillingOnWexMessageMarshaller},
        {"BillingOnTovCustomer", &BillingOnTovCustomer},
        {"BillingOnTovQvBox", &BillingOnTovQvBox},
        {"BillingOnTovQvBox_v2", &BillingOnTovQvBox_v2},
        {"BillingOnTovBackupSet", &BillingOnTovBackupSet},
        {"BillingOnTovZekServers", &BillingOnTovZekServers},
        {"OperOnAdvConfig", &OperOnAdvConfig},
        {"OperOnBandwidth", &OperOnBandwidth},
        {"OperOnBandwidthSchedule", &OperOnBandwidthSchedule},
        {"OperOnBandwidthScheduleDetails", &OperOnBandwidthScheduleDetails},
        {"OperOnBillingOptions", &OperOnBillingOptions},
        {"OperOnBillingPlan", &OperOnBillingPlan},
        {"OperOnBillingScale", &OperOnBillingScale},
        {"OperOnBox", &OperOnBox},
        {"OperOnBoxExtraInfo", &OperOnBoxExtraInfo},
        {"OperOnBoxIPAddr", &OperOnBoxIPAddr},
        {"OperOnBrandingDirs", &OperOnBrandingDirs},
        {"OperOnBusinessParm", &OperOnBusinessParm},
        {"OperOnCdSpecs", &OperOnCdSpecs},
        {"OperOnChargeItem", &OperOnChargeItem},
        {"OperOnClientBackupSets", &OperOnClientBackupSets},
        {"OperOnClientQuota", &OperOnClientQuota},
        {"OperOnConfiguration", &OperOnConfiguration},
        {"OperOnConfiguration_v2", &OperOnConfiguration_v2},
        {"OperOnCountry", &OperOnCountry},
        {"OperOnCurrency", &OperOnCurrency},
        {"OperOnCustomer", &OperOnCustomer},
        {"OperOnCustomerBrandingDir", &OperOnCustomerBrandingDir},
        {"OperOnCustomerQuota", &OperOnCustomerQuota},
        {"OperOnExtStorageGroup", &OperOnExtStorageGroup},
        {"OperOnGroupCommission", &OperOnGroupCommission},
        {"OperOnGrpClient", &OperOnGrpClient},
        {"OperOnGrpCustomer", &OperOnGrpCustomer},
        {"OperOnLocation", &OperOnLocation},
        {"OperOnLocationBilling", &OperOnLocationBilling},
        {"OperOnMonitor", &OperOnMonitor},
        {"OperOnProvinces", &OperOnProvinces},
        {"OperOnSaleGroup", &OperOnSaleGroup},
        {"OperOnSalesRep", &OperOnSalesRep},
        {"OperOnSpaceInfo", &OperOnSpaceInfo},
        {"OperOnStorageHistorySettings", &OperOnStorageHistorySettings},
        {"OperOnZekBillingOption", &OperOnZekBillingOption},
        {"OperOnZekBillingScale", &OperOnZekBillingScale},
    };
    return s_Handlers;
}

// Reverse lookup by address: the map is keyed by name, so the entries are scanned in name order
// and the first with an equal pointer wins. A row without a handler prints as a dash.
std::string HandlerName(ApiHandlerFunc pfn)
{
    if (pfn == nullptr)
        return "-";
    for (const auto& [sName, pfnKnown] : Handlers())
        if (pfnKnown == pfn)
            return sName;
    // Not a failure by itself, but the text lands in the row's line, so the comparison with the
    // golden file shows it.
    return "(a handler the test does not know)";
}

// (code, flags) in code order as "a-b: v; c: w".
std::string FormatCodes(const std::vector<std::pair<int, int>>& codes)
{
    // Expects the codes in rising order, as Line collects them. An empty list gives an empty
    // string.
    std::ostringstream out;
    for (size_t i = 0; i < codes.size();) {
        size_t j = i;
        // A run grows while the next code is exactly one higher and carries the same flags as the
        // run's first. For example (0,5) (1,5) (2,5) (4,5) (5,9) becomes "0-2: 5; 4: 5; 5: 9": the
        // gap at 3 ends the first run, the change of flags the second.
        while (j + 1 < codes.size() && codes[j + 1].first == codes[j].first + 1 &&
               codes[j + 1].second == codes[i].second)
            ++j;
        out << (i == 0 ? "" : "; ") << codes[i].first;
        // A run of one code prints as the bare code, without a range.
        if (j != i)
            out << "-" << codes[j].first;
        out << ": " << codes[i].second;
        // Continues after the run. As j is at least i, the loop moves forward even when nothing
        // was merged.
        i = j + 1;
    }
    return out.str();
}

// A row's line, read through the listener's gate before and after a login
// and the handler the dispatcher calls.
std::string Line(const ApiMessageEntry& entry)
{
    // Two dispatchers that differ in one thing, the login given to the second. Asking both the
    // same question separates what a row offers from what it offers to a caller who has not logged
    // in.
    EmptyApiServerManager before(nullptr);
    EmptyApiServerManager after(nullptr);
    after.SetLoginEx("Billing", "", "127.0.0.1");
    std::vector<std::pair<int, int>> parts;
    std::string sOpen;
    for (int nCode = kLowestCode; nCode <= kHighestCode; ++nCode) {
        // The answer after the login is the reference: the operation's body parts, or -1 when the
        // row has no such operation.
        const int nFlags = g_BillingOperationManager.GetOperationFlags(&after, entry.nMessageId, entry.nVersion, nCode);
        const int nBefore =
            g_BillingOperationManager.GetOperationFlags(&before, entry.nMessageId, entry.nVersion, nCode);
        // Before the login -2 means refused, and any other answer means the operation is open.
        // KeepAlive answers 0 for operation 0, which is a real answer (no body parts), so 0 is
        // listed as open; its operation 1 answers -2 and is left out.
        if (nBefore != -2) {
            sOpen += (sOpen.empty() ? "" : ", ") + std::to_string(nCode);
            // An open operation must have the same body parts on both sides of the login. EXPECT
            // rather than ASSERT, because this function returns a value and a fatal assertion can
            // only be used where the return type is void.
            EXPECT_EQ(nBefore, nFlags) << entry.nMessageId << " " << nCode << ": other parts before the login";
        }
        // Codes the row does not have are dropped, which leaves the gaps that FormatCodes turns
        // into separate ranges.
        if (nFlags != -1)
            parts.push_back({nCode, nFlags});
    }
    // The columns are id, message name, version, body parts by operation, operations open before
    // the login, and handler. The golden file holds this exact text, so a change of separator or
    // order here changes every listed row.
    return std::to_string(entry.nMessageId) + " | " + recordcheck::MessageName(entry) + " | " +
           std::to_string(entry.nVersion) + " | " + FormatCodes(parts) + " | " + (sOpen.empty() ? "-" : sOpen) +
           " | " + HandlerName(entry.pfnHandler);
}

// The table's listing: one line per row in the order of the ids.
std::string TableListing()
{
    // The map sorts by id and then version as numbers, so the listing does not depend on the order
    // in which the table returns its entries.
    std::map<std::pair<int, int>, std::string> lines;
    for (const ApiMessageEntry* pEntry : BillingMessages().Entries())
        lines[{pEntry->nMessageId, pEntry->nVersion}] = Line(*pEntry);
    std::string sListing;
    for (const auto& [key, sLine] : lines)
        sListing += sLine + "\n";
    return sListing;
}

// Used for reading and for regenerating, so both work on the same file.
std::string GoldenPath()
{
    return std::string(buildpaths::SourceDir()) + "/tests/qvsystem/golden/billingtable.txt";
}

TEST(BillingTable, EqualsTheReviewedListing)
{
    // The whole file is in memory before anything is written, which lets the regeneration below
    // truncate it and still put the head back.
    const std::string sText = ReadFileText(GoldenPath());
    std::string sHead;
    std::string sListed;
    std::istringstream in(sText);
    std::string sLine;
    // Splits the file by line: empty lines and those starting with # go to the head, the rest is
    // the listing. This holds anywhere in the file, so a comment placed between two rows moves up
    // to the head when the file is regenerated. Every line gets its newline back, so a missing one
    // at the end of the file makes no difference.
    while (std::getline(in, sLine))
        (sLine.empty() || sLine[0] == '#' ? sHead : sListed) += sLine + "\n";
    const std::string sActual = TableListing();
    // The variable counts as soon as it is set, whatever its value. A listing that already matches
    // leaves the file untouched.
    if (std::getenv("QV_REGENERATE_GOLDEN") != nullptr && sActual != sListed) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(GoldenPath(), std::ios::trunc) << sHead << sActual;
        // Makes the comparison below pass in the run that regenerated the file; the change is then
        // seen in the diff and not as a failed test.
        sListed = sActual;
    }
    EXPECT_EQ(sActual, sListed) << "the table's listing (QV_REGENERATE_GOLDEN=1 writes it):\n" << sActual;
    // Each row's factory makes both of its messages at the row's id and
    // version, and nothing at the neighbouring versions or the response id.
    for (const ApiMessageEntry* pEntry : BillingMessages().Entries()) {
        // Adds the row's name to any failure in this pass of the loop, since the checks below do
        // not name the row themselves.
        SCOPED_TRACE(recordcheck::MessageName(*pEntry));
        // Direction 1 is the request and 2 the response.
        for (const int nDirection : {1, 2}) {
            // The caller owns what the factory returns, hence the unique_ptr here and around the
            // calls that expect nothing, where an unexpected message would otherwise leak.
            std::unique_ptr<Abstract_Api_Structure> pMessage(
                g_BillingCreator.Create(pEntry->nMessageId, pEntry->nVersion, nDirection));
            // Fatal, because the next lines read through the pointer.
            ASSERT_NE(pMessage, nullptr) << "direction " << nDirection;
            EXPECT_EQ(pMessage->m_nMessageId, pEntry->nMessageId);
            EXPECT_EQ(pMessage->m_nVersion, pEntry->nVersion);
        }
        // For 122/60 this asks for 122/59 and 122/61, and then for 123/60. The check therefore
        // also demands that no two rows share an id at adjacent versions, and that no row sits at
        // another's id plus one with the same version. A new row that breaks this fails here even
        // if its factory is right.
        for (const int nVersion : {pEntry->nVersion - 1, pEntry->nVersion + 1})
            EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(g_BillingCreator.Create(pEntry->nMessageId, nVersion, 1)),
                      nullptr);
        EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(
                      g_BillingCreator.Create(pEntry->nMessageId + 1, pEntry->nVersion, 1)),
                  nullptr);
    }
}

// The operator rows of the billing link build the operator protocol's very
// messages and call its very handlers, with the same body parts by
// operation, after the login only and with no operator roles.
TEST(BillingTable, OperatorRowsAreTheOperatorPortsMessagesAndHandlers)
{
    // The count is pinned, so adding or removing an operator row means changing this number too.
    // Without it a dropped row would go unnoticed here, as the loop visits just the rows that are
    // left.
    ASSERT_EQ(kBillingOperatorRows.size(), 37u);
    for (const ApiMessageEntry& row : kBillingOperatorRows) {
        SCOPED_TRACE(recordcheck::MessageName(row));
        // Compares addresses, not contents: the billing table must find this very row, so another
        // row with the same id and version does not pass.
        EXPECT_EQ(BillingMessages().Find(row.nMessageId, row.nVersion), &row);
        const ApiMessageEntry* pOperator = OperatorMessages().Find(row.nMessageId, row.nVersion);
        // Looked up by the billing row's own version, so an operator message that moves to a new
        // version fails here until the billing row follows. Fatal, since the comparisons below
        // read through the pointer.
        ASSERT_NE(pOperator, nullptr) << "not an operator message at this version";
        // Equal function pointers mean the same code builds the messages and answers them, which
        // is stronger than comparing the types they produce.
        EXPECT_EQ(row.pfnRequest, pOperator->pfnRequest);
        EXPECT_EQ(row.pfnResponse, pOperator->pfnResponse);
        EXPECT_EQ(row.pfnHandler, pOperator->pfnHandler);
        EXPECT_EQ(row.eAccess, ApiAccess::kLoggedIn);
        EXPECT_EQ(row.rights.Count(), 0u);
        // Goes over the whole probed range, including codes a row does not have, so an operation
        // present on one side only is found as well.
        for (int nCode = kLowestCode; nCode <= kHighestCode; ++nCode)
            EXPECT_EQ(row.operations.Flags(nCode), pOperator->operations.Flags(nCode)) << "operation " << nCode;
    }
}

// The gate: (logged in, id, version, operation) and its answer.
TEST(BillingTable, GateAnswersBeforeAndAfterTheLogin)
{
    // One question to the gate and the answer expected.
    struct Case {
        bool bLoggedIn;
        int nId, nVersion, nOperation, nExpected;
    };
    // The refusals differ by login. Without one, a closed operation, a row that needs the login
    // and an id in no table all answer -2; after it, an unknown id, version or operation answers
    // -1. So 4700/2 operation 3 appears twice, with -2 and then -1. Answers of 0 or more are the
    // operation's body parts.
    const Case cases[] = {
        {false, 10, 1, 0, 0},        // KeepAlive
        {false, 4690, 1, 0, 5},      // the version check
        {false, 10, 1, 1, -2},       // KeepAlive, another operation
        {false, 122, 60, 0, -2},     // an operator row
        {false, 5528, 1, 8, -2},
        {false, 99998, 1, 0, -2},    // in no table
        {false, 4700, 2, 2, 1},      // the login cookie: operations 0 to 2 only
        {false, 4700, 2, 3, -2},
        {true, 4700, 2, 3, -1},
        {true, 10, 1, 0, 0},
        {true, 10, 1, 1, -1},
        {true, 122, 60, 0, 6},       // Customer at the operator protocol's version only
        {true, 122, 60, 11, 1},
        {true, 122, 60, 12, -1},
        {true, 122, 59, 0, -1},
        {true, 5528, 1, 8, 8},       // Configuration_v2: operations 0 to 8
        {true, 5528, 1, 9, -1},
        {true, 5528, 1, -1, -1},     // a negative operation
        {true, 428, 4, 2, 9},        // Bandwidth: 0 to 2, never 4 or 5
        {true, 428, 4, 4, -1},
        {true, 428, 4, 5, -1},
        {true, 99998, 1, 0, -1},
    };
    EmptyApiServerManager before(nullptr);
    EmptyApiServerManager after(nullptr);
    after.SetLoginEx("Billing", "", "127.0.0.1");
    for (const Case& c : cases)
        EXPECT_EQ(g_BillingOperationManager.GetOperationFlags(c.bLoggedIn ? &after : &before, c.nId, c.nVersion,
                                                              c.nOperation),
                  c.nExpected)
            << "logged in " << c.bLoggedIn << ", " << c.nId << "/" << c.nVersion << " operation " << c.nOperation;
    // No dispatcher at all counts as not logged in: the same question answers 6 after the login.
    EXPECT_EQ(g_BillingOperationManager.GetOperationFlags(nullptr, 122, 60, 0), -2);
}

TEST(BillingTable, FactoryBuildsTheOperatorProtocolsCustomerMessages)
{
    std::unique_ptr<Abstract_Api_Structure> pRequest(g_BillingCreator.Create(122, 60, 1));
    std::unique_ptr<Abstract_Api_Structure> pResponse(g_BillingCreator.Create(122, 60, 2));
    // The cast checks the concrete class, which the id and version alone would not prove. It gives
    // null for a null pointer as well, so the assertion below covers both a missing message and
    // one of the wrong type.
    auto* pCustomerRequest = dynamic_cast<Customer_Request_Msg*>(pRequest.get());
    ASSERT_NE(pCustomerRequest, nullptr);
    EXPECT_NE(dynamic_cast<Customer_Response_Msg*>(pResponse.get()), nullptr);
    EXPECT_EQ(pCustomerRequest->m_nMessageId, 122);
    EXPECT_EQ(pCustomerRequest->m_nVersion, 60);
    // A fresh request starts without items.
    EXPECT_TRUE(pCustomerRequest->m_Items.empty());
    // Any direction but 1 is the response.
    EXPECT_NE(dynamic_cast<Customer_Response_Msg*>(
                  std::unique_ptr<Abstract_Api_Structure>(g_BillingCreator.Create(122, 60, 0)).get()),
              nullptr);
    // The operator protocol's version is the only one tried here that builds: one version lower
    // gives nothing, and neither does the next id at the right version.
    EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(g_BillingCreator.Create(122, 59, 1)), nullptr);
    EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(g_BillingCreator.Create(123, 60, 1)), nullptr);
}

// ---- the dispatcher

int g_nCallsSeen = -1;

// Returns the one value the dispatcher does not accept from a handler as a normal result; the test
// below expects an error in its place.
int OnMinusOne(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    return -1;
}
int OnThrow(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    // Records the count while the call is still open, because after the throw it can no longer be
    // seen from outside. The starting value of -1 would remain if this handler had not run.
    g_nCallsSeen = pDispatcher->GetActiveCalls();
    throw std::runtime_error("handler failed");
}
int OnFlagged(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse, int)
{
    // A number and text of its own, so the test can tell this error block from one the dispatcher
    // writes.
    pResponse->m_Error.SetError(77, "the handler's own", 0x301);
    return Api_Server_Manager::kResultNoSend;
}

// Real message ids and factories with the test's handlers in place of the usual ones: 10 returns
// -1, 5562 throws and 122 fills in its own error.
constexpr ApiMessageEntry kDispatchRows[] = {
    QV_MESSAGE_ROW(KeepAlive, {{0, 0}}, ApiAccess::kAny, &OnMinusOne),
    QV_MESSAGE_ROW(MessageStatus, {{0, 5}}, ApiAccess::kAny, &OnThrow),
    QV_MESSAGE_ROW(Customer, {{0, 6}}, ApiAccess::kLoggedIn, &OnFlagged),
};

// What is left of a dispatch once its messages are gone. The error is held by value because the
// response is destroyed when DispatchOn returns.
struct Dispatched {
    int nResult = 0;
    CApiError error;
};

// Sends one message through the dispatcher with operation 0. nId must be an id from kDispatchRows,
// as the row found is used without a further check.
Dispatched DispatchOn(CBillingServerManager& dispatcher, int nId, int nVersion)
{
    const ApiMessageEntry* pRow = nullptr;
    // Matches on the id alone, so that a request can be built for a version the row does not have.
    for (const ApiMessageEntry& row : kDispatchRows)
        if (row.nMessageId == nId)
            pRow = &row;
    std::unique_ptr<Abstract_Api_Structure> pRequest(pRow->pfnRequest());
    std::unique_ptr<Abstract_Api_Structure> pResponse(pRow->pfnResponse());
    // Overwrites the version the factory set, which is how 122/59 reaches the dispatcher although
    // the row is for 60.
    pRequest->m_nVersion = nVersion;
    Dispatched outcome;
    // When a handler throws, the exception passes through here to the caller; the unique_ptrs free
    // both messages on the way and no outcome is returned.
    outcome.nResult = dispatcher.Dispatch(nullptr, pRequest.get(), pResponse.get(), 0);
    outcome.error = pResponse->m_Error;
    return outcome;
}

TEST(BillingDispatcher, UnknownVersionMinusOneAndThrowingHandlersLeaveNoCallOpen)
{
    // Declared before the dispatcher and so destroyed after it, which keeps the table alive for as
    // long as the dispatcher may use it.
    CApiMessageTable table({kDispatchRows});
    CBillingServerManager dispatcher(nullptr, table);
    dispatcher.SetLoginEx("Billing", "", "127.0.0.1");

    // Another version than the row's: unknown, no handler runs.
    Dispatched other = DispatchOn(dispatcher, 122, 59);
    // Had the handler run, the result would be kResultNoSend and the error number 77.
    EXPECT_EQ(other.nResult, -1);
    EXPECT_TRUE(HasKey(other.error, "QVERR_OPERATION_UNKNOWN")) << other.error.m_sText;
    EXPECT_EQ(other.error.m_nType, 0x301);

    // The handler's result and error block pass untouched.
    Dispatched flagged = DispatchOn(dispatcher, 122, 60);
    EXPECT_EQ(flagged.nResult, Api_Server_Manager::kResultNoSend);
    EXPECT_EQ(flagged.error.m_nNumber, 77);

    // A handler's -1.
    Dispatched minusOne = DispatchOn(dispatcher, 10, 1);
    // The result is -1 here and for an unknown version alike; the key in the error text is what
    // tells the two apart.
    EXPECT_EQ(minusOne.nResult, -1);
    EXPECT_TRUE(HasKey(minusOne.error, "QVERR_INVALID_CALLBACK_RETURN")) << minusOne.error.m_sText;
    EXPECT_EQ(minusOne.error.m_nType, 0x301);

    // A throwing handler ran inside the call count, which is closed again.
    EXPECT_THROW(DispatchOn(dispatcher, 5562, 1), std::runtime_error);
    // Exactly 1 also shows that the three dispatches before this one closed their calls, since any
    // left open would have raised the count.
    EXPECT_EQ(g_nCallsSeen, 1);
    // The throw skips whatever follows the handler call, so the count has to be taken back while
    // the exception unwinds.
    EXPECT_EQ(dispatcher.GetActiveCalls(), 0);
}

// Whatever user the login names, the operator handlers see "Billing" (their
// audit rows' user); before any login there is none.
TEST(BillingDispatcher, TheLoggedInDispatchersUserIsBilling)
{
    CBillingServerManager dispatcher(nullptr);
    EXPECT_EQ(operframe::OperatorUser(&dispatcher), "");
    // An empty and a null name are logins too. The four follow one another on the same dispatcher
    // without a logout, so a repeated login must work as well. The list's type is spelled out
    // because string literals and nullptr do not deduce to one element type.
    for (const char* pszUser : std::initializer_list<const char*>{"Billing", "", "root", nullptr}) {
        dispatcher.SetLoginEx(pszUser, "second", "127.0.0.2");
        EXPECT_TRUE(dispatcher.IsLoggedIn());
        EXPECT_EQ(operframe::OperatorUser(&dispatcher), "Billing");
        // The origin is taken from the login's third argument, unlike the name, which is replaced.
        EXPECT_EQ(dispatcher.GetOriginText(), "127.0.0.2");
    }
    // The same rule for a connection object, whose user comes in through SetSession instead of
    // SetLoginEx: "someone" goes in and "Billing" comes out.
    CBillingServer connection(nullptr);
    connection.SetSession(nullptr, "someone", "", "127.0.0.1");
    EXPECT_EQ(operframe::OperatorUser(&connection), "Billing");
}

}  // namespace
}  // namespace billingtabletest
