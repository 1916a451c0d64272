// Shared helpers of tulk's tests: a private scratch directory, file
// reading and writing, running the built program.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../../seqlib/tests/scratch_dir.h"

extern "C" {
#include "common.h"
#include "fileio.h"
#include "twoBit.h"
}

namespace tulktest {

// The same private directory as seqlib's tests use.
using Scratch = ScratchDir;

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> readLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct RunResult {
    int status;
    std::string out, err;
};

// Runs a shell command in dir with its output and error captured.
inline RunResult runIn(const std::string &dir, const std::string &command)
{
    std::string out = dir + "/.stdout", err = dir + "/.stderr";
    std::string full = "cd '" + dir + "' && " + command + " > '" + out + "' 2> '" + err + "' < /dev/null";
    int rc = std::system(full.c_str());
    RunResult r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, readFile(out), readFile(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// Writes the named sequences as a 2bit file with seqlib's writer (only the
// tests that link seqlib call it).
inline void writeTwoBit(const std::string &path, std::vector<std::pair<std::string, std::string>> contigs)
{
    struct twoBit *list = nullptr;
    for (auto &[name, seq] : contigs) {
        struct dnaSeq d = {};
        d.name = name.data();
        d.dna = seq.data();
        d.size = static_cast<int>(seq.size());
        slAddHead(&list, twoBitFromDnaSeq(&d, 1));
    }
    slReverse(&list);
    FILE *f = mustOpen(path.c_str(), "wb");
    twoBitWriteHeader(list, f);
    for (struct twoBit *tb = list; tb; tb = tb->next)
        twoBitWriteOne(tb, f);
    carefulClose(&f);
    twoBitFreeList(&list);
}

inline std::string tulkProgram() { return std::string(TOOLKIT_BIN_DIR) + "/tulk"; }
inline std::string generator() { return std::string("python3 '") + TOOLKIT_SOURCE_DIR + "/tools/gen_data.py'"; }

}  // namespace tulktest
