// A backup client's downloads outside a session, over a logged-in test
// client connection (common/testclient.h): one stored generation of its own
// sets through RestoreFile, response after response by offset, and its
// customer's branding package through UserBranding.  The pieces are checked
// as they come (indexes from 0 in each response, lengths that match the
// bytes), and the downloaded content can be decoded into the file's bytes
// with the client's keys and the size the client backed up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientcodec.h"
#include "clientstream.h"
#include "common/bytes.h"
#include "common/testclient.h"
#include "ombrixapi/records/clientdownloadrecords.h"

namespace backupclient {

// The five ids of a stored generation of the client's own sets.
struct SStoredFileId {
    int64_t nSetId = 0;
    int64_t nApplicationId = 0;
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
};

// One RestoreFile request from the offset on.
std::unique_ptr<RestoreFile_Response_Msg> RestoreFilePart(CTestClient& client, const SStoredFileId& id,
                                                          double dOffset);

// A whole download.
struct SDownloadedFile {
    RestoreFileResp header;              // of the first response
    Bytes data;                          // the content behind the stream's head
    std::vector<size_t> responseBytes;   // bytes of each response, in order
    std::vector<int32_t> moreData;       // each response's more-data flag
};
// Asks from offset 0 on, each time from the bytes received, until a
// response says no more data; false with sWhy on an error, a piece out of
// order, a header that changes between responses, or more than nMaxRequests
// requests.
bool DownloadStoredFile(CTestClient& client, const SStoredFileId& id, SDownloadedFile& file, std::string& sWhy,
                        size_t nMaxRequests = 1000);

// The downloaded content decoded into the file's bytes: a client stream is
// put together from the response header's coding values, the file size the
// client backed up and the content (the ACL, which the client holds itself,
// left out), and decoded with the key the flags name.
bool DecodeDownloadedFile(CClientCompressors& codecs, const SClientKeys& keys, const SDownloadedFile& file,
                          uint64_t nFileSize, Bytes& plain, std::string& sWhy);

// One UserBranding request.
std::unique_ptr<UserBranding_Response_Msg> BrandingPart(CTestClient& client, const std::string& sHave, double dOffset);

// A whole branding download: the package's bytes and its name.
struct SDownloadedBranding {
    bool bSent = false;                  // the first response's sent flag
    std::string sName;
    Bytes package;
    std::vector<size_t> responsePieces;  // pieces of each response, in order
};
// Asks with the name the client holds and offset 0, then with the server's
// name from the bytes received while more data follows; false with sWhy on
// an error, a name that changes, or more than nMaxRequests requests.
bool DownloadBranding(CTestClient& client, const std::string& sHave, SDownloadedBranding& branding,
                      std::string& sWhy, size_t nMaxRequests = 1000);

}  // namespace backupclient
