// The local address from which the test clients of this thread connect
// (CListenerTestClient and all built on it), for cases that must come from
// another loopback address than 127.0.0.1:
//
//   {
//       CTestClientSource source("127.0.0.2");
//       ASSERT_TRUE(console.Connect(nPort, error));   // from 127.0.0.2
//   }
//
// Thread-local: a connection made on another thread meanwhile keeps the
// system's choice.  Sources nest; the outer one is back at the end.
#pragma once

#include <string>

class CTestClientSource {
public:
    // pszAddress: dotted IPv4 (null or empty: the system's choice).
    explicit CTestClientSource(const char* pszAddress);
    ~CTestClientSource();
    CTestClientSource(const CTestClientSource&) = delete;
    CTestClientSource& operator=(const CTestClientSource&) = delete;

    // The source of this thread's next connection; empty: none set.
    static const std::string& Current();

private:
    std::string m_sPrevious;
};
