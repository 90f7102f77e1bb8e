// The operator protocol's storage group, SOAP login check and role
// assignment messages: the storage groups of table storage_groups and the
// web portal's group in var_data (ExtStorageGroup, 4306/3), the settings of
// the outbound SOAP login check in soap_config and a test call of it
// (SOAPIntegration, 4314/2), and the operator roles given to accounts and
// groups of the operating system in user_role (RoleAssign, 4342/1).  The
// billing link makes ExtStorageGroup with the same id and version; the user
// tool sends RoleAssign with these classes.
//
// Operations (what the handlers do; the parts of each are the table's):
//   ExtStorageGroup  0 delete the request's items' groups unless in use;
//                    1 add or update them (request items); 2 give the web
//                    portal the header's group (header); 3 list every group,
//                    4 the portal's group (the answer's items); 5 check the
//                    items' groups have a storage location (request items)
//   SOAPIntegration  0 store the header's settings (header); 1 test a call
//                    with the header's settings and the one item (header
//                    and items for the answer's items); 2 read the stored
//                    settings (the answer's header)
//   RoleAssign       0 add, 1 delete, 2 modify the first item's assignment
//                    (request items); 3 list, 4 refused by the handler,
//                    5 the caller's own roles (the answer's items)
// ExtStorageGroup's answer header and both RoleAssign headers have no
// fields: those bodies are the item count and the items.
//
// Secrets: the endpoint's password (SOAPIntegrationReq/Resp m_sPassword)
// and the login cookie (SOAPIntegrationList m_Cookie) are never logged and
// are wiped when their record goes, so with the message that holds it.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// 4 bytes on the wire.
struct ExtStorageGroupReq {
    int64_t m_nPortalGroupId = 0;  // operation 2: portal_ext_group_id to store
    static const ApiRecordLayout& Layout();
};
struct ExtStorageGroupResp {
    static const ApiRecordLayout& Layout();
};
// One row of storage_groups; 4 bytes on the wire and the two texts.
struct ExtStorageGroupList {
    int64_t m_nGroupId = 0;       // ext_group_id; 0 or less when adding: a new group; operation 5: 0 the default group
    std::string m_sGroupName;     // ext_group_name; unique among the groups
    std::string m_sDescription;   // ext_group_desc
    static const ApiRecordLayout& Layout();
};

// Bits of the SOAP login check's flags.
enum : int32_t {
    kSoapCheckEnabled = 1,      // the login check is on
    kSoapAuthenticate = 2,      // authenticate at the endpoint with the account and password
    kSoapPrefixedNames = 4,     // parameter names with the namespace prefix ("ns1:ClientNumber")
};

// The settings of the login check (the columns of soap_config); the same
// fields in both headers.  8 bytes on the wire and the five texts.
struct SOAPIntegrationReq {
    SOAPIntegrationReq() = default;
    SOAPIntegrationReq(const SOAPIntegrationReq&) = default;
    SOAPIntegrationReq& operator=(const SOAPIntegrationReq&) = default;
    ~SOAPIntegrationReq();

    int64_t m_nFlags = 0;      // kSoap...
    std::string m_sUrl;        // the endpoint; shorter than 8 characters is refused
    std::string m_sNamespace;  // of the SOAP operation
    std::string m_sAction;     // SOAP action of the call
    int64_t m_nTimeout = 0;    // seconds; a stored value outside 1 to 300 reads as 5
    std::string m_sUser;       // usr: the account at the endpoint
    std::string m_sPassword;   // psw; secret: never logged, wiped with the record
    static const ApiRecordLayout& Layout();
};
struct SOAPIntegrationResp {
    SOAPIntegrationResp() = default;
    SOAPIntegrationResp(const SOAPIntegrationResp&) = default;
    SOAPIntegrationResp& operator=(const SOAPIntegrationResp&) = default;
    ~SOAPIntegrationResp();

    int64_t m_nFlags = 0;
    std::string m_sUrl;
    std::string m_sNamespace;
    std::string m_sAction;
    int64_t m_nTimeout = 0;
    std::string m_sUser;
    std::string m_sPassword;   // secret, as in the request
    static const ApiRecordLayout& Layout();
};

// Bytes a login cookie may hold.
constexpr int kSoapCookieSize = 32800;

// One call of the operation "ClientLoginCheck": its parameters and the
// endpoint's answer.  16 bytes on the wire and the texts and cookie.  The
// cookie is a secret: never logged, its whole buffer wiped with the record.
struct SOAPIntegrationList {
    SOAPIntegrationList() = default;
    SOAPIntegrationList(const SOAPIntegrationList&) = default;
    SOAPIntegrationList& operator=(const SOAPIntegrationList&) = default;
    ~SOAPIntegrationList();

    std::string m_sClientNumber;   // "ClientNumber": the client's serial number
    std::string m_sAccountNumber;  // "AccountNumber": the customer's account number
    int32_t m_nCookieLength = 0;   // bytes of m_Cookie held; at most kSoapCookieSize
    char m_Cookie[kSoapCookieSize] = {};  // "Cookie", sent base64-coded; a longer one arrives cut
    std::string m_sLoginCheckReturn;  // "ClientLoginCheckReturn": empty accepts the login, a text refuses it
    static const ApiRecordLayout& Layout();
};

// Role bits of a RoleAssignList.
enum : int64_t {
    kRoleBitDataOperator = 1,      // "DATA_OPERATOR"
    kRoleBitAccountManager = 2,    // "ACCOUNT_MANAGER"
    kRoleBitAdministrator = 8,     // "ROLE_ADMINISTRATOR": may change assignments; never stored by this message
    kRoleBitExportCri = 16,        // "EXPORT_CRI"
    kRoleBitViewLogs = 32,         // "VIEW_LOGS": the user tool sets it on every assignment it sends
};

struct RoleAssignReq {
    static const ApiRecordLayout& Layout();
};
struct RoleAssignResp {
    static const ApiRecordLayout& Layout();
};
// One row of user_role; 8 bytes on the wire and the two texts.
struct RoleAssignList {
    std::string m_sUserName;  // username: the account or group
    std::string m_sDomain;    // domain; stored as "." (this machine)
    int64_t m_nRoleIds = 0;   // role_ids: kRoleBit... bits
    int32_t m_nIsGroup = 0;   // isgroup: non-zero for a group
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ExtStorageGroup_Request_Msg, ExtStorageGroupReq, ExtStorageGroupList, 4306, 3);
QV_DECLARE_MESSAGE(ExtStorageGroup_Response_Msg, ExtStorageGroupResp, ExtStorageGroupList, 4306, 3);
QV_DECLARE_MESSAGE(SOAPIntegration_Request_Msg, SOAPIntegrationReq, SOAPIntegrationList, 4314, 2);
QV_DECLARE_MESSAGE(SOAPIntegration_Response_Msg, SOAPIntegrationResp, SOAPIntegrationList, 4314, 2);
QV_DECLARE_MESSAGE(RoleAssign_Request_Msg, RoleAssignReq, RoleAssignList, 4342, 1);
QV_DECLARE_MESSAGE(RoleAssign_Response_Msg, RoleAssignResp, RoleAssignList, 4342, 1);
