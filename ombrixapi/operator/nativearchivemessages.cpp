// Layouts and message classes of the native-archive configuration message.
#include "ombrixapi/operator/nativearchivemessages.h"

#include "ombrixapi/records/secrettext.h"

NativeArchiveConfigList::~NativeArchiveConfigList()
{
    WipeSecretText(m_sArchiveKey);
}

QV_RECORD_FIELDS(NativeArchiveConfigReq);
QV_RECORD_FIELDS(NativeArchiveConfigResp);
QV_RECORD_FIELDS(NativeArchiveConfigList, QV_WSTRING(m_sArchiveAddr), QV_INT32(m_lArchivePort),
                 QV_WSTRING(m_sArchiveKey), QV_INT32(m_lThreadDir), QV_INT32(m_lThreadSingle),
                 QV_INT32(m_lThreadMulti), QV_INT32(m_lArchiveFlags));

QV_DEFINE_MESSAGE(NativeArchiveConfig_Request_Msg);
QV_DEFINE_MESSAGE(NativeArchiveConfig_Response_Msg);
