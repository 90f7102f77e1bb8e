/*
 * Builds the complete password line in memory, creates the file exclusively and writes the line
 * out. Once the file exists, a failure at any step removes it again, and the errno of the first
 * failure is what the caller's error record reports.
 */
#include "qvsystem/maintenance/dbpasswordfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ombrixapi/apierror.h"

namespace {

bool Fail(CApiError& error, int nErrno, const char* pszPath)
{
    errno = nErrno;
    error.SetSystemError();
    error.AddErrorText(pszPath);
    return false;
}

} // namespace

bool WriteDatabasePasswordFile(const char* pszPath, const std::string& sPassword,
                               CApiError& error)
{
    if (pszPath == nullptr || *pszPath == 0)
        return Fail(error, EINVAL, "");
    if (sPassword.find_first_of("\r\n") != std::string::npos)
        return Fail(error, EINVAL, pszPath);

    std::string sLine = "*:*:*:*:";
    // Escaping keeps a ':' in the password from reading as a field separator: a:b\c is written as
    // a\:b\\c.
    for (char c : sPassword) {
        if (c == ':' || c == '\\')
            sLine += '\\';
        sLine += c;
    }
    sLine += '\n';

    const int fd = open(pszPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(error, errno, pszPath);
    // The mode is the client library's condition for reading the file; a
    // umask can only have narrowed it.
    bool bDone = fchmod(fd, 0600) == 0;
    size_t nWritten = 0;
    // write may take only part of the line, so each round continues at nWritten; an interrupted
    // call is repeated.
    while (bDone && nWritten < sLine.size()) {
        const ssize_t n = write(fd, sLine.data() + nWritten, sLine.size() - nWritten);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            bDone = false;
        else
            nWritten += static_cast<size_t>(n);
    }
    // Saved before close and unlink, which can overwrite errno.
    int nErrno = bDone ? 0 : (errno != 0 ? errno : EIO);
    if (close(fd) != 0 && bDone) {
        bDone = false;
        nErrno = errno;
    }
    if (!bDone) {
        unlink(pszPath);
        return Fail(error, nErrno, pszPath);
    }
    return true;
}
