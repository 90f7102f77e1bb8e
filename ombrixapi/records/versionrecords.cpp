// Layouts of the version list records.
#include "ombrixapi/records/versionrecords.h"

QV_RECORD_FIELDS(VersionReq);
QV_RECORD_FIELDS(VersionResp);
QV_RECORD_FIELDS(VersionList, QV_WSTRING(m_sName), QV_WSTRING(m_sVersion));

QV_DEFINE_MESSAGE(Version_Request_Msg);
QV_DEFINE_MESSAGE(Version_Response_Msg);
