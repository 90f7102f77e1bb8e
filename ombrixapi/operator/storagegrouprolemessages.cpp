// Layouts and message classes of the storage group, SOAP login check and
// role assignment messages; the secrets' wiping.
#include "ombrixapi/operator/storagegrouprolemessages.h"

#include <string.h>

#include "ombrixapi/records/secrettext.h"

SOAPIntegrationReq::~SOAPIntegrationReq()
{
    WipeSecretText(m_sPassword);
}

SOAPIntegrationResp::~SOAPIntegrationResp()
{
    WipeSecretText(m_sPassword);
}

SOAPIntegrationList::~SOAPIntegrationList()
{
    explicit_bzero(m_Cookie, sizeof m_Cookie);
    m_nCookieLength = 0;
}

QV_RECORD_FIELDS(ExtStorageGroupReq, QV_INT32(m_nPortalGroupId));
QV_RECORD_FIELDS(ExtStorageGroupResp);
QV_RECORD_FIELDS(ExtStorageGroupList, QV_INT32(m_nGroupId), QV_WSTRING(m_sGroupName), QV_WSTRING(m_sDescription));

QV_RECORD_FIELDS(SOAPIntegrationReq, QV_INT32(m_nFlags), QV_WSTRING(m_sUrl), QV_WSTRING(m_sNamespace),
                 QV_WSTRING(m_sAction), QV_INT32(m_nTimeout), QV_WSTRING(m_sUser), QV_WSTRING(m_sPassword));
QV_RECORD_FIELDS(SOAPIntegrationResp, QV_INT32(m_nFlags), QV_WSTRING(m_sUrl), QV_WSTRING(m_sNamespace),
                 QV_WSTRING(m_sAction), QV_INT32(m_nTimeout), QV_WSTRING(m_sUser), QV_WSTRING(m_sPassword));
QV_RECORD_FIELDS(SOAPIntegrationList, QV_WSTRING(m_sClientNumber), QV_WSTRING(m_sAccountNumber),
                 QV_COUNTED_BYTES(m_nCookieLength, m_Cookie), QV_WSTRING(m_sLoginCheckReturn));

QV_RECORD_FIELDS(RoleAssignReq);
QV_RECORD_FIELDS(RoleAssignResp);
QV_RECORD_FIELDS(RoleAssignList, QV_WSTRING(m_sUserName), QV_WSTRING(m_sDomain), QV_INT32(m_nRoleIds),
                 QV_INT32(m_nIsGroup));

QV_DEFINE_MESSAGE(ExtStorageGroup_Request_Msg);
QV_DEFINE_MESSAGE(ExtStorageGroup_Response_Msg);
QV_DEFINE_MESSAGE(SOAPIntegration_Request_Msg);
QV_DEFINE_MESSAGE(SOAPIntegration_Response_Msg);
QV_DEFINE_MESSAGE(RoleAssign_Request_Msg);
QV_DEFINE_MESSAGE(RoleAssign_Response_Msg);
