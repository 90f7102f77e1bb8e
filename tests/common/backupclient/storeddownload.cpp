/*
 * Downloads a stored file or a branding package in several requests and turns a downloaded file
 * back into its plain bytes. Both download loops use the bytes received so far as the next offset,
 * so one request is answered before the next goes out. The first response fixes what later ones
 * must repeat: the coding values for a file, the name for a package. DecodeDownloadedFile then
 * needs the header and data of a finished DownloadStoredFile, with the file size from the caller.
 */
#include "storeddownload.h"

#include <cstring>

#include "extendfs/dataheader.h"

namespace backupclient {

std::unique_ptr<RestoreFile_Response_Msg> RestoreFilePart(CTestClient& client, const SStoredFileId& id,
                                                          double dOffset)
{
    RestoreFile_Request_Msg request;
    request.m_Header.m_nBackupSet = id.nSetId;
    request.m_Header.m_nAppId = id.nApplicationId;
    request.m_Header.m_nDirId = id.nDirectoryId;
    request.m_Header.m_nFileId = id.nFileId;
    request.m_Header.m_nGeneration = id.nGeneration;
    request.m_Header.m_dOffset = dOffset;
    return client.Call<RestoreFile_Response_Msg>(request, 0);
}

bool DownloadStoredFile(CTestClient& client, const SStoredFileId& id, SDownloadedFile& file, std::string& sWhy,
                        size_t nMaxRequests)
{
    // Starts empty, since the size of file.data is the offset asked for; bytes left from an
    // earlier download would make the first request begin in the middle.
    file = SDownloadedFile{};
    for (size_t nRequest = 0; nRequest < nMaxRequests; ++nRequest) {
        // After pieces of 1000 and 500 bytes the next request asks from offset 1500. The offset
        // travels as a double, which is exact for whole numbers up to 2^53.
        const auto pAnswer = RestoreFilePart(client, id, static_cast<double>(file.data.size()));
        if (pAnswer->m_Error.m_nNumber != 0) {
            sWhy = "RestoreFile at " + std::to_string(file.data.size()) + ": " + pAnswer->m_Error.m_sText;
            return false;
        }
        const RestoreFileResp& h = pAnswer->m_Header;
        if (nRequest == 0) {
            // The coding values and the IV apply to the whole content, so later responses are
            // compared with these; the more-data flag may differ and is not compared.
            file.header = h;
        } else if (h.m_nCompression != file.header.m_nCompression || h.m_nFileFlags != file.header.m_nFileFlags ||
                   h.m_nEncryption != file.header.m_nEncryption ||
                   std::memcmp(h.m_Iv, file.header.m_Iv, sizeof(h.m_Iv)) != 0) {
            sWhy = "the header changed in response " + std::to_string(nRequest);
            return false;
        }
        size_t nBytes = 0;
        for (size_t i = 0; i < pAnswer->m_Items.size(); ++i) {
            const RestoreFileList& piece = pAnswer->m_Items[i];
            // Piece numbers start at 0 again in each response. The length is checked before m_Data
            // is read, so the copy below stays within kMaxFileBlock bytes.
            if (piece.m_nPiece != static_cast<int64_t>(i) || piece.m_nLength != piece.m_nDataLength ||
                piece.m_nDataLength < 0 || piece.m_nDataLength > kMaxFileBlock) {
                sWhy = "piece " + std::to_string(i) + " of response " + std::to_string(nRequest) + " is out of order";
                return false;
            }
            const auto* p = reinterpret_cast<const unsigned char*>(piece.m_Data);
            file.data.insert(file.data.end(), p, p + piece.m_nDataLength);
            nBytes += static_cast<size_t>(piece.m_nDataLength);
        }
        // Noted before the more-data test, so that the last response is counted too.
        file.responseBytes.push_back(nBytes);
        file.moreData.push_back(h.m_nMoreData);
        if (h.m_nMoreData == 0)
            return true;
        // Without new bytes the offset would not move, and the same request would be repeated up
        // to nMaxRequests.
        if (nBytes == 0) {
            sWhy = "more data announced without a piece";
            return false;
        }
    }
    sWhy = "more than " + std::to_string(nMaxRequests) + " requests";
    return false;
}

bool DecodeDownloadedFile(CClientCompressors& codecs, const SClientKeys& keys, const SDownloadedFile& file,
                          uint64_t nFileSize, Bytes& plain, std::string& sWhy)
{
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    h.compressionType = static_cast<uint8_t>(file.header.m_nCompression);
    h.encryptionType = static_cast<uint8_t>(file.header.m_nEncryption);
    h.secondEncryptionType = h.encryptionType;
    // Keeps the low 32 bits: a negative flag value would otherwise fill the upper half with ones
    // when widened to 64 bits.
    h.fileFlags = static_cast<uint64_t>(file.header.m_nFileFlags) & 0xFFFFFFFFULL;
    h.fileSize = nFileSize;
    h.streamSize = nFileSize;
    std::memcpy(h.encryptIv, file.header.m_Iv, 16);
    std::memcpy(h.secondIv, file.header.m_Iv, 16);
    // Encode gets the largest header's room; the buffer is then cut to the n bytes written, so
    // that the content follows the header directly.
    Bytes stream(extendfs::MaxDataHeaderSize());
    const int n = h.Encode(stream.data(), static_cast<unsigned>(stream.size()), false);
    if (n <= 0) {
        sWhy = "the header does not encode";
        return false;
    }
    stream.resize(static_cast<size_t>(n));
    // The signature's place: the decoder passes over it.
    if ((h.fileFlags & extendfs::kFileFlagSigned) != 0)
        stream.insert(stream.end(), 16, 0);
    stream.insert(stream.end(), file.data.begin(), file.data.end());
    plain.clear();
    CClientStreamDecoder decoder(codecs, keys);
    // The sink takes whatever comes and never stops the decoder. After a failure, plain may hold
    // the part decoded until then.
    const PlainSink sink = [&](const unsigned char* p, size_t nPlain) {
        plain.insert(plain.end(), p, p + nPlain);
        return true;
    };
    return decoder.Feed(stream.data(), stream.size(), sink, sWhy) && decoder.Finish(sink, sWhy);
}

std::unique_ptr<UserBranding_Response_Msg> BrandingPart(CTestClient& client, const std::string& sHave, double dOffset)
{
    UserBranding_Request_Msg request;
    request.m_Header.m_sDigest = sHave;
    request.m_Header.m_dOffset = dOffset;
    return client.Call<UserBranding_Response_Msg>(request, 0);
}

bool DownloadBranding(CTestClient& client, const std::string& sHave, SDownloadedBranding& branding,
                      std::string& sWhy, size_t nMaxRequests)
{
    branding = SDownloadedBranding{};
    std::string sAsk = sHave;
    for (size_t nRequest = 0; nRequest < nMaxRequests; ++nRequest) {
        const auto pAnswer = BrandingPart(client, sAsk, static_cast<double>(branding.package.size()));
        if (pAnswer->m_Error.m_nNumber != 0) {
            sWhy = "UserBranding at " + std::to_string(branding.package.size()) + ": " + pAnswer->m_Error.m_sText;
            return false;
        }
        const UserBrandingResp& h = pAnswer->m_Header;
        if (nRequest == 0) {
            branding.bSent = h.m_nDelivered != 0;
            branding.sName = h.m_sDigest;
            // Nothing was sent: that is a success with an empty package, and sName still holds the
            // name from the response.
            if (!branding.bSent) {
                branding.responsePieces.push_back(pAnswer->m_Items.size());
                return true;
            }
        } else if (h.m_nDelivered == 0 || h.m_sDigest != branding.sName) {
            sWhy = "the package changed in response " + std::to_string(nRequest);
            return false;
        }
        for (const UserBrandingList& piece : pAnswer->m_Items) {
            const auto* p = reinterpret_cast<const unsigned char*>(piece.m_Data);
            branding.package.insert(branding.package.end(), p, p + piece.m_nDataLength);
        }
        branding.responsePieces.push_back(pAnswer->m_Items.size());
        if (h.m_nMoreData == 0)
            return true;
        // From the second request on the server's own name is sent with the offset, and the check
        // above ends the download if a response carries another name.
        sAsk = branding.sName;
    }
    sWhy = "more than " + std::to_string(nMaxRequests) + " requests";
    return false;
}

}  // namespace backupclient
