// The operator protocol's core messages: the server's identity (Locate) and
// about information, customers, sale groups and representatives, event
// logs, provinces, locations, names of charge items and plans, SNMP
// settings, bandwidth limits, the look-up of clients, and the clients' tool
// settings in their three forms.  Each is a request/response pair over the
// message template; the operator table makes them by (id, version) and
// accepts no other version.  The billing link makes several of them with
// the same ids and versions.  Locate and SNMPConfig are declared with their
// records' families.
#pragma once

#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/aboutinforecords.h"
#include "ombrixapi/operator/clientlookuprecords.h"
#include "ombrixapi/operator/toolsettingsrecords.h"
#include "ombrixapi/records/billingrecords.h"
#include "ombrixapi/records/customerrecords.h"
#include "ombrixapi/records/locationrecords.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/records/salesrecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"

QV_DECLARE_MESSAGE(Customer_Request_Msg, CustomerReq, CustomerList, 122, 60);
QV_DECLARE_MESSAGE(Customer_Response_Msg, CustomerResp, CustomerList, 122, 60);
QV_DECLARE_MESSAGE(SaleGroup_Request_Msg, SaleGroupReq, SaleGroupList, 124, 20);
QV_DECLARE_MESSAGE(SaleGroup_Response_Msg, SaleGroupResp, SaleGroupList, 124, 20);
QV_DECLARE_MESSAGE(SalesRep_Request_Msg, SalesRepReq, SalesRepList, 146, 21);
QV_DECLARE_MESSAGE(SalesRep_Response_Msg, SalesRepResp, SalesRepList, 146, 21);
QV_DECLARE_MESSAGE(EventList_Request_Msg, EventListReq, EventListList, 184, 19);
QV_DECLARE_MESSAGE(EventList_Response_Msg, EventListResp, EventListList, 184, 19);
QV_DECLARE_MESSAGE(Provinces_Request_Msg, ProvincesReq, ProvincesList, 190, 6);
QV_DECLARE_MESSAGE(Provinces_Response_Msg, ProvincesResp, ProvincesList, 190, 6);
QV_DECLARE_MESSAGE(Location_Request_Msg, LocationReq, LocationList, 288, 23);
QV_DECLARE_MESSAGE(Location_Response_Msg, LocationResp, LocationList, 288, 23);
QV_DECLARE_MESSAGE(GetName_Request_Msg, GetNameReq, GetNameList, 292, 3);
QV_DECLARE_MESSAGE(GetName_Response_Msg, GetNameResp, GetNameList, 292, 3);
QV_DECLARE_MESSAGE(Configuration_Request_Msg, ConfigurationReq, ConfigurationList, 364, 14);
QV_DECLARE_MESSAGE(Configuration_Response_Msg, ConfigurationResp, ConfigurationList, 364, 14);
QV_DECLARE_MESSAGE(Bandwidth_Request_Msg, BandwidthReq, BandwidthList, 428, 4);
QV_DECLARE_MESSAGE(Bandwidth_Response_Msg, BandwidthResp, BandwidthList, 428, 4);
QV_DECLARE_MESSAGE(AboutInfo_Request_Msg, AboutInfoReq, AboutInfoList, 632, 1);
QV_DECLARE_MESSAGE(AboutInfo_Response_Msg, AboutInfoResp, AboutInfoList, 632, 1);
QV_DECLARE_MESSAGE(GetQvBox_Request_Msg, GetQvBoxReq, GetQvBoxList, 4380, 1);
QV_DECLARE_MESSAGE(GetQvBox_Response_Msg, GetQvBoxResp, GetQvBoxList, 4380, 1);
QV_DECLARE_MESSAGE(Configuration_v2_Request_Msg, Configuration_v2Req, Configuration_v2List, 5528, 1);
QV_DECLARE_MESSAGE(Configuration_v2_Response_Msg, Configuration_v2Resp, Configuration_v2List, 5528, 1);
QV_DECLARE_MESSAGE(Configuration_v3_Request_Msg, Configuration_v3Req, Configuration_v3List, 5680, 1);
QV_DECLARE_MESSAGE(Configuration_v3_Response_Msg, Configuration_v3Resp, Configuration_v3List, 5680, 1);
