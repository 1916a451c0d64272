// Read errors in the library's readers: a failed read of a file is never
// taken for its end. Each reader is run by a small program (read_probe.c)
// with the n-th read of its file failing, for every n in turn: the run
// either ends with status 255 and a message that names the file and the
// system's reason, or (a read the C library itself retried) prints what a
// clean run prints. A folder given for a file ends the run so too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "bPlusTree.h"
#include "bpt_items.h"
#include "common.h"
#include "fileio.h"
#include "testsupport/test_support.hpp"
#include "twoBit.h"

namespace {

namespace fs = std::filesystem;
using toolkit_test::RunResult;

// Bases from a fixed linear congruential sequence.
std::string randomBases(size_t n, uint32_t seed)
{
    std::string bases(n, 'A');
    for (char &b : bases)
    {
        seed = seed * 1664525u + 1013904223u;
        b = "ACGT"[seed >> 30];
    }
    return bases;
}

// The files of the readers, each larger than the C library's buffer so that
// it is read in several pieces.
struct Files
{
    toolkit_test::ScratchDir scratch{"seqlib_read_errors"};
    std::string dir = fs::canonical(scratch.dir()).string();

    Files()
    {
        std::string text;
        for (int i = 0; text.size() < 10000; ++i)
            text += "line " + std::to_string(i) + " of some words\n";
        toolkit_test::write_file(path("lines.txt"), text);
        std::string bytes(9000, 0);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (char)(i * 31 + 7);
        toolkit_test::write_file(path("bits.bin"), bytes);
        FILE *f = mustOpen(path("strings.bin").c_str(), "wb");
        for (int i = 0; i < 60; ++i)
            writeString(f, (std::to_string(i) + std::string(100, 's')).c_str());
        carefulClose(&f);

        struct twoBit *list = nullptr;
        const std::string bases = randomBases(24000, 5);
        for (int k = 0; k < 3; ++k)
        {
            std::string name = "seq" + std::to_string(k + 1);
            std::string dna = bases.substr((size_t)k * 8000, 8000);
            struct dnaSeq seq = {};
            seq.name = name.data();
            seq.dna = dna.data();
            seq.size = (int)dna.size();
            slAddHead(&list, twoBitFromDnaSeq(&seq, 1));
        }
        slReverse(&list);
        f = mustOpen(path("seqs.2bit").c_str(), "wb");
        twoBitWriteHeader(list, f);
        for (struct twoBit *tb = list; tb != nullptr; tb = tb->next)
            twoBitWriteOne(tb, f);
        carefulClose(&f);
        twoBitFreeList(&list);

        std::vector<Item> items(600);
        for (size_t i = 0; i < items.size(); ++i)
        {
            memset(items[i].key, 0, sizeof items[i].key);
            snprintf(items[i].key, sizeof items[i].key, "k%04u", (unsigned)i);
            items[i].val = 7u * (uint32_t)i + 1;
        }
        bptFileCreate(items.data(), sizeof(Item), items.size(), 16, itemKey, 6, itemVal, 4,
                      path("tree.bpt").c_str());
        fs::create_directories(path("folder"));
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

struct Reader
{
    const char *name;      // the probe's reader
    const char *file;      // in the scratch directory
    const char *argument;  // "" for none; "@x" for the path of x in the scratch directory
};

void PrintTo(const Reader &r, std::ostream *os)
{
    *os << r.name << " of " << r.file;
}

const std::vector<Reader> &readers()
{
    static const std::vector<Reader> list = {
        {"line", "lines.txt", ""},      {"firstword", "lines.txt", ""},
        {"gulp", "lines.txt", ""},      {"words", "lines.txt", ""},
        {"copyopen", "lines.txt", ""},  {"copy", "lines.txt", "@copy.out"},
        {"bits", "bits.bin", ""},       {"strings", "strings.bin", "60"},
        {"counter", "counter.bin", ""}, {"twobit", "seqs.2bit", ""},
        {"bpt", "tree.bpt", ""},        {"udc", "bits.bin", "@cache"},
    };
    return list;
}

class ReadError : public testing::TestWithParam<Reader>
{
protected:
    // The probe's words for the reader on file; a fresh cache and a counter
    // file that holds 41 for every run.
    std::vector<std::string> words(const std::string &file)
    {
        const Reader &r = GetParam();
        fs::remove_all(files.path("cache"));
        fs::remove(files.path("copy.out"));
        uint64_t count = 41;
        toolkit_test::write_file(files.path("counter.bin"),
                                 std::string(reinterpret_cast<const char *>(&count), 8));
        std::vector<std::string> line = {SEQLIB_READ_PROBE, r.name, file};
        if (r.argument[0] == '@')
            line.push_back(files.path(r.argument + 1));
        else if (r.argument[0] != 0)
            line.push_back(r.argument);
        return line;
    }
    Files files;
};

TEST_P(ReadError, AFailedReadEndsTheProcessNamingTheFileOrChangesNothing)
{
    if (!toolkit_test::read_errors_injectable())
        GTEST_SKIP() << "strace cannot trace here";
    const std::string file = files.path(GetParam().file);
    const RunResult clean = toolkit_test::run_program(words(file));
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_FALSE(clean.out.empty());
    const int reads = toolkit_test::reads_of_file(words(file), file);
    ASSERT_GT(reads, 0);
    int failed = 0;
    for (int n = 1; n <= reads; ++n)
    {
        const RunResult result = toolkit_test::run_with_read_error(words(file), file, n);
        ASSERT_NE(result.status, -1) << "read " << n << ": a signal ended the run";
        if (result.status == 0)
        {
            EXPECT_EQ(result.out, clean.out) << "read " << n << " failed unnoticed";
            continue;
        }
        ++failed;
        EXPECT_EQ(result.status, 255) << "read " << n;
        EXPECT_NE(result.err.find("Input/output error"), std::string::npos)
            << "read " << n << ": " << result.err;
        EXPECT_NE(result.err.find(file), std::string::npos) << "read " << n << ": " << result.err;
    }
    EXPECT_GT(failed, 0) << reads << " reads";
}

TEST_P(ReadError, AFolderGivenForTheFileEndsTheProcessNamingIt)
{
    const std::string folder = files.path("folder");
    const RunResult result = toolkit_test::run_program(words(folder));
    EXPECT_EQ(result.status, 255) << result.out;
    EXPECT_NE(result.err.find("Is a directory"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(folder), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(EachReader, ReadError, testing::ValuesIn(readers()),
                         [](const testing::TestParamInfo<Reader> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
