// The message classes of the operator protocol's core messages.
#include "ombrixapi/operator/coremessages.h"

// Supplies the definitions behind the message classes that the header declares, one line per
// class, with request and response in pairs. Record types, ids and versions appear in the header's
// declarations alone, so a new message needs lines in both places. The three Configuration forms
// are separate messages with ids of their own (364, 5528 and 5680), not versions of one id.
QV_DEFINE_MESSAGE(Customer_Request_Msg);
QV_DEFINE_MESSAGE(Customer_Response_Msg);
QV_DEFINE_MESSAGE(SaleGroup_Request_Msg);
QV_DEFINE_MESSAGE(SaleGroup_Response_Msg);
QV_DEFINE_MESSAGE(SalesRep_Request_Msg);
QV_DEFINE_MESSAGE(SalesRep_Response_Msg);
QV_DEFINE_MESSAGE(EventList_Request_Msg);
QV_DEFINE_MESSAGE(EventList_Response_Msg);
QV_DEFINE_MESSAGE(Provinces_Request_Msg);
QV_DEFINE_MESSAGE(Provinces_Response_Msg);
QV_DEFINE_MESSAGE(Location_Request_Msg);
QV_DEFINE_MESSAGE(Location_Response_Msg);
QV_DEFINE_MESSAGE(GetName_Request_Msg);
QV_DEFINE_MESSAGE(GetName_Response_Msg);
QV_DEFINE_MESSAGE(Configuration_Request_Msg);
QV_DEFINE_MESSAGE(Configuration_Response_Msg);
QV_DEFINE_MESSAGE(Bandwidth_Request_Msg);
QV_DEFINE_MESSAGE(Bandwidth_Response_Msg);
QV_DEFINE_MESSAGE(AboutInfo_Request_Msg);
QV_DEFINE_MESSAGE(AboutInfo_Response_Msg);
QV_DEFINE_MESSAGE(GetQvBox_Request_Msg);
QV_DEFINE_MESSAGE(GetQvBox_Response_Msg);
QV_DEFINE_MESSAGE(Configuration_v2_Request_Msg);
QV_DEFINE_MESSAGE(Configuration_v2_Response_Msg);
QV_DEFINE_MESSAGE(Configuration_v3_Request_Msg);
QV_DEFINE_MESSAGE(Configuration_v3_Response_Msg);
