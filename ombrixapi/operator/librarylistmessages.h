// The operator protocol's library and stored-file list messages, each made
// by the operator table for its one version:
//   QvLibs (282, version 13): the library of files shared between clients
//     and accounts (tables public_files, one row per library file, and
//     lib_files, one row per reference to one): totals, lists of library
//     files, the references of one, invalidation, the library clean-up.
//   FileListGuiOnly (252, version 15): a backup set's stored data as the
//     console's file browser shows it.
// Their records stay with the API records (records/operatorviewrecords.h).
//
// QvLibs operations (the frame's operation code):
//   0  the query that the header's kind (QvLibsReq::m_nKind) names:
//        0 totals (sum of file_size, sum of qv_size, count) of one client
//          (m_nClientID above 0), else of one account's own library
//          (m_nAccountID above 0), else of the system library: one item;
//        1 library files of the scope in m_nClientID: -1 the system library,
//          -2 unreferenced files, -3 client libraries (of m_szBoxSnum when
//          not empty), -4 account libraries (of m_szAccountNum when not
//          empty), -5 the one file whose id is m_nAccountID; m_nSortOrder
//          orders scopes -1, -3 and -4 (1 / -1 by references descending /
//          ascending, 2 / -2 by size), m_nMaxItems above 0 limits them;
//        2 the references of the library file m_nAccountID;
//        6 start the library clean-up activity (no items);
//        7 totals per client; 8 totals per account;
//        any other kind: no items and no error.
//   1  the library file whose id is m_nMaxItems is marked invalid.
// FileListGuiOnly takes operation 0 only; the header's mode
// (FileListGuiOnlyReq::m_nKind) chooses, over the stored path m_szPath of
// decimal numbers joined by "/", each above 0:
//   0 the stored versions of a file (six numbers: a directory's five, then
//     the file id); 1 the entries of a stored directory (five numbers; skip
//     m_nField4 entries, return at most m_nField5 when it is above 0); 2 one
//     library file (the path is its id); 3 one stored version (six numbers,
//     then "." and the version, not 0); 4 no items, the number of distinct
//     entries of a directory in the answer's header (m_nField1).
// The option word m_nOption goes to the stored-file reader unchanged.
#pragma once

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/operatorviewrecords.h"

QV_DECLARE_MESSAGE(FileListGuiOnly_Request_Msg, FileListGuiOnlyReq, FileListGuiOnlyList, 252, 15);
QV_DECLARE_MESSAGE(FileListGuiOnly_Response_Msg, FileListGuiOnlyResp, FileListGuiOnlyList, 252, 15);
QV_DECLARE_MESSAGE(QvLibs_Request_Msg, QvLibsReq, QvLibsList, 282, 13);
QV_DECLARE_MESSAGE(QvLibs_Response_Msg, QvLibsResp, QvLibsList, 282, 13);
