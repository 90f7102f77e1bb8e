// The audit trail and mail utility message classes.
#include "ombrixapi/operator/activityauditmessages.h"

QV_DEFINE_MESSAGE(AuditTrail_Request_Msg);
QV_DEFINE_MESSAGE(AuditTrail_Response_Msg);
QV_DEFINE_MESSAGE(MapiUtility_Request_Msg);
QV_DEFINE_MESSAGE(MapiUtility_Response_Msg);
