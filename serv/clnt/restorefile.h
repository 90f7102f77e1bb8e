// RestoreFile (5506, version 1; operation 0: request header, response header
// and items): the content of one stored generation of the session's own
// client, outside a restore session, one bounded response at a time.
//
// The generation is the session's account and client with the request's
// set, application, directory, file and generation; an id below 1 is
// refused ("QVERR_INVALID_DIR_LOCATION") before any path is built.  The
// stored file is opened by its path, else as an entry of its directory's
// file store; the restorer its header's flags choose (regular, delta,
// library link) gives the client stream, whose head (data header, the
// signature when the stream's header has flag 0x2000, the ACL) is passed
// over together with the request's offset through the restorer's own skip:
// a resumed download costs what its skip reads (a regular file's data is
// passed by one seek), no state is kept between requests.  The response header takes the compression, file flags, cipher
// type and IV of the stream's header (what the client decodes the data
// with; for a library link the library file's).  The data follows in pieces
// of at most 32800 bytes, each read straight into its record, until the end
// or until the next piece would take the response past 10 MiB: then the
// more-data flag is set and that piece is left for the next request.  An offset at or past the end answers no
// piece and no error.  A closed connection ends the work without an error.
//
// Errors of the file system, the file store, the header and the restorer
// carry the stored file's path in their text; the pieces before a failure
// stay.  Answers 0 (the dispatch contract of process/apiservermanager.h).
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnRestoreFile(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);

// The bytes of content a request's offset skips: the offset truncated, 0 for
// a value below 0 or no number, held below 2^62.
int64_t RestoreFileSkipOf(double dOffset);
