// Layouts and message classes of the migration messages.
#include "ombrixapi/operator/migrationmessages.h"

// Lays out the client listing and the export and import records, then defines the three message
// pairs over them. The listing answers with items, while export and import put everything in their
// headers. Fields go out in the order named here without tags, so both ends must keep the same
// order and widths.
QV_RECORD_FIELDS(ExportBoxInfoReq, QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szQvBoxSnum), QV_INT32(m_nFlags));
QV_RECORD_FIELDS(ExportBoxInfoResp);
// The reserved fields are listed because a reader finds a field by its place: without
// m_nReserved10 the contact's length would be taken from the wrong 4 bytes. With empty texts the
// 54 fields take 29 * 4 bytes for texts, 8 * 4 for numbers and 17 * 8 for doubles, 284 in all.
QV_RECORD_FIELDS(ExportBoxInfoList, QV_INT32(m_nBoxId), QV_WCHAR(m_szQvBoxSnum), QV_WCHAR(m_szCompanyName),
                 QV_DOUBLE(m_dProtSize), QV_DOUBLE(m_dStoredSize), QV_INT32(m_nCreationDate),
                 QV_INT32(m_nServiceStartDate), QV_INT32(m_nServiceEndDate), QV_INT32(m_nStatus),
                 QV_INT32(m_nReserved10), QV_WCHAR(m_szContact), QV_WCHAR(m_szAccountNum),
                 QV_WCHAR(m_szReserved13), QV_WCHAR(m_szReserved14), QV_WCHAR(m_szReserved15),
                 QV_WCHAR(m_szReserved16), QV_WSTRING(m_sDescription), QV_WCHAR(m_szReserved18),
                 QV_WCHAR(m_szReserved19), QV_WCHAR(m_szReserved20), QV_WCHAR(m_szReserved21),
                 QV_WCHAR(m_szReserved22), QV_WCHAR(m_szReserved23), QV_WCHAR(m_szReserved24),
                 QV_WCHAR(m_szReserved25), QV_WCHAR(m_szReserved26), QV_WSTRING(m_sReserved27),
                 QV_WCHAR(m_szReserved28), QV_WCHAR(m_szReserved29), QV_WCHAR(m_szReserved30),
                 QV_WCHAR(m_szReserved31), QV_WCHAR(m_szReserved32), QV_WCHAR(m_szReserved33),
                 QV_WCHAR(m_szReserved34), QV_INT32(m_nReserved35), QV_WCHAR(m_szReserved36),
                 QV_INT32(m_nTools), QV_DOUBLE(m_dQvSize), QV_DOUBLE(m_dLibSize), QV_DOUBLE(m_dProtAvg),
                 QV_DOUBLE(m_dQvAvg), QV_DOUBLE(m_dProtMax), QV_DOUBLE(m_dQvMax), QV_DOUBLE(m_dZekProtSize),
                 QV_DOUBLE(m_dZekQvSize), QV_DOUBLE(m_dZekProtSizeAvg), QV_DOUBLE(m_dZekQvSizeAvg),
                 QV_DOUBLE(m_dZekProtSizeMax), QV_DOUBLE(m_dZekQvSizeMax), QV_WCHAR(m_szReserved50),
                 QV_WCHAR(m_szReserved51), QV_DOUBLE(m_dNativeSize), QV_DOUBLE(m_dNativeAvg),
                 QV_DOUBLE(m_dNativeMax));

// Three text lengths and two numbers at 4 bytes each make the 20 bytes besides the characters.
QV_RECORD_FIELDS(MigrationExportReq, QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sQvBoxSnum), QV_WSTRING(m_sExportPath),
                 QV_INT32(m_nResume), QV_INT32(m_nCopyThreads));
// The states -1 and -3 survive the 32-bit field because it is read back sign-extended.
QV_RECORD_FIELDS(MigrationExportResp, QV_INT32(m_nExportState));
QV_RECORD_FIELDS(MigrationExportList);

// m_nReserved must keep its place although unused, or m_nExtGroupId would be read from its bytes.
QV_RECORD_FIELDS(MigrationImportReq, QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sQvBoxSnum), QV_WSTRING(m_sImportPath),
                 QV_INT32(m_nReserved), QV_INT32(m_nExtGroupId), QV_INT32(m_nLocationId));
// A 32-bit field would keep only 1073741824 of a 5 GiB size (5368709120), which a double holds
// exactly.
QV_RECORD_FIELDS(MigrationImportResp, QV_INT32(m_nLocationId), QV_DOUBLE(m_dDataSize), QV_DOUBLE(m_dLibrarySize),
                 QV_DOUBLE(m_dFreeSpace));
QV_RECORD_FIELDS(MigrationImportList);

QV_DEFINE_MESSAGE(ExportBoxInfo_Request_Msg);
QV_DEFINE_MESSAGE(ExportBoxInfo_Response_Msg);
QV_DEFINE_MESSAGE(MigrationExport_Request_Msg);
QV_DEFINE_MESSAGE(MigrationExport_Response_Msg);
QV_DEFINE_MESSAGE(MigrationImport_Request_Msg);
QV_DEFINE_MESSAGE(MigrationImport_Response_Msg);
