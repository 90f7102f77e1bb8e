#include "activity/upgrade/vuvautoupgradeactivity.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/vuv/vuvesxmessages.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "system/streams/filestream.h"
#include "vuv/vuvlink.h"

namespace vuvautoupgrade {
namespace {

constexpr int32_t kVuvCancelledType = 0x301;
constexpr int32_t kVuvSuccessType = 0x101;
constexpr const char* kRemoteWord = "Remote Qv-VUV";
static_assert(VUVAutoUpgradeActivity::kChunkBytes == kVUVUpgradeChunkMax, "a piece fills one upgrade item");

// Fills the piece with up to kChunkBytes bytes (a regular file may answer a
// read with fewer): fewer only at the end of the file.  False with the
// read's error, or with "RODOZIRIZ_DOWNLOAD_CANCELED_INF" for a negative
// count.
bool ReadPiece(CQvBinaryFileStream& package, VUVUpgradeList& piece, CApiError& error)
{
    size_t nDone = 0;
    while (nDone < VUVAutoUpgradeActivity::kChunkBytes) {
        if (!package.Read(piece.m_bufData + nDone,
                          static_cast<uint32_t>(VUVAutoUpgradeActivity::kChunkBytes - nDone), error))
            return false;
        if (package.GetLastCount() < 0) {
            SetKeyError(error, kVuvCancelledType, "RODOZIRIZ_DOWNLOAD_CANCELED_INF", kRemoteWord);
            return false;
        }
        if (package.GetLastCount() == 0)
            break;
        nDone += static_cast<size_t>(package.GetLastCount());
    }
    piece.m_nDataLen = static_cast<int32_t>(nDone);
    return true;
}

// Opens the package for reading when it is a regular file itself (a
// symbolic link is not followed).
bool OpenPackage(const std::string& sPath, CQvBinaryFileStream& package)
{
    const int fd = ::open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    CApiError ignored;
    return package.Attach(fd, CQvBinaryFileStream::OPEN_READ, ignored);
}

}  // namespace
}  // namespace vuvautoupgrade

using namespace vuvautoupgrade;

VUVAutoUpgradeActivity::VUVAutoUpgradeActivity(const std::string& sAddress, int32_t nPort,
                                               const std::string& sPackage, int32_t nPackageKind)
    : CGenericSystemActivity(kActivityType),
      m_sAddress(sAddress),
      m_nPort(nPort),
      m_sPackage(sPackage),
      m_nPackageKind(nPackageKind)
{
    SetActivityType(kActivityType);
    const std::string sDescription = g_ResourceReader.getActivityName("AUTO_UPGRADE") + " - " + sPackage;
    SetDescription(sDescription.c_str());
}

VUVAutoUpgradeActivity::~VUVAutoUpgradeActivity() = default;

void VUVAutoUpgradeActivity::Interrupt()
{
    std::lock_guard<std::mutex> wait(m_UploadMutex);
}

void VUVAutoUpgradeActivity::Run()
{
    m_pLink = std::make_shared<VUVConnection>();
    m_pLink->RequireCipher();  // the package never crosses the network in clear
    CApiError error;
    if (!m_pLink->Connect(m_sAddress, m_nPort, error, true)) {
        LogMessage(2, 1, error.m_nNumber, error.m_sText.c_str(), nullptr, nullptr);
        return;
    }
    std::lock_guard<std::mutex> upload(m_UploadMutex);
    CApiError outcome;
    UploadPackage(outcome);
    outcome.AddErrorText(m_sPackage.c_str());
    AddErrorWithText(outcome, GetClientNumber().c_str(), "");
    if (IsStopRequested())
        m_pLink->Close();
    ReportStopReason(g_ResourceReader.getActivityName("AUTO_UPGRADE").c_str());
    SetResultCode(GetErrorCount());
}

void VUVAutoUpgradeActivity::UploadPackage(CApiError& outcome)
{
    CQvBinaryFileStream package;
    if (!OpenPackage(m_sPackage, package)) {
        SetKeyError(outcome, kVuvCancelledType, "RODOZIRIZ_DOWNLOAD_CANCELED_INF", kRemoteWord);
        return;
    }
    // One piece in hand and one read ahead: the piece in hand goes out with
    // 1 when it is the first, 2 when the file ends behind it, else 0.
    auto pInHand = std::make_unique<VUVUpgradeList>();
    auto pNext = std::make_unique<VUVUpgradeList>();
    CApiError error;
    CApiError closeError;
    if (!ReadPiece(package, *pInHand, error)) {
        outcome = error;
        package.Close(closeError);
        return;
    }
    const auto isLast = [](const VUVUpgradeList& piece) {
        return static_cast<size_t>(piece.m_nDataLen) < kChunkBytes;
    };
    bool bFirst = true;
    bool bOnlyFirstSent = false;
    bool bEnded = false;
    for (;;) {
        if (!m_pLink->IsConnected() || IsStopRequested())
            break;
        if (isLast(*pInHand)) {
            bEnded = true;
            break;
        }
        if (!ReadPiece(package, *pNext, error)) {
            outcome = error;
            package.Close(closeError);
            return;
        }
        const int32_t nOperation = bFirst ? 1 : pNext->m_nDataLen > 0 ? 0 : 2;
        PostPiece(*pInHand, nOperation);
        bOnlyFirstSent = bFirst;
        bFirst = false;
        std::swap(pInHand, pNext);
    }
    package.Close(closeError);
    if (bEnded) {
        if (pInHand->m_nDataLen > 0) {
            PostPiece(*pInHand, bFirst ? 1 : 2);
            bOnlyFirstSent = bFirst;
            bFirst = false;
        }
        if (bOnlyFirstSent)
            PostEnd();
        // Posted pieces wait in the link's send queue, and the link is
        // closed hard when the activity goes: one answered KeepAlive behind
        // them shows that the server has read every piece before the upload
        // counts as done.
        if (!bFirst) {
            KeepAlive_Request_Msg ping;
            KeepAlive_Response_Msg pong;
            bEnded = m_pLink->SendRequest(ping, pong, 0);
        }
    }
    if (bEnded)
        SetKeyError(outcome, kVuvSuccessType, "QVERR_DOWNLOAD_SUCCESS_INFO", kRemoteWord);
    else
        SetKeyError(outcome, kVuvCancelledType, "RODOZIRIZ_DOWNLOAD_CANCELED_INF", kRemoteWord);
}

void VUVAutoUpgradeActivity::PostPiece(const VUVUpgradeList& piece, int32_t nOperation)
{
    auto pRequest = std::make_unique<VUVUpgrade_Request_Msg>();
    pRequest->m_Header.m_nPackageKind = m_nPackageKind;
    VUVUpgradeList& item = pRequest->m_Items.emplace_back();
    item.m_nDataLen = piece.m_nDataLen;
    memcpy(item.m_bufData, piece.m_bufData, static_cast<size_t>(piece.m_nDataLen));
    m_pLink->PostRequest(std::move(pRequest), nOperation);
}

void VUVAutoUpgradeActivity::PostEnd()
{
    // The end of a package that went as its first piece alone: the package
    // kind and no item.
    auto pRequest = std::make_unique<VUVUpgrade_Request_Msg>();
    pRequest->m_Header.m_nPackageKind = m_nPackageKind;
    m_pLink->PostRequest(std::move(pRequest), 2);
}

std::shared_ptr<CGenericActivity> MakeVUVAutoUpgradeActivity(const std::string& sAddress, int32_t nPort,
                                                             const std::string& sPackage, int32_t nPackageKind)
{
    return std::make_shared<VUVAutoUpgradeActivity>(sAddress, nPort, sPackage, nPackageKind);
}
