// Records of two group messages: the native sizes and generation counts of
// backup sets (GrpSetNativeSize, 5024, version 1; rows of qvset_size) and the
// shared LDAP settings (GrpLdapSettings, 5674, version 4).  Every integer
// field travels as int32 (a 64-bit member as its low 32 bits, sign-extended
// when read).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/secrettext.h"

// ---- GrpSetNativeSize (message 5024, version 1) ----
struct GrpSetNativeSizeReq {
    static const ApiRecordLayout& Layout();
};
struct GrpSetNativeSizeResp {
    static const ApiRecordLayout& Layout();
};
// The sizes of one backup set: always 44 bytes on the wire.
struct GrpSetNativeSizeList {
    int64_t m_nAccountID = 0;        // passed back unchanged
    int64_t m_nBoxId = 0;            // qvset_size.box_id
    int64_t m_nReqId = 0;            // qvset_size.req_id
    double m_dNativeSize = 0;        // native_size
    double m_dDeletedSize = 0;       // deleted_size
    int64_t m_nMaxGenerations = 0;   // max_generations
    int64_t m_nMinGenerations = 0;   // min_generations
    int64_t m_nCurrGenerations = 0;  // curr_generations
    int64_t m_nNativeUpdTime = 0;    // native_upd_time: the later values win
    static const ApiRecordLayout& Layout();
};

// ---- GrpLdapSettings (message 5674, version 4) ----
struct GrpLdapSettingsReq {
    int64_t m_nSendBack = 0;  // 1: the receiver answers with its own shared settings
    static const ApiRecordLayout& Layout();
};
struct GrpLdapSettingsResp {
    static const ApiRecordLayout& Layout();
};
// One LDAP server (type 0), customer setting (1) or client setting (2);
// fields a type does not use are 0 or empty.
struct GrpLdapSettingsList {
    GrpLdapSettingsList() = default;
    GrpLdapSettingsList(const GrpLdapSettingsList&) = default;
    GrpLdapSettingsList& operator=(const GrpLdapSettingsList&) = default;
    ~GrpLdapSettingsList() { WipeSecretText(m_sPassword); }

    int64_t m_nEntryType = 0;   // 0 server, 1 customer setting, 2 client setting
    int64_t m_nLdapId = 0;      // ldap_qvsys.ldap_id on the sender (types 0 and 1)
    std::string m_sAccountNum;  // the customer's account_num (types 1 and 2)
    int64_t m_nBoxId = 0;       // the client's box_id (type 2)
    std::string m_sLdapGuid;    // ldap_qvsys.ldap_guid: the server across the group (type 0)
    std::string m_sAddress;     // ldap_qvsys.address (type 0)
    std::string m_sDescription; // ldap_qvsys.description (type 0)
    std::string m_sDomain;      // domain
    std::string m_sUserName;    // username (types 0 and 2)
    std::string m_sPassword;    // ldap_qvsys.password as stored (type 0); never logged
    int64_t m_nFlag = 0;        // flag
    int64_t m_nLastUpdate = 0;  // last_update: the later one wins
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(GrpSetNativeSize_Request_Msg, GrpSetNativeSizeReq, GrpSetNativeSizeList, 5024, 1);
QV_DECLARE_MESSAGE(GrpSetNativeSize_Response_Msg, GrpSetNativeSizeResp, GrpSetNativeSizeList, 5024, 1);
QV_DECLARE_MESSAGE(GrpLdapSettings_Request_Msg, GrpLdapSettingsReq, GrpLdapSettingsList, 5674, 4);
QV_DECLARE_MESSAGE(GrpLdapSettings_Response_Msg, GrpLdapSettingsResp, GrpLdapSettingsList, 5674, 4);
