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
#include <vector>

namespace tulktest {

class Scratch {
public:
    Scratch()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/tulk_test_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string write(const std::string &name, const std::string &content) const
    {
        std::string p = path(name);
        std::ofstream out(p, std::ios::binary);
        out << content;
        return p;
    }

private:
    std::string dir_;
};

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

inline std::string tulkProgram() { return std::string(TOOLKIT_BIN_DIR) + "/tulk"; }
inline std::string generator() { return std::string("python3 '") + TOOLKIT_SOURCE_DIR + "/tools/gen_data.py'"; }

}  // namespace tulktest
