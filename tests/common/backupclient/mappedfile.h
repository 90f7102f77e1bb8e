// A file's contents mapped read-only for as long as the object lives: how
// the test client takes a large file without copying it into memory of its
// own (no zeroed buffer, no copy out of the page cache).  The client's trees
// do not change while a run reads them; a file cut meanwhile would fault
// the reader, as it would any program that maps it.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace backupclient {

class CMappedFile {
public:
    CMappedFile() = default;
    ~CMappedFile()
    {
        if (m_p != nullptr)
            munmap(m_p, m_n);
    }
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // False when the file cannot be opened, is not a regular file or cannot
    // be mapped; an empty file maps to nothing and succeeds.
    bool Open(const std::string& sPath)
    {
        const int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st{};
        bool bOk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (bOk && st.st_size > 0) {
            void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p == MAP_FAILED) {
                bOk = false;
            } else {
                m_p = p;
                m_n = static_cast<size_t>(st.st_size);
            }
        }
        close(fd);
        return bOk;
    }
    const unsigned char* Data() const { return static_cast<const unsigned char*>(m_p); }
    size_t Size() const { return m_n; }

private:
    void* m_p = nullptr;
    size_t m_n = 0;
};

}  // namespace backupclient
