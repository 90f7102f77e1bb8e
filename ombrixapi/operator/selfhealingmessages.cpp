// Layouts of the self-healing records and the self-healing and system
// administration message classes.
#include "ombrixapi/operator/selfhealingmessages.h"

// Lays out the self-healing filter header, the answer header and the wide item row, then defines
// the message classes for self-healing and system administration.
QV_RECORD_FIELDS(SelfHealingMonitorReq, QV_INT32(m_nReserved1), QV_INT32(m_nReserved2), QV_INT32(m_nSetId),
                 QV_INT32(m_nMode), QV_INT32(m_nErrorFilter), QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSnum),
                 QV_INT32(m_nFromTime), QV_INT32(m_nToTime), QV_WSTRING(m_sSetTypes));
// Although the value is 0, the field still takes four bytes ahead of the items, so a peer that
// left it out would read the items from the wrong place.
QV_RECORD_FIELDS(SelfHealingMonitorResp, QV_INT32(m_nReserved));
// Queue entries, history runs and per-set summaries share this one row, so the reader must know
// the operation: m_nPlace 3 is the third place in a queue list but three runs in a summary. The
// nineteen integers and four doubles take 19 * 4 + 4 * 8 = 108 bytes besides the texts.
QV_RECORD_FIELDS(SelfHealingMonitorList, QV_INT32(m_nQueueState), QV_WCHAR(m_szSetName), QV_WCHAR(m_szAccountNum),
                 QV_WCHAR(m_szAccountName), QV_WCHAR(m_szBoxSnum), QV_INT32(m_nStartTime), QV_INT32(m_nHealingEnd),
                 QV_INT32(m_nErrors), QV_INT32(m_nWarnings), QV_INT32(m_nFixed), QV_INT32(m_nSetFiles),
                 QV_DOUBLE(m_dSetProtSize), QV_DOUBLE(m_dSetQvSize), QV_INT32(m_nCheckedFiles),
                 QV_DOUBLE(m_dCheckedSize), QV_DOUBLE(m_dCheckedQvSize), QV_WSTRING(m_sSetPath), QV_INT32(m_nBoxId),
                 QV_INT32(m_nSetId), QV_INT32(m_nOriginalPriority), QV_INT32(m_nAccountId), QV_INT32(m_nPriority),
                 QV_INT32(m_nLastEnd), QV_INT32(m_nEndTime), QV_INT32(m_nPlace), QV_WCHAR(m_szDescription),
                 QV_INT32(m_nOptions), QV_INT32(m_nActivityId), QV_INT32(m_nSetType));

QV_DEFINE_MESSAGE(SysAdmin_Request_Msg);
QV_DEFINE_MESSAGE(SysAdmin_Response_Msg);
QV_DEFINE_MESSAGE(SelfHealingMonitor_Request_Msg);
QV_DEFINE_MESSAGE(SelfHealingMonitor_Response_Msg);
