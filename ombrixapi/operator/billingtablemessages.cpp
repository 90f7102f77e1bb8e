// The charge, business-parameter and media message classes.
#include "ombrixapi/operator/billingtablemessages.h"

// Defines the charge, parameter and media message pairs; the classes of a pair share item record,
// id and version and differ in header record.
QV_DEFINE_MESSAGE(BusinessParm_Request_Msg);
QV_DEFINE_MESSAGE(BusinessParm_Response_Msg);
QV_DEFINE_MESSAGE(ChargeItem_Request_Msg);
QV_DEFINE_MESSAGE(ChargeItem_Response_Msg);
QV_DEFINE_MESSAGE(ChargeDetails_Request_Msg);
QV_DEFINE_MESSAGE(ChargeDetails_Response_Msg);
QV_DEFINE_MESSAGE(CdSpecs_Request_Msg);
QV_DEFINE_MESSAGE(CdSpecs_Response_Msg);
