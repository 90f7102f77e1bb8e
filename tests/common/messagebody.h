// A message's body through a test channel, for tests that check the bytes
// a message writes and what it reads from hand-built bytes.
//
//   const Bytes body = WriteBody(request, 1);           // the header part
//   EXPECT_TRUE(ReadBody(body, answer, 1).bComplete);
//   EXPECT_TRUE(ReadBody(body, answer, 1, TestChannelMode::OneByte).bExact);
//
// Parts: 1 header, 2 list (as Abstract_Api_Structure::Write and Read take
// them).  The archive's blocks are 1024 bytes, so bodies larger than one
// block are written and read in several steps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/testchannel.h"
#include "ombrixapi/api_message.h"

// The bytes the message writes for the parts.
inline Bytes WriteBody(Abstract_Api_Structure& message, int nParts)
{
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    message.ResetWrite();
    int nTries = 0;
    while (!message.Write(&archive, nParts) && ++nTries < 100000)
        archive.Flush();
    while (!archive.Flush() && ++nTries < 100000) {
    }
    EXPECT_LT(nTries, 100000) << "the write never completes";
    return pChannel->TakeSent();
}

struct BodyRead {
    bool bComplete = false;       // the read finished
    bool bExact = false;          // it took every byte of the body, no more, and saw no protocol error
    bool bProtocolError = false;  // the archive saw a protocol error
};

// Reads the body into the message as a message of exactly that many bytes,
// through a channel of the mode (OneByte and RefuseEveryOther make the read
// stop and resume as over a slow connection).  Read is called until it
// finishes, at most 100,000 times in mode Normal and 10,000,000 in the
// others, where a call may take a single byte.
inline BodyRead ReadBody(const Bytes& body, Abstract_Api_Structure& message, int nParts,
                         TestChannelMode eMode = TestChannelMode::Normal)
{
    auto* pChannel = new CTestChannel(eMode);
    XDRArchive archive(pChannel, 1024, 1024);
    pChannel->Feed(body);
    archive.m_nMessageRemaining = static_cast<int64_t>(body.size());
    message.ResetRead();
    const int nMaxCalls = eMode == TestChannelMode::Normal ? 100000 : 10000000;
    BodyRead result;
    for (int i = 0; i < nMaxCalls && !result.bComplete; ++i)
        result.bComplete = message.Read(&archive, nParts);
    result.bProtocolError = archive.m_bProtocolError;
    result.bExact = result.bComplete && archive.m_nMessageRemaining == 0 && !archive.m_bReadPastEnd &&
                    !archive.m_bProtocolError;
    return result;
}
