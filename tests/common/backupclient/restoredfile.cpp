/*
 * Decodes client streams into files on disk and gives them the time and read-only state from the
 * data header. WriteRestoredFile takes a whole stream at once; CRestoredFileWriter does the same
 * piece by piece, with m_pDecoder set exactly while a file is open. Both pass the plain bytes
 * through a sink that reports write errors back to the decoder, and touch the time only after the
 * file is closed. DecodeBlockRecords writes no file: it fills a map of blocks by number.
 */
#include "restoredfile.h"

#include "ombrixapi/apierror.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace backupclient {

namespace {
constexpr uint64_t kTicksPerSecond = 10000000ULL;
// The 11,644,473,600 seconds from 1601 to 1970, in ticks.
constexpr uint64_t kTicksTo1970 = 116444736000000000ULL;

// The header's time and attributes onto the written file.
bool SetTimeAndAttributes(const std::string& sPath, const extendfs::CDataHeader& header, std::string& sWhy)
{
    // Access and modification time get the same value, in whole seconds.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = HeaderModifyTime(header);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, sPath.c_str(), times, 0) != 0) {
        sWhy = "cannot set the time of " + sPath;
        return false;
    }
    if ((header.fileAttributes & kAttributeReadOnly) != 0 && chmod(sPath.c_str(), 0444) != 0) {
        sWhy = "cannot make " + sPath + " read-only";
        return false;
    }
    return true;
}
}  // namespace

// The offset is a whole number of seconds, so dividing first still rounds down, before 1970 too.
// 116444736015000000 gives 11644473601 - 11644473600 = 1; a file time of 0 gives -11644473600,
// which is why the subtraction is signed.
int64_t UnixFromWindowsFileTime(uint64_t nFileTime)
{
    return static_cast<int64_t>(nFileTime / kTicksPerSecond) - static_cast<int64_t>(kTicksTo1970 / kTicksPerSecond);
}

// The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
int64_t HeaderModifyTime(const extendfs::CDataHeader& header)
{
    return UnixFromWindowsFileTime(header.modifyTimeLow | (uint64_t{header.modifyTimeHigh} << 32));
}

// Only the owner's write bit counts, and stat follows symbolic links. A path that cannot be read
// gives 0, the same as a writable file.
uint32_t FileAttributesOf(const std::string& sPath)
{
    struct stat st{};
    if (stat(sPath.c_str(), &st) != 0)
        return 0;
    return (st.st_mode & S_IWUSR) == 0 ? kAttributeReadOnly : 0;
}

bool WriteRestoredFile(CClientCompressors& codecs, const SClientKeys& keys, const Bytes& stream,
                       const std::string& sPath, extendfs::CDataHeader& header, std::string& sWhy)
{
    const std::filesystem::path path = std::filesystem::u8path(sPath);
    std::error_code ec;
    // A read-only file of an earlier restore is replaced, not written into.
    std::filesystem::remove(path, ec);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) {
            sWhy = "cannot write " + sPath;
            return false;
        }
        CClientStreamDecoder decoder(codecs, keys);
        // Returning the stream's state makes a full disk stop the decoding instead of going
        // unnoticed.
        const PlainSink sink = [&](const unsigned char* p, size_t n) {
            out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
            return static_cast<bool>(out);
        };
        // Finish must succeed as well: a stream cut between pieces can pass Feed and shows only
        // here.
        if (!decoder.Feed(stream.data(), stream.size(), sink, sWhy) || !decoder.Finish(sink, sWhy)) {
            out.close();
            std::filesystem::remove(path, ec);
            return false;
        }
        header = decoder.Header();
        out.close();
        // Buffered bytes may reach the disk only in close, so a write error can first appear here.
        if (!out) {
            sWhy = "cannot write " + sPath;
            return false;
        }
    }
    // The stream is closed by now; a later flush would move the modification time again.
    return SetTimeAndAttributes(sPath, header, sWhy);
}

// Both are kept as references and must outlive the writer.
CRestoredFileWriter::CRestoredFileWriter(CClientCompressors& codecs, const SClientKeys& keys)
    : m_Codecs(codecs), m_Keys(keys)
{
}

CRestoredFileWriter::~CRestoredFileWriter()
{
    Abort();
}

// A file still open from before is aborted, and so removed. The decoder is made last, so a failed
// Open leaves the writer closed.
bool CRestoredFileWriter::Open(const std::string& sPath, std::string& sWhy)
{
    Abort();
    const std::filesystem::path path = std::filesystem::u8path(sPath);
    std::error_code ec;
    // A read-only file of an earlier restore is replaced, not written into.
    std::filesystem::remove(path, ec);
    m_Out.clear();
    m_Out.open(path, std::ios::binary | std::ios::trunc);
    if (!m_Out) {
        sWhy = "cannot write " + sPath;
        return false;
    }
    m_sPath = sPath;
    m_pDecoder = std::make_unique<CClientStreamDecoder>(m_Codecs, m_Keys);
    return true;
}

template <class F>
bool CRestoredFileWriter::Decode(F&& call)
{
    const PlainSink sink = [&](const unsigned char* pPlain, size_t nPlain) {
        m_Out.write(reinterpret_cast<const char*>(pPlain), static_cast<std::streamsize>(nPlain));
        return static_cast<bool>(m_Out);
    };
    return call(sink);
}

bool CRestoredFileWriter::Feed(const unsigned char* p, size_t n, std::string& sWhy)
{
    if (!m_pDecoder) {
        sWhy = "no file is open";
        return false;
    }
    if (!Decode([&](const PlainSink& sink) { return m_pDecoder->Feed(p, n, sink, sWhy); })) {
        // A failed write is reported as such, whatever the decoder put into sWhy. The text must be
        // built before Fail, because Abort clears m_sPath.
        if (!m_Out)
            sWhy = "cannot write " + m_sPath;
        return Fail(sWhy);
    }
    return true;
}

bool CRestoredFileWriter::Finish(extendfs::CDataHeader& header, std::string& sWhy)
{
    if (!m_pDecoder) {
        sWhy = "no file is open";
        return false;
    }
    if (!Decode([&](const PlainSink& sink) { return m_pDecoder->Finish(sink, sWhy); })) {
        if (!m_Out)
            sWhy = "cannot write " + m_sPath;
        return Fail(sWhy);
    }
    header = m_pDecoder->Header();
    m_Out.close();
    // The decoder is still set here, so Fail finds a file to remove.
    if (!m_Out) {
        sWhy = "cannot write " + m_sPath;
        return Fail(sWhy);
    }
    const std::string sPath = m_sPath;
    // From here on the writer counts as closed, and neither its destructor nor the next Open
    // removes the finished file.
    m_pDecoder.reset();
    m_sPath.clear();
    return SetTimeAndAttributes(sPath, header, sWhy);
}

void CRestoredFileWriter::Abort()
{
    if (!m_pDecoder)
        return;
    m_pDecoder.reset();
    m_Out.close();
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(m_sPath), ec);
    m_sPath.clear();
}

// Callers have already filled sWhy; this removes the file and gives them the false to return.
bool CRestoredFileWriter::Fail(std::string&)
{
    Abort();
    return false;
}

bool DecodeBlockRecords(CClientCompressors& codecs, const SClientKeys& keys, const Bytes& stream, bool bSigned,
                        std::map<int64_t, Bytes>& blocks, std::string& sWhy)
{
    // Type 1, cipher type 1, stored size 4 and block number 8 bytes.
    constexpr size_t kRecordHead = 14;
    extendfs::CDataHeader header;
    CApiError error;
    const int nHeader = extendfs::DecodeDataHeader(header, stream.data(), static_cast<unsigned>(stream.size()), error);
    if (nHeader <= 0) {
        sWhy = "data header: " + error.m_sText;
        return false;
    }
    // With a signature and a 20-byte ACL the first record starts 36 bytes after the data header.
    size_t nAt = static_cast<size_t>(nHeader) + (bSigned ? 16 : 0) + header.aclLength;
    SClientCipher cipher;
    cipher.key = KeyForHeaderFlags(keys, header.fileFlags);
    // Key and IV are the same for all blocks of the stream; only the cipher type changes, per
    // record.
    std::memcpy(cipher.iv.data(), header.encryptIv, 16);
    while (nAt < stream.size()) {
        if (stream.size() - nAt < kRecordHead) {
            sWhy = "a block record is cut short";
            return false;
        }
        const unsigned char* p = stream.data() + nAt;
        uint32_t nSize = 0;
        uint64_t nNumber = 0;
        // Little-endian, read from the highest byte down: 10 01 00 00 becomes 0x110, or 272.
        for (int i = 3; i >= 0; --i)
            nSize = (nSize << 8) | p[2 + i];
        for (int i = 7; i >= 0; --i)
            nNumber = (nNumber << 8) | p[6 + i];
        // The head was checked to fit, so the subtraction cannot wrap.
        if (stream.size() - nAt - kRecordHead < nSize) {
            sWhy = "block " + std::to_string(nNumber) + " is cut short";
            return false;
        }
        cipher.type = p[1];
        // A number that comes twice keeps the later block. The map is not emptied first, and after
        // a failure it still holds the blocks decoded so far.
        Bytes& plain = blocks[static_cast<int64_t>(nNumber)];
        plain.clear();
        const PlainSink sink = [&](const unsigned char* pPlain, size_t n) {
            plain.insert(plain.end(), pPlain, pPlain + n);
            return true;
        };
        if (!DecodeBlock(codecs, cipher, p[0], p + kRecordHead, nSize, sink, sWhy)) {
            sWhy = "block " + std::to_string(nNumber) + ": " + sWhy;
            return false;
        }
        // Advances by the stored size, not by the decoded length.
        nAt += kRecordHead + nSize;
    }
    return true;
}

}  // namespace backupclient
