// Layouts of the node-bound operator requests' records and their message
// classes.
#include "ombrixapi/records/noderequestrecords.h"

// Gives the node-bound operator requests their wire layouts and message classes. A message is
// built from three records: a request header, an answer header and a list item that both
// directions share. Records without fields are still listed, because their structs declare a
// Layout that needs a definition. The operator and cluster protocols use the same classes, so a
// changed field here changes both links at once.
QV_RECORD_FIELDS(RestoreCDReq, QV_INT32(m_nRequestId), QV_INT32(m_nState), QV_INT32(m_nDiskCount), QV_DOUBLE(m_dPrice),
                 QV_INT32(m_nBoxId), QV_WCHAR(m_szProduceTime), QV_INT32(m_nNodeId), QV_INT32(m_nWriterThreads),
                 QV_INT32(m_nOptions), QV_WSTRING(m_sBufferDir), QV_WCHAR(m_szUserName), QV_INT32(m_nCopies),
                 QV_DOUBLE(m_dUnitPrice), QV_DOUBLE(m_dFixedPrice), QV_INT32(m_nKeyMode), QV_WSTRING(m_sKeyText),
                 QV_INT32(m_nReason));
// The state can be negative: -3 travels as 0xFFFFFFFD, and only the sign extension on reading
// turns it back into -3 instead of 4294967293.
QV_RECORD_FIELDS(RestoreCDResp, QV_INT32(m_nImageState));
// The user name holds 20 characters here (63 / 3 - 1) but 50 in the request (153 / 3 - 1).
QV_RECORD_FIELDS(RestoreCDList, QV_INT32(m_nRequestId), QV_WCHAR(m_szUserName), QV_INT32(m_nAccountId),
                 QV_WCHAR(m_szAccountNum), QV_INT32(m_nBoxId), QV_WCHAR(m_szBoxNumber), QV_INT32(m_nSetId),
                 QV_INT32(m_nMediaWithoutCapacity), QV_WSTRING(m_sSetName), QV_WCHAR(m_szReceivedTime),
                 QV_WCHAR(m_szProduceTime), QV_INT32(m_nState), QV_DOUBLE(m_dPrice), QV_INT32(m_nDiskCount),
                 QV_WCHAR(m_szMedia), QV_INT32(m_nOptions), QV_WCHAR(m_szMailing), QV_WCHAR(m_szTelephone),
                 QV_WCHAR(m_szPerson), QV_INT32(m_nFileCount), QV_DOUBLE(m_dFileKBytes), QV_DOUBLE(m_dVolumeKBytes),
                 QV_INT32(m_nFailedFiles), QV_INT32(m_nWritingMinutes), QV_WSTRING(m_sBufferDir), QV_INT32(m_nNodeId),
                 QV_INT32(m_nSpare1), QV_DOUBLE(m_dSpare2), QV_DOUBLE(m_dSpare3));

// The unused parameters must stay in the layout: m_nNodeId comes after them, and without them it
// would be read from the wrong place.
QV_RECORD_FIELDS(QvSGetDirsReq, QV_WSTRING(m_sPath), QV_INT32(m_nParam1), QV_INT32(m_nParam2), QV_INT32(m_nParam3),
                 QV_INT32(m_nParam4), QV_WSTRING(m_sParam5), QV_WSTRING(m_sParam6), QV_WFIXED(m_abParam7),
                 QV_INT32(m_nNodeId));
QV_RECORD_FIELDS(QvSGetDirsResp, QV_WSTRING(m_sPath));
QV_RECORD_FIELDS(QvSGetDirsList, QV_WSTRING(m_sName), QV_INT32(m_nKind));

QV_RECORD_FIELDS(SysValidationReq, QV_INT32(m_nAccountId), QV_INT32(m_nBoxId), QV_INT32(m_nSetId),
                 QV_WSTRING(m_sBoxNumber), QV_WSTRING(m_sSetName), QV_INT32(m_nOptions), QV_INT32(m_nThreads),
                 QV_INT32(m_nNodeId));
QV_RECORD_FIELDS(SysValidationResp);
QV_RECORD_FIELDS(SysValidationList);
// Same fields as SysValidationReq, but a type of its own, since each message class is declared
// with its own request record.
QV_RECORD_FIELDS(SysCompressionReq, QV_INT32(m_nAccountId), QV_INT32(m_nBoxId), QV_INT32(m_nSetId),
                 QV_WSTRING(m_sBoxNumber), QV_WSTRING(m_sSetName), QV_INT32(m_nOptions), QV_INT32(m_nThreads),
                 QV_INT32(m_nNodeId));
QV_RECORD_FIELDS(SysCompressionResp);
QV_RECORD_FIELDS(SysCompressionList);

QV_RECORD_FIELDS(EmptyTrashReq, QV_INT32(m_nNodeId), QV_INT32(m_nLocationId), QV_INT32(m_nDays), QV_INT32(m_nThreads),
                 QV_WSTRING(m_sRequestedBy));
QV_RECORD_FIELDS(EmptyTrashResp, QV_INT32(m_nValue));
QV_RECORD_FIELDS(EmptyTrashList);

QV_RECORD_FIELDS(StartInitImportReq, QV_WSTRING(m_sPath), QV_INT32(m_nAccountId), QV_INT32(m_nBoxId),
                 QV_INT32(m_nLocationId), QV_WCHAR(m_szBoxNumber), QV_INT32(m_nMaxImports), QV_INT32(m_nThreads),
                 QV_INT32(m_nNodeId));
QV_RECORD_FIELDS(StartInitImportResp, QV_INT32(m_nSuggestedLocationId));
// Serves both directions: a listing returns these items, and the two registering operations send
// them in the request.
QV_RECORD_FIELDS(StartInitImportList, QV_INT32(m_nSetNumber), QV_WSTRING(m_sDescName), QV_INT32(m_nKeyKind),
                 QV_WSTRING(m_sKey));

// m_nSelector is a time cut to 32 bits: values up to 2147483647 arrive unchanged, and 0 keeps its
// meaning of the newest backup.
QV_RECORD_FIELDS(VUVRestoreReq, QV_INT32(m_nAccountId), QV_INT32(m_nBoxId), QV_INT32(m_nSetId), QV_INT32(m_nSelector),
                 QV_INT32(m_nNodeId), QV_INT32(m_nStrictCheck));
QV_RECORD_FIELDS(VUVRestoreResp);
QV_RECORD_FIELDS(VUVRestoreList, QV_INT32(m_nFileId), QV_INT32(m_nEntryNumber), QV_INT32(m_nGeneration));

// Each class declared in the header is defined once below, requests and responses separately
// because their headers differ.
QV_DEFINE_MESSAGE(RestoreCD_Request_Msg);
QV_DEFINE_MESSAGE(RestoreCD_Response_Msg);
QV_DEFINE_MESSAGE(QvSGetDirs_Request_Msg);
QV_DEFINE_MESSAGE(QvSGetDirs_Response_Msg);
QV_DEFINE_MESSAGE(StartInitImport_Request_Msg);
QV_DEFINE_MESSAGE(StartInitImport_Response_Msg);
QV_DEFINE_MESSAGE(SysValidation_Request_Msg);
QV_DEFINE_MESSAGE(SysValidation_Response_Msg);
QV_DEFINE_MESSAGE(SysCompression_Request_Msg);
QV_DEFINE_MESSAGE(SysCompression_Response_Msg);
QV_DEFINE_MESSAGE(EmptyTrash_Request_Msg);
QV_DEFINE_MESSAGE(EmptyTrash_Response_Msg);
QV_DEFINE_MESSAGE(VUVRestore_Request_Msg);
QV_DEFINE_MESSAGE(VUVRestore_Response_Msg);
