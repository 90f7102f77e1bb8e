#include "group/grplibrarycheck.h"

#include <memory>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/sysdbaccess.h"

bool FindGrpLibraryFile(const GrpCheckLibReq& request, int64_t nAccId, int64_t nBoxId, int64_t nNow,
                        GrpCheckLibResp& answer, CApiError& error)
{
    answer = GrpCheckLibResp();
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT pub_id, account_id, box_id, status, file_size, pub_date FROM public_files "
                    "WHERE full_sig = :FullSig ORDER BY account_id, box_id";
    select.SetBinary(":FullSig", request.m_FullSig, static_cast<int>(sizeof request.m_FullSig));
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows)
        return false;
    std::vector<GrpLibraryRow> found;
    while (rows->Next() == 0) {
        GrpLibraryRow& row = found.emplace_back();
        row.nPubId = sysdb::ColumnLong(*rows, 0);
        row.nAccId = sysdb::ColumnLong(*rows, 1);
        row.nBoxId = sysdb::ColumnLong(*rows, 2);
        row.nStatus = sysdb::ColumnLong(*rows, 3);
        if (!rows->isNULL(4))
            rows->getDouble(4, row.dFileSize);
        row.nPubDate = sysdb::ColumnLong(*rows, 5);
    }
    answer = ChooseLibraryFile(found, nAccId, nBoxId, request.m_dFileSize, nNow);
    return true;
}
