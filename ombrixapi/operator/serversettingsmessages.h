// The operator protocol's server settings messages: the self-healing
// thresholds kept as hidden settings of qv_config (SelfHealingConfig,
// 638/2), the advanced configuration, that is every qv_config row with an id
// above 0 (AdvConfig, 4102/3; the billing link and the user administration
// tool send it too, through these classes), the branding directories below
// the upgrade directory (BrandingDirs, 4144/1; the billing link runs it too)
// and the administrator notifications of table notification_admin with the
// notification e-mail address of var_data (NotifyAdmin, 4170/2).  Each is a
// request/response pair over the message template, made by the operator
// table for its one version.
//
// Operations (what the handlers do with them):
//   SelfHealingConfig  0 set the thresholds from the one request item,
//                      1 answer one item with the thresholds in effect
//   AdvConfig          0 write every item value that differs from the
//                      table's, 1 list the settings by ascending id
//   BrandingDirs       0 list the branding directories by name
//   NotifyAdmin        0 write the items' rows and the header's address,
//                      2 list the rows; the header gets 2 and the address
//
// 64-bit members travel as their low 32 bits and come back sign-extended.
// Texts in char buffers are cut to their field on the wire and when read.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- SelfHealingConfig ----
struct SelfHealingConfigReq {
    static const ApiRecordLayout& Layout();
};
struct SelfHealingConfigResp {
    static const ApiRecordLayout& Layout();
};
// The five thresholds: 24 bytes on the wire.  The condition mask's bits: 1
// the count threshold, 2 the size threshold, 4 the age threshold, 8 the
// percentage threshold; an answer adds 0x100 when the daily administration
// applies no threshold at all (setting 1 is 0).
struct SelfHealingConfigList {
    int64_t m_nCountThreshold = 0;    // setting -2
    double m_dSizeThreshold = 0;      // setting -4 in units of 1024 (answered as the whole quotient)
    int64_t m_nAgeDays = 0;           // setting -3
    int64_t m_nConditionMask = 0;     // setting -1
    int64_t m_nPercentThreshold = 0;  // setting -6
    static const ApiRecordLayout& Layout();
};

// ---- AdvConfig ----
struct AdvConfigReq {
    static const ApiRecordLayout& Layout();
};
struct AdvConfigResp {
    static const ApiRecordLayout& Layout();
};
// The values of m_nStatus in a list answer.
enum : int32_t {
    kAdvConfigInEffect = 0,       // the table's value is the one the server runs with
    kAdvConfigDiffers = 1,        // the table's value differs from the one in effect
    kAdvConfigRestartOnly = 2,    // in effect; a change takes effect only at the next start
};
// One setting.  A set request carries the id and the value; the handler
// reads no other field of it.
struct AdvConfigList {
    int64_t m_nConfigId = 0;      // cfg_id
    std::string m_sName;          // cfg_name
    int64_t m_nField3 = 0;        // sent as 0, not read
    std::string m_sValue;         // cfg_value
    std::string m_sConstraint;    // cfg_constraint
    std::string m_sDescription;   // cfg_text
    int32_t m_nStatus = 0;        // list answers: the values above; not read from requests
    static const ApiRecordLayout& Layout();
};

// ---- BrandingDirs ----
struct BrandingDirsReq {
    char m_szField1[63] = {};  // at most 20 characters; not read by the server
    static const ApiRecordLayout& Layout();
};
struct BrandingDirsResp {
    static const ApiRecordLayout& Layout();
};
// One sub-directory of the upgrade directory whose file "description" names
// a branding ("BrandingName").
struct BrandingDirsList {
    char m_szDirName[63] = {};        // the directory's name; at most 20 characters on the wire
    char m_szBrandingName[153] = {};  // the branding name; at most 50 characters on the wire
    static const ApiRecordLayout& Layout();
};

// ---- NotifyAdmin ----
struct NotifyAdminReq {
    std::string m_sNotifyEmail;  // var_data.notif_email to store (set)
    static const ApiRecordLayout& Layout();
};
struct NotifyAdminResp {
    char m_szField1[51] = {};    // at most 16 characters; sent empty
    int64_t m_nField2 = 0;       // the server sends 2
    std::string m_sNotifyEmail;  // notif_email of the first var_data row
    static const ApiRecordLayout& Layout();
};
// One administrator notification (a notification_admin row): 40 bytes on
// the wire.  Kind 3 (free space of the storage) answers its parameters from
// settings 23, 24 and 25; kind 4 takes a number of days as its first one.
struct NotifyAdminList {
    int64_t m_nKind = 0;     // type: identifies the row
    int32_t m_nEnabled = 0;  // enabled
    int64_t m_nParam1 = 0;   // param1
    int64_t m_nParam2 = 0;   // param2
    int64_t m_nParam3 = 0;   // param3
    int32_t m_nFreq1 = 0;    // freq1: hours
    int32_t m_nFreq2 = 0;    // freq2: hours
    int32_t m_nFreq3 = 0;    // freq3: hours
    int32_t m_nField9 = 0;   // sent as 0, not read
    int64_t m_nField10 = 0;  // sent as 0, not read
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(SelfHealingConfig_Request_Msg, SelfHealingConfigReq, SelfHealingConfigList, 638, 2);
QV_DECLARE_MESSAGE(SelfHealingConfig_Response_Msg, SelfHealingConfigResp, SelfHealingConfigList, 638, 2);
QV_DECLARE_MESSAGE(AdvConfig_Request_Msg, AdvConfigReq, AdvConfigList, 4102, 3);
QV_DECLARE_MESSAGE(AdvConfig_Response_Msg, AdvConfigResp, AdvConfigList, 4102, 3);
QV_DECLARE_MESSAGE(BrandingDirs_Request_Msg, BrandingDirsReq, BrandingDirsList, 4144, 1);
QV_DECLARE_MESSAGE(BrandingDirs_Response_Msg, BrandingDirsResp, BrandingDirsList, 4144, 1);
QV_DECLARE_MESSAGE(NotifyAdmin_Request_Msg, NotifyAdminReq, NotifyAdminList, 4170, 2);
QV_DECLARE_MESSAGE(NotifyAdmin_Response_Msg, NotifyAdminResp, NotifyAdminList, 4170, 2);
