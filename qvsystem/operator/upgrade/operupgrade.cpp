// The operator's Upgrade request.
#include "qvsystem/operator/upgrade/operupgrade.h"

#include "ombrixapi/operator/upgrademessages.h"
#include "program/qvversion.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/upgrade/upgradepackages.h"
#include "util/settings.h"

static_assert(kUpgradeBlockBytes == kUpgradeChunkSize, "a block is one answer's chunk");

int OperOnUpgrade(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<Upgrade_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<Upgrade_Response_Msg*>(pResponse);
    if (nOperation != 0 || pAsk == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    const UpgradeReq& ask = pAsk->m_Header;
    UpgradeResp& answer = pAnswer->m_Header;
    answer.m_lChunkIndex = 0;
    const std::string sDirectory = Settings().GetUpgradeDir();
    if (ask.m_lChunkIndex < 0) {
        const UpgradeOffer offer =
            FindNewestUpgradePackage(sDirectory, ask.m_lPlatform, ask.m_sVersion,
                                     g_Version.GetMinVersion(qvproduct::kWebApplication));
        answer.m_lChunkIndex = offer.bFound ? 1 : 0;
        answer.m_sNewVersion = offer.sVersion;
        answer.m_dFileSize = static_cast<double>(offer.nSize);
        return 0;
    }
    const int64_t nRead = ReadUpgradeBlock(sDirectory, ask.m_lPlatform, ask.m_sVersion, ask.m_lChunkIndex,
                                           ask.m_lFileSize, answer.m_abChunk);
    if (nRead < 0) {
        SetUpgradeChunk(answer, nullptr, 0);
        answer.m_lReadLen = -1;
    } else {
        SetUpgradeChunk(answer, answer.m_abChunk, nRead);
    }
    answer.m_lChunkIndex = ask.m_lChunkIndex;
    return 0;
}
