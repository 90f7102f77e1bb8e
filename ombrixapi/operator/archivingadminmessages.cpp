// Layouts and message classes of the archiving administration messages.
#include "ombrixapi/operator/archivingadminmessages.h"

// Lays out the archiving billing and archive request records and defines the message classes that
// carry them. Each layout lists its fields in the order of the struct's members. Request and
// response of a pair share one List record, so a change to its layout alters both directions.
QV_RECORD_FIELDS(ZekBillingScaleReq, QV_WSTRING(m_sZekScaleName));
QV_RECORD_FIELDS(ZekBillingScaleResp);
QV_RECORD_FIELDS(ZekBillingScaleList, QV_INT32(m_nZekScaleId), QV_WSTRING(m_sZekScaleName),
                 QV_INT32(m_nInvoiceMethod), QV_INT32(m_nCalculateMethon));

QV_RECORD_FIELDS(ZekBillingOptionReq, QV_WSTRING(m_sZekScaleName));
QV_RECORD_FIELDS(ZekBillingOptionResp);
// Three 4-byte integers and two 8-byte doubles make the 28 bytes. A m_nMaxAmount of 4294967297
// would arrive as 1.
QV_RECORD_FIELDS(ZekBillingOptionList, QV_INT32(m_nZekScaleId), QV_INT32(m_nMaxAmount), QV_DOUBLE(m_dBasePrice),
                 QV_DOUBLE(m_dExtraPrice), QV_INT32(m_nExtraPriceUnit));

QV_RECORD_FIELDS(ZekArchiveRequestsReq, QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sQvBoxSnum), QV_INT32(m_nFromTime),
                 QV_INT32(m_nToTime));
QV_RECORD_FIELDS(ZekArchiveRequestsResp);
// m_nStatus keeps both its halves in 32 bits: 0x10004 is failed while archiving, with the server's
// part ended.
QV_RECORD_FIELDS(ZekArchiveRequestsList, QV_INT32(m_nArchiveId), QV_INT32(m_nRequestTime), QV_INT32(m_nBoxId),
                 QV_INT32(m_nSetId), QV_WSTRING(m_sQvBoxSnum), QV_WSTRING(m_sAccountNum),
                 QV_WSTRING(m_sSessionLabel), QV_INT32(m_nArchiveOptions), QV_INT32(m_nZekArchiveId),
                 QV_INT32(m_nStatus), QV_WSTRING(m_sCompanyName), QV_WSTRING(m_sSetName));

QV_DEFINE_MESSAGE(ZekBillingScale_Request_Msg);
QV_DEFINE_MESSAGE(ZekBillingScale_Response_Msg);
QV_DEFINE_MESSAGE(ZekBillingOption_Request_Msg);
QV_DEFINE_MESSAGE(ZekBillingOption_Response_Msg);
QV_DEFINE_MESSAGE(ZekArchiveRequests_Request_Msg);
QV_DEFINE_MESSAGE(ZekArchiveRequests_Response_Msg);
