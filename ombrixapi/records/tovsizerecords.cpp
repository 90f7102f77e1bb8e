// Layouts of the billing size and session records and their message classes.
#include "ombrixapi/records/tovsizerecords.h"

// Binds the size and session records to their wire fields and defines a request and a response
// class for each of the five messages. Both classes of a pair use the same item record, so a
// change to an item's fields alters both directions at once.
QV_RECORD_FIELDS(TovSetSizeReq);
QV_RECORD_FIELDS(TovSetSizeResp);
// An item is 32 bytes on the wire: two integers of 4 and three doubles of 8.
QV_RECORD_FIELDS(TovSetSizeList, QV_INT32(m_nBoxId), QV_INT32(m_nReqId), QV_DOUBLE(m_dStoredSize),
                 QV_DOUBLE(m_dProtSize), QV_DOUBLE(m_dNativeSize));
// A three-character client number is 6 bytes of UTF-16 padded to 8, so with its count and the
// session type this header takes 16 bytes.
QV_RECORD_FIELDS(TovQvBoxActivitiesReq, QV_INT32(m_nSessionType), QV_WSTRING(m_sClientNumber));
QV_RECORD_FIELDS(TovQvBoxActivitiesResp);
// Both times are cut to 32 bits, so 2147483648 would be read back as -2147483648.
QV_RECORD_FIELDS(TovQvBoxActivitiesList, QV_INT32(m_nBoxId), QV_INT32(m_nSessionId), QV_INT32(m_nStartTime),
                 QV_INT32(m_nEndTime), QV_INT32(m_nSessionType));
QV_RECORD_FIELDS(TovBoxSizeHistoryReq);
QV_RECORD_FIELDS(TovBoxSizeHistoryResp);
QV_RECORD_FIELDS(TovBoxSizeHistoryList, QV_INT32(m_nBoxId), QV_INT32(m_nRecordTime), QV_DOUBLE(m_dStoredSize),
                 QV_DOUBLE(m_dProtectedSize), QV_DOUBLE(m_dZekStoredSize), QV_DOUBLE(m_dZekProtSize));
QV_RECORD_FIELDS(TovLocalOnlySizeReq);
QV_RECORD_FIELDS(TovLocalOnlySizeResp);
QV_RECORD_FIELDS(TovLocalOnlySizeList, QV_INT32(m_nBoxId), QV_DOUBLE(m_dLocalProtSize),
                 QV_DOUBLE(m_dLocalStoredSize), QV_DOUBLE(m_dLocalNativeSize));
QV_RECORD_FIELDS(TovLocalOnlySize_v2Req);
QV_RECORD_FIELDS(TovLocalOnlySize_v2Resp);
// The first 28 bytes equal a TovLocalOnlySizeList item; the replication count and size bring it to
// 40.
QV_RECORD_FIELDS(TovLocalOnlySize_v2List, QV_INT32(m_nBoxId), QV_DOUBLE(m_dLocalProtSize),
                 QV_DOUBLE(m_dLocalStoredSize), QV_DOUBLE(m_dLocalNativeSize), QV_INT32(m_nVmRepCountUsed),
                 QV_DOUBLE(m_dVmRepNativeSize));

QV_DEFINE_MESSAGE(TovSetSize_Request_Msg);
QV_DEFINE_MESSAGE(TovSetSize_Response_Msg);
QV_DEFINE_MESSAGE(TovQvBoxActivities_Request_Msg);
QV_DEFINE_MESSAGE(TovQvBoxActivities_Response_Msg);
QV_DEFINE_MESSAGE(TovBoxSizeHistory_Request_Msg);
QV_DEFINE_MESSAGE(TovBoxSizeHistory_Response_Msg);
QV_DEFINE_MESSAGE(TovLocalOnlySize_Request_Msg);
QV_DEFINE_MESSAGE(TovLocalOnlySize_Response_Msg);
QV_DEFINE_MESSAGE(TovLocalOnlySize_v2_Request_Msg);
QV_DEFINE_MESSAGE(TovLocalOnlySize_v2_Response_Msg);
