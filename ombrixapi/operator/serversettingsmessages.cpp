// Layouts and message classes of the server settings messages.
#include "ombrixapi/operator/serversettingsmessages.h"

// Describes the wire form of the self-healing thresholds, advanced settings, branding directories
// and administrator notifications, then defines their message classes. Settings travel as items,
// while the notification address sits in the NotifyAdmin headers.
QV_RECORD_FIELDS(SelfHealingConfigReq);
QV_RECORD_FIELDS(SelfHealingConfigResp);
// The mask says which of the other four values count: 5 (1 + 4) selects the count and age
// thresholds, and 0x105 in an answer means the same two are selected but none is applied.
QV_RECORD_FIELDS(SelfHealingConfigList, QV_INT32(m_nCountThreshold), QV_DOUBLE(m_dSizeThreshold),
                 QV_INT32(m_nAgeDays), QV_INT32(m_nConditionMask), QV_INT32(m_nPercentThreshold));
QV_RECORD_FIELDS(AdvConfigReq);
QV_RECORD_FIELDS(AdvConfigResp);
QV_RECORD_FIELDS(AdvConfigList, QV_INT32(m_nConfigId), QV_WSTRING(m_sName), QV_INT32(m_nField3),
                 QV_WSTRING(m_sValue), QV_WSTRING(m_sConstraint), QV_WSTRING(m_sDescription), QV_INT32(m_nStatus));
QV_RECORD_FIELDS(BrandingDirsReq, QV_WCHAR(m_szField1));
QV_RECORD_FIELDS(BrandingDirsResp);
QV_RECORD_FIELDS(BrandingDirsList, QV_WCHAR(m_szDirName), QV_WCHAR(m_szBrandingName));
QV_RECORD_FIELDS(NotifyAdminReq, QV_WSTRING(m_sNotifyEmail));
QV_RECORD_FIELDS(NotifyAdminResp, QV_WCHAR(m_szField1), QV_INT32(m_nField2), QV_WSTRING(m_sNotifyEmail));
// Ten integers give 10 * 4 = 40 bytes for a row. The last two are not read, yet they must stay:
// without them a row would shrink to 32 bytes and the next row's kind would be read from the wrong
// place.
QV_RECORD_FIELDS(NotifyAdminList, QV_INT32(m_nKind), QV_INT32(m_nEnabled), QV_INT32(m_nParam1), QV_INT32(m_nParam2),
                 QV_INT32(m_nParam3), QV_INT32(m_nFreq1), QV_INT32(m_nFreq2), QV_INT32(m_nFreq3),
                 QV_INT32(m_nField9), QV_INT32(m_nField10));

QV_DEFINE_MESSAGE(SelfHealingConfig_Request_Msg);
QV_DEFINE_MESSAGE(SelfHealingConfig_Response_Msg);
QV_DEFINE_MESSAGE(AdvConfig_Request_Msg);
QV_DEFINE_MESSAGE(AdvConfig_Response_Msg);
QV_DEFINE_MESSAGE(BrandingDirs_Request_Msg);
QV_DEFINE_MESSAGE(BrandingDirs_Response_Msg);
QV_DEFINE_MESSAGE(NotifyAdmin_Request_Msg);
QV_DEFINE_MESSAGE(NotifyAdmin_Response_Msg);
