// Layouts of the client tool-settings records.
#include "ombrixapi/operator/toolsettingsrecords.h"

QV_RECORD_FIELDS(Configuration_v2Req, QV_INT32(m_nBoxId));
QV_RECORD_FIELDS(Configuration_v2Resp);
QV_RECORD_FIELDS(Configuration_v2List, QV_INT32(m_nBoxId), QV_INT32(m_nToolsStamp), QV_FIXED_BYTES(m_Tools),
                 QV_INT32(m_nLocalType), QV_DOUBLE(m_dLocalCapacity), QV_INT32(m_nAdminLimit),
                 QV_INT32(m_nDeferralMinutes), QV_INT32(m_nLocalStandbyCount), QV_INT32(m_nRemoteStandbyCount),
                 QV_DOUBLE(m_dReplicationNativeQuota), QV_DOUBLE(m_dReserved1), QV_INT32(m_nReplicationCountQuota),
                 QV_INT32(m_nReserved2));

QV_RECORD_FIELDS(Configuration_v3Req, QV_INT32(m_nBoxId));
QV_RECORD_FIELDS(Configuration_v3Resp);
QV_RECORD_FIELDS(Configuration_v3List, QV_INT32(m_nBoxId), QV_INT32(m_nToolsStamp), QV_FIXED_BYTES(m_Tools),
                 QV_INT32(m_nLocalType), QV_DOUBLE(m_dLocalCapacity), QV_INT32(m_nAdminLimit),
                 QV_INT32(m_nDeferralMinutes), QV_INT32(m_nLocalStandbyCount), QV_INT32(m_nRemoteStandbyCount),
                 QV_DOUBLE(m_dReplicationNativeQuota), QV_INT32(m_nReplicationCountQuota),
                 QV_DOUBLE(m_dReserved1), QV_INT32(m_nReserved2), QV_INT32(m_nReserved3), QV_INT32(m_nReserved4));
