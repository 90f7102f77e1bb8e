// The report logos (BrandingItem, BrandingMeta).
#include "qvsystem/operator/branding/operreportlogos.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/brandingmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/reports/reportbranding.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operreportlogos {

constexpr int kAdd = 0;
constexpr int kReplace = 1;
constexpr int kFetch = 2;
constexpr int kDelete = 0;
constexpr int kList = 1;
constexpr long kLogoType = 1;

// The request's pieces joined in order; false with the error when they pass
// the largest logo or cannot be held.
bool GatherLogo(const ApiItems<BrandingItemList>& pieces, std::vector<char>& bytes, CApiError& error)
{
    size_t nTotal = 0;
    for (const BrandingItemList& piece : pieces)
        nTotal += static_cast<size_t>(std::clamp(piece.logo_len, 0, kBrandingLogoPieceMax));
    if (nTotal > static_cast<size_t>(kLargestLogoBytes)) {
        operframe::SetKeyFailure(error, "QVERR_LOGO_SIZE_TOO_LARGE");
        return false;
    }
    try {
        bytes.reserve(nTotal);
    } catch (const std::bad_alloc&) {
        operframe::SetKeyFailure(error, "QVERR_NOT_ENOUGH_MEMORY", std::to_string(nTotal));
        return false;
    }
    for (const BrandingItemList& piece : pieces)
        bytes.insert(bytes.end(), piece.logo, piece.logo + std::clamp(piece.logo_len, 0, kBrandingLogoPieceMax));
    return true;
}

// Operations 0 and 1: the default marks cleared (when the header sets one)
// and the row written, in one transaction.
void WriteLogo(ApiDatabase& database, int nOperation, const BrandingItemReq& header,
               const ApiItems<BrandingItemList>& pieces, CApiError& error)
{
    std::vector<char> bytes;
    if (!GatherLogo(pieces, bytes, error))
        return;
    sysdb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return;
    if (nOperation == kReplace) {
        // An id without a row changes nothing, the other marks included.
        ApiPreparedStatement exists;
        exists.m_sSQL = "SELECT brand_id FROM report_branding WHERE brand_id = :id FOR UPDATE";
        exists.SetLong(":id", static_cast<long>(header.brand_id));
        std::unique_ptr<ApiResultSet> rows(exists.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return;
        }
        if (rows->Next() != 0)
            return;
    }
    if (header.is_default != 0) {
        ApiPreparedStatement clear;
        clear.m_sSQL = "UPDATE report_branding SET is_default = 0 ";
        if (!sysdb::Execute(database, clear, error))
            return;
    }
    ApiPreparedStatement write;
    write.m_sSQL = nOperation == kAdd
                       ? "INSERT INTO report_branding(description, logo_type, update_time, is_default, logo)  "
                         "VALUES (:desc, :ltyp,:update_time, :is_default, :logo)"
                       : "UPDATE report_branding SET    description=:desc, logo_type=:ltyp, update_time=:update_time, "
                         "       is_default=:is_default, logo=:logo WHERE  brand_id=:id";
    write.SetString(":desc", header.description);
    write.SetLong(":ltyp", kLogoType);
    write.SetLong(":update_time", static_cast<long>(std::time(nullptr)));
    // Stored as sent: any non-zero mark is the default one.
    write.SetLong(":is_default", static_cast<long>(header.is_default));
    write.SetBinary(":logo", bytes.data(), static_cast<int>(bytes.size()));
    if (nOperation == kReplace)
        write.SetLong(":id", static_cast<long>(header.brand_id));
    if (!sysdb::Execute(database, write, error))
        return;
    transaction.Commit(error);
}

void FetchLogo(ApiDatabase& database, const BrandingItemReq& header, BrandingItemResp& answer,
               ApiItems<BrandingItemList>& pieces, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT description, is_default, length(logo), logo FROM report_branding WHERE brand_id=:id";
    query.SetLong(":id", static_cast<long>(header.brand_id));
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_FIND_IN_DB");
        return;
    }
    answer.brand_id = header.brand_id;
    answer.description = sysdb::ColumnText(*rows, 0);
    answer.is_default = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
    const int64_t nLength = std::max<int64_t>(sysdb::ColumnLong(*rows, 2), 0);
    std::vector<char> bytes;
    try {
        bytes.resize(static_cast<size_t>(nLength));
    } catch (const std::bad_alloc&) {
        operframe::SetKeyFailure(error, "QVERR_NOT_ENOUGH_MEMORY", std::to_string(nLength));
        return;
    }
    if (nLength > 0 && rows->getBinary(3, bytes.data(), static_cast<int>(nLength)) != 0) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    pieces.clear();
    for (size_t nAt = 0; nAt < bytes.size(); nAt += kBrandingLogoPieceMax) {
        BrandingItemList piece;
        piece.logo_len = static_cast<int32_t>(std::min<size_t>(kBrandingLogoPieceMax, bytes.size() - nAt));
        std::memcpy(piece.logo, bytes.data() + nAt, static_cast<size_t>(piece.logo_len));
        pieces.push_back(piece);
    }
}

void DeleteLogos(ApiDatabase& database, const ApiItems<BrandingMetaList>& items, CApiError& error)
{
    for (const BrandingMetaList& item : items) {
        ApiPreparedStatement remove;
        remove.m_sSQL = "DELETE FROM report_branding WHERE brand_id = :id";
        remove.SetLong(":id", static_cast<long>(item.brand_id));
        if (!sysdb::Execute(database, remove, error))
            return;
    }
}

void ListLogos(ApiDatabase& database, ApiItems<BrandingMetaList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT brand_id, description,is_default FROM report_branding ORDER BY description ASC";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        BrandingMetaList item;
        item.brand_id = sysdb::ColumnLong(*rows, 0);
        item.description = sysdb::ColumnText(*rows, 1);
        item.is_default = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        items.push_back(item);
    }
}

}  // namespace operreportlogos

int OperOnBrandingItem(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                       Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation < operreportlogos::kAdd || nOperation > operreportlogos::kFetch) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const BrandingItemReq* pHeader = MessageHeader<BrandingItemReq>(pRequest);
    const ApiItems<BrandingItemList>* pPieces = MessageItems<BrandingItemList>(pRequest);
    BrandingItemResp* pAnswer = MessageHeader<BrandingItemResp>(pResponse);
    ApiItems<BrandingItemList>* pAnswerPieces = MessageItems<BrandingItemList>(pResponse);
    if (pHeader == nullptr || (nOperation == operreportlogos::kFetch
                                   ? pAnswer == nullptr || pAnswerPieces == nullptr
                                   : pPieces == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == operreportlogos::kFetch)
        operreportlogos::FetchLogo(*pDatabase, *pHeader, *pAnswer, *pAnswerPieces, error);
    else
        operreportlogos::WriteLogo(*pDatabase, nOperation, *pHeader, *pPieces, error);
    return 0;
}

int OperOnBrandingMeta(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                       Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != operreportlogos::kDelete && nOperation != operreportlogos::kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    ApiItems<BrandingMetaList>* pItems =
        MessageItems<BrandingMetaList>(nOperation == operreportlogos::kDelete ? pRequest : pResponse);
    if (pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == operreportlogos::kDelete)
        operreportlogos::DeleteLogos(*pDatabase, *pItems, error);
    else
        operreportlogos::ListLogos(*pDatabase, *pItems, error);
    return 0;
}
