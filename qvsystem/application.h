// The server's application object: the values that the whole server program
// shares about itself.  For now it holds the host name (set at start-up) and
// the server's version text; start-up, run and stop come with the server's
// main program.
#pragma once

#include <mutex>
#include <string>

class CQvSystemApplication {
public:
    // Host name from the operating system, version text of this build.
    CQvSystemApplication();
    CQvSystemApplication(const CQvSystemApplication&) = delete;
    CQvSystemApplication& operator=(const CQvSystemApplication&) = delete;

    // The getters return copies, so any thread may read while another sets.
    std::string GetHostName() const;
    void SetHostName(const std::string& sHostName);
    std::string GetVersionText() const;
    void SetVersionText(const std::string& sVersionText);

private:
    mutable std::mutex m_Lock;
    std::string m_sHostName;
    std::string m_sVersionText;
};

// The version text this build was made with.
const char* QvBuildVersionText();

// The process-wide application object.
extern CQvSystemApplication g_Application;
