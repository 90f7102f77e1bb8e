// Message classes of the cluster event log and password change messages.
#include "ombrixapi/operator/clusterlogpasswordmessages.h"

QV_DEFINE_MESSAGE(ChangePsw_Request_Msg);
QV_DEFINE_MESSAGE(ChangePsw_Response_Msg);
QV_DEFINE_MESSAGE(ClusterLog_Request_Msg);
QV_DEFINE_MESSAGE(ClusterLog_Response_Msg);
