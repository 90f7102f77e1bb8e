// Layouts and message classes of the delta-chain configuration messages.
#include "ombrixapi/operator/deltachainconfigmessages.h"

// Lists the records' fields in wire order and defines the two message pairs. DeltaChainInfoList
// gets no layout here, as it belongs to the delta-chain cache's records.
QV_RECORD_FIELDS(DeltaChainConfigReq, QV_INT32(m_lCfgValue));
QV_RECORD_FIELDS(DeltaChainConfigResp, QV_INT32(m_lCfgValue));
QV_RECORD_FIELDS(DeltaChainConfigList, QV_INT32(m_lDeltaChainCfgID), QV_WSTRING(m_sCfgName));

QV_RECORD_FIELDS(DeltaChainInfoReq, QV_INT32(m_lAccountID), QV_INT32(m_lBoxID), QV_INT32(m_lReqID));
// The empty list still provides the Layout() that the header declares.
QV_RECORD_FIELDS(DeltaChainInfoResp);

QV_DEFINE_MESSAGE(DeltaChainConfig_Request_Msg);
QV_DEFINE_MESSAGE(DeltaChainConfig_Response_Msg);
QV_DEFINE_MESSAGE(DeltaChainInfo_Request_Msg);
QV_DEFINE_MESSAGE(DeltaChainInfo_Response_Msg);
