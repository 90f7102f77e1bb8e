// The library and stored-file list message classes.
#include "ombrixapi/operator/librarylistmessages.h"

QV_DEFINE_MESSAGE(FileListGuiOnly_Request_Msg);
QV_DEFINE_MESSAGE(FileListGuiOnly_Response_Msg);
QV_DEFINE_MESSAGE(QvLibs_Request_Msg);
QV_DEFINE_MESSAGE(QvLibs_Response_Msg);
