// The password file through which a client program of the database (the
// system-database dump) gets the connection's password: never through the
// environment or the command line, where other processes of the host can
// read it.
#pragma once

#include <string>

class CApiError;

// Creates the file (it must not exist yet; a symbolic link is not followed)
// with mode 0600 and writes one line of the client library's password-file
// form that matches any host, port, database and user:
//   "*:*:*:*:" + the password with every ':' and '\' preceded by '\'
// The client program is pointed at it with PGPASSFILE for its one run; the
// caller removes it afterwards.  False with an operating-system error (the
// path added) when the file cannot be made or written, and with EINVAL for a
// password holding a line end, which the form cannot carry; a file left
// incomplete is removed.
bool WriteDatabasePasswordFile(const char* pszPath, const std::string& sPassword,
                               CApiError& error);
