// A backup client's upload of its own database over a test client
// connection (common/testclient.h): the AdminFile request with the client's
// list of sets, then each dump file as BackupFileW requests (480, version 4):
// one operation 2 with bit 31 when the whole stream fits one block, else
// operation 2 with the first block, operations 0 with up to eight blocks
// each and operation 5 with the last block and the bytes transmitted;
// Complete and the end (the connection closed).
//
// A dump's stream is a regular file's (clientstream.h): the version 23 data
// header whose backup time the server puts into the stored name, the name,
// the ACL and the data enciphered with AES under the client's key (no
// compression).
//
//   CDbUpload upload(client);
//   auto answer = upload.AdminFile({item3, item5}, 0);
//   Bytes stream;
//   EncodeDump("client.db", 1700000000, plain, key, stream, sWhy);
//   auto stored = upload.Upload(stream, plain.size());
//   upload.End();
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/testclient.h"
#include "ombrixapi/records/adminfilerecords.h"
#include "ombrixapi/records/filetransferrecords.h"

namespace backupclient {

// The stream of one dump: backup time nTime, the client's name sName.
bool EncodeDump(const std::string& sName, int64_t nTime, const Bytes& plain, const std::array<unsigned char, 32>& key,
                Bytes& out, std::string& sWhy);

class CDbUpload {
public:
    explicit CDbUpload(CTestClient& client) : m_Client(client) {}

    // AdminFile operation 0 with the items and the request's flags (bit 0:
    // no upload follows) and waited seconds.
    std::unique_ptr<AdminFile_Response_Msg> AdminFile(const std::vector<AdminFileList>& items, int32_t nFlags,
                                                      int64_t nWaitedSeconds = 0);
    // One dump; field 12 of the last part is the bytes sent plus
    // nTransmittedSkew (not 0: a client that miscounted).  The answer to the
    // file's last part.
    std::unique_ptr<BackupFileW_Response_Msg> Upload(const Bytes& stream, uint64_t nFileSize,
                                                     int64_t nTransmittedSkew = 0);
    // A first part with the blocks given (a refused one is answered).
    std::unique_ptr<BackupFileW_Response_Msg> FirstPartOnly(const std::vector<Bytes>& blocks, int64_t nFlags);
    // The first nBlocks blocks of a stream as operations 2 and 0, posted:
    // a file left open.
    void Begin(const Bytes& stream, size_t nBlocks);
    // Any operation with one block, answered.
    std::unique_ptr<BackupFileW_Response_Msg> Raw(int nOperation, const Bytes& block, int64_t nFlags);
    std::unique_ptr<Complete_Response_Msg> Complete(int32_t nCode);
    // Closes the connection: the upload ends.
    void End();

    uint64_t BytesSent() const { return m_nBytesSent; }

private:
    std::unique_ptr<BackupFileW_Request_Msg> Request(int64_t nFlags, uint64_t nFileSize) const;
    size_t AddBlocks(BackupFileW_Request_Msg& request, const unsigned char* p, size_t n, size_t nMaxBlocks);

    CTestClient& m_Client;
    uint64_t m_nBytesSent = 0;
};

}  // namespace backupclient
