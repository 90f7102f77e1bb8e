// Records and message classes of an archiving job's opening requests.
#include "ombrixapi/zek/zekjobsetupmessages.h"

#include <string.h>

#include "ombrixapi/records/secrettext.h"

// The wipe covers the whole 16-byte array whatever m_nEncCookieLen says, so bytes beyond the count
// go too. The defaulted copy operations duplicate the cookie, and each copy clears its own when it
// is destroyed.
ZekJobSelectAccountReq::~ZekJobSelectAccountReq()
{
    explicit_bzero(m_abEncCookie, sizeof m_abEncCookie);
}

ZekJobSelectClientReq::~ZekJobSelectClientReq()
{
    explicit_bzero(m_abEncCookie, sizeof m_abEncCookie);
    // The keys are std::string members, whose own destructors run after this body and free the
    // text without clearing it, so they have to be wiped here.
    WipeSecretText(m_sClientKey);
    WipeSecretText(m_sAccountKey);
}

QV_RECORD_FIELDS(ZekJobInitialiseReq, QV_INT32(m_lJobId), QV_DOUBLE(m_dExtraValue));
QV_RECORD_FIELDS(ZekJobInitialiseResp, QV_INT32(m_lJobId));
QV_RECORD_FIELDS(ZekJobInitialiseList);

QV_RECORD_FIELDS(ZekMaxChainLenReq);
QV_RECORD_FIELDS(ZekMaxChainLenResp, QV_INT32(m_lMaxChainLen));
QV_RECORD_FIELDS(ZekMaxChainLenList);

QV_RECORD_FIELDS(ZekJobSelectAccountReq, QV_INT32(m_lJobId), QV_WSTRING(m_sCompanyName),
                 QV_COUNTED_BYTES(m_nEncCookieLen, m_abEncCookie), QV_WSTRING(m_sAccountNum));
QV_RECORD_FIELDS(ZekJobSelectAccountResp);
QV_RECORD_FIELDS(ZekJobSelectAccountList);

// Besides the texts this comes to 32 bytes: job id 4, cookie length 4, two key types 8 and four
// closing numbers 16. A 16-byte cookie makes it 48. m_nEncCookieLen must be set together with the
// array, since the length decides how many cookie bytes travel.
QV_RECORD_FIELDS(ZekJobSelectClientReq, QV_INT32(m_lJobId), QV_WSTRING(m_sClientNum),
                 QV_COUNTED_BYTES(m_nEncCookieLen, m_abEncCookie), QV_WSTRING(m_sDescription),
                 QV_INT32(m_nClientKeyType), QV_WSTRING(m_sClientKey), QV_INT32(m_nAccountKeyType),
                 QV_WSTRING(m_sAccountKey), QV_INT32(m_lClientType), QV_INT32(m_lCountry), QV_INT32(m_lEmployees),
                 QV_INT32(m_lIndustry));
QV_RECORD_FIELDS(ZekJobSelectClientResp);
QV_RECORD_FIELDS(ZekJobSelectClientList);

// Neither kZekSetTypeClearedBits nor kZekSetNamePartLimit appears in this layout, so whoever fills
// the record applies both first: a type word 0x1234 has to be stored as 0x0234.
QV_RECORD_FIELDS(ZekJobSelectBackupSetReq, QV_INT32(m_lJobId), QV_INT32(m_lSetId), QV_INT32(m_lSetType),
                 QV_WSTRING(m_sNameFirst), QV_WSTRING(m_sNameMiddle), QV_WSTRING(m_sNameLast));
QV_RECORD_FIELDS(ZekJobSelectBackupSetResp);
QV_RECORD_FIELDS(ZekJobSelectBackupSetList);

QV_DEFINE_MESSAGE(ZekJobInitialise_Request_Msg);
QV_DEFINE_MESSAGE(ZekJobInitialise_Response_Msg);
QV_DEFINE_MESSAGE(ZekMaxChainLen_Request_Msg);
QV_DEFINE_MESSAGE(ZekMaxChainLen_Response_Msg);
QV_DEFINE_MESSAGE(ZekJobSelectAccount_Request_Msg);
QV_DEFINE_MESSAGE(ZekJobSelectAccount_Response_Msg);
QV_DEFINE_MESSAGE(ZekJobSelectClient_Request_Msg);
QV_DEFINE_MESSAGE(ZekJobSelectClient_Response_Msg);
QV_DEFINE_MESSAGE(ZekJobSelectBackupSet_Request_Msg);
QV_DEFINE_MESSAGE(ZekJobSelectBackupSet_Response_Msg);
