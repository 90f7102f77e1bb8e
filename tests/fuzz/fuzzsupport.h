// Support shared by the fuzz targets: the process set-up every target needs,
// reading a fuzz input piece by piece, a sender that plays the peer of a
// channel from the input, a fixed RSA key pair for the key exchange, and the
// writing of seed inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/sendreceivebuffer.h"

class BufferSender;
class XDRArchive;
struct ApiRecordLayout;

using FuzzBytes = std::vector<unsigned char>;

// Installs the server's resource package with English texts and silences
// the system log (broken input logs many events).  Then, when the
// environment names a directory in QV_FUZZ_WRITE_SEEDS, calls pfnWriteSeeds
// with a writer into that directory and ends the process: the seed corpus
// is made by the project's own encoders, by the target that reads it.
// Call from LLVMFuzzerInitialize.
class CFuzzSeedWriter;
void FuzzInitialize(const std::function<void(CFuzzSeedWriter&)>& pfnWriteSeeds);

// Writes seed inputs as files <directory>/<name> (the name says what the
// seed holds).
class CFuzzSeedWriter {
public:
    explicit CFuzzSeedWriter(std::string sDirectory) : m_sDirectory(std::move(sDirectory)) {}
    void Write(const std::string& sName, const FuzzBytes& bytes);
    // Files written so far.
    int Count() const { return m_nCount; }

private:
    std::string m_sDirectory;
    int m_nCount = 0;
};

// Takes a fuzz input apart front to back; past its end every read answers
// zeros and empty pieces.
class CFuzzInput {
public:
    CFuzzInput(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}

    uint8_t Byte();
    // Big-endian.
    uint16_t Uint16();
    // Up to n bytes (fewer at the end of the input).
    FuzzBytes Take(size_t n);
    // Everything not read yet.
    FuzzBytes Rest();
    size_t Left() const { return m_nSize - m_nOffset; }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nOffset = 0;
};

// The peer of a channel as its sender sees it: receives hand out the input
// in pieces whose sizes follow a pattern (so a step can find part of what it
// wants), sends take their bytes in pieces too and keep them.  Once the
// input is used up, receives find nothing (a peer that sends no more); a
// hard close disconnects.
class CFuzzSender : public VirtualSender {
public:
    // nPattern picks the piece sizes: 0 whole, 1 one byte, 2 a few bytes,
    // 3 alternating nothing and a block.
    CFuzzSender(FuzzBytes input, unsigned nPattern);

    long Send(const void* pData, unsigned nLen) override;
    long Receive(void* pBuf, unsigned nSize) override;
    void Close(bool bHard) override;
    bool IsConnected() override { return m_bConnected; }
    uint64_t GetPeerAddress() override { return 0x7F000001; }
    bool LastSendMoved() override { return m_bLastSendMoved; }
    bool LastReceiveMoved() override { return m_bLastReceiveMoved; }
    int GetLastErrno() override { return 0; }
    bool IsAccepted() override { return true; }

    // Input bytes received so far and bytes sent so far (together: whether a
    // step moved anything).
    size_t Received() const { return m_nReadPos; }
    size_t SentCount() const { return m_Sent.size(); }
    const FuzzBytes& Sent() const { return m_Sent; }

private:
    unsigned PieceSize(unsigned nWanted);

    FuzzBytes m_Input;
    size_t m_nReadPos = 0;
    FuzzBytes m_Sent;
    unsigned m_nPattern;
    unsigned m_nCalls = 0;
    bool m_bConnected = true;
    bool m_bLastSendMoved = false;
    bool m_bLastReceiveMoved = false;
};

// A fixed 1024-bit RSA key pair (public exponent 65537) from a seeded
// generator: the same key in every run, small so a key exchange costs little.
struct CFuzzRsaKey {
    FuzzBytes m_PrivateKeyDer;  // PKCS #8
    FuzzBytes m_Modulus;        // big-endian, no leading zeros
    FuzzBytes m_Exponent;
};
const CFuzzRsaKey& FuzzRsaKey();

// RSAES-OAEP-SHA1 of the bytes under the fixed key's public half.
FuzzBytes FuzzRsaEncrypt(const FuzzBytes& plain);
// AES-128-CBC of the bytes (a multiple of 16) with the key and IV.
FuzzBytes FuzzAesCbcEncrypt(const FuzzBytes& key, const FuzzBytes& iv, const FuzzBytes& plain);

// A request frame (prefix and request header) with the body, as the
// project's frame writer writes it.
FuzzBytes FuzzRequestFrame(int32_t nMessageId, int32_t nOperation, const FuzzBytes& body);

// Appends bytes.
inline void FuzzAppend(FuzzBytes& to, const FuzzBytes& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}
void FuzzAppendBE32(FuzzBytes& to, uint32_t n);

// Drives a channel over a CFuzzSender as a manager thread would: receives
// of varying lengths (what arrives is echoed back), pushes of pending
// output, and the queries the selector makes, until the channel closes or
// nothing moves any more.  A closed channel must neither deliver nor take
// bytes.
void FuzzDriveChannel(CGenericSendReceiveBuffer& channel, const CFuzzSender& sender);

// An XDR archive reading the bytes as one message body (zeros past their
// end) and writing into a block of its own of nOutput bytes.
class CFuzzMemoryXdr {
public:
    explicit CFuzzMemoryXdr(const FuzzBytes& input, size_t nOutput = 16);
    ~CFuzzMemoryXdr();
    CFuzzMemoryXdr(const CFuzzMemoryXdr&) = delete;
    CFuzzMemoryXdr& operator=(const CFuzzMemoryXdr&) = delete;

    XDRArchive* Archive() { return m_pArchive.get(); }
    // Flushes the archive: true with the bytes written so far; false when
    // the flush fails.
    bool Written(FuzzBytes& bytes);

private:
    FuzzBytes m_Input;
    FuzzBytes m_Output;
    BufferSender* m_pSender;  // owned by the archive's channel
    std::unique_ptr<XDRArchive> m_pArchive;
};

// What is wrong with a record's fields after a read: a text that does not
// end within its field, a counted value (but an announced block, which its
// reader bounds) longer than its buffer or negative; null when nothing.
const char* FuzzRecordFieldFault(const ApiRecordLayout& layout, const void* pRecord);

// Small values in every field of the record: numbers from 1 on, short texts
// and counted values, so that a seed reaches every field's reader.
void FuzzFillRecord(const ApiRecordLayout& layout, void* pRecord);
