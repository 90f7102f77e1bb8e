// Records and message classes of an archiving job's walk over its set.
#include "ombrixapi/zek/zekjobscanmessages.h"

#include <string.h>

ZekJobStartArchivingReq::~ZekJobStartArchivingReq()
{
    explicit_bzero(m_abClientEncCookie, sizeof m_abClientEncCookie);
    explicit_bzero(m_abAccountEncCookie, sizeof m_abAccountEncCookie);
}

QV_RECORD_FIELDS(ZekJobStartArchivingReq, QV_INT32(m_lJobId), QV_INT32(m_lArchiveFlags), QV_INT32(m_nSetDescValue2),
                 QV_INT32(m_lSetDescValue3), QV_INT32(m_lSetDescValue5), QV_INT32(m_lSetDescValue4),
                 QV_WSTRING(m_sSetDescText3), QV_WSTRING(m_sSetDescText2), QV_FIXED_BYTES(m_abClientEncCookie),
                 QV_FIXED_BYTES(m_abAccountEncCookie), QV_DOUBLE(m_dExtraValue), QV_WSTRING(m_sSessionLabel),
                 QV_INT32(m_lZekArchiveId), QV_INT32(m_lSetDescValue1));
QV_RECORD_FIELDS(ZekJobStartArchivingResp, QV_INT32(m_lZekArchiveId));
QV_RECORD_FIELDS(ZekJobStartArchivingList);

QV_RECORD_FIELDS(ZekJobScanDirReq, QV_INT32(m_lJobId), QV_WSTRING(m_sDirPath), QV_INT32(m_lDirTypeWord),
                 QV_INT32(m_lClearFlag2));
QV_RECORD_FIELDS(ZekJobScanDirResp, QV_INT32(m_lZekDirId));
QV_RECORD_FIELDS(ZekJobScanDirList);

QV_RECORD_FIELDS(ZekJobScanFileReq, QV_INT32(m_lJobId));
QV_RECORD_FIELDS(ZekJobScanFileResp);
QV_RECORD_FIELDS(ZekJobScanFileList, QV_INT32(m_lZekDirId), QV_INT32(m_lFileId), QV_WSTRING(m_sFileName),
                 QV_INT32(m_lZekFileId), QV_INT32(m_lFileFlags));

QV_RECORD_FIELDS(ZekJobGenerationReq, QV_INT32(m_lJobId), QV_INT32(m_lZekDirId), QV_INT32(m_lZekFileId),
                 QV_INT32(m_lBackupTime), QV_DOUBLE(m_dFirstSize), QV_DOUBLE(m_dSecondSize), QV_INT32(m_lFirstTime),
                 QV_INT32(m_lSecondTime), QV_INT32(m_lBaseLookup));
QV_RECORD_FIELDS(ZekJobGenerationResp, QV_INT32(m_lZekGenerationId), QV_INT32(m_lChainLength));
QV_RECORD_FIELDS(ZekJobGenerationList);

QV_RECORD_FIELDS(ZekJobLibraryReq, QV_INT32(m_lJobId), QV_INT32(m_lLibraryFileId), QV_DOUBLE(m_dFileSize),
                 QV_FIXED_BYTES(m_abFullSignature));
QV_RECORD_FIELDS(ZekJobLibraryResp, QV_INT32(m_lZekLibraryId));
QV_RECORD_FIELDS(ZekJobLibraryList);

QV_RECORD_FIELDS(ZekJobCheckFileEncryptionReq, QV_INT32(m_lJobId), QV_INT32(m_lZekDirId), QV_INT32(m_lZekFileId),
                 QV_INT32(m_lZekGenerationId));
QV_RECORD_FIELDS(ZekJobCheckFileEncryptionResp, QV_FIXED_BYTES(m_abIV));
QV_RECORD_FIELDS(ZekJobCheckFileEncryptionList);

QV_DEFINE_MESSAGE(ZekJobStartArchiving_Request_Msg);
QV_DEFINE_MESSAGE(ZekJobStartArchiving_Response_Msg);
QV_DEFINE_MESSAGE(ZekJobScanDir_Request_Msg);
QV_DEFINE_MESSAGE(ZekJobScanDir_Response_Msg);
QV_DEFINE_MESSAGE(ZekJobScanFile_Request_Msg);
QV_DEFINE_MESSAGE(ZekJobScanFile_Response_Msg);
QV_DEFINE_MESSAGE(ZekJobGeneration_Request_Msg);
QV_DEFINE_MESSAGE(ZekJobGeneration_Response_Msg);
QV_DEFINE_MESSAGE(ZekJobLibrary_Request_Msg);
QV_DEFINE_MESSAGE(ZekJobLibrary_Response_Msg);
QV_DEFINE_MESSAGE(ZekJobCheckFileEncryption_Request_Msg);
QV_DEFINE_MESSAGE(ZekJobCheckFileEncryption_Response_Msg);
