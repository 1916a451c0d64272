// A private directory for one test's files, removed with everything in it
// when the test ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

// Makes a uniquely named directory under the system's temporary path on construction and deletes
// the whole tree on destruction. path() joins a name to that directory, write() also creates the
// file there, and readWholeFile() below reads a file back byte for byte.
class ScratchDir
{
public:
    ScratchDir()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/seqlib_XXXXXX";
        // mkdtemp replaces the six X characters in place, so pattern must be writable and names
        // the real directory only after success.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~ScratchDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // A copy would delete the directory while the other object still uses it.
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string write(const std::string &name, const std::string &content) const
    {
        std::string p = path(name);
        std::ofstream out(p, std::ios::binary);
        out << content;
        // The stream is flushed and closed as it leaves scope here, so a caller can read the file
        // at once.
        return p;
    }

private:
    std::string dir_;
};

inline std::string readWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
