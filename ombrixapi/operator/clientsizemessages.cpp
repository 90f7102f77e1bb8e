// The client size message classes.
#include "ombrixapi/operator/clientsizemessages.h"

QV_DEFINE_MESSAGE(BoxSize_Request_Msg);
QV_DEFINE_MESSAGE(BoxSize_Response_Msg);
QV_DEFINE_MESSAGE(StorageHistorySettings_Request_Msg);
QV_DEFINE_MESSAGE(StorageHistorySettings_Response_Msg);
