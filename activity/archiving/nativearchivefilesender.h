// The sender of one worker's files to the native-archive server: the
// native bytes of a file go in through Append and leave as NativeArchiveFile
// chunks of at most 524288 bytes, each with the MD5 digest of the file's
// data so far (the final digest in the last chunk).
//
//   NativeArchiveFileSender sender(pConnection);
//   sender.BeginFile(nArchiveDirId, "report.pdf");
//   while (...) if (!sender.Append(pData, nLength, error)) ... the file failed ...
//   if (!sender.FlushChunk(nativearchiveset::kChunkLast, error)) ... the file failed ...
//
// A file that fits one chunk goes as one chunk (operation 1; an empty file
// as one without data).  A longer one goes as a first chunk (operation 2,
// whose answer gives the handle of the later chunks), middle chunks
// (operation 0) and a last chunk (operation 4), the later ones one-way
// through CNativeArchiveConnection::PostWhenReady.  While the archive
// directory id is 0 nothing is sent (the digest is still kept).  A file
// begun while the previous one had chunks out and bytes buffered ends the
// previous one with operation 3.
//
// One-chunk files of up to kHeldBytes are held back and leave together
// (CNativeArchiveConnection::PostAllWhenReady: one flow-control wait and one
// write for the run) once kHeldChunks of them or kHeldBytes of their data
// are held, before any other chunk of this sender goes (so the archive
// server still gets the files in the order they ended), at PostHeld and at
// destruction.  A caller that is about to wait (for work) calls PostHeld
// first.  A held chunk that the link drops is lost as one the link drops
// after it was queued is.
//
// Threads: one worker's; the connection is shared (it serialises sends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/md5.h"

class CApiError;
class CNativeArchiveConnection;
class NativeArchiveFile_Request_Msg;
struct ApiPostedRequest;

class NativeArchiveFileSender {
public:
    // The most one-chunk files held back at once, and the most data they
    // hold together.
    static constexpr size_t kHeldChunks = 16;
    static constexpr size_t kHeldBytes = 65536;

    explicit NativeArchiveFileSender(std::shared_ptr<CNativeArchiveConnection> pConnection);
    NativeArchiveFileSender(const NativeArchiveFileSender&) = delete;
    NativeArchiveFileSender& operator=(const NativeArchiveFileSender&) = delete;
    // ResetFile and PostHeld, then lets go of the connection.
    ~NativeArchiveFileSender();

    // Starts a file of the directory (the archive server's id) with its
    // name: ResetFile, a fresh header (handle 0, chunk 0) and digest.
    void BeginFile(int64_t nArchiveDirId, const std::string& sName);
    // Adds the bytes to the file; a full buffer is flushed as a middle (or
    // first) chunk only when more bytes follow.  False with error set when
    // that flush fails.
    bool Append(const void* pData, size_t nLength, CApiError& error);
    // Sends what is buffered as a chunk that ends the file (kChunkLast or
    // kChunkCutShort; the operation of a middle chunk for one that does
    // not).  The end of a file that sent nothing before goes as one
    // kChunkWhole chunk; a chunk that is not the last but the first of its
    // file goes as kChunkFirst and waits for the handle.  False with error
    // set when the archive server refuses the first chunk (its error kept)
    // or the link is down, so that the chunk is lost.
    bool FlushChunk(int nOperation, CApiError& error);
    // Ends the current file: bytes still buffered of a file that had
    // chunks out go with operation 3, those of a file that had none are
    // dropped.  Then the header, the buffer and the digest are cleared.
    void ResetFile();
    // Ends a file that failed: when chunks of it are out, what is buffered
    // (perhaps nothing) goes with operation 3, so that the archive server
    // does not keep it as whole; a file of which nothing went is dropped.
    void AbortFile();

    // Sends the one-chunk files held back.  False with error set when the
    // link is down (they are lost).
    bool PostHeld(CApiError& error);

    // The final digest of the last file ended (16 bytes).
    const unsigned char* FinalDigest() const { return m_FinalDigest; }

private:
    // Sends the request's current chunk with the operation.
    bool Send(int nOperation, CApiError& error);
    // The filled request, for the link to own; a fresh one with the same
    // header takes its place.
    NativeArchiveFile_Request_Msg* TakeRequest();

    std::shared_ptr<CNativeArchiveConnection> m_pConnection;
    std::unique_ptr<NativeArchiveFile_Request_Msg> m_pRequest;  // made on first use
    std::vector<ApiPostedRequest> m_Held;  // one-chunk files not yet posted, owned
    size_t m_nHeldBytes = 0;
    size_t m_nBuffered = 0;
    int64_t m_nChunksSent = 0;
    bool m_bInFile = false;
    Md5Context m_Digest{};
    unsigned char m_FinalDigest[16] = {};
};
