// One SSH connection from the plug-in to a ZFS storage host (libssh2,
// non-blocking), on which shell commands run one at a time, each on an exec
// channel of its own.
//
//   SshConnection ssh;
//   std::string sError;
//   if (ssh.sshconnect("192.0.2.10", "zfsadmin", sPassword, sError)) {
//       SshCommandResult r;
//       ssh.execute("/sbin/zfs list -H -o name", r, sError);
//   }
//
// The host's key must be in the known-hosts file (settings.h): an unknown
// or changed key refuses the connection before any password is sent.  A
// connection attempt and each command end after the time-out setting
// (default 120 s), each single wait on the socket after at most 10 s.  The
// password is kept in memory only and never logged.
//
// One thread at a time per object; and, since the keyboard-interactive
// answer is process-wide, one login at a time per process (the plug-in's
// host holds one lock around every connection's whole life).
#pragma once

#include <libssh2.h>

#include <chrono>
#include <string>

// What a command did: its standard output and standard error, and how it
// ended (an exit status, or the name of the signal that ended it).
struct SshCommandResult {
    std::string sOutput;
    std::string sErrorOutput;
    int nExitStatus = -1;    // -1: the host sent none
    std::string sExitSignal; // empty unless a signal ended the command
    // How reading ended: "libssh2_channel_read returned: " and the library's
    // last message, as the read loop saw the end of the output.
    std::string sReadEnd;
    bool Succeeded() const { return nExitStatus == 0 && sExitSignal.empty(); }
};

class SshConnection {
public:
    SshConnection();
    // Disconnects when connected.
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // Connects to the dotted IPv4 address (no name look-up) on the port
    // setting, checks the host key against the known-hosts file, and logs in
    // with keyboard-interactive login (one echo-off prompt answered with the
    // password), then with password login.  Empty address, user or password:
    // false with sError unchanged.  Every other failure: false, sError says
    // why, nothing left open.
    bool sshconnect(const std::string& sHost, const std::string& sUser, const std::string& sPassword,
                    std::string& sError);

    // Runs one command line through the user's shell on a new channel and
    // reads its standard output and standard error to the end (both
    // together: a command that writes much to either never stalls).  True
    // when the command started and the channel closed: r then says how it
    // ended, and a command that failed is still true here.  False, with
    // sError and r unchanged, when not connected ("Connect has not been
    // called yet."), when the channel cannot be opened or the command not
    // started ("Error"), on a read error, when the output passes 64 MiB, or
    // when the time-out passes.
    bool execute(const std::string& sCommand, SshCommandResult& r, std::string& sError);

    // A new "session" channel, or null with sError "Error".
    LIBSSH2_CHANNEL* createchannel(std::string& sError);
    // Frees the channel; false for a null one.
    bool closechannel(LIBSSH2_CHANNEL* pChannel);
    // Waits up to 10 s (less when the deadline is nearer) until the socket
    // is ready in the directions the library is blocked on; the poll result.
    int waitsocket(int nSocket, LIBSSH2_SESSION* pSession);
    // Sends the disconnect message, frees the session, closes the socket.
    void disconnect();
    // Whether "uname -o" on the host says FreeBSD; true when the probe
    // cannot be run.
    bool isFreeBSD();

    bool IsConnected() const { return m_bConnected; }

private:
    bool DeadlinePassed() const { return std::chrono::steady_clock::now() >= m_Deadline; }
    void StartDeadline(int nSeconds);
    // Connects the socket within the deadline; false with sError set.
    bool ConnectSocket(const std::string& sHost, int nPort, std::string& sError);
    // The host key checked against the known-hosts file; false with sError.
    bool CheckHostKey(int nPort, std::string& sError);
    void Release();
    // Ends a command's channel and the session after a time-out or a read
    // error, without waiting for the host.
    void Abandon(LIBSSH2_CHANNEL* pChannel);

    LIBSSH2_SESSION* m_pSession;
    std::string m_sHost;
    std::string m_sUser;
    std::string m_sPassword;
    int m_nSocket;
    bool m_bConnected;
    bool m_bLibraryStarted;
    std::chrono::steady_clock::time_point m_Deadline;
};
