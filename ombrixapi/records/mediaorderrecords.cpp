// Layouts of the removable-media order records.
#include "ombrixapi/records/mediaorderrecords.h"

QV_RECORD_FIELDS(CDRstRequestReq, QV_INT32(m_nId), QV_WCHAR(m_szField2), QV_WCHAR(m_szMailing), QV_WCHAR(m_szPerson),
                 QV_WCHAR(m_szTelephone), QV_INT32(m_nField6));
QV_RECORD_FIELDS(CDRstRequestResp);
QV_RECORD_FIELDS(CDRstRequestList, QV_INT32(m_nId), QV_WCHAR(m_szUserName), QV_INT32(m_nAccountID),
                 QV_WCHAR(m_szAccountNum), QV_INT32(m_nBoxId), QV_WCHAR(m_szBoxNumber), QV_INT32(m_nSetId),
                 QV_INT32(m_nSetType), QV_WSTRING(m_sSetName), QV_WCHAR(m_szReceivedTime), QV_WCHAR(m_szProduceTime),
                 QV_INT32(m_nState), QV_DOUBLE(m_dPrice), QV_INT32(m_nDiskNums), QV_WCHAR(m_szMedia),
                 QV_INT32(m_nOptions), QV_WCHAR(m_szMailing), QV_WCHAR(m_szTelephone), QV_WCHAR(m_szPerson),
                 QV_INT32(m_nNumFiles), QV_DOUBLE(m_dFileBytes), QV_DOUBLE(m_dVBytes), QV_INT32(m_nFailedFiles));

QV_RECORD_FIELDS(CdSpecsReq, QV_WCHAR(m_szMedia));
QV_RECORD_FIELDS(CdSpecsResp);
QV_RECORD_FIELDS(CdSpecsList, QV_WCHAR(m_szMedia), QV_INT32(m_nType), QV_DOUBLE(m_dCapacity), QV_INT32(m_nGuardSize),
                 QV_INT32(m_nFixedOverhead), QV_INT32(m_nFileFixedOverhead), QV_INT32(m_nFileVarOverhead),
                 QV_INT32(m_nBlockSize), QV_DOUBLE(m_dUnitPrice), QV_DOUBLE(m_dFixedPrice));

QV_RECORD_FIELDS(OperatorCDReq, QV_INT32(m_nAccountID), QV_INT32(m_nBoxId), QV_INT32(m_nSetId), QV_WCHAR(m_szMedia),
                 QV_INT32(m_nOptions), QV_WCHAR(m_szMailing), QV_WCHAR(m_szPerson), QV_WCHAR(m_szTelephone),
                 QV_WSTRING(m_sField9));
QV_RECORD_FIELDS(OperatorCDResp);
QV_RECORD_FIELDS(OperatorCDList);

QV_RECORD_FIELDS(ProcessTimeReq, QV_INT32(m_nBoxId), QV_INT32(m_nId), QV_INT32(m_nTable));
QV_RECORD_FIELDS(ProcessTimeResp);
QV_RECORD_FIELDS(ProcessTimeList, QV_INT32(m_nRequestTime), QV_INT32(m_nTime1), QV_INT32(m_nTime2),
                 QV_INT32(m_nTime3), QV_INT32(m_nReceiveTime), QV_INT32(m_nId), QV_INT32(m_nStatus));

QV_DEFINE_MESSAGE(CDRstRequest_Request_Msg);
QV_DEFINE_MESSAGE(CDRstRequest_Response_Msg);

QV_DEFINE_MESSAGE(ProcessTime_Request_Msg);
QV_DEFINE_MESSAGE(ProcessTime_Response_Msg);
