// Layouts and message classes of the telemetry messages.
#include "ombrixapi/operator/telemetrymessages.h"

#include "ombrixapi/records/secrettext.h"

TelemetryKeysList::~TelemetryKeysList()
{
    WipeSecretText(m_sApiKey);
    WipeSecretText(m_sPrivateKey);
}

QV_RECORD_FIELDS(TelemetryServerSettingsReq, QV_INT32(m_lServerID), QV_WSTRING(m_sNocGuid));
QV_RECORD_FIELDS(TelemetryServerSettingsResp);
QV_RECORD_FIELDS(TelemetryServerSettingsList, QV_INT32(m_lServerID), QV_WSTRING(m_sNocGuid),
                 QV_WSTRING(m_sServerAddr));

QV_RECORD_FIELDS(TelemetryKeysReq, QV_WSTRING(m_sNocGuid), QV_WSTRING(m_sQvBoxNumber));
QV_RECORD_FIELDS(TelemetryKeysResp);
QV_RECORD_FIELDS(TelemetryKeysList, QV_WSTRING(m_sNocGuid), QV_WCHAR(m_szQvBoxNumber), QV_WSTRING(m_sApiKey),
                 QV_WSTRING(m_sPrivateKey));

QV_DEFINE_MESSAGE(TelemetryServerSettings_Request_Msg);
QV_DEFINE_MESSAGE(TelemetryServerSettings_Response_Msg);
QV_DEFINE_MESSAGE(TelemetryKeys_Request_Msg);
QV_DEFINE_MESSAGE(TelemetryKeys_Response_Msg);
