#include "allocwrap/allocwrap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef TOOLKIT_SANITIZE
// AddressSanitizer reports a request it cannot serve and aborts, where the C
// library's allocator returns null. Let it return null, so the wrappers see
// the failure they are built for.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {

// strdup cannot be made to fail by the size of its argument, so this test
// program carries its own strdup (linked ahead of the C library's) that fails
// on demand and otherwise copies like the real one.
bool fail_next_strdup = false;

}  // namespace

extern "C" char *strdup(const char *s) noexcept
{
    if (fail_next_strdup)
    {
        fail_next_strdup = false;
        errno = ENOMEM;
        return nullptr;
    }
    const size_t n = std::strlen(s) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy != nullptr)
        std::memcpy(copy, s, n);
    return copy;
}

namespace {

// A request no allocator on a 64-bit machine can serve.
constexpr size_t kHuge = size_t{1} << 62;
const char *const kHugeText = "4611686018427387904";

// The last line of standard error, matched literally. (The sanitizer build
// prints a warning line of its own before it returns null.)
std::string exact_message(const std::string &text)
{
    std::string pattern = "(^|\n)";
    for (char c : text)
    {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

std::string failure_line(const std::string &func, const std::string &size, const std::string &file,
                         unsigned line)
{
    return "[" + func + "] Failed to allocate " + size + " bytes at " + file + " line " +
           std::to_string(line) + ": " + std::strerror(ENOMEM) + "\n";
}

TEST(AllocwrapDeathTest, MallocFailureNamesTheCallSite)
{
    EXPECT_EXIT(wrap_malloc(kHuge, "x", 12, "f"), ::testing::ExitedWithCode(1),
                exact_message(failure_line("f", kHugeText, "x", 12)));
}

TEST(AllocwrapDeathTest, CallocFailureReportsTheProduct)
{
    // 2^31 elements of 2^31 bytes: 2^62 bytes in all.
    EXPECT_EXIT(wrap_calloc(size_t{1} << 31, size_t{1} << 31, "reads.c", 40, "load_reads"),
                ::testing::ExitedWithCode(1),
                exact_message(failure_line("load_reads", kHugeText, "reads.c", 40)));
}

TEST(AllocwrapDeathTest, ReallocFailureNamesTheCallSite)
{
    EXPECT_EXIT(
        {
            void *block = wrap_malloc(16, __FILE__, __LINE__, __func__);
            block = wrap_realloc(block, kHuge, "grow.c", 7, "grow_table");
            std::free(block);
        },
        ::testing::ExitedWithCode(1),
        exact_message(failure_line("grow_table", kHugeText, "grow.c", 7)));
}

TEST(AllocwrapDeathTest, StrdupFailureReportsTheStringLength)
{
    EXPECT_EXIT(
        {
            fail_next_strdup = true;
            std::free(wrap_strdup("hello", "names.c", 99, "copy_name"));
        },
        ::testing::ExitedWithCode(1), exact_message(failure_line("copy_name", "5", "names.c", 99)));
}

TEST(Allocwrap, SuccessfulCallsReturnUsableMemory)
{
    auto *zeroed = static_cast<unsigned char *>(wrap_calloc(8, 4, __FILE__, __LINE__, __func__));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(zeroed[i], 0) << "byte " << i;

    auto *text = static_cast<char *>(wrap_malloc(4, __FILE__, __LINE__, __func__));
    std::memcpy(text, "abc", 4);
    text = static_cast<char *>(wrap_realloc(text, 1 << 20, __FILE__, __LINE__, __func__));
    EXPECT_STREQ(text, "abc");

    char *copy = wrap_strdup("ACGTN", __FILE__, __LINE__, __func__);
    EXPECT_STREQ(copy, "ACGTN");

    std::free(copy);
    std::free(text);
    std::free(zeroed);
}

TEST(Allocwrap, ReallocToZeroFreesAndCarriesOn)
{
    // The sanitizer build's leak check fails this test if the block stays.
    void *block = wrap_malloc(64, __FILE__, __LINE__, __func__);
    EXPECT_EQ(wrap_realloc(block, 0, __FILE__, __LINE__, __func__), nullptr);
    EXPECT_EQ(wrap_realloc(nullptr, 0, __FILE__, __LINE__, __func__), nullptr);
}

}  // namespace
