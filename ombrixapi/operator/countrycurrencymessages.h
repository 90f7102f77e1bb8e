// The operator protocol's country, currency and sales report messages: the
// countries of table countries (Country, 486/2), the system's currency text
// and the position of its sign in var_data (Currency, 488/2), per client the
// total of its additional charges in a period with its customer and sales
// group (AdditionalChargesReport, 598/1) and a customer's sales
// representative and sales group (GetSalesInfo, 600/1; tables sale_reps and
// sale_groups).  Their records stay with the API records
// (records/customerrecords.h, records/chargerecords.h,
// records/billingrecords.h, records/locationrecords.h).  The billing link
// makes Country and Currency with the same ids and versions and fills the
// request classes declared here from what it carries.
//
// Operations (what the handlers do; the parts of each are the table's):
//   Country                  0 add the items, 1 delete them (a country still
//                            in use stays), 2 rename them (the request's
//                            items alone); 3 list every country or the one
//                            of the header's code (header for the answer's
//                            items)
//   Currency                 0 set the currency from the first item (the
//                            request's items); 1 read it (the answer's
//                            items)
//   AdditionalChargesReport  0 one item per client of the first filter that
//                            is set (header for the answer's items)
//   GetSalesInfo             0 the representative and group of the first
//                            filter that is set (header for header)
// Neither Country's answer header nor Currency's headers have fields: those
// bodies are the item count and the items.
#pragma once

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/billingrecords.h"
#include "ombrixapi/records/chargerecords.h"
#include "ombrixapi/records/customerrecords.h"
#include "ombrixapi/records/locationrecords.h"

QV_DECLARE_MESSAGE(Country_Request_Msg, CountryReq, CountryList, 486, 2);
QV_DECLARE_MESSAGE(Country_Response_Msg, CountryResp, CountryList, 486, 2);
QV_DECLARE_MESSAGE(Currency_Request_Msg, CurrencyReq, CurrencyList, 488, 2);
QV_DECLARE_MESSAGE(Currency_Response_Msg, CurrencyResp, CurrencyList, 488, 2);
QV_DECLARE_MESSAGE(AdditionalChargesReport_Request_Msg, AdditionalChargesReportReq, AdditionalChargesReportList,
                   598, 1);
QV_DECLARE_MESSAGE(AdditionalChargesReport_Response_Msg, AdditionalChargesReportResp, AdditionalChargesReportList,
                   598, 1);
QV_DECLARE_MESSAGE(GetSalesInfo_Request_Msg, GetSalesInfoReq, GetSalesInfoList, 600, 1);
QV_DECLARE_MESSAGE(GetSalesInfo_Response_Msg, GetSalesInfoResp, GetSalesInfoList, 600, 1);
