// var=value lines parsed into a hash of copies.
#include <gtest/gtest.h>

#include "common.h"
#include "hash.h"
#include "obscure.h"

using ::testing::ExitedWithCode;

namespace {

// Parses lines of var=value pairs into a hash table and checks the stored strings, then checks the
// message and exit status for malformed lines. The line number passed in serves only the error
// messages.
TEST(HashVarLine, PlainAndQuotedValues)
{
    struct hash *hash = hashVarLine("name=reads  desc=\"two words\" color='0,0,255' empty=", 3);
    // The table starts with 256 buckets, not the 4096 that newHashExt uses by default.
    EXPECT_EQ(hash->size, 256);
    EXPECT_EQ(hash->elCount, 4);
    EXPECT_STREQ(static_cast<char *>(hashFindVal(hash, "name")), "reads");
    EXPECT_STREQ(static_cast<char *>(hashFindVal(hash, "desc")), "two words");
    EXPECT_STREQ(static_cast<char *>(hashFindVal(hash, "color")), "0,0,255");
    // A variable with nothing after the '=' is stored with an empty string, not with null.
    EXPECT_STREQ(static_cast<char *>(hashFindVal(hash, "empty")), "");
    freeHash(&hash);
}

TEST(HashVarLineDeath, MalformedAssignments)
{
    struct Case
    {
        const char *line;
        const char *message;
    };
    // The patterns are anchored and cover all of stderr. In the second row "b" has no '=' before
    // the next blank, so "b" is the variable named in the message. In the last row a line about
    // the quote comes before the error itself.
    const Case cases[] = {
        {"1x=2", "^line 5 of custom input: variable needs to start with letter '1x=2'\n$"},
        {"a=1 b c=2",
         "^line 5 of var b in custom input: a=1 b c=2 \n missing = in var/val pair\n$"},
        {"a=\"open", "^Unmatched \"\nline 5 of input: missing closing \"\n$"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_EXIT(hashVarLine(c.line, 5), ExitedWithCode(255), c.message);
    }
}

}  // namespace
