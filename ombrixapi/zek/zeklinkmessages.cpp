// Records and message classes of the archiving link's set-up, operator and
// notice messages.
#include "ombrixapi/zek/zeklinkmessages.h"

#include <string.h>

// All 256 bytes are cleared, not just the first m_nCookieLen, so the remains of a longer cookie
// held earlier disappear as well. explicit_bzero is used because a plain memset on an object about
// to die may be optimised away.
ZekLoginReq::~ZekLoginReq()
{
    explicit_bzero(m_abCookie, sizeof m_abCookie);
}

ZekListUnregSystemsList::~ZekListUnregSystemsList()
{
    explicit_bzero(m_abCookie, sizeof m_abCookie);
}

// The length goes ahead of the bytes, which are padded to a multiple of 4: an 18-byte cookie would
// take 20, making the record 28 bytes.
QV_RECORD_FIELDS(ZekLoginReq, QV_INT32(m_lSystemId), QV_COUNTED_BYTES(m_nCookieLen, m_abCookie));
QV_RECORD_FIELDS(ZekLoginResp);
QV_RECORD_FIELDS(ZekLoginList);

QV_RECORD_FIELDS(ZekCheckVerReq, QV_INT32(m_nMajor), QV_INT32(m_nMinor), QV_INT32(m_nRelease), QV_INT32(m_nBuild));
QV_RECORD_FIELDS(ZekCheckVerResp, QV_INT32(m_nMajor), QV_INT32(m_nMinor), QV_INT32(m_nRelease),
                 QV_INT32(m_nBuild));
QV_RECORD_FIELDS(ZekCheckVerList);

QV_RECORD_FIELDS(ZekListUnregSystemsReq);
QV_RECORD_FIELDS(ZekListUnregSystemsResp);
// The name has no fixed length, so where the cookie starts depends on it; the fields can only be
// read in order.
QV_RECORD_FIELDS(ZekListUnregSystemsList, QV_INT32(m_lSystemId), QV_WSTRING(m_sSystemName),
                 QV_COUNTED_BYTES(m_nCookieLen, m_abCookie));

// The array sizes set the text limits: 33 / 3 - 1 gives 10 units and 39 / 3 - 1 gives 12, so
// resizing a member changes what travels.
QV_RECORD_FIELDS(ZekCertificateReq, QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szClientNum), QV_INT32(m_lReserved),
                 QV_INT32(m_lFromTime), QV_INT32(m_lToTime));
QV_RECORD_FIELDS(ZekCertificateResp);
// The two sizes travel as doubles, which hold whole numbers exactly up to 2^53, far beyond the
// int32 used for the counts and times. The order must stay in step with the operator's
// ZekReportList.
QV_RECORD_FIELDS(ZekCertificateList, QV_INT32(m_lPackageNum), QV_INT32(m_lDestructionTime),
                 QV_INT32(m_lDestructionType), QV_INT32(m_lSpare), QV_INT32(m_lFileCount),
                 QV_DOUBLE(m_dProtectedSize), QV_DOUBLE(m_dStoredSize), QV_INT32(m_lCreationTime),
                 QV_WSTRING(m_sRequestBy), QV_WSTRING(m_sRequestPhone), QV_WSTRING(m_sRequestReason),
                 QV_WSTRING(m_sArchiverName), QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sClientNum),
                 QV_WSTRING(m_sSetName), QV_WSTRING(m_sRequestedByUser), QV_WSTRING(m_sSystemName),
                 QV_WSTRING(m_sConfirmedBy), QV_INT32(m_lClosingTime), QV_INT32(m_lRequestType),
                 QV_WSTRING(m_sRetentionRule), QV_WSTRING(m_sTaskName), QV_WSTRING(m_sScheduleName),
                 QV_INT32(m_lConfirmationType), QV_WSTRING(m_sAutoConfirmRule), QV_WSTRING(m_sOrigin));

QV_RECORD_FIELDS(ZekUpdateClientStatusReq);
QV_RECORD_FIELDS(ZekUpdateClientStatusResp);
QV_RECORD_FIELDS(ZekUpdateClientStatusList, QV_INT32(m_lBoxId), QV_WCHAR(m_szSnum), QV_INT32(m_lType),
                 QV_WSTRING(m_sDescription), QV_INT32(m_lFlags));
QV_RECORD_FIELDS(ZekUpdateClientStatus_v2Req);
QV_RECORD_FIELDS(ZekUpdateClientStatus_v2Resp);
// Not interchangeable with the older item: after the box id that one continues with the serial
// number, this one with the type. Here the serial number is a std::string, free of the 12-unit
// limit that char[40] gives (40 / 3 - 1).
QV_RECORD_FIELDS(ZekUpdateClientStatus_v2List, QV_INT32(m_lBoxId), QV_INT32(m_lType), QV_WSTRING(m_sDescription),
                 QV_INT32(m_lFlags), QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sSnum));

QV_RECORD_FIELDS(ZekJobDataQueueReq, QV_INT32(m_lQueueReady));
QV_RECORD_FIELDS(ZekJobDataQueueResp);
QV_RECORD_FIELDS(ZekJobDataQueueList);
QV_RECORD_FIELDS(ZekJobTerminatedReq, QV_INT32(m_lJobId));
QV_RECORD_FIELDS(ZekJobTerminatedResp);
QV_RECORD_FIELDS(ZekJobTerminatedList);

// The two notices have layouts above but no message class here; the message set builds them
// straight from their records.
QV_DEFINE_MESSAGE(ZekLogin_Request_Msg);
QV_DEFINE_MESSAGE(ZekLogin_Response_Msg);
QV_DEFINE_MESSAGE(ZekCheckVer_Request_Msg);
QV_DEFINE_MESSAGE(ZekCheckVer_Response_Msg);
QV_DEFINE_MESSAGE(ZekListUnregSystems_Request_Msg);
QV_DEFINE_MESSAGE(ZekListUnregSystems_Response_Msg);
QV_DEFINE_MESSAGE(ZekCertificate_Request_Msg);
QV_DEFINE_MESSAGE(ZekCertificate_Response_Msg);
QV_DEFINE_MESSAGE(ZekUpdateClientStatus_Request_Msg);
QV_DEFINE_MESSAGE(ZekUpdateClientStatus_Response_Msg);
QV_DEFINE_MESSAGE(ZekUpdateClientStatus_v2_Request_Msg);
QV_DEFINE_MESSAGE(ZekUpdateClientStatus_v2_Response_Msg);
