// The restorers of stored files without delta coding: CRegularFileRestorer
// (the data lies in the stored file itself) and CLibraryFileRestorer (the
// stored file links to a library file that holds the data), over their
// common pump, CPlainRestorer.  CClntDBRecovery (clntdbrecovery.h) uses the
// same pump.
//
// A stored file is: header (56 to 96 bytes), name (name length characters, 2
// bytes each when wide), ACL (ACL length bytes), data, and with flag 0x2000 a
// 16-byte signature as its last bytes.  The streams (see restorer.h):
//   type 1  header, name, ACL, data to the end of the file (signature last)
//   type 2  header, signature, ACL, data
//   type 3  header with the signature bit cleared, ACL
//   type 4  header, name, ACL, signature, data
// Other types are refused ("QVERR_INVALID_FILE_OUTPUT_TYPE").
//
// Resume: SetSkipBytes(n) makes Read discard the stream's first n bytes; of
// the data, the whole 32768-byte chunks that leave at least 10240 bytes to
// skip are passed by one seek instead of being read.  Data asked for in a chunk (32768 bytes) or more is
// read straight into the caller's buffer.
//
// Errors: a stored file whose data ends before the length its header
// announces fails at the header step, before any byte of it is returned
// ("FILE_SIZE_NOT_MATCH_ERR", extendfs/announceddata.h; types 1, 2 and 4).
// A read that returns fewer bytes than asked fails with
// "QVERR_SHORT_FILE_NAME_READ", "QVERR_SHORT_DIGISIG_READ",
// "QVERR_SHORT_ACL_READ" or "QVERR_SHORT_DATA_READ" unless the reader filled
// the error itself; the failure point and the stored file's path are added
// to the text.  A failed step makes Read return -1; Close is still needed.
// Plain data carries no checksum: a reader that delivers wrong bytes in full
// is not detected here.
#pragma once

#include <cstdint>
#include <string>

#include "extendfs/dataheader.h"
#include "qvdelta/restorer.h"
#include "util/charbuffer.h"

class QvDataReader;

class CPlainRestorer : public CGenericRestorer {
public:
    ~CPlainRestorer() override;

    int Read(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error) override;
    void Close() override;

protected:
    // Pump states.
    enum State { kFinished = 0, kHeader = 1, kSignature = 2, kAcl = 3, kData = 4 };

    // bResumable: Read honours the skip count.
    CPlainRestorer(CBasicPathManager* pPathManager, bool bResumable);

    // The header step of the class: reads what it needs, leaves the
    // re-encoded header (and name) waiting in the work buffer and sets the
    // next state.
    virtual bool HeaderStep(CApiError& error) = 0;
    // The reader of the signature and the data (the stored file itself, or
    // the library file).
    virtual QvDataReader* ContentReader() { return StoredReader(); }
    // Releases the readers the class holds besides the stored file's.
    virtual void ReleaseExtraReaders() {}

    // Takes the caller's holder (seeking its reader to 0) or opens the
    // stored file of key; remembers its path for error texts.
    bool TakeStoredFile(const StoredFileKey& key, QvDataReaderRef* pHolder, CApiError& error);
    // Takes the caller's holder, whose reader must be set, and seeks its
    // reader to 0.
    bool TakeHolder(QvDataReaderRef& holder, CApiError& error);
    // Opens a stored file by its logical path with the default scan mode.
    QvDataReaderRef* OpenByPath(const std::string& sPath, CApiError& error);
    QvDataReader* StoredReader() const;

    // Reads the stored header at the reader's position.
    bool ReadHeader(QvDataReader& reader, extendfs::CDataHeader& header, CApiError& error);
    // An opened file's stream starts at its header step; nDataEnd is where
    // its data ends (the file's size until the header says otherwise).
    void StartAtHeader(int64_t nDataEnd)
    {
        m_nDataEnd = nDataEnd;
        m_nWaiting = 0;
        m_nAclEnd = 0;
        m_nState = kHeader;
    }
    // Encodes m_Header (current version) at the front of the work buffer,
    // then reads the stored file's name behind it (bSkipName: seeks over it
    // instead) and sets the ACL end and the next state.  Types 1 and 4 keep
    // the UTF-16 name waiting after the header.
    bool HeaderAndName(bool bSkipName, CApiError& error);
    // The early-end rule shared by every reader of stored data
    // (extendfs/announceddata.h), for the streams that carry data (types 1,
    // 2 and 4): the content reader's bytes from nDataStart to its end, less
    // the signature contentHeader gives, must hold what contentHeader
    // announces.  Run by the header step, before any data goes out.
    bool CheckAnnouncedData(const extendfs::CDataHeader& contentHeader, int64_t nDataStart, CApiError& error);
    // Exactly nLength bytes, else pszShortKey (unless the reader set an
    // error) with the failure point and the path.
    bool ReadExact(QvDataReader& reader, void* pDest, int32_t nLength, const char* pszShortKey, int nLine,
                   CApiError& error);
    // Sets the key's error with the failure point and the stored file's path.
    void Fail(CApiError& error, const char* pszKey, int nLine);
    // Adds the failure point and the path to an error set elsewhere.
    void AddContext(CApiError& error, int nLine);

    StoredFileKey m_Key;
    int m_nOutputType = 0;
    QvDataReaderRef* m_pReaderRef = nullptr;
    extendfs::CDataHeader m_Header;
    std::string m_sPath;
    CCharBuffer m_Buffer;
    int32_t m_nWaiting = 0;
    int32_t m_nWaitingFrom = 0;  // where the waiting bytes start in m_Buffer
    int m_nState = kFinished;
    int64_t m_nDataEnd = 0;
    int64_t m_nAclEnd = 0;

private:
    // Up to nSize waiting bytes into pOut, the next step run first when
    // none wait; bSkip: at most the skip count, dropped (pOut unused).
    int Pump(unsigned char* pOut, int nSize, bool bSkip, CApiError& error);
    // Exactly nSize data bytes from the content reader into pOut; the state
    // is finished at the data's end.
    bool ReadDataDirect(unsigned char* pOut, int32_t nSize, CApiError& error);
    bool SignatureStep(CApiError& error);
    bool AclStep(CApiError& error);
    bool DataStep(CApiError& error);

    const bool m_bResumable;
};

class CRegularFileRestorer : public CPlainRestorer {
public:
    explicit CRegularFileRestorer(CBasicPathManager* pPathManager) : CPlainRestorer(pPathManager, true) {}

    // Types 1 to 4.  nExtra is ignored.
    bool Open(const StoredFileKey& key, int nOutputType, CApiError& error, QvDataReaderRef* pHolder,
              int64_t nExtra) override;

protected:
    bool HeaderStep(CApiError& error) override;
};

// The stored file (the link file) holds the header, name and ACL; the library
// file it links to holds the data and signature.  The link is followed over
// up to three levels, each higher than the last: client library (flag
// 0x40000), account library (0x80000), public library (0x20000), every hop
// by the link file's library id (storeditems::OpenLibraryChain).  The header of the stream is the link file's with
// the library file's compression, cipher type, IV and flags.
class CLibraryFileRestorer : public CPlainRestorer {
public:
    explicit CLibraryFileRestorer(CBasicPathManager* pPathManager) : CPlainRestorer(pPathManager, true) {}
    ~CLibraryFileRestorer() override;

    // Types 1 to 4.  False when the link cannot be followed: without
    // library bits (no error text), "QVERR_CONFLICTING_LIBRARY_TYPES" for
    // level bits naming no single level, "QVERR_RECURSIVE_LIB_LINK" for a
    // target whose level does not rise, or the open or header error of a
    // library file.
    bool Open(const StoredFileKey& key, int nOutputType, CApiError& error, QvDataReaderRef* pHolder,
              int64_t nExtra) override;

    // Follows the link of the link file's header (read here) to the library
    // file that holds the data; see Open.
    bool OpenLibraryTarget(CApiError& error);

protected:
    bool HeaderStep(CApiError& error) override;
    QvDataReader* ContentReader() override;
    void ReleaseExtraReaders() override;

private:
    QvDataReaderRef* m_pLibraryRef = nullptr;
    extendfs::CDataHeader m_LibraryHeader;
    // The logical path of the library file that holds the data.
    std::string m_sLibraryPath;
};
