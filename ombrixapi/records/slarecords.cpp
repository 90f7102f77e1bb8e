// Layouts of the service-level agreement records.
#include "ombrixapi/records/slarecords.h"

QV_RECORD_FIELDS(SLAConfigurationReq);
QV_RECORD_FIELDS(SLAConfigurationResp);
QV_RECORD_FIELDS(SLAConfigurationList, QV_WCHAR(m_szStationName), QV_WCHAR(m_szStationAddress));

QV_RECORD_FIELDS(SLACreditScaleReq, QV_INT32(m_nScaleId), QV_INT32(m_nBoxId));
QV_RECORD_FIELDS(SLACreditScaleResp);
QV_RECORD_FIELDS(SLACreditScaleList, QV_INT32(m_nScaleId), QV_WCHAR(m_szScaleName), QV_INT32(m_nUnavailableTime),
                 QV_DOUBLE(m_dUnavailablePrice), QV_INT32(m_nPortableTime), QV_DOUBLE(m_dPortablePrice),
                 QV_INT32(m_nPortableTime2), QV_DOUBLE(m_dPortablePrice2), QV_INT32(m_nDiscTapeTime),
                 QV_DOUBLE(m_dDiscTapePrice), QV_WCHAR(m_szCurrency), QV_INT32(m_nCurrencyPos));

QV_RECORD_FIELDS(SLAEventReq, QV_INT32(m_nField1), QV_INT32(m_nStartTime), QV_INT32(m_nEndTime));
QV_RECORD_FIELDS(SLAEventResp, QV_FLOAT(m_fField1));
QV_RECORD_FIELDS(SLAEventList, QV_INT32(m_nType), QV_INT32(m_nEventTime), QV_WCHAR(m_szCompanyName),
                 QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSnum), QV_FLOAT(m_fValue), QV_WCHAR(m_szClusterName));

QV_DEFINE_MESSAGE(SLACreditScale_Request_Msg);
QV_DEFINE_MESSAGE(SLACreditScale_Response_Msg);
QV_DEFINE_MESSAGE(SLAEvent_Request_Msg);
QV_DEFINE_MESSAGE(SLAEvent_Response_Msg);
