// The billing set-up message classes.
#include "ombrixapi/operator/billingplanmessages.h"

// Defines the billing set-up message pairs; their records come from the included record headers,
// so a field change is made there.
QV_DEFINE_MESSAGE(LocationBilling_Request_Msg);
QV_DEFINE_MESSAGE(LocationBilling_Response_Msg);
QV_DEFINE_MESSAGE(BillingOptions_Request_Msg);
QV_DEFINE_MESSAGE(BillingOptions_Response_Msg);
QV_DEFINE_MESSAGE(BillingScale_Request_Msg);
QV_DEFINE_MESSAGE(BillingScale_Response_Msg);
QV_DEFINE_MESSAGE(BillingPlan_Request_Msg);
QV_DEFINE_MESSAGE(BillingPlan_Response_Msg);
