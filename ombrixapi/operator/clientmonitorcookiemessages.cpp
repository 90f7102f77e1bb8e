// Layouts and message classes of the client monitoring and hardware-cookie
// messages.
#include "ombrixapi/operator/clientmonitorcookiemessages.h"

#include <string.h>

ClientHwCookieList::~ClientHwCookieList()
{
    explicit_bzero(reg_no, sizeof reg_no);
}

QV_RECORD_FIELDS(ClientMonitorSettingsReq, QV_INT32(noc_id), QV_WSTRING(noc_guid), QV_WSTRING(noc_addr),
                 QV_INT32(noc_sys_id), QV_TEXT_BYTES(noc_sys_name), QV_INT32(connect_freq), QV_INT32(retry_times),
                 QV_INT32(retry_interval));
QV_RECORD_FIELDS(ClientMonitorSettingsResp, QV_INT32(noc_id), QV_WSTRING(noc_guid), QV_WSTRING(noc_addr),
                 QV_INT32(noc_sys_id), QV_WSTRING(noc_sys_name), QV_INT32(connect_freq), QV_INT32(retry_times),
                 QV_INT32(retry_interval), QV_INT32(last_sync));
QV_RECORD_FIELDS(ClientMonitorSettingsList, QV_INT32(noc_id), QV_INT32(acc_id), QV_INT32(box_id),
                 QV_INT32(monitored));
QV_RECORD_FIELDS(ClientHwCookieReq, QV_INT32(box_id));
QV_RECORD_FIELDS(ClientHwCookieResp);
QV_RECORD_FIELDS(ClientHwCookieList, QV_INT32(box_id), QV_INT32(box_cluster_id), QV_FIXED_BYTES(reg_no));

QV_DEFINE_MESSAGE(ClientMonitorSettings_Request_Msg);
QV_DEFINE_MESSAGE(ClientMonitorSettings_Response_Msg);
QV_DEFINE_MESSAGE(ClientHwCookie_Request_Msg);
QV_DEFINE_MESSAGE(ClientHwCookie_Response_Msg);
