// Layouts of the extended file system's link message.
#include "ombrixapi/records/extfslinkrecords.h"

QV_RECORD_FIELDS(ExtFSLinkReq);
QV_RECORD_FIELDS(ExtFSLinkResp);
QV_RECORD_FIELDS(ExtFSLinkList, QV_INT32(m_nAccountId), QV_INT32(m_nBoxId), QV_INT32(m_nSetId),
                 QV_INT32(m_nLocationId));
QV_DEFINE_MESSAGE(ExtFSLink_Request_Msg);
QV_DEFINE_MESSAGE(ExtFSLink_Response_Msg);
