/*
 * Implements a reference-counted file on a storage location that keeps the location's used size in
 * step with what is written and cut. Open or Attach binds the stream and sets the starting
 * position and size from the flags; reads, writes and seeks then move the object's own position
 * along with the stream's. Growth beyond the recorded size is added to the location, and
 * truncation or a write-only start over old content is subtracted. The manager's change counter is
 * remembered at construction, and transfers and size changes are refused once it has moved.
 */
#include "extendfs/binaryfile.h"

#include "api/eventlog.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/storagelocation.h"
#include "platform/platform.h"
#include "platform/platformfs.h"

namespace extendfs {

namespace {

// Masking the flags with all three modes and comparing with FLAG_WRITE finds files opened for
// writing alone, whose old content is discarded.
constexpr int kWriteOnlyMask = ExtendBinaryFile::FLAG_APPEND | ExtendBinaryFile::FLAG_READ |
                               ExtendBinaryFile::FLAG_WRITE;

}  // namespace

// Both pointers are used right here and must not be null. They are kept without ownership, so
// manager and location have to outlive the file. The root path is copied, so later messages and
// paths use the value of this moment.
ExtendBinaryFile::ExtendBinaryFile(CExtendFSManager* pManager, CStorageLocation* pLocation,
                                   const std::string& sRelPath, int nFlags)
    : m_pManager(pManager),
      m_pLocation(pLocation),
      m_nFlags(nFlags),
      m_sRelPath(sRelPath),
      m_nOpenCounter(pManager->GetChangeCounter()),
      m_sRootPath(pLocation->GetRootPath())
{
}

ExtendBinaryFile::~ExtendBinaryFile()
{
    CApiError error;
    // A destructor can return no error, so a failed close is logged. Callers that need the result
    // call Close first.
    if (m_stream.IsOpen() && !m_stream.Close(error))
        LogApiError(error, "", 0, "");
}

void ExtendBinaryFile::AddRef()
{
    m_nRefs.fetch_add(1, std::memory_order_relaxed);
}

long ExtendBinaryFile::Release()
{
    // The subtraction returns the old count, so 2 gives 1 left and 1 gives 0. Acquire and release
    // order make the other holders' last writes visible to the thread that deletes.
    const long nLeft = m_nRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (nLeft == 0)
        delete this;
    return nLeft;
}

bool ExtendBinaryFile::CheckInSync(CApiError& error)
{
    if (m_nOpenCounter == m_pManager->GetChangeCounter())
        return true;
    SetExtError(error, "QVERR_EXTFS_AND_FILE_NOT_IN_SYNC");
    AddPathTexts(error);
    return false;
}

void ExtendBinaryFile::AddPathTexts(CApiError& error) const
{
    error.AddErrorText(m_sRootPath.c_str());
    error.AddErrorText(m_sRelPath.c_str());
}

bool ExtendBinaryFile::CheckTransfer(int32_t nLength, CApiError& error)
{
    if (!CheckInSync(error))
        return false;
    // Has to come before the callers' cast to unsigned, where -1 would become 4294967295. A length
    // of 0 passes.
    if (nLength < 0) {
        SetExtError(error, "QVERR_INVALID_DATA_LEN");
        return false;
    }
    return true;
}

bool ExtendBinaryFile::PositionFromFlags(CApiError& error)
{
    // The order of the tests matters: read with write starts at 0 even when append is set too,
    // while append with read alone starts at the end. Write alone also sets the size to 0, which
    // Open and Attach later take as the sign that old content was dropped.
    if ((m_nFlags & (FLAG_READ | FLAG_WRITE)) == (FLAG_READ | FLAG_WRITE)) {
        m_nPosition = 0;
    } else if (m_nFlags & FLAG_APPEND) {
        m_nPosition = m_nSize;
    } else if (m_nFlags & FLAG_READ) {
        m_nPosition = 0;
    } else if (m_nFlags & FLAG_WRITE) {
        m_nSize = 0;
        m_nPosition = 0;
    } else {
        SetExtError(error, "QVERR_BINFILE_INCONSISTENT_FLAGS");
        return false;
    }
    return true;
}

bool ExtendBinaryFile::Open(CApiError& error, int nExistence)
{
    const std::string sPhysical = m_sRootPath + m_sRelPath;
    const bool bWriteOnly = (m_nFlags & kWriteOnlyMask) == FLAG_WRITE;

    int64_t nOldSize = 0;
    m_nSize = 0;
    // The old size is needed only where the open discards content, and it must be read before the
    // stream opens and empties the file.
    if (nExistence != IS_NEW && bWriteOnly) {
        const bool bSkipStat =
            nExistence == MAY_EXIST && PlatformFileExist(sPhysical.c_str(), error) == 0;
        if (!bSkipStat) {
            // Drops whatever the existence test may have left, so that a later success does not
            // carry an old error.
            error.Clear();
            platformfs::_tag_stat_struct st;
            if (!platformfs::FileStat(sPhysical.c_str(), st, error))
                return false;
            nOldSize = m_nSize = st.size;
        }
    }
    if (!PositionFromFlags(error))
        return false;
    if (!m_stream.Open(sPhysical.c_str(), static_cast<unsigned>(m_nFlags), error))
        return false;
    // In the other modes the content stays and the size is taken from the opened stream. Until
    // here the recorded size was 0, and so was an appending file's position.
    if (nExistence != IS_NEW && !bWriteOnly) {
        m_nSize = m_stream.GetSize();
        if (m_nSize < 0) {
            CApiError ignored;
            m_stream.Close(ignored);
            m_nSize = 0;
            SetExtError(error, "QVERR_INVALID_DATA_LEN");
            return false;
        }
        // An appending file starts at its end, which is known only now.
        if ((m_nFlags & (FLAG_READ | FLAG_WRITE)) != (FLAG_READ | FLAG_WRITE) &&
            (m_nFlags & FLAG_APPEND))
            m_nPosition = m_nSize;
    }
    // A file that held 500 bytes and was opened for writing alone is now empty, so 500 come off
    // the location. This waits until the stream is open, so a failed open changes no total.
    if (nOldSize > 0 && m_nSize == 0) {
        if (!CheckInSync(error))
            return false;
        m_pLocation->SubtractSize(nOldSize);
    }
    return true;
}

bool ExtendBinaryFile::Attach(int fd, CApiError& error)
{
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStat(fd, st, error)) {
        error.AddErrorText(m_sRelPath.c_str());
        return false;
    }
    m_nSize = st.size;
    // For writing alone this sets the recorded size to 0 while st.size keeps the real one; the two
    // tests below compare them to see whether content has to go.
    if (!PositionFromFlags(error))
        return false;
    // A write-only file starts empty: cut what the descriptor still holds so
    // that the recorded size is the real one.
    if (st.size > 0 && m_nSize == 0 && !platformfs::FileTruncate(fd, 0, error)) {
        error.AddErrorText(m_sRelPath.c_str());
        return false;
    }
    // Up to here the descriptor has not been handed to the stream, and a failure above returns
    // without closing it. Success is judged by whether the stream is open afterwards.
    m_stream.Attach(fd, static_cast<unsigned>(m_nFlags), error);
    if (!m_stream.IsOpen()) {
        error.AddErrorText(m_sRelPath.c_str());
        return false;
    }
    if (st.size >= 1 && m_nSize == 0) {
        if (!CheckInSync(error))
            return false;
        m_pLocation->SubtractSize(st.size);
    }
    return true;
}

// Returns the number of bytes the stream reports, which may be less than asked for, or -1 with the
// error set.
int32_t ExtendBinaryFile::Read(void* pBuffer, int32_t nLength, CApiError& error)
{
    if (!CheckTransfer(nLength, error))
        return -1;
    if (!m_stream.Read(pBuffer, static_cast<uint32_t>(nLength), error)) {
        // A more precise error from the stream is kept; the general one is used only when the
        // stream failed without giving a number.
        if (error.m_nNumber == 0)
            SetExtError(error, "QVERR_FAILED_READ");
        AddPathTexts(error);
        return -1;
    }
    const int32_t nRead = m_stream.GetLastCount();
    m_nPosition += nRead;
    return nRead;
}

bool ExtendBinaryFile::Write(const void* pBuffer, int32_t nLength, CApiError& error)
{
    if (!CheckTransfer(nLength, error))
        return false;
    if (!m_stream.Write(pBuffer, static_cast<uint32_t>(nLength), error)) {
        if (error.m_nNumber == 0)
            SetExtError(error, "QVERR_FAILED_WRITE");
        AddPathTexts(error);
        return false;
    }
    m_nPosition += nLength;
    // The location is charged after the bytes are written, so a failed write adds nothing to its
    // size.
    return ChargeGrowth(error);
}

bool ExtendBinaryFile::ChargeGrowth(CApiError& error)
{
    // Only bytes past the recorded end count: with size 100, writing 30 at position 90 ends at 120
    // and charges 20, while overwriting inside the 100 charges nothing.
    if (m_nPosition <= m_nSize)
        return true;
    if (!CheckInSync(error))
        return false;
    m_pLocation->AddSize(m_nPosition - m_nSize);
    m_nSize = m_nPosition;
    return true;
}

bool ExtendBinaryFile::Seek(int64_t nOffset, int nWhence, CApiError& error)
{
    int64_t nTarget = 0;
    switch (nWhence) {
    case 0:
        if (nOffset == m_nPosition)
            return true;
        nTarget = nOffset;
        break;
    case 1:
        if (nOffset == 0)
            return true;
        nTarget = m_nPosition + nOffset;
        break;
    case 2:
        nTarget = m_nSize + nOffset;
        break;
    default:
        SetExtError(error, "QVERR_INVALID_SEEK_OFFSET", nOffset, static_cast<int32_t>(nWhence));
        return false;
    }
    // Targets run from 0 to the size inclusive, so a seek never leaves a gap. With size 100,
    // offset -10 from the end gives 90, and offset 1 from the end gives 101 and is refused.
    if (nTarget < 0 || nTarget > m_nSize) {
        SetExtError(error, "QVERR_INVALID_SEEK_OFFSET", nOffset, static_cast<int32_t>(nWhence));
        return false;
    }
    // The stream is positioned absolutely: its own idea of the end may
    // differ from the recorded size.  An absolute seek that succeeds stands
    // exactly on its target, so the position is not read back.
    if (!m_stream.Seek(nTarget, 0, error))
        return false;
    m_nPosition = nTarget;
    return ChargeGrowth(error);
}

// Cuts the file at the current position and never extends it; at or past the end it succeeds
// without touching the stream.
bool ExtendBinaryFile::Truncate(CApiError& error)
{
    if (m_nPosition >= m_nSize)
        return true;
    if (!CheckInSync(error))
        return false;
    if (!m_stream.Truncate(error)) {
        AddPathTexts(error);
        return false;
    }
    // Computed before the size is updated: size 100 and position 40 give 60 bytes back to the
    // location.
    m_pLocation->SubtractSize(m_nSize - m_nPosition);
    m_nSize = m_nPosition;
    return true;
}

// Flushes the file's data first and then, when bName is set, syncs the directory that holds its
// entry, so that the name is made durable as well as the content.
bool ExtendBinaryFile::Sync(bool bName, CApiError& error)
{
    if (!CheckInSync(error))
        return false;
    if (!m_stream.Flush(error)) {
        AddPathTexts(error);
        return false;
    }
    if (!bName)
        return true;
    std::string sDirectory = m_sRootPath + m_sRelPath;
    const size_t nSlash = sDirectory.find_last_of('/');
    // "/a/b" gives "/a", "/b" keeps the slash and gives "/", and a path without a slash gives the
    // current directory.
    sDirectory = nSlash == std::string::npos ? std::string(".") : sDirectory.substr(0, nSlash == 0 ? 1 : nSlash);
    return platformfs::FileSync(sDirectory.c_str(), error);
}

bool ExtendBinaryFile::Close(CApiError& error)
{
    // Closing a file that is not open, or closing it twice, counts as success.
    if (!m_stream.IsOpen())
        return true;
    return m_stream.Close(error);
}

}  // namespace extendfs
