// The operator protocol's billing set-up messages: the billing details of
// locations (LocationBilling, 286/13, table location_billing), the price
// tiers of billing scales (BillingOptions, 284/7, table billing_options),
// the billing scales themselves (BillingScale, 290/10, table billing_scale)
// and the billing plans (BillingPlan, 178/11, table bill_plan).  Each is a
// request/response pair over the message template, made by the operator
// table for its one version; the billing link makes the same four with the
// same ids and versions.  The records stay with the API records
// (records/locationrecords.h, records/billingrecords.h).
//
// Operations (what the handlers do with them):
//   LocationBilling  0 add the one item (its new id in the answer's header),
//                    1 delete the items' rows, 2 update the one item's row
//                    (its id must be a location's), 3 list the header id's
//                    row or, for 0, every row
//   BillingOptions   0 add the items' tiers, 1 delete them, 2 update them
//                    (found by the previous maximum amount), 3 list the
//                    tiers of the header's scale and start date or, without
//                    a date, the scale's start dates
//   BillingScale     0 add the one item (answered with its new id), 1
//                    delete the header's scale with its tiers, 2 rename or
//                    end the items' scales, 3 list
//   BillingPlan      0 update the items' plans, 1 list every plan
// Add and update of LocationBilling and add of BillingScale take exactly one
// item.  The 64-bit numbers travel as their low 32 bits; dates are seconds
// since 1970.  Texts are cut to their fields' widths on the wire.
#pragma once

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/billingrecords.h"
#include "ombrixapi/records/locationrecords.h"

QV_DECLARE_MESSAGE(LocationBilling_Request_Msg, LocationBillingReq, LocationBillingList, 286, 13);
QV_DECLARE_MESSAGE(LocationBilling_Response_Msg, LocationBillingResp, LocationBillingList, 286, 13);
QV_DECLARE_MESSAGE(BillingOptions_Request_Msg, BillingOptionsReq, BillingOptionsList, 284, 7);
QV_DECLARE_MESSAGE(BillingOptions_Response_Msg, BillingOptionsResp, BillingOptionsList, 284, 7);
QV_DECLARE_MESSAGE(BillingScale_Request_Msg, BillingScaleReq, BillingScaleList, 290, 10);
QV_DECLARE_MESSAGE(BillingScale_Response_Msg, BillingScaleResp, BillingScaleList, 290, 10);
QV_DECLARE_MESSAGE(BillingPlan_Request_Msg, BillingPlanReq, BillingPlanList, 178, 11);
QV_DECLARE_MESSAGE(BillingPlan_Response_Msg, BillingPlanResp, BillingPlanList, 178, 11);
