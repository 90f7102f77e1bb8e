// The Hyper-V host of the scripted standby-VM server (CTestVuvServer): its
// files by path, the transfers of VUVHyperVDisk by handle, the build and
// power-on jobs of VUVHyperVMachine and the scripts that change their
// answers.  Guarded by the server's one mutex; only testvuvserver.cpp and
// testvuvserverhyperv.cpp see it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/vuvserver/testvuvserver.h"

struct CTestVuvServer::HyperVHost {
    struct File {
        int64_t nSize = 0;
        double dTime6 = 0;
        double dTime7 = 0;
        int64_t nHandle = 0;  // the transfer that wrote it; 0 for one put there
    };
    struct Transfer {
        std::string sPath;
        bool bOpen = true;
        int64_t nBlocks = 0;
        int64_t nBytes = 0;  // counted also when the data is not kept
        size_t nMessages = 0;
    };
    struct Fault {
        int32_t nError = 0;
        std::string sText;
        int64_t nBlocks = 0;  // transfers: the blocks after which polls fail
    };
    struct Job {
        bool bPowerOn = false;
        std::string sMachineDir;
        std::vector<VUVHyperVMachineList> files;
        std::vector<HyperVProgress> progress;
        int nEndPoll = 1;  // -1 never
        int nPolls = 0;
    };

    int64_t nQueued = 0;
    std::deque<int64_t> queuedSequence;
    int64_t nNextHandle = kFirstHyperVDiskHandle;
    int64_t nNextJob = kHyperVJobId;
    std::map<std::string, File> files;
    std::map<int64_t, Transfer> transfers;
    std::map<int64_t, std::vector<Chunk>> data;
    std::vector<HyperVBlock> blocks;
    std::vector<std::string> writtenPaths;
    std::vector<std::string> removedFolders;
    size_t nOpenNow = 0;
    size_t nMostOpen = 0;
    std::map<std::string, Fault> refusedOpens;
    std::map<std::string, Fault> abortedTransfers;
    std::vector<HyperVProgress> jobProgress;
    int nJobEndPoll = 1;
    int nPowerOnPoll = 1;
    std::map<int64_t, Job> jobs;
    std::map<std::string, std::vector<VUVHyperVMachineList>> prepared;  // by machine folder, from operation 0
    std::map<std::string, std::vector<VUVHyperVMachineList>> builtDisks;
    std::map<std::string, std::vector<VUVHyperVMachineList>> scriptedDisks;
};
