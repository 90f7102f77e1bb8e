#include "qvsystem/operator/stored/opersetbrowse.h"

#include <cstdio>

#include "ombrixapi/apierror.h"
#include "ombrixapi/records/setbrowserecords.h"
#include "platform/platformfs.h"
#include "qvsystem/operator/operframe.h"
#include "system/browse/bsviewmanager.h"

int OperOnSetBrowse(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<SetBrowse_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<SetBrowse_Response_Msg*>(pResponse);
    if (pAsk == nullptr || pAnswer == nullptr) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    const SetBrowseReq& ask = pAsk->m_Header;
    CApiError& error = pAnswer->m_Error;
    long n[3] = {};
    if (std::sscanf(ask.m_sSetPath.c_str(), platformfs::GetFormat(3, 0).c_str(), &n[0], &n[1], &n[2]) < 3) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_TO_PARSE_PATH");
        error.AddErrorText(ask.m_sSetPath.c_str());
        return 0;
    }
    const BackupSetKey key{n[0], n[1], n[2]};
    if (nOperation == kSetBrowseOpBrowse)
        g_BackupSetViewManager.Browse(key, ask.m_sBrowsePath, *pAnswer);
    else if (nOperation == kSetBrowseOpRelease)
        g_BackupSetViewManager.ReleaseView(key);
    else
        operframe::SetInvalidOperation(error);
    return 0;
}
