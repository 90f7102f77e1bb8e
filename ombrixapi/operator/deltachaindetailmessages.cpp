// Layouts and message classes of the delta-chain detail and assignment
// messages.
#include "ombrixapi/operator/deltachaindetailmessages.h"

// Ties each record of the three delta-chain messages to its list of wire fields, then defines the
// request and response classes that carry those records. The fields stand in wire order, the same
// order as the struct members, so moving, adding or dropping one changes the format that both
// peers must share.
QV_RECORD_FIELDS(DeltaChainDetailReq, QV_INT32(m_lDeltaChainCfgID));
QV_RECORD_FIELDS(DeltaChainDetailResp);
// Only the low 32 bits of each number travel: 4294967301 would arrive as 5.
QV_RECORD_FIELDS(DeltaChainDetailList, QV_INT32(m_lDeltaChainDetailID), QV_INT32(m_lBackupType),
                 QV_INT32(m_lChainLength));

QV_RECORD_FIELDS(DeltaChainAccountReq, QV_INT32(m_lDeltaChainCfgID));
QV_RECORD_FIELDS(DeltaChainAccountResp);
QV_RECORD_FIELDS(DeltaChainAccountList, QV_INT32(m_lAccountID), QV_WSTRING(m_sCompanyName),
                 QV_WSTRING(m_sAccountNum));

QV_RECORD_FIELDS(DeltaChainClientReq, QV_INT32(m_lDeltaChainCfgID));
QV_RECORD_FIELDS(DeltaChainClientResp);
QV_RECORD_FIELDS(DeltaChainClientList, QV_INT32(m_lAccountID), QV_INT32(m_lBoxID), QV_WSTRING(m_sCompanyName),
                 QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sQvBoxNumber));

QV_DEFINE_MESSAGE(DeltaChainDetail_Request_Msg);
QV_DEFINE_MESSAGE(DeltaChainDetail_Response_Msg);
QV_DEFINE_MESSAGE(DeltaChainAccount_Request_Msg);
QV_DEFINE_MESSAGE(DeltaChainAccount_Response_Msg);
QV_DEFINE_MESSAGE(DeltaChainClient_Request_Msg);
QV_DEFINE_MESSAGE(DeltaChainClient_Response_Msg);
