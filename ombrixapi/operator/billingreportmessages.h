// The operator protocol's billing report, commission and SLA monitor
// messages: one stored invoice or the invoice numbers of a period
// (ReportInvoice, 244/31, tables head_inv and addch_inv), the month's SLA
// credit report (ReportCredit, 242/27, qv_credit and slahistory), a sales
// group's invoices of a month (SalesGroupsReport, 240/14), the invoices of
// a range of billing plans (ReportBillingPlan, 246/9), the commission rates
// of the sales groups (GroupCommission, 328/5, table group_commission) and
// the SLA monitor's name and address (SLAConfiguration, 394/2, var_data).
// Their records stay with the API records (records/invoicerecords.h,
// records/operatorreportrecords.h, records/salesrecords.h,
// records/locationrecords.h, records/slarecords.h).  The billing link makes
// GroupCommission with the same id and version and fills the request class
// declared here from what it carries.
//
// Operations (what the handlers do; the parts of each are the table's):
//   ReportInvoice      0 one invoice's head and lines, or the invoice
//                      numbers of a period (request header; answer header
//                      and items)
//   ReportCredit       0 the credit report of the header's month (the
//                      answer's items)
//   SalesGroupsReport  0 the group's details and its invoices of the month;
//                      1 refused by the handler (both: header for header
//                      and items)
//   ReportBillingPlan  0 the invoices of the plans of the header's range in
//                      its month (header for header and items)
//   GroupCommission    0 delete the items' rows (the request's items
//                      alone); 1 change (flag set) or add the items' rows
//                      (header and items); 2 list the rates, each group's
//                      latest by the header's time when that is set (header
//                      for the answer's items)
//   SLAConfiguration   0 clear the monitor (no body either way); 1 read it
//                      (the answer's items, at most one)
#pragma once

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/invoicerecords.h"
#include "ombrixapi/records/locationrecords.h"
#include "ombrixapi/records/operatorreportrecords.h"
#include "ombrixapi/records/salesrecords.h"
#include "ombrixapi/records/slarecords.h"

QV_DECLARE_MESSAGE(SalesGroupsReport_Request_Msg, SalesGroupsReportReq, SalesGroupsReportList, 240, 14);
QV_DECLARE_MESSAGE(SalesGroupsReport_Response_Msg, SalesGroupsReportResp, SalesGroupsReportList, 240, 14);
QV_DECLARE_MESSAGE(ReportCredit_Request_Msg, ReportCreditReq, ReportCreditList, 242, 27);
QV_DECLARE_MESSAGE(ReportCredit_Response_Msg, ReportCreditResp, ReportCreditList, 242, 27);
QV_DECLARE_MESSAGE(ReportInvoice_Request_Msg, ReportInvoiceReq, ReportInvoiceList, 244, 31);
QV_DECLARE_MESSAGE(ReportInvoice_Response_Msg, ReportInvoiceResp, ReportInvoiceList, 244, 31);
QV_DECLARE_MESSAGE(ReportBillingPlan_Request_Msg, ReportBillingPlanReq, ReportBillingPlanList, 246, 9);
QV_DECLARE_MESSAGE(ReportBillingPlan_Response_Msg, ReportBillingPlanResp, ReportBillingPlanList, 246, 9);
QV_DECLARE_MESSAGE(GroupCommission_Request_Msg, GroupCommissionReq, GroupCommissionList, 328, 5);
QV_DECLARE_MESSAGE(GroupCommission_Response_Msg, GroupCommissionResp, GroupCommissionList, 328, 5);
QV_DECLARE_MESSAGE(SLAConfiguration_Request_Msg, SLAConfigurationReq, SLAConfigurationList, 394, 2);
QV_DECLARE_MESSAGE(SLAConfiguration_Response_Msg, SLAConfigurationResp, SLAConfigurationList, 394, 2);
