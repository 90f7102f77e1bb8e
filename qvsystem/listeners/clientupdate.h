// The configuration update files of the backup clients: XML files in the
// upgrade directory, one for a client ("update_<client number>.xml"), one for
// a customer ("update_<account number>.xml") and one for everybody
// ("update.xml"), the first that exists applying.  A client sends the MD5
// digest of the copy it holds; when the file that applies differs, the client
// request handler gets a reader of it to send.  The digests are kept per path
// with the file's size and modification time, so an unchanged file is not
// read again.
//
// Locks: ClientUpdateManager::m_Mutex guards the digest records only (a
// leaf); files are opened, read and digested outside it, so two requests may
// digest one file at once and the later record wins.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "system/streams/filestream.h"

class CApiError;

// A reader of an update file, positioned at its start.
class ClientUpdateReader {
public:
    // Reads up to nSize bytes: the count read, 0 at the end of the file
    // only, -1 after a failed read (the error then holds the system error,
    // type 0x307, or the stream's own when it is not open).
    virtual int64_t Read(void* pBuffer, uint32_t nSize, CApiError& error) = 0;
    virtual ~ClientUpdateReader() = default;
};

// The reader over one open update file; the file is closed with the reader.
class CFileUpdateReader : public ClientUpdateReader {
public:
    // Opens the file for reading; false with the error.
    bool Open(const std::string& sPath, CApiError& error);
    // The MD5 digest of the whole file (read in blocks of 1,024 bytes), then
    // back to the start; false with the error of a failed read or rewind.
    bool Digest(unsigned char (&digest)[16], CApiError& error);
    int64_t Read(void* pBuffer, uint32_t nSize, CApiError& error) override;

private:
    CQvBinaryFileStream m_Stream;
};

class ClientUpdateManager {
public:
    static constexpr size_t kDigestBytes = 16;

    // The reader of the update file that applies to the client (nClientId
    // and nAccountId 0 skip their candidates), or null: no file exists, the
    // client's digest (16 bytes) equals the file's, or a failure, which is
    // written to the event log with the path (a client or customer the
    // database does not know only skips its candidate).  A file whose
    // size, modification time and recorded digest are unchanged is not
    // opened; an empty file is digested every time.
    std::shared_ptr<ClientUpdateReader> GetUpdateReader(int64_t nAccountId, int64_t nClientId,
                                                        const unsigned char* pClientDigest);
    // How many times a file was digested since construction.
    int64_t DigestsTaken();

private:
    struct SFileRecord {
        int64_t nTaken = 0;   // when the digest was taken, seconds since 1970
        unsigned char digest[kDigestBytes] = {};
        int64_t nSize = 0;
        int64_t nModified = 0;   // seconds since 1970
    };

    std::mutex m_Mutex;   // the two members below; a leaf
    std::map<std::string, SFileRecord> m_Files;
    int64_t m_nDigestsTaken = 0;
};

// The process's update manager.
extern ClientUpdateManager g_ClientUpdateManager;
