// The billing report, commission and SLA monitor message classes.
#include "ombrixapi/operator/billingreportmessages.h"

// Defines the report, commission and SLA message pairs. The two classes of a pair are declared
// with the same id and version, so a new version has to be entered in both declarations.
QV_DEFINE_MESSAGE(SalesGroupsReport_Request_Msg);
QV_DEFINE_MESSAGE(SalesGroupsReport_Response_Msg);
QV_DEFINE_MESSAGE(ReportCredit_Request_Msg);
QV_DEFINE_MESSAGE(ReportCredit_Response_Msg);
QV_DEFINE_MESSAGE(ReportInvoice_Request_Msg);
QV_DEFINE_MESSAGE(ReportInvoice_Response_Msg);
QV_DEFINE_MESSAGE(ReportBillingPlan_Request_Msg);
QV_DEFINE_MESSAGE(ReportBillingPlan_Response_Msg);
QV_DEFINE_MESSAGE(GroupCommission_Request_Msg);
QV_DEFINE_MESSAGE(GroupCommission_Response_Msg);
QV_DEFINE_MESSAGE(SLAConfiguration_Request_Msg);
QV_DEFINE_MESSAGE(SLAConfiguration_Response_Msg);
