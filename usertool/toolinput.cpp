/*
 * Replaces a value given as "-" by a line of standard input, with the terminal's echo off while it
 * is typed. CNoEcho holds that state for one scope, and its signal handler shares g_Saved with it,
 * so g_Saved must be filled before the handlers are installed.
 */
#include "usertool/toolinput.h"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace toolinput {
namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// The terminal's settings while echo is off, for the signal handler.
struct termios g_Saved;

void RestoreAndRaise(int nSignal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &g_Saved);
    // The signal is blocked while its handler runs, so the raised one arrives on return and ends
    // the tool by the default action.
    signal(nSignal, SIG_DFL);
    raise(nSignal);
}

// Turns the terminal's echo off for its lifetime (nothing when standard
// input is no terminal).
class CNoEcho {
public:
    CNoEcho()
    {
        if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &g_Saved) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = RestoreAndRaise;
        sigemptyset(&action.sa_mask);
        // A signal the tool was started ignoring stays ignored.
        for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
            sigaction(kSignals[i], nullptr, &m_Previous[i]);
            if (m_Previous[i].sa_handler != SIG_IGN)
                sigaction(kSignals[i], &action, nullptr);
        }
        struct termios quiet = g_Saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The closing newline is still shown, so later output starts on a new line.
        quiet.c_lflag |= ECHONL;
        m_bActive = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        // Without this the handlers would stay, since the destructor does nothing when inactive.
        if (!m_bActive)
            RestoreHandlers();
    }
    ~CNoEcho()
    {
        if (!m_bActive)
            return;
        // Settings first, handlers second: a signal in between still finds RestoreAndRaise.
        tcsetattr(STDIN_FILENO, TCSANOW, &g_Saved);
        RestoreHandlers();
    }
    CNoEcho(const CNoEcho&) = delete;
    CNoEcho& operator=(const CNoEcho&) = delete;

    bool IsActive() const { return m_bActive; }

private:
    void RestoreHandlers()
    {
        for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
            sigaction(kSignals[i], &m_Previous[i], nullptr);
    }

    struct sigaction m_Previous[sizeof(kSignals) / sizeof(kSignals[0])] {};
    bool m_bActive = false;
};

} // namespace
} // namespace toolinput

void ReadValueFromInput(std::string& sValue, const std::string& sPrompt)
{
    if (sValue != "-")
        return;
    std::string sLine;
    {
        toolinput::CNoEcho quiet;
        // Prompted only once echo is off and earlier typing has been flushed.
        if (quiet.IsActive())
            std::cerr << sPrompt << std::flush;
        // At end of input the line is empty, and so is the value.
        std::getline(std::cin, sLine);
    }
    if (!sLine.empty() && sLine.back() == '\r')
        sLine.pop_back();
    sValue.swap(sLine);
    explicit_bzero(sLine.data(), sLine.size());
}
