// A message's body through a test channel, for tests that check the bytes
// a message writes and what it reads from hand-built bytes.
//
//   const Bytes body = WriteBody(request, 1);           // the header part
//   EXPECT_TRUE(ReadBody(body, answer, 1).bComplete);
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
    bool bComplete = false;  // the read finished
    bool bExact = false;     // it took every byte of the body, no more, and saw no protocol error
};

// Reads the body into the message as a message of exactly that many bytes.
inline BodyRead ReadBody(const Bytes& body, Abstract_Api_Structure& message, int nParts)
{
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    pChannel->Feed(body);
    archive.m_nMessageRemaining = static_cast<int64_t>(body.size());
    message.ResetRead();
    BodyRead result;
    for (int i = 0; i < 100000 && !result.bComplete; ++i)
        result.bComplete = message.Read(&archive, nParts);
    result.bExact = result.bComplete && archive.m_nMessageRemaining == 0 && !archive.m_bReadPastEnd &&
                    !archive.m_bProtocolError;
    return result;
}
