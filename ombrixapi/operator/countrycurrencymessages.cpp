// The country, currency and sales report message classes.
#include "ombrixapi/operator/countrycurrencymessages.h"

// Defines the request and response classes that the header declares; the layouts of their records
// are not set here but stay with the records.
QV_DEFINE_MESSAGE(Country_Request_Msg);
QV_DEFINE_MESSAGE(Country_Response_Msg);
QV_DEFINE_MESSAGE(Currency_Request_Msg);
QV_DEFINE_MESSAGE(Currency_Response_Msg);
QV_DEFINE_MESSAGE(AdditionalChargesReport_Request_Msg);
QV_DEFINE_MESSAGE(AdditionalChargesReport_Response_Msg);
QV_DEFINE_MESSAGE(GetSalesInfo_Request_Msg);
QV_DEFINE_MESSAGE(GetSalesInfo_Response_Msg);
