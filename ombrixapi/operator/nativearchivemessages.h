// The operator protocol's native-archive configuration message:
// NativeArchiveConfig (5502, version 1) reads, tests and saves the settings
// of the server's link to a native-archive server, the one row of table
// native_archive_config.  A request/response pair over the message
// template, made by the operator table for its one version; both headers
// are empty, the settings travel as one item.
//
// Operations (what the handler does; any other is refused before a handler
// sees it):
//   0  the request's first item (further ones ignored; none: all empty or
//      0): test the link with these settings, and only when it works store
//      them (the row is added when the table has none)
//   1  the answer's item: the stored settings, all empty or 0 without a row;
//      no item when the read fails
//   2  the request's first item: test the link, store nothing
// The key is write-only: an answer never carries it (m_sArchiveKey empty),
// and an empty key on saving or testing keeps the stored one (which goes
// only to the stored address and port).  The table holds it in the
// stored-secret form, and that form is what the test logs in with, over an
// encrypted link unless m_lArchiveFlags is 0.
//
// The key is a secret: never logged or printed, and every copy of the item
// clears it when it goes (so the message clears it with itself).  The
// 64-bit numbers travel as their low 32 bits and come back sign-extended;
// the thread counts and the flags word are stored as sent.  Every field of
// a new record is zero or empty.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Writes and reads nothing.
struct NativeArchiveConfigReq {
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct NativeArchiveConfigResp {
    static const ApiRecordLayout& Layout();
};
// The settings, one field per column; 20 bytes and the two texts on the
// wire.
struct NativeArchiveConfigList {
    NativeArchiveConfigList() = default;
    NativeArchiveConfigList(const NativeArchiveConfigList&) = default;
    NativeArchiveConfigList& operator=(const NativeArchiveConfigList&) = default;
    ~NativeArchiveConfigList();

    std::string m_sArchiveAddr;  // archive_addr: host name or address of the archive server; empty: none set
    int64_t m_lArchivePort = 0;  // archive_port: its TCP port
    std::string m_sArchiveKey;   // archive_key: the key this server logs in with, as plain text; a secret,
                                 // never logged, never answered
    int64_t m_lThreadDir = 0;    // thread_dir: the first thread count passed on to the archive server
    int64_t m_lThreadSingle = 0; // thread_single: the second
    int64_t m_lThreadMulti = 0;  // thread_multi: the third
    int64_t m_lArchiveFlags = 0; // archive_flags: 0 a plain link, any other value an encrypted one
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(NativeArchiveConfig_Request_Msg, NativeArchiveConfigReq, NativeArchiveConfigList, 5502, 1);
QV_DECLARE_MESSAGE(NativeArchiveConfig_Response_Msg, NativeArchiveConfigResp, NativeArchiveConfigList, 5502, 1);
