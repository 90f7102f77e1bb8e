// Layouts of the billing session records and their message classes.
#include "ombrixapi/records/tovsessionrecords.h"

// Binds the session records to their wire fields, which the four message classes defined below
// use. A request and its response share a message number and an item record but differ in header
// record.
QV_RECORD_FIELDS(TovCheckVersionReq, QV_INT32(m_nMajor), QV_INT32(m_nMinor), QV_INT32(m_nRevision),
                 QV_INT32(m_nBuild));
QV_RECORD_FIELDS(TovCheckVersionResp, QV_INT32(m_nMajor), QV_INT32(m_nMinor), QV_INT32(m_nRevision),
                 QV_INT32(m_nBuild));
QV_RECORD_FIELDS(TovCheckVersionList);
// A 5-byte cookie takes 12 bytes here: 4 for the count, 8 for the padded data.
QV_RECORD_FIELDS(TovLoginCookieReq, QV_INT32(m_nSpareValue), QV_COUNTED_BYTES(m_nCookieLength, m_Cookie));
QV_RECORD_FIELDS(TovLoginCookieResp, QV_INT32(m_nBillingOption));
QV_RECORD_FIELDS(TovLoginCookieList);

QV_DEFINE_MESSAGE(TovCheckVersion_Request_Msg);
QV_DEFINE_MESSAGE(TovCheckVersion_Response_Msg);
QV_DEFINE_MESSAGE(TovLoginCookie_Request_Msg);
QV_DEFINE_MESSAGE(TovLoginCookie_Response_Msg);
