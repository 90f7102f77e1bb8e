// Layouts of the SetBrowse records and their message classes.
#include "ombrixapi/records/setbrowserecords.h"

QV_RECORD_FIELDS(SetBrowseReq, QV_WSTRING(m_sSetPath), QV_WSTRING(m_sBrowsePath));
QV_RECORD_FIELDS(SetBrowseResp, QV_INT32(m_nViewState), QV_INT32(m_nProgress), QV_INT32(m_nTotal));
QV_RECORD_FIELDS(SetBrowseList, QV_WSTRING(m_sName), QV_INT32(m_nEntryId), QV_INT32(m_nApplicationId),
                 QV_INT32(m_nType), QV_INT32(m_nStatus), QV_DOUBLE(m_dDeltaStored),
                 QV_INT32(m_nDeltaGenerations), QV_DOUBLE(m_dDeltaProtected), QV_DOUBLE(m_dLibraryStored),
                 QV_INT32(m_nLibraryGenerations), QV_DOUBLE(m_dLibraryProtected), QV_DOUBLE(m_dMasterStored),
                 QV_INT32(m_nMasterGenerations), QV_DOUBLE(m_dMasterProtected), QV_DOUBLE(m_dPlainStored),
                 QV_INT32(m_nPlainGenerations), QV_DOUBLE(m_dPlainProtected), QV_DOUBLE(m_dArchivedStored),
                 QV_DOUBLE(m_dArchivedProtected), QV_INT32(m_nArchivedGenerations),
                 QV_INT32(m_nLastChangeTime), QV_INT32(m_nLastCountTime));

QV_DEFINE_MESSAGE(SetBrowse_Request_Msg);
QV_DEFINE_MESSAGE(SetBrowse_Response_Msg);
