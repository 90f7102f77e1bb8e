// Layouts and message classes of the standby-VM configuration and VM
// replication group messages.
#include "ombrixapi/operator/vuvconfigmessages.h"

QV_RECORD_FIELDS(VUVConfigureReq, QV_INT32(m_lAccountID), QV_INT32(m_lBoxID), QV_INT32(m_lReqID), QV_INT32(m_lSpare),
                 QV_INT32(m_lPoweronPrioDelay));
QV_RECORD_FIELDS(VUVConfigureResp, QV_INT32(m_lPoweronPrioDelay), QV_INT32(m_nReserved1), QV_INT32(m_lReserved2),
                 QV_INT32(m_lReserved3), QV_INT32(m_lReserved4), QV_WSTRING(m_sReserved5));
QV_RECORD_FIELDS(VUVConfigureList, QV_WSTRING(m_sName), QV_INT32(m_lVuvID), QV_INT32(m_lEsxID), QV_WSTRING(m_sHost),
                 QV_WSTRING(m_sDatacenter), QV_WSTRING(m_sFolder), QV_INT32(m_lApplID), QV_WSTRING(m_sDiskName),
                 QV_INT32(m_nSpare1), QV_INT32(m_nSpare2), QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sVuvName),
                 QV_INT32(m_lDirID), QV_INT32(m_lDiskCount), QV_WSTRING(m_sSpare3), QV_WSTRING(m_sDatastore),
                 QV_INT32(m_lConfigID), QV_INT32(m_lFlags), QV_INT32(m_lPoweronPriority), QV_INT32(m_lSetType));

QV_RECORD_FIELDS(VMRGroupReq, QV_INT32(m_lSpare));
QV_RECORD_FIELDS(VMRGroupResp);
QV_RECORD_FIELDS(VMRGroupList, QV_INT32(m_lVmrgID), QV_WSTRING(m_sSource), QV_WSTRING(m_sDest),
                 QV_WSTRING(m_sSourcePort), QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sSpare), QV_INT32(m_lAccountID));

QV_DEFINE_MESSAGE(VUVConfigure_Request_Msg);
QV_DEFINE_MESSAGE(VUVConfigure_Response_Msg);
QV_DEFINE_MESSAGE(VMRGroup_Request_Msg);
QV_DEFINE_MESSAGE(VMRGroup_Response_Msg);
