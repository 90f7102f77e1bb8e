// A snapshot agent of the tests' own, the outside program the snapshot
// locker (system/lockers/snapshotlocker.h) talks to through files: a thread
// that watches the request folder ("zek_pitc"), and for each complete
// request "sreq_<N>.txt" writes the response "sresp_<N>.txt" (through a
// temporary file and a rename) and then removes the request.  Its answer:
//
//   Copy          copies each requested folder to <snapshots>/<N>/<location>/
//                 and names the copies, in the request's order (the real
//                 agent's answer);
//   DotDot        the same copies, named through a ".." component;
//   OutsideRoots  copies made below <elsewhere> instead, and named there;
//   Garbage       a line that does not start with a digit;
//   Empty         a response without any line;
//   Silent        nothing: the request stays (a wait that only a stop ends).
//
//   CTestSnapshotAgent agent(folder, dir.Path("snap"), dir.Path("elsewhere"));
//   ... locker.Lock(error) ...
//   EXPECT_EQ(agent.Requests().at(0).sText, "3 /.../data/1/5/7/2/\n");
//
// Paths are used as given (the caller passes resolved ones).  The thread
// looks every two milliseconds and ends with the object.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CTestSnapshotAgent {
public:
    enum class Answer { Copy, DotDot, OutsideRoots, Garbage, Empty, Silent };

    // One request as the agent found it.
    struct Request {
        int64_t nId = 0;
        std::string sText;
        unsigned nMode = 0;   // the request file's permission bits
    };

    CTestSnapshotAgent(std::string sFolder, std::string sSnapshots, std::string sElsewhere,
                       Answer answer = Answer::Copy)
        : m_sFolder(std::move(sFolder)),
          m_sSnapshots(std::move(sSnapshots)),
          m_sElsewhere(std::move(sElsewhere)),
          m_Answer(answer),
          m_Thread([this] { Watch(); })
    {
    }
    ~CTestSnapshotAgent()
    {
        m_bEnd = true;
        m_Thread.join();
    }
    CTestSnapshotAgent(const CTestSnapshotAgent&) = delete;
    CTestSnapshotAgent& operator=(const CTestSnapshotAgent&) = delete;

    void SetAnswer(Answer answer) { m_Answer = answer; }
    // The requests answered (or, when silent, seen) so far, in order.
    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Requests;
    }

private:
    void Watch()
    {
        static const std::regex kRequestName("sreq_([0-9]+)\\.txt");
        while (!m_bEnd) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(m_sFolder, ec)) {
                std::smatch match;
                const std::string sName = entry.path().filename().string();
                if (std::regex_match(sName, match, kRequestName))
                    Answer1(std::stoll(match[1].str()), entry.path().string());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void Answer1(int64_t nId, const std::string& sRequest)
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            for (const Request& seen : m_Requests)
                if (seen.nId == nId && m_Answer == Answer::Silent)
                    return;
        }
        Request request;
        request.nId = nId;
        struct stat st {};
        if (stat(sRequest.c_str(), &st) == 0)
            request.nMode = st.st_mode & 07777;
        std::ifstream in(sRequest, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        request.sText = text.str();
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Requests.push_back(request);
        }
        const Answer answer = m_Answer.load();
        if (answer == Answer::Silent)
            return;
        std::string sResponse;
        if (answer == Answer::Garbage) {
            sResponse = "location 3 is at /nowhere\n";
        } else if (answer != Answer::Empty) {
            std::istringstream lines(request.sText);
            std::string sLine;
            while (std::getline(lines, sLine)) {
                const size_t nSpace = sLine.find(' ');
                if (nSpace == std::string::npos)
                    continue;
                const std::string sLocation = sLine.substr(0, nSpace);
                const std::string sBase = answer == Answer::OutsideRoots ? m_sElsewhere : m_sSnapshots;
                const std::string sCopy = sBase + "/" + std::to_string(nId) + "/" + sLocation;
                std::error_code ec;
                std::filesystem::create_directories(sCopy, ec);
                std::filesystem::copy(sLine.substr(nSpace + 1), sCopy,
                                      std::filesystem::copy_options::recursive |
                                          std::filesystem::copy_options::overwrite_existing,
                                      ec);
                const std::string sNamed = answer == Answer::DotDot
                                               ? sBase + "/" + std::to_string(nId) + "/../" + std::to_string(nId) +
                                                     "/" + sLocation + "/"
                                               : sCopy + "/";
                sResponse += sLocation + " " + sNamed + "\n";
            }
        }
        const std::string sFinal = m_sFolder + "/sresp_" + std::to_string(nId) + ".txt";
        {
            std::ofstream out(sFinal + ".part", std::ios::binary | std::ios::trunc);
            out << sResponse;
        }
        std::rename((sFinal + ".part").c_str(), sFinal.c_str());
        std::remove(sRequest.c_str());
    }

    const std::string m_sFolder;
    const std::string m_sSnapshots;
    const std::string m_sElsewhere;
    std::atomic<Answer> m_Answer;
    std::atomic<bool> m_bEnd{false};
    std::mutex m_Mutex;
    std::vector<Request> m_Requests;
    std::thread m_Thread;   // last: starts once the rest is made
};
