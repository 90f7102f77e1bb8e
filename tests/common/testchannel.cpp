#include "common/testchannel.h"

#include <algorithm>
#include <cstring>

void CTestPipe::Push(const void* pData, size_t nLen) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto* p = static_cast<const unsigned char*>(pData);
        m_Bytes.insert(m_Bytes.end(), p, p + nLen);
    }
    m_Cond.notify_all();
}

bool CTestPipe::Pop(void* pDst, size_t nLen) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (HeldLocked() < nLen) return false;
    if (nLen > 0) memcpy(pDst, m_Bytes.data() + m_nHead, nLen);
    m_nHead += nLen;
    if (m_nHead == m_Bytes.size()) {
        m_Bytes.clear();
        m_nHead = 0;
    } else if (m_nHead >= kCompactBytes && m_nHead * 2 >= m_Bytes.size()) {
        // The bytes read so far go once they are most of what is held.
        m_Bytes.erase(m_Bytes.begin(), m_Bytes.begin() + static_cast<std::ptrdiff_t>(m_nHead));
        m_nHead = 0;
    }
    return true;
}

size_t CTestPipe::Size() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return HeldLocked();
}

std::vector<unsigned char> CTestPipe::TakeAll() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<unsigned char> out(m_Bytes.begin() + static_cast<std::ptrdiff_t>(m_nHead), m_Bytes.end());
    m_Bytes.clear();
    m_nHead = 0;
    return out;
}

std::vector<unsigned char> CTestPipe::Peek() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::vector<unsigned char>(m_Bytes.begin() + static_cast<std::ptrdiff_t>(m_nHead), m_Bytes.end());
}

bool CTestPipe::WaitFor(size_t nBytes, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Cond.wait_for(lock, timeout, [&] { return m_bClosed || HeldLocked() >= nBytes; }) &&
           HeldLocked() >= nBytes;
}

void CTestPipe::Close() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bClosed = true;
    }
    m_Cond.notify_all();
}

bool CTestPipe::IsClosed() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bClosed;
}

CTestChannel::CTestChannel(TestChannelMode eMode)
    : m_pIncoming(std::make_shared<CTestPipe>()), m_pOutgoing(std::make_shared<CTestPipe>()), m_eMode(eMode) {}

CTestChannel::CTestChannel(std::shared_ptr<CTestPipe> pIncoming, std::shared_ptr<CTestPipe> pOutgoing,
                           TestChannelMode eMode)
    : m_pIncoming(std::move(pIncoming)), m_pOutgoing(std::move(pOutgoing)), m_eMode(eMode) {}

bool CTestChannel::Receive(void* pDst, unsigned nLen) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_nReceiveCalls;
    if (!m_bConnected) return false;
    if (m_eMode == TestChannelMode::RefuseEveryOther && (m_nReceiveCalls % 2) == 1) return false;
    if (nLen == 0) return true;
    if (m_eMode == TestChannelMode::OneByte) {
        size_t nHeld = m_pIncoming->Size();
        if (m_nArrived < nHeld) ++m_nArrived;
        if (m_nArrived < nLen) return false;
        if (!m_pIncoming->Pop(pDst, nLen)) return false;
        m_nArrived -= nLen;
    } else if (!m_pIncoming->Pop(pDst, nLen)) {
        return false;
    }
    ++m_nReceiveProgress;
    return true;
}

bool CTestChannel::Send(const void* pSrc, unsigned nLen, bool) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_nSendCalls;
    if (!m_bConnected || m_pOutgoing->IsClosed()) return false;
    if (m_eMode == TestChannelMode::RefuseEveryOther && (m_nSendCalls % 2) == 1) return false;
    if (nLen == 0) return true;
    if (m_nSendCapacity != 0 && m_pOutgoing->Size() + nLen > m_nSendCapacity) return false;
    if (m_eMode == TestChannelMode::OneByte) {
        ++m_nRoom;
        if (m_nRoom < nLen) return false;
        m_nRoom = 0;
    }
    m_pOutgoing->Push(pSrc, nLen);
    return true;
}

void CTestChannel::Close(bool) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bConnected = false;
    m_pIncoming->Close();
    m_pOutgoing->Close();
}

bool CTestChannel::IsConnected() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bConnected && !m_pIncoming->IsClosed() && !m_pOutgoing->IsClosed();
}

bool CTestChannel::HasPendingReceive() { return m_pIncoming->Size() > 0; }

uint64_t CTestChannel::GetReceiveProgressCount() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nReceiveProgress;
}

uint64_t CTestChannel::GetReceiveCallCount() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nReceiveCalls;
}

void CTestChannel::SetMode(TestChannelMode eMode) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_eMode = eMode;
    m_nArrived = 0;
    m_nRoom = 0;
}

void CTestChannel::Feed(const void* pData, size_t nLen) { m_pIncoming->Push(pData, nLen); }

std::vector<unsigned char> CTestChannel::Sent() { return m_pOutgoing->Peek(); }

std::vector<unsigned char> CTestChannel::TakeSent() { return m_pOutgoing->TakeAll(); }

size_t CTestChannel::Pending() { return m_pIncoming->Size(); }

void CTestChannel::SetSendCapacity(size_t nBytes) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nSendCapacity = nBytes;
}

bool CTestChannel::WaitReadable(size_t nBytes, std::chrono::milliseconds timeout) {
    return m_pIncoming->WaitFor(nBytes, timeout);
}

void CTestChannel::SetConnected(bool bConnected) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bConnected = bConnected;
}

uint64_t CTestChannel::SendCalls() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nSendCalls;
}

std::pair<CTestChannel*, CTestChannel*> MakeTestChannelPair(TestChannelMode eFirstMode,
                                                           TestChannelMode eSecondMode) {
    auto pFirstToSecond = std::make_shared<CTestPipe>();
    auto pSecondToFirst = std::make_shared<CTestPipe>();
    auto* pFirst = new CTestChannel(pSecondToFirst, pFirstToSecond, eFirstMode);
    auto* pSecond = new CTestChannel(pFirstToSecond, pSecondToFirst, eSecondMode);
    return {pFirst, pSecond};
}
