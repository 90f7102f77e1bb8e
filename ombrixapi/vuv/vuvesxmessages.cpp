// Layouts and message classes of the ESX, upgrade and power messages, and
// the plan of an upgrade transfer.
#include "ombrixapi/vuv/vuvesxmessages.h"

#include <string.h>

#include <algorithm>

// explicit_bzero is used because the compiler may drop a plain memset on an object that is about
// to die. The copy members are defaulted, so each copy holds the password and wipes its own.
VDRESXInfoReq::~VDRESXInfoReq()
{
    explicit_bzero(m_szEsxPassword, sizeof m_szEsxPassword);
}

VUVPowerReq::~VUVPowerReq()
{
    explicit_bzero(m_szEsxPassword, sizeof m_szEsxPassword);
}

// A package of 150,000 bytes gives First with 65,536 bytes at offset 0, More with 65,536 at 65,536
// and End with the last 18,928 at 131,072.
std::vector<VUVUpgradeStep> VUVUpgradeSteps(uint64_t nPackageBytes)
{
    std::vector<VUVUpgradeStep> steps;
    const size_t nFirst = static_cast<size_t>(std::min<uint64_t>(nPackageBytes, kVUVUpgradeChunkMax));
    steps.push_back({kVUVUpgradeOpFirst, 0, nFirst});
    uint64_t nOffset = nFirst;
    // True for 0 up to 65,536 bytes: First already holds everything, and the end request still
    // follows, here without an item.
    if (nOffset == nPackageBytes) {
        steps.push_back({kVUVUpgradeOpEnd, nOffset, 0});
        return steps;
    }
    // Strictly greater, so a full last chunk is left for End: 131,072 bytes give First and End
    // with 65,536 each and no More.
    while (nPackageBytes - nOffset > kVUVUpgradeChunkMax) {
        steps.push_back({kVUVUpgradeOpMore, nOffset, kVUVUpgradeChunkMax});
        nOffset += kVUVUpgradeChunkMax;
    }
    steps.push_back({kVUVUpgradeOpEnd, nOffset, static_cast<size_t>(nPackageBytes - nOffset)});
    return steps;
}

QV_RECORD_FIELDS(VDRESXInfoReq, QV_WSTRING(m_sEsxAddress), QV_WSTRING(m_sEsxUser), QV_FIXED_BYTES(m_szEsxPassword),
                 QV_WSTRING(m_sPath), QV_INT32(m_lNumber));
QV_RECORD_FIELDS(VDRESXInfoResp, QV_INT32(m_lValue), QV_INT32(m_lStatus), QV_WSTRING(m_sMessage));
QV_RECORD_FIELDS(VDRESXInfoList, QV_INT32(m_lKind), QV_WSTRING(m_sName), QV_DOUBLE(m_dValue));

QV_RECORD_FIELDS(VUVUpgradeReq, QV_INT32(m_nPackageKind));
QV_RECORD_FIELDS(VUVUpgradeResp);
QV_RECORD_FIELDS(VUVUpgradeList, QV_COUNTED_BYTES(m_nDataLen, m_bufData));

QV_RECORD_FIELDS(VUVPowerReq, QV_WSTRING(m_sEsxUser), QV_FIXED_BYTES(m_szEsxPassword), QV_WSTRING(m_sEsxAddress),
                 QV_WSTRING(m_sDatacenter), QV_WSTRING(m_sFolder), QV_WSTRING(m_sMachineName));
QV_RECORD_FIELDS(VUVPowerResp, QV_WSTRING(m_sMessage), QV_INT32(m_lStatus));
QV_RECORD_FIELDS(VUVPowerList);

QV_DEFINE_MESSAGE(VDRESXInfo_Request_Msg);
QV_DEFINE_MESSAGE(VDRESXInfo_Response_Msg);
QV_DEFINE_MESSAGE(VUVUpgrade_Request_Msg);
QV_DEFINE_MESSAGE(VUVPower_Request_Msg);
QV_DEFINE_MESSAGE(VUVPower_Response_Msg);
