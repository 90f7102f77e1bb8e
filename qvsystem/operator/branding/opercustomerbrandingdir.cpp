#include "qvsystem/operator/branding/opercustomerbrandingdir.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/brandingdirmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

namespace customerbrandingop {
namespace {

constexpr int kOpSet = 0;
constexpr int kOpList = 1;

void SetFolders(ApiDatabase& database, const ApiItems<CustomerBrandingDirList>& items, CApiError& error)
{
    for (const CustomerBrandingDirList& item : items) {
        if (!IsPlainBrandingFolder(item.m_sBrandingDir)) {
            operframe::SetKeyFailure(error, "RODOZIRIZ_DIR_NOT_FOUND_ERR");
            error.AddErrorText(item.m_sBrandingDir.c_str());
            return;
        }
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE customer SET    branding_dir = :BrandingDir ";
        if (item.m_lAccountID >= 1) {
            update.m_sSQL += " WHERE  account_id = :AccountID ";
            update.SetLong(":AccountID", item.m_lAccountID);
        } else {
            update.m_sSQL += " WHERE  account_num = :AccountNum ";
            update.SetString(":AccountNum", RecordFieldText(item.m_szAccountNum));
        }
        update.SetString(":BrandingDir", item.m_sBrandingDir);
        if (!sysdb::Execute(database, update, error))
            return;
    }
}

void ListFolders(ApiDatabase& database, const CustomerBrandingDirReq& header,
                 ApiItems<CustomerBrandingDirList>& answer, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT account_id, account_num, branding_dir FROM customer";
    const std::string sAccountNum = RecordFieldText(header.m_szAccountNum);
    if (header.m_lAccountID > 0) {
        query.m_sSQL += " WHERE  account_id = :AccountID ";
        query.SetLong(":AccountID", header.m_lAccountID);
    } else if (!sAccountNum.empty()) {
        query.m_sSQL += " WHERE  account_num = :AccountNum ";
        query.SetString(":AccountNum", sAccountNum);
    }
    query.m_sSQL += " ORDER BY account_id";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        CustomerBrandingDirList& item = answer.emplace_back();
        item.m_lAccountID = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 1));
        item.m_sBrandingDir = sysdb::ColumnText(*rows, 2);
    }
}

} // namespace
} // namespace customerbrandingop

bool IsPlainBrandingFolder(const std::string& sFolder)
{
    return sFolder != "." && sFolder != ".." && sFolder.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool IsStorableBrandingFolder(const std::string& sFolder, const std::vector<std::string>& folders)
{
    if (sFolder.empty())
        return true;
    return IsPlainBrandingFolder(sFolder) && std::binary_search(folders.begin(), folders.end(), sFolder);
}

int OperOnCustomerBrandingDir(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                              Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace customerbrandingop;
    CApiError& error = pResponse->m_Error;
    if (nOperation != kOpSet && nOperation != kOpList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    ApiItems<CustomerBrandingDirList>* pItems =
        MessageItems<CustomerBrandingDirList>(nOperation == kOpList ? pResponse : pRequest);
    CustomerBrandingDirReq* pHeader = MessageHeader<CustomerBrandingDirReq>(pRequest);
    if (pItems == nullptr || (nOperation == kOpList && pHeader == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kOpSet)
        SetFolders(*pDatabase, *pItems, error);
    else
        ListFolders(*pDatabase, *pHeader, *pItems, error);
    return 0;
}
