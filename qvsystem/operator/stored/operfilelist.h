// The operator's FileListGuiOnly (252 v15, operation 0): a backup set's
// stored data as the storage holds it, for the console's file browser.
// The request's kind (header field 3) chooses:
//   0 the generations of one file ("a/c/s/app/dir/file"): one item per
//     generation and per place that holds it (file store, own file, archive
//     stub), no de-duplication; field 12 the header's library link id;
//   1 the entries of a directory ("a/c/s/app/dir"), one item per entry id,
//     from the first place that can describe it (file store, own files,
//     stub); the first skip-count (field 4, read unsigned) distinct ids are
//     passed over unread, and the list ends at the limit (field 5; 0 or less:
//     none); field 12 the entry id;
//   2 the header of library file P (the path text read as a decimal
//     number) of the library its public_files row names;
//   3 a check that generation G of a file ("a/c/s/app/dir/file.G") reads
//     back: its header, then the library chain of a link (mask 0xE0000) or
//     the whole rebuilt delta (0x4000, 0x8000); the answer's error is the
//     check's outcome.  A data operator's (or the administrator's).  A
//     failed library chain marks the library entry (public_files row of the
//     header's link id) invalid only when the failure proves the library
//     file damaged, or proves it absent with every storage location
//     mounted; a read or lock error leaves the entry as it is;
//   4 the number of distinct entry ids of a directory in header field 1.
// A path that does not give the kind's count of numbers, all above 0:
// "QVERR_FAILED_TO_PARSE_PATH" with the path.  A directory that cannot be
// listed: "QVERR_FAILED_TO_GET_DIR_CONTENTS" (kind 0: the listing's own
// error when it has one).  Entries that cannot be read are left out; the
// errors met go to the event log (source "GenScan" for kind 0, "DirScan"
// for 1 and 4).  Other kinds and operations: "QVERR_INVALID_OPERATION".
// Writes no stored data; the only write is kind 3's invalidation.  No locks
// of its own; any worker thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnFileListGuiOnly(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);
