// Dynamic strings: growth rules, formatting, substitution and resizing.
#include <gtest/gtest.h>

#include <string>

#include "common.h"
#include "dystring.h"

namespace {

// Frees the string at the end of the test.
struct DyString
{
    explicit DyString(int size = 0) : ds(newDyString(size)) {}
    // Takes over a string made elsewhere, such as the result of dyStringSub, and frees it in the
    // destructor.
    explicit DyString(struct dyString *taken) : ds(taken) {}
    ~DyString() { freeDyString(&ds); }
    // Built from the stored size and not from the closing zero, so a wrong stringSize shows up in
    // comparisons.
    std::string str() const { return std::string(ds->string, ds->stringSize); }
    struct dyString *ds;
};

void expectTerminated(const struct dyString *ds)
{
    EXPECT_LE(ds->stringSize, ds->bufSize);
    // The text may fill bufSize completely, so the buffer needs one more byte beyond it for the
    // closing zero.
    EXPECT_EQ(ds->string[ds->stringSize], 0);
}

TEST(DyString, DefaultCapacityAndGrowthOfAppendN)
{
    DyString d;
    EXPECT_EQ(d.ds->bufSize, 512);
    EXPECT_EQ(d.ds->stringSize, 0);
    std::string text(600, 'q');
    dyStringAppendN(d.ds, text.c_str(), 600);
    EXPECT_EQ(d.ds->bufSize, 600);  // added length plus twice the old length 0
    EXPECT_EQ(d.str(), text);
    expectTerminated(d.ds);
    dyStringAppend(d.ds, "xy");
    // The buffer was exactly full at 600, so two more characters force it to grow, to 1202.
    EXPECT_EQ(d.ds->bufSize, 2 + 2 * 600);
    expectTerminated(d.ds);
}

TEST(DyString, AppendCGrowsBy256)
{
    DyString d;
    for (int i = 0; i < 513; ++i)
        dyStringAppendC(d.ds, static_cast<char>('a' + i % 26));
    // The first 512 characters fill the default buffer; the 513th adds 256, giving 768.
    EXPECT_EQ(d.ds->bufSize, 768);
    EXPECT_EQ(d.ds->stringSize, 513);
    EXPECT_EQ(d.ds->string[512], 'a' + 512 % 26);
    expectTerminated(d.ds);
}

TEST(DyString, PrintfDoublesUntilItFits)
{
    DyString d;
    std::string big(2000, 'z');
    dyStringPrintf(d.ds, "%s", big.c_str());
    // 2000 characters do not fit in 512 or 1024, so the size doubles twice.
    EXPECT_EQ(d.ds->bufSize, 2048);
    EXPECT_EQ(d.str(), big);
    dyStringPrintf(d.ds, "-%d-%s", 42, "end");
    EXPECT_EQ(d.str(), big + "-42-end");
    expectTerminated(d.ds);
}

TEST(DyString, PrintfIntoAFullString)
{
    DyString d(4);
    dyStringAppend(d.ds, "abcd");
    // The four characters already fill the buffer, so there is no room for even one more until it
    // doubles to 8.
    dyStringPrintf(d.ds, "%c", 'e');
    EXPECT_EQ(d.str(), "abcde");
    EXPECT_EQ(d.ds->bufSize, 8);
    expectTerminated(d.ds);
}

TEST(DyString, MultiCQuotingAndEscapes)
{
    // Starting at 2 makes the string grow while these calls append.
    DyString d(2);
    dyStringAppendMultiC(d.ds, '-', 3);
    dyStringAppendMultiC(d.ds, '-', 0);
    dyStringQuoteString(d.ds, '"', "say \"hi\"");
    // Unlike the quoting call, this adds no outer quotes and takes the escape character from the
    // caller.
    dyStringAppendEscapeQuotes(d.ds, "a'b", '\'', '^');
    EXPECT_EQ(d.str(), "---\"say \\\"hi\\\"\"a^'b");
    expectTerminated(d.ds);
}

TEST(DyString, SubReplacesEveryOccurrence)
{
    struct Case
    {
        const char *orig, *in, *out, *expected;
    };
    // An empty replacement deletes the match, and matches do not overlap: aaaa holds two of aa,
    // giving bb.
    const Case cases[] = {
        {"aXbXc", "X", "YY", "aYYbYYc"}, {"XX", "X", "", ""}, {"abc", "zz", "y", "abc"},
        {"aaaa", "aa", "b", "bb"},       {"", "a", "b", ""},
    };
    for (const auto &c : cases)
    {
        DyString d(dyStringSub(c.orig, c.in, c.out));
        EXPECT_EQ(d.str(), c.expected) << c.orig;
        expectTerminated(d.ds);
    }
    // A null original gives null, which is checked apart because the wrapper's str would read
    // through it.
    EXPECT_EQ(dyStringSub(nullptr, "a", "b"), nullptr);
}

TEST(DyString, ResizeCutsOrPadsWithSpaces)
{
    DyString d(3);
    dyStringAppend(d.ds, "abc");
    dyStringResize(d.ds, 5);
    EXPECT_EQ(d.str(), "abc  ");
    EXPECT_EQ(d.ds->bufSize, 8);  // old length plus the new size
    expectTerminated(d.ds);
    dyStringResize(d.ds, 1);
    EXPECT_EQ(d.str(), "a");
    expectTerminated(d.ds);
}

TEST(DyString, CannibalizeHandsOverTheBuffer)
{
    // Held without the wrapper, since the call clears ds and leaves the buffer to the caller, who
    // must free it.
    struct dyString *ds = newDyString(0);
    dyStringAppend(ds, "kept");
    char *s = dyStringCannibalize(&ds);
    EXPECT_EQ(ds, nullptr);
    EXPECT_STREQ(s, "kept");
    freeMem(s);
}

TEST(DyString, ListFreeAndBump)
{
    struct dyString *list = nullptr;
    for (int i = 0; i < 3; ++i)
    {
        struct dyString *ds = newDyString(1);
        dyStringBumpBufSize(ds, 100);
        EXPECT_EQ(ds->bufSize, 100);
        // A bump only ever enlarges here: asking for 10 leaves the 100 in place.
        dyStringBumpBufSize(ds, 10);
        EXPECT_EQ(ds->bufSize, 100);
        slAddHead(&list, ds);
    }
    freeDyStringList(&list);
    EXPECT_EQ(list, nullptr);
}

}  // namespace
