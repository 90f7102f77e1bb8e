// The operator protocol's charge, business-parameter and media messages:
// the business parameters (BusinessParm, 168/11, table business_parms: per
// effective date the group and broker commissions and two tax rates), the
// price list of charge items (ChargeItem, 154/19, table charge_items; item
// numbers below 171 are the system's own charges), the charges booked to
// one client (ChargeDetails, 156/23, table charges) and the specifications
// of removable media (CdSpecs, 342/11, table cdspecs).  Each is a
// request/response pair over the message template, made by the operator
// table for its one version; the billing link makes BusinessParm,
// ChargeItem and CdSpecs with the same ids and versions, and its sync
// builds these same classes to run the operator request bodies on them.
// The records stay with the API records (records/chargerecords.h,
// records/mediaorderrecords.h).
//
// Operations (what the handlers do with them):
//   BusinessParm   0 add a row per item, 1 update the row of each item's
//                  effective date, 2 list every row
//   ChargeItem     0 add the items (number 0: the next free one, at least
//                  171), 1 delete the items' rows (never a system item),
//                  2 update the items' prices and units, 3 list by the
//                  header's filters
//   ChargeDetails  0 add the items' charges, 1 delete the first item's
//                  charge, 2 update the items' charges (neither before the
//                  client's last invoice), 3 list one client's charges
//   CdSpecs        0 add the items, 1 delete the header's media unless a
//                  media request names it, 2 update the items, 3 list the
//                  header's media or, for an empty name, every media; 4
//                  (header, the answer's items) is refused by the handler
// The 64-bit numbers travel as their low 32 bits; dates are seconds since
// 1970.  Texts are cut to their fields' widths on the wire.
#pragma once

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/chargerecords.h"
#include "ombrixapi/records/mediaorderrecords.h"

QV_DECLARE_MESSAGE(BusinessParm_Request_Msg, BusinessParmReq, BusinessParmList, 168, 11);
QV_DECLARE_MESSAGE(BusinessParm_Response_Msg, BusinessParmResp, BusinessParmList, 168, 11);
QV_DECLARE_MESSAGE(ChargeItem_Request_Msg, ChargeItemReq, ChargeItemList, 154, 19);
QV_DECLARE_MESSAGE(ChargeItem_Response_Msg, ChargeItemResp, ChargeItemList, 154, 19);
QV_DECLARE_MESSAGE(ChargeDetails_Request_Msg, ChargeDetailsReq, ChargeDetailsList, 156, 23);
QV_DECLARE_MESSAGE(ChargeDetails_Response_Msg, ChargeDetailsResp, ChargeDetailsList, 156, 23);
QV_DECLARE_MESSAGE(CdSpecs_Request_Msg, CdSpecsReq, CdSpecsList, 342, 11);
QV_DECLARE_MESSAGE(CdSpecs_Response_Msg, CdSpecsResp, CdSpecsList, 342, 11);
