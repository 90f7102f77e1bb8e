#include "activity/media/mediasetdesc.h"

#include <memory>

#include "activity/media/mediadisks.h"
#include "activity/media/mediarequest.h"
#include "inc/setdesc.h"
#include "inc/setdescfromdirdesc.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"

namespace mediasetdesc {
namespace {

// The 16-byte cookie of the one row of the query; false with the key's
// error when there is no row.
bool ReadCookie(const char* pszSQL, int64_t nId, const char* pszMissingKey, uint8_t cookie[16], CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    query.SetLong(":id", nId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, 0x301, pszMissingKey, nId);
        return false;
    }
    rows->getBinary(0, reinterpret_cast<char*>(cookie), 16);
    return true;
}

}  // namespace
}  // namespace mediasetdesc

bool WriteMediaSetDescription(const CDirDesc& dir, const MediaRequest& request, int32_t nItemLevel,
                              int32_t nKeyKind, const std::string& sKey, CMediaDiskLayout& layout, CApiError& error)
{
    CQvSetDesc desc;
    FillSetDescFromDirDesc(dir, request.nSetNumber, desc);
    desc.Version = static_cast<uint32_t>(nItemLevel);
    if (!mediasetdesc::ReadCookie("SELECT enc_cookie FROM customer WHERE account_id = :id", request.nAccountId,
                                  "QVERR_FAILED_TO_GET_ACC_INFO", desc.CustomerCookie, error) ||
        !mediasetdesc::ReadCookie("SELECT enc_cookie FROM qvbox WHERE box_id = :id", request.nClientId,
                                  "QVERR_FAILED_TO_GET_QVBOX_INFO", desc.ClientCookie, error))
        return false;
    const uint16_t nType = sKey.empty() ? 0 : static_cast<uint16_t>(nKeyKind != 0 ? nKeyKind : 1);
    const auto* pKey = reinterpret_cast<const uint8_t*>(sKey.data());
    const uint32_t nKeyLength = static_cast<uint32_t>(sKey.size());
    const int64_t nDisk = layout.GetDiskNumber();
    if (!layout.EnsureCatalogDirectory(nDisk, error) ||
        !desc.Save(layout.CatalogDirectory(nDisk).c_str(), error, nType, pKey, nKeyLength))
        return false;
    if (nDisk > 1 && (!layout.EnsureCatalogDirectory(1, error) ||
                      !desc.Save(layout.CatalogDirectory(1).c_str(), error, nType, pKey, nKeyLength)))
        return false;
    return true;
}
