// Layouts and message classes of the file-optimisation, key-escrow and
// import-completion messages.
#include "ombrixapi/operator/optimiseescrowimportmessages.h"

QV_RECORD_FIELDS(FileOptimizeReq, QV_INT32(m_nAccountId), QV_INT32(m_nBoxId), QV_INT32(m_nSetId),
                 QV_INT32(m_nApplId), QV_INT32(m_nDirId), QV_INT32(m_nFileId), QV_INT32(m_nGenId));
QV_RECORD_FIELDS(FileOptimizeResp);
QV_RECORD_FIELDS(FileOptimizeList);
QV_RECORD_FIELDS(EncKeyConfigReq, QV_INT32(m_nCfgValue), QV_INT32(m_nBoxId));
QV_RECORD_FIELDS(EncKeyConfigResp, QV_INT32(m_nCfgValue));

QV_DEFINE_MESSAGE(FileOptimize_Request_Msg);
QV_DEFINE_MESSAGE(FileOptimize_Response_Msg);
QV_DEFINE_MESSAGE(EncKeyConfig_Request_Msg);
QV_DEFINE_MESSAGE(EncKeyConfig_Response_Msg);
QV_DEFINE_MESSAGE(SetInitCompleted_Request_Msg);
QV_DEFINE_MESSAGE(SetInitCompleted_Response_Msg);
