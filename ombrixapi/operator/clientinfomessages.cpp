// The ClientInfo message classes.
#include "ombrixapi/operator/clientinfomessages.h"

QV_DEFINE_MESSAGE(ClientInfo_Request_Msg);
QV_DEFINE_MESSAGE(ClientInfo_Response_Msg);
