// Layouts of the group customer and client records and their message classes.
#include "ombrixapi/records/grpcustomerrecords.h"

QV_RECORD_FIELDS(GrpCustomerReq, QV_INT32(m_nAccId), QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sCompanyName),
                 QV_WSTRING(m_sContact), QV_FIXED_BYTES(m_AccCookie), QV_WSTRING(m_sNewAccountNum));
QV_RECORD_FIELDS(GrpCustomerResp, QV_FIXED_BYTES(m_AccCookie));
QV_RECORD_FIELDS(GrpCustomerList);

QV_RECORD_FIELDS(GrpClientReq, QV_INT32(m_nAccId), QV_WSTRING(m_sAccountNum), QV_FIXED_BYTES(m_AccCookie),
                 QV_INT32(m_nBoxId), QV_WSTRING(m_sBoxSnum), QV_FIXED_BYTES(m_BoxCookie), QV_WSTRING(m_sContact),
                 QV_WSTRING(m_sDescription), QV_INT32(m_nFlags), QV_INT32(m_nServiceStart), QV_INT32(m_nServiceEnd),
                 QV_FIXED_BYTES(m_Tools));
QV_RECORD_FIELDS(GrpClientList, QV_WCHAR(m_szIPFrom), QV_WCHAR(m_szIPTo));
QV_RECORD_FIELDS(GrpClientResp, QV_FIXED_BYTES(m_BoxCookie), QV_INT32(m_nNewBoxId), QV_WCHAR(m_szNewBoxSnum));

QV_RECORD_FIELDS(GrpAdminList, QV_INT32(m_nAccountId), QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sCompanyName),
                 QV_INT32(m_nBoxId), QV_WSTRING(m_sBoxSnum));

QV_DEFINE_MESSAGE(GrpCustomer_Request_Msg);
QV_DEFINE_MESSAGE(GrpCustomer_Response_Msg);
QV_DEFINE_MESSAGE(GrpClient_Request_Msg);
QV_DEFINE_MESSAGE(GrpClient_Response_Msg);
