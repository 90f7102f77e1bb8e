// The server as scripts/run.sh runs it, for a benchmark: its own PostgreSQL
// cluster, configuration and keys in a run directory, the programs of the
// benchmark's build, the test key as the handshake key (the test client's
// channel knows it), one registered backup client and its logged-in
// connections.
//
//   CBenchServer server(sRunDir);
//   if (!server.Start(sWhy) || !server.RegisterClient(sWhy)) ...
//   CTestClient client;
//   server.Connect(client, sWhy);             // logged in over the encrypted channel
//   ...
//   server.WaitSessionsClosed(sWhy);          // the session rows written
//   server.Stop();                            // as Ctrl-C; also the destructor
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CServerRun;
class CTestClient;

class CBenchServer {
public:
    static constexpr int64_t kAccount = 701;
    static constexpr int64_t kBox = 801;
    static constexpr const char* kClientNumber = "BENCH-CLIENT";
    static constexpr const char* kAccountNumber = "BENCHACC";

    // sRunDir: the run directory (created; its contents are the script's).
    explicit CBenchServer(std::string sRunDir);
    ~CBenchServer();
    CBenchServer(const CBenchServer&) = delete;
    CBenchServer& operator=(const CBenchServer&) = delete;

    // Starts the script (which builds the server first when it is out of
    // date) and waits until the server accepts clients; false with sWhy and
    // the script's standard error.
    bool Start(std::string& sWhy);
    // The rows of a registered client and its account.
    bool RegisterClient(std::string& sWhy);
    // Connects and logs the client in.
    bool Connect(CTestClient& client, std::string& sWhy);
    // Waits until no session row of the client is open.
    bool WaitSessionsClosed(std::string& sWhy);
    // Stops the server and the script's cluster (SIGINT to the script's
    // process group) and waits for them.
    void Stop();

    // A statement on the server's database; the rows as psql prints them
    // unaligned.
    bool Sql(const std::string& sStatement, std::string* pOut = nullptr) const;

private:
    std::string m_sRunDir;
    int m_nClientPort = 0;
    std::unique_ptr<CServerRun> m_pRun;
};
