#include "qvsystem/operator/branding/operbrandingdirs.h"

#include <string>
#include <vector>

#include "ombrixapi/operator/serversettingsmessages.h"
#include "qvsystem/operator/branding/brandingdescriptionlist.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

int OperOnBrandingDirs(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse,
                       int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    ApiItems<BrandingDirsList>* pAnswer = MessageItems<BrandingDirsList>(pResponse);
    if (pAnswer == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    CBrandingDescriptionList list;
    std::vector<std::string> folders;
    list.ListBrandingDirectories(folders);
    for (const std::string& sFolder : folders) {
        BrandingDirsList& item = pAnswer->emplace_back();
        CopyRecordText(item.m_szDirName, sFolder);
        CopyRecordText(item.m_szBrandingName, list.GetBrandingName(sFolder));
    }
    return 0;
}
