/*
 * Reads a secret file through one descriptor that is checked first, so the file examined is the
 * file read even if the path is replaced in between. Every failure after the open still reaches
 * the close at the end.
 */
#include "program/protectedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

void SetProtectedFileError(CApiError& error, const std::string& sPath)
{
    error.SetSystemError();
    error.AddErrorText(sPath.c_str());
}

} // namespace

bool ReadProtectedFile(const std::string& sPath, std::vector<unsigned char>& bytes, CApiError& error)
{
    bytes.clear();
    // O_NOFOLLOW turns a final symbolic link into ELOOP. O_NONBLOCK keeps the open from waiting on
    // a FIFO without a writer, which the regular-file test then refuses.
    const int fd = open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) {
            SetKeyError(error, 0x301, "QVERR_PROTECTED_FILE_UNSAFE", sPath);
            return false;
        }
        SetProtectedFileError(error, sPath);
        return false;
    }
    struct stat st {};
    bool bOk = fstat(fd, &st) == 0;
    if (!bOk) {
        SetProtectedFileError(error, sPath);
    } else if (!S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) ||
               (st.st_mode & 077) != 0 || static_cast<size_t>(st.st_size) > kMaxProtectedFileBytes) {
        // Modes 0600 and 0400 pass; 0640 is refused because 0640 & 077 leaves 040.
        SetKeyError(error, 0x301, "QVERR_PROTECTED_FILE_UNSAFE", sPath);
        bOk = false;
    } else {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t nDone = 0;
        while (bOk && nDone < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + nDone, bytes.size() - nDone);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file ended before the size fstat gave; a partial secret is not handed
            // out.
            if (n <= 0) {
                SetProtectedFileError(error, sPath);
                bOk = false;
            } else {
                nDone += static_cast<size_t>(n);
            }
        }
        if (!bOk)
            bytes.clear();
    }
    close(fd);
    return bOk;
}
