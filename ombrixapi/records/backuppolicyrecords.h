// Records of the settings a backup client fetches from the server: the
// backup policy that applies to it (QvSBackupPolicy, message 5132, version 1;
// table client_backup_policy) and the monitoring centres that watch it
// (NOCSettings, message 5146, version 7; tables monitoring_settings and
// monitoring_clients).
//
// "long" fields are int64_t members that travel as their low 32 bits and come
// back sign-extended; every field starts as zero or empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- QvSBackupPolicy: 0 the flags and cookie, 1 the text as well ----
constexpr int kBackupPolicyOpHeader = 0;
constexpr int kBackupPolicyOpWithText = 1;
// The policy text travels in pieces of at most this many bytes, each ending
// at a character boundary.
constexpr size_t kBackupPolicyTextPiece = 1024;
constexpr int kBackupPolicyCookieSize = 16;
struct QvSBackupPolicyReq {
    static const ApiRecordLayout& Layout();
};
// 20 bytes on the wire: the cookie has no length.
struct QvSBackupPolicyResp {
    int64_t m_nFlags = 0;                          // flags; 0 without a policy row
    char m_Cookie[kBackupPolicyCookieSize] = {};  // cookie; zeros without a policy row
    static const ApiRecordLayout& Layout();
};
struct QvSBackupPolicyList {
    std::string m_sTextPiece;  // the next piece of policy_text
    static const ApiRecordLayout& Layout();
};

// ---- NOCSettings: operation 0 lists the client's centres ----
// Operations 1 and 2 are listed by the protocol but refused by the server.
struct NOCSettingsReq {
    static const ApiRecordLayout& Layout();
};
struct NOCSettingsResp {
    static const ApiRecordLayout& Layout();
};
// One monitoring centre: 32 bytes plus its two texts.
struct NOCSettingsList {
    int32_t m_nMonitored = 0;      // monitoring_clients.monitored that applies to the client; never 0 when sent
    int64_t m_nNocId = 0;          // noc_id
    std::string m_sNocAddr;        // noc_addr
    int64_t m_nNocSysId = 0;       // noc_sys_id
    std::string m_sNocSysName;     // noc_sys_name
    int64_t m_nConnectFreq = 0;    // connect_freq
    int32_t m_nRetryTimes = 0;     // retry_times
    int32_t m_nRetryInterval = 0;  // retry_interval
    int64_t m_nReserved1 = 0;      // 0 from the server
    int64_t m_nReserved2 = 0;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(QvSBackupPolicy_Request_Msg, QvSBackupPolicyReq, QvSBackupPolicyList, 5132, 1);
QV_DECLARE_MESSAGE(QvSBackupPolicy_Response_Msg, QvSBackupPolicyResp, QvSBackupPolicyList, 5132, 1);
QV_DECLARE_MESSAGE(NOCSettings_Request_Msg, NOCSettingsReq, NOCSettingsList, 5146, 7);
QV_DECLARE_MESSAGE(NOCSettings_Response_Msg, NOCSettingsResp, NOCSettingsList, 5146, 7);
