// The ZFS plug-in's command path against the OpenSSH client: the same ZFS
// command (/sbin/zfs list -H -o name) on the same host, the distribution's
// sshd with the stand-in zfs of tests/common/zfshost/ (common/zfstesthost.h;
// needs root, as the tests).  The list's size is set by the stand-in's
// output: 1k, 10k and 100k dataset names of 48 characters.
//   connect + login + one command + disconnect:
//     plug-in  StartConnection, ListVolumes, NAS_String_List_Free, EndConnection
//     ssh      one ssh run of the command (password login via SSH_ASKPASS)
//   one command on an open connection:
//     plug-in  ListVolumes on one connection
//     ssh      ssh -S through a running master (ControlMaster) of its own
// Each figure is the median of the repetitions; ratio = plug-in / ssh.
//
//   bench_zfsplugin [--quick]
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchpaths.h"
#include "benchratio.h"
#include "common/runprogram.h"
#include "common/zfstesthost.h"

namespace {

struct NasStringList {
    int32_t count;
    char* entries;
};

struct Plugin {
    bool (*Initialize)() = nullptr;
    void* (*StartConnection)(const char*, int32_t, int32_t, const char*, const char*, int32_t) = nullptr;
    void (*EndConnection)(void*) = nullptr;
    bool (*ListVolumes)(void*, NasStringList*) = nullptr;
    void (*NAS_String_List_Free)(NasStringList*) = nullptr;
    void (*NAS_GetLastError)(void*, int32_t*, char*, int32_t) = nullptr;
    std::string LastError() const
    {
        int32_t n = 0;
        char text[1024] = "";
        NAS_GetLastError(nullptr, &n, text, sizeof(text));
        return text;
    }
};

template <class F> bool Bind(void* h, const char* pName, F& f)
{
    f = reinterpret_cast<F>(dlsym(h, pName));
    if (f == nullptr)
        std::fprintf(stderr, "missing %s\n", pName);
    return f != nullptr;
}

const char* const kCommand = "/sbin/zfs list -H -o name";

std::vector<std::string> SshBase(const CZfsTestHost& host)
{
    return {"ssh", "-F", "/dev/null", "-p", std::to_string(host.Port()), "-o",
            "UserKnownHostsFile=" + host.KnownHostsFile(), "-o", "StrictHostKeyChecking=yes", "-o",
            "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password", "-o", "NumberOfPasswordPrompts=1",
            "-o", "LogLevel=ERROR", "-o", "ControlMaster=no"};
}

} // namespace

int main(int argc, char** argv)
{
    const bool bQuick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    CZfsTestHost host(benchpaths::SourceDir());
    if (!host.Start(true, false)) {
        std::fprintf(stderr, "bench_zfsplugin: the SSH host did not start: %s\n", host.SkipReason().c_str());
        return 1;
    }
    host.AddPool("tank");
    setenv("ARRLIB_BSD_ZFS_PORT", std::to_string(host.Port()).c_str(), 1);
    setenv("ARRLIB_BSD_ZFS_KNOWNHOSTS", host.KnownHostsFile().c_str(), 1);
    // The OpenSSH client's password from a helper program.
    const std::string sAskpass = host.HostDir() + "/askpass.sh";
    {
        std::ofstream out(sAskpass);
        out << "#!/bin/sh\ncat <<'EOF_PASSWORD'\n" << host.Password() << "\nEOF_PASSWORD\n";
    }
    chmod(sAskpass.c_str(), 0700);
    setenv("SSH_ASKPASS", sAskpass.c_str(), 1);
    setenv("SSH_ASKPASS_REQUIRE", "force", 1);

    void* hLibrary = dlopen(benchpaths::ZfsPlugin(), RTLD_NOW | RTLD_LOCAL);
    if (hLibrary == nullptr) {
        std::fprintf(stderr, "bench_zfsplugin: %s\n", dlerror());
        return 1;
    }
    Plugin z;
    if (!Bind(hLibrary, "Initialize", z.Initialize) || !Bind(hLibrary, "StartConnection", z.StartConnection) ||
        !Bind(hLibrary, "EndConnection", z.EndConnection) || !Bind(hLibrary, "ListVolumes", z.ListVolumes) ||
        !Bind(hLibrary, "NAS_String_List_Free", z.NAS_String_List_Free) ||
        !Bind(hLibrary, "NAS_GetLastError", z.NAS_GetLastError))
        return 1;
    z.Initialize();

    const std::string sUser = host.User(), sPassword = host.Password();
    const std::string sTarget = sUser + "@127.0.0.1";
    const std::string sControl = host.HostDir() + "/control";
    {
        std::vector<std::string> master = SshBase(host);
        master.back() = "ControlMaster=yes";
        for (const char* p : {"-o", "ControlPersist=yes", "-S"})
            master.push_back(p);
        master.push_back(sControl);
        master.push_back("-f");
        master.push_back("-N");
        master.push_back(sTarget);
        std::string sOut;
        if (!RunProgram(master, "/dev/null", sOut)) {
            std::fprintf(stderr, "bench_zfsplugin: the ssh master did not start\n");
            return 1;
        }
    }

    std::printf("%-8s %-34s %12s %12s %8s\n", "names", "what", "plug-in ms", "ssh ms", "ratio");
    const std::vector<int> sizes = bQuick ? std::vector<int>{1000, 10000} : std::vector<int>{1000, 10000, 100000};
    double dFirstWhole = 0, dFirstCommand = 0;
    for (int nNames : sizes) {
        std::string sNames;
        for (int i = 0; i < nNames; ++i) {
            char name[64];
            std::snprintf(name, sizeof(name), "tank/backup/volume-%08d-of-the-benchmark-list\n", i);
            sNames += name;
        }
        host.WriteFile(".stdout-list", sNames);
        const int nWhole = bQuick ? 5 : (nNames >= 100000 ? 7 : 15);
        const int nCommand = bQuick ? 10 : (nNames >= 100000 ? 15 : 40);

        std::vector<double> pluginWhole, sshWhole, pluginCommand, sshCommand;
        for (int i = 0; i < nWhole; ++i) {
            auto t = BenchClock::now();
            void* h = z.StartConnection("127.0.0.1", 0, 0, sUser.c_str(), sPassword.c_str(), 0);
            NasStringList list = {0, nullptr};
            if (h == nullptr || !z.ListVolumes(h, &list) || list.count != nNames + 1) {
                std::fprintf(stderr, "bench_zfsplugin: plug-in failed: %s\n", z.LastError().c_str());
                return 1;
            }
            z.NAS_String_List_Free(&list);
            z.EndConnection(h);
            pluginWhole.push_back(SecondsSince(t));

            std::vector<std::string> args = SshBase(host);
            args.push_back(sTarget);
            args.push_back(kCommand);
            std::string sOut;
            t = BenchClock::now();
            if (!RunProgram(args, "/dev/null", sOut)) {
                std::fprintf(stderr, "bench_zfsplugin: ssh failed\n");
                return 1;
            }
            sshWhole.push_back(SecondsSince(t));
        }
        void* h = z.StartConnection("127.0.0.1", 0, 0, sUser.c_str(), sPassword.c_str(), 0);
        if (h == nullptr) {
            std::fprintf(stderr, "bench_zfsplugin: plug-in failed: %s\n", z.LastError().c_str());
            return 1;
        }
        for (int i = 0; i < nCommand; ++i) {
            auto t = BenchClock::now();
            NasStringList list = {0, nullptr};
            if (!z.ListVolumes(h, &list) || list.count != nNames + 1) {
                std::fprintf(stderr, "bench_zfsplugin: plug-in failed: %s\n", z.LastError().c_str());
                return 1;
            }
            z.NAS_String_List_Free(&list);
            pluginCommand.push_back(SecondsSince(t));

            std::vector<std::string> args = SshBase(host);
            args.push_back("-S");
            args.push_back(sControl);
            args.push_back(sTarget);
            args.push_back(kCommand);
            std::string sOut;
            t = BenchClock::now();
            if (!RunProgram(args, "/dev/null", sOut)) {
                std::fprintf(stderr, "bench_zfsplugin: ssh through the master failed\n");
                return 1;
            }
            sshCommand.push_back(SecondsSince(t));
        }
        z.EndConnection(h);

        const double dPw = Median(pluginWhole), dSw = Median(sshWhole);
        const double dPc = Median(pluginCommand), dSc = Median(sshCommand);
        if (nNames == sizes.front()) {
            dFirstWhole = dPw;
            dFirstCommand = dPc;
        }
        std::printf("%-8d %-34s %12.2f %12.2f %8.2f\n", nNames, "connect, login, command, end", dPw * 1e3, dSw * 1e3,
                    dPw / dSw);
        std::printf("%-8d %-34s %12.2f %12.2f %8.2f\n", nNames, "command on an open connection", dPc * 1e3,
                    dSc * 1e3, dPc / dSc);
        NoteRatio("ListVolumes of " + std::to_string(nNames) + " names, connect to end",
                  "ssh, one run of the command", dPw / dSw,
                  PerItemGrowth(sizes.front(), dFirstWhole, nNames, dPw));
        NoteRatio("ListVolumes of " + std::to_string(nNames) + " names, open connection",
                  "ssh -S through a running master", dPc / dSc,
                  PerItemGrowth(sizes.front(), dFirstCommand, nNames, dPc));
    }
    {
        std::vector<std::string> stop = SshBase(host);
        stop.push_back("-S");
        stop.push_back(sControl);
        stop.push_back("-O");
        stop.push_back("exit");
        stop.push_back(sTarget);
        std::string sOut;
        RunProgram(stop, "/dev/null", sOut);
    }
    PrintRatioLines();
    return 0;
}
