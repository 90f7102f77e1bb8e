// The billing service's report logos.
#include "qvsystem/billing/billingbranding.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/tovreferencerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operframe.h"

namespace billingbranding {
namespace {

// The range test in BillingOnTovBranding relies on kUpload being the lowest and kList the highest
// number; a new operation has to keep that true and get its own case, or it falls into the list
// branch.
constexpr int kUpload = 0;
constexpr int kDelete = 1;
constexpr int kChooseDefault = 2;
constexpr int kList = 3;
constexpr long kSystemDatabase = 0;
constexpr int kPostgreSQL = 1;
constexpr int64_t kLogoType = 1;

// The length comes from the request, so it is forced into 0 to kLogoBytes: -5 counts as 0, and
// anything above the array's size as the full array. Both loops of Upload use this function, so
// the buffer is exactly as large as what is copied into it.
int PieceLength(const TovBrandingList& item)
{
    return std::clamp(item.m_nLogoLength, 0, TovBrandingList::kLogoBytes);
}

void Upload(DBManager* pManager, ApiDatabase& database, const ApiItems<TovBrandingList>& items, CApiError& error)
{
    // Also guards items.front() below, which is undefined on an empty list.
    if (items.empty()) {
        operframe::SetMissingParameter(error);
        return;
    }
    int64_t nTotal = 0;
    for (const TovBrandingList& item : items)
        nTotal += PieceLength(item);
    std::vector<char> logo;
    try {
        logo.resize(static_cast<size_t>(nTotal));
    } catch (const std::bad_alloc&) {
        SetKeyError(error, 0x301, "QVERR_NOT_ENOUGH_MEMORY", nTotal);
        return;
    }
    // nAt is the sum of the pieces already copied: pieces of 3, 3 and 2 bytes go to offsets 0, 3
    // and 6 of an 8-byte buffer.
    size_t nAt = 0;
    for (const TovBrandingList& item : items) {
        const int nLength = PieceLength(item);
        std::memcpy(logo.data() + nAt, item.m_Logo, static_cast<size_t>(nLength));
        nAt += static_cast<size_t>(nLength);
    }
    // Only the first item's descriptive fields are used; later items contribute nothing but their
    // logo bytes.
    const TovBrandingList& first = items.front();
    const bool bKeepsId = pManager->GetDatabaseType(kSystemDatabase) == kPostgreSQL;
    ApiPreparedStatement insert;
    insert.m_sSQL = bKeepsId ? "INSERT INTO report_branding (brand_id, description, logo_type, update_time, "
                               "is_default, logo) VALUES (:brand_id, :desc, :ltyp, :update_time, :is_default, :logo)"
                             : "INSERT INTO report_branding (description, logo_type, update_time, is_default, logo) "
                               "VALUES (:desc, :ltyp, :update_time, :is_default, :logo)";
    // Bound only when the statement contains :brand_id; the two conditions must stay in step.
    if (bKeepsId)
        insert.SetLong(":brand_id", first.m_nBrandId);
    insert.SetString(":desc", first.m_sDescription);
    insert.SetLong(":ltyp", kLogoType);
    insert.SetLong(":update_time", first.m_nUpdateTime);
    insert.SetLong(":is_default", first.m_nIsDefault);
    insert.SetBinary(":logo", logo.data(), static_cast<int>(logo.size()));
    // Leaves on a failed insert, with the error already set, and also after a good one on other
    // database types, which have no sequence to adjust.
    if (!sysdb::Execute(database, insert, error) || !bKeepsId)
        return;
    ApiPreparedStatement sequence;
    // An insert with an explicit id does not advance a PostgreSQL sequence. If the largest id is
    // now 7, setval makes the next generated one 8; without it a later insert using the sequence
    // could produce an id already taken.
    sequence.m_sSQL = "SELECT setval('report_branding_brand_id_seq', (SELECT max(brand_id) FROM report_branding))";
    std::unique_ptr<ApiResultSet> rows(sequence.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
}

void Delete(ApiDatabase& database, const ApiItems<TovBrandingList>& items, CApiError& error)
{
    // One statement per item, without a surrounding transaction, so deletions before a failing one
    // remain. An id that has no row deletes nothing and is no error, and an empty list succeeds.
    for (const TovBrandingList& item : items) {
        ApiPreparedStatement remove;
        remove.m_sSQL = "DELETE FROM report_branding WHERE brand_id = :id";
        remove.SetLong(":id", item.m_nBrandId);
        if (!sysdb::Execute(database, remove, error))
            return;
    }
}

void ChooseDefault(ApiDatabase& database, const TovBrandingReq& request, CApiError& error)
{
    ApiPreparedStatement clear;
    // Clearing has to come first, as it touches every row and would otherwise wipe the new mark. A
    // description that matches no row therefore leaves the table without a default.
    clear.m_sSQL = "UPDATE report_branding SET is_default = 0";
    if (!sysdb::Execute(database, clear, error))
        return;
    ApiPreparedStatement mark;
    mark.m_sSQL = "UPDATE report_branding SET is_default = 1 WHERE description = :desc";
    mark.SetString(":desc", request.m_sDescription);
    sysdb::Execute(database, mark, error);
}

void List(ApiDatabase& database, ApiItems<TovBrandingList>& answer, CApiError& error)
{
    ApiPreparedStatement query;
    // The logo column is left out, so the listing does not load the images.
    query.m_sSQL = "SELECT brand_id, description, is_default, update_time FROM report_branding";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        TovBrandingList item;
        item.m_nBrandId = sysdb::ColumnLong(*rows, 0);
        item.m_sDescription = sysdb::ColumnText(*rows, 1);
        item.m_nIsDefault = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        item.m_nUpdateTime = sysdb::ColumnLong(*rows, 3);
        answer.push_back(std::move(item));
    }
}

}  // namespace
}  // namespace billingbranding

int BillingOnTovBranding(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace billingbranding;
    CApiError& error = pResponse->m_Error;
    const auto* pHeader = MessageHeader<TovBrandingReq>(pRequest);
    const auto* pItems = MessageItems<TovBrandingList>(pRequest);
    auto* pAnswer = MessageItems<TovBrandingList>(pResponse);
    // The checks are the same for every operation, so even a list request must carry both a header
    // and an item list, though List reads neither.
    if (nOperation < kUpload || nOperation > kList || pHeader == nullptr || pItems == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    switch (nOperation) {
    case kUpload: Upload(user.Get(), *pDatabase, *pItems, error); break;
    case kDelete: Delete(*pDatabase, *pItems, error); break;
    case kChooseDefault: ChooseDefault(*pDatabase, *pHeader, error); break;
    // Only kList can arrive here, because the range was tested above.
    default: List(*pDatabase, *pAnswer, error); break;
    }
    return 0;
}
