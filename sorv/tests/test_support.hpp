// Small helpers of the sorv tests: files with given contents under unique
// temporary names, and the standard output of a piece of code.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace sorv_test {

class TempFile {
public:
    explicit TempFile(const std::string &contents, const std::string &suffix = "")
    {
        std::string pattern = ::testing::TempDir() + "sorv_XXXXXX" + suffix;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
        if (fd < 0)
            std::abort();
        close(fd);
        path_ = name.data();
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~TempFile() { unlink(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

inline std::string capture_stdout(const std::function<void()> &run)
{
    std::cout.flush();
    ::testing::internal::CaptureStdout();
    run();
    std::cout.flush();
    return ::testing::internal::GetCapturedStdout();
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

}  // namespace sorv_test
