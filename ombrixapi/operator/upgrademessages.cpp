// Layouts and message classes of the upgrade messages.
#include "ombrixapi/operator/upgrademessages.h"

#include <cstring>

#include "api/xdrarchive.h"

QV_RECORD_FIELDS(UpgradeReq, QV_INT32(m_lPlatform), QV_INT32(m_lChunkIndex), QV_INT32(m_lFileSize),
                 QV_WSTRING(m_sVersion));
QV_RECORD_FIELDS(UpgradeResp, QV_INT32(m_lChunkIndex), QV_INT32(m_lReadLen), QV_DOUBLE(m_dFileSize),
                 QV_INT32(m_lReserved), QV_WSTRING(m_sNewVersion), QV_ANNOUNCED_BYTES(m_nChunkLen, m_abChunk));
QV_RECORD_FIELDS(UpgradeList);

QV_RECORD_FIELDS(RollingUpgradeReq, QV_INT32(m_lSetDefault), QV_INT32(m_lUpgradePriority),
                 QV_INT32(m_lPriorityPeriod), QV_INT32(m_lUpgradeStart), QV_INT32(m_lUpgradeEnd));
QV_RECORD_FIELDS(RollingUpgradeResp, QV_INT32(m_lSetDefault), QV_INT32(m_lDefaultPriority),
                 QV_INT32(m_lPriorityPeriod), QV_INT32(m_lUpgradeStart), QV_INT32(m_lUpgradeEnd));
QV_RECORD_FIELDS(RollingUpgradeList, QV_INT32(m_lAccountID), QV_WSTRING(m_sCompanyName), QV_INT32(m_lBoxID),
                 QV_WSTRING(m_sQvBoxNumber), QV_WSTRING(m_sDescription), QV_WSTRING(m_sClientVersion),
                 QV_INT32(m_lVersionState), QV_INT32(m_lLastUpgrade), QV_INT32(m_lUpgradeStatus),
                 QV_INT32(m_lUpgradePriority), QV_INT32(m_lReserved));

bool SetUpgradeChunk(UpgradeResp& resp, const void* pData, int64_t nLength)
{
    const bool bFits = nLength >= 0 && nLength <= kUpgradeChunkSize && (nLength == 0 || pData != nullptr);
    const int64_t nKept = bFits ? nLength : 0;
    if (nKept > 0 && pData != resp.m_abChunk)
        memcpy(resp.m_abChunk, pData, static_cast<size_t>(nKept));
    memset(resp.m_abChunk + nKept, 0, static_cast<size_t>(kUpgradeChunkSize - nKept));
    resp.m_nChunkLen = static_cast<int32_t>(nKept);
    resp.m_lReadLen = nKept;
    return bFits;
}

bool UpgradeChunkIsWhole(const UpgradeResp& resp)
{
    return resp.m_nChunkLen >= 0 && resp.m_nChunkLen <= kUpgradeChunkSize;
}

QV_DEFINE_MESSAGE(Upgrade_Request_Msg);
QV_DEFINE_MESSAGE(Upgrade_Response_Msg);
QV_DEFINE_MESSAGE(RollingUpgrade_Request_Msg);
QV_DEFINE_MESSAGE(RollingUpgrade_Response_Msg);

bool Upgrade_Response_Msg::Read(XDRArchive* pArchive, int nParts)
{
    if (!Api_RecordMessage::Read(pArchive, nParts))
        return false;
    if ((nParts & 1) != 0 && !UpgradeChunkIsWhole(m_Header)) {
        pArchive->m_bProtocolError = true;
        m_Header.m_nChunkLen = 0;
        memset(m_Header.m_abChunk, 0, sizeof m_Header.m_abChunk);
    }
    return true;
}
