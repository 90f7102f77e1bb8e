// Layouts of the billing sync records and their message classes.
#include "ombrixapi/records/tovsyncrecords.h"

// Binds the customer, client and backup-set records to their wire fields and defines their message
// classes. Both client forms take their common fields from this one macro, so a field added, moved
// or retyped here changes messages 4708 and 5540 together, and both structs must have a member of
// each name listed.
#define QV_TOV_QVBOX_FIELDS                                                                                        \
    QV_INT32(m_nAccountId), QV_INT32(m_nBoxId), QV_WSTRING(m_sBoxNum), QV_INT32(m_nServiceStart),                  \
        QV_INT32(m_nServiceEnd), QV_INT32(m_nStatus), QV_INT32(m_nStatusDate), QV_WSTRING(m_sContact),             \
        QV_FIXED_BYTES(m_Tools), QV_INT32(m_nToolsStamp), QV_INT32(m_nActivationDate), QV_INT32(m_nReserved1),     \
        QV_DOUBLE(m_dLocalCapacity), QV_WSTRING(m_sDescription), QV_INT32(m_nType), QV_INT32(m_nFlags),            \
        QV_INT32(m_nReserved2), QV_INT32(m_nReserved3)

QV_RECORD_FIELDS(TovCustomerReq);
QV_RECORD_FIELDS(TovCustomerResp);
QV_RECORD_FIELDS(TovCustomerList, QV_INT32(m_nAccountId), QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sCompanyName),
                 QV_WSTRING(m_sContact), QV_INT32(m_nStatus), QV_WSTRING(m_sBrandingDir), QV_INT32(m_nFlag));
QV_RECORD_FIELDS(TovQvBoxReq);
QV_RECORD_FIELDS(TovQvBoxResp);
// With its three texts empty a row takes 80 bytes: 13 integers make 52, three counts 12, the
// padded tool block 8 and the capacity 8.
QV_RECORD_FIELDS(TovQvBoxList, QV_TOV_QVBOX_FIELDS);
QV_RECORD_FIELDS(TovQvBox_v2Req);
QV_RECORD_FIELDS(TovQvBox_v2Resp);
// The quotas come after the shared fields, so a row starts just like the first form's and is 12
// bytes longer. The native quota is a double because a byte figure of 4 GiB or more doesn't fit in
// 32 bits.
QV_RECORD_FIELDS(TovQvBox_v2List, QV_TOV_QVBOX_FIELDS, QV_INT32(m_nVmRepCountQuota), QV_DOUBLE(m_dVmRepNativeQuota));
QV_RECORD_FIELDS(TovBackupSetReq);
QV_RECORD_FIELDS(TovBackupSetResp);
QV_RECORD_FIELDS(TovBackupSetList, QV_INT32(m_nBoxId), QV_INT32(m_nReqId), QV_WSTRING(m_sSetName),
                 QV_INT32(m_nSetType), QV_INT32(m_nActive));

#undef QV_TOV_QVBOX_FIELDS

QV_DEFINE_MESSAGE(TovCustomer_Request_Msg);
QV_DEFINE_MESSAGE(TovCustomer_Response_Msg);
QV_DEFINE_MESSAGE(TovQvBox_Request_Msg);
QV_DEFINE_MESSAGE(TovQvBox_Response_Msg);
QV_DEFINE_MESSAGE(TovBackupSet_Request_Msg);
QV_DEFINE_MESSAGE(TovBackupSet_Response_Msg);
QV_DEFINE_MESSAGE(TovQvBox_v2_Request_Msg);
QV_DEFINE_MESSAGE(TovQvBox_v2_Response_Msg);
