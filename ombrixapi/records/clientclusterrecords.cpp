// Layouts and messages of the client cluster registration and the
// application upgrade packages.
#include "ombrixapi/records/clientclusterrecords.h"

QV_RECORD_FIELDS(RegisterClientClusterReq, QV_WCHAR(m_szReserved));
QV_RECORD_FIELDS(RegisterClientClusterResp);
QV_RECORD_FIELDS(RegisterClientClusterList, QV_INT32(m_nNodeId), QV_WCHAR(m_szNodeName), QV_INT32(m_nReserved1),
                 QV_FIXED_BYTES(m_Reserved2));

QV_RECORD_FIELDS(AppUpgradesReq, QV_WSTRING(m_sPackageName));
QV_RECORD_FIELDS(AppUpgradesResp, QV_INT32(m_nReserved));
QV_RECORD_FIELDS(AppUpgradesList, QV_WSTRING(m_sPackageName));

QV_DEFINE_MESSAGE(RegisterClientCluster_Request_Msg);
QV_DEFINE_MESSAGE(RegisterClientCluster_Response_Msg);
QV_DEFINE_MESSAGE(AppUpgrades_Request_Msg);
QV_DEFINE_MESSAGE(AppUpgrades_Response_Msg);
