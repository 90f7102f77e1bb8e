// Placeholder bodies of the shared file senders until each is built.
#include "group/replicsendhelper.h"

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {
// Sets the error and returns false, so a sender can hand its result straight on. The number is not
// the one IsResumeMismatch looks for, so callers see a final failure.
bool NotYetBuilt(CApiError& error)
{
    SetKeyError(error, 0x301, "QVERR_INVALID_OPERATION");
    return false;
}
}  // namespace

// There is no error parameter, so the answer looks just like that of a partner that does not hold
// the file.
bool CheckFileAtPeer(CReplicSendHelper&, int64_t, int64_t, int64_t, int64_t, int64_t) { return false; }

// Has the same signature as the definition in group/replicsendstored.cpp, so a program can link
// only one of the two.
bool SendStoredFile(CReplicSendHelper&, CFileStore*, unsigned char*, int64_t, int64_t, int64_t, int64_t, int64_t,
                    int64_t, int64_t, CFileSendCache&, CApiError& error, const ReplicPrivateFileMap&,
                    CBasicPathManager&, int32_t, int64_t, const unsigned char*, int64_t, int64_t, int64_t)
{
    return NotYetBuilt(error);
}

// The cache is left untouched: no file is begun, so none has to be ended or cancelled. The same
// holds for the senders below.
bool SendRebuiltDelta(CReplicSendHelper&, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                      CFileSendCache&, CApiError& error, const ReplicPrivateFileMap&, CBasicPathManager&, int64_t,
                      int64_t, int32_t, int64_t, const unsigned char*, int64_t)
{
    return NotYetBuilt(error);
}

bool SendLibraryFile(CReplicSendHelper&, CFileStore*, unsigned char*, int64_t, int64_t, int64_t, int64_t, int64_t,
                     int64_t, int64_t, int64_t, CFileSendCache&, CBasicPathManager&, CApiError& error, int32_t,
                     int64_t, const unsigned char*, const unsigned char*)
{
    return NotYetBuilt(error);
}

// Fails at once, whatever the resume arguments say.
bool SendTimePushFile(CReplicSendHelper&, unsigned char*, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                      int64_t, CFileSendCache&, CBasicPathManager&, CApiError& error, bool, int64_t,
                      const unsigned char*)
{
    return NotYetBuilt(error);
}
