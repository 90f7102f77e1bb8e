// Layouts and message classes of the stored-stream and delta-block messages.
#include "ombrixapi/operator/streaminspectmessages.h"

QV_RECORD_FIELDS(ParseStreamInfoReq, QV_INT32(m_lAccountID), QV_INT32(m_lBoxID), QV_INT32(m_lReqID),
                 QV_INT32(m_lAppID), QV_INT32(m_lDirID), QV_INT32(m_lFileID), QV_INT32(m_lGenID));
QV_RECORD_FIELDS(ParseStreamInfoResp);
QV_RECORD_FIELDS(ParseStreamInfoList, QV_INT32(m_lStreamID), QV_INT32(m_lStreamAttributes), QV_DOUBLE(m_dDataOffset),
                 QV_DOUBLE(m_dDataSize), QV_WSTRING(m_sStreamName));

QV_RECORD_FIELDS(FileDeltaBlockReq, QV_WSTRING(m_sPath), QV_INT32(m_lStartBlock), QV_INT32(m_lScanCount),
                 QV_INT32(m_lMaxItems));
QV_RECORD_FIELDS(FileDeltaBlockResp, QV_INT32(m_lTotalBlocks), QV_INT32(m_lDeltaBlocks), QV_INT32(m_bMore));
QV_RECORD_FIELDS(FileDeltaBlockList, QV_INT32(m_lBlockNo), QV_INT32(m_lBlockSize), QV_INT32(m_lChecksum));

QV_DEFINE_MESSAGE(ParseStreamInfo_Request_Msg);
QV_DEFINE_MESSAGE(ParseStreamInfo_Response_Msg);
QV_DEFINE_MESSAGE(FileDeltaBlock_Request_Msg);
QV_DEFINE_MESSAGE(FileDeltaBlock_Response_Msg);
