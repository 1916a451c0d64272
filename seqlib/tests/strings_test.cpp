// String and memory routines: copies, comparisons, searches, edits, word
// splitting, bounded formatting and quoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_warn.h"
#include "common.h"

using ::testing::ExitedWithCode;

namespace {

// A writable copy of a literal for the routines that edit in place.
struct Buffer
{
    // The + 1 copies the terminator too. room adds zero bytes behind it for edits that make the
    // string longer.
    explicit Buffer(const char *s, size_t room = 0) : bytes(s, s + strlen(s) + 1)
    {
        bytes.resize(bytes.size() + room, 0);
    }
    // The pointer is into the vector, so it is valid while this Buffer lives and is not resized.
    char *get() { return bytes.data(); }
    std::vector<char> bytes;
};

// Frees a string that seqlib allocated.
struct Owned
{
    explicit Owned(char *s) : p(s) {}
    // Runs at the end of the scope, also when an ASSERT returns from the test early.
    ~Owned() { freeMem(p); }
    char *p;
};

TEST(Copies, CloneVariants)
{
    Owned a(cloneString("hello"));
    EXPECT_STREQ(a.p, "hello");
    EXPECT_EQ(cloneString(nullptr), nullptr);
    // The size is a limit, not a length: 3 cuts "hello" to "hel", while 10 stops at the terminator
    // of "hi".
    Owned b(cloneStringZ("hello", 3));
    EXPECT_STREQ(b.p, "hel");
    Owned c(cloneStringZ("hi", 10));
    EXPECT_STREQ(c.p, "hi");
    // The data has a zero byte in the middle, so it is compared with memcmp over all 4 bytes. A
    // string comparison would stop after "ab".
    Owned d(static_cast<char *>(cloneMem("ab\0c", 4)));
    EXPECT_EQ(memcmp(d.p, "ab\0c", 4), 0);
    Owned e(cloneLongString("long"));
    EXPECT_STREQ(e.p, "long");
}

TEST(Copies, ReverseAndSwap)
{
    Buffer s("abcd");
    reverseBytes(s.get(), 4);
    EXPECT_STREQ(s.get(), "dcba");
    int ints[] = {1, 2, 3};
    // An odd count leaves the middle element where it is. The even counts below have no middle.
    reverseInts(ints, 3);
    EXPECT_EQ(ints[0], 3);
    EXPECT_EQ(ints[2], 1);
    double doubles[] = {1.5, 2.5};
    reverseDoubles(doubles, 2);
    EXPECT_DOUBLE_EQ(doubles[0], 2.5);
    unsigned us[] = {7, 8, 9, 10};
    reverseUnsigned(us, 4);
    EXPECT_EQ(us[0], 10u);
    EXPECT_EQ(us[3], 7u);
    char x[] = "x", y[] = "y";
    char *strings[] = {x, y};
    reverseStrings(strings, 2);
    // The pointers change places, not the characters, so this compares addresses.
    EXPECT_EQ(strings[0], y);
    Buffer p("123"), q("abc");
    // Two bytes change places and the third stays, so "123" and "abc" become "ab3" and "12c".
    swapBytes(p.get(), q.get(), 2);
    EXPECT_STREQ(p.get(), "ab3");
    EXPECT_STREQ(q.get(), "12c");
    zeroBytes(p.get(), 2);
    EXPECT_EQ(p.get()[1], 0);
    // The byte just past the requested length must survive.
    EXPECT_EQ(p.get()[2], '3');
}

TEST(Compare, WordsAndNullableStrings)
{
    EXPECT_EQ(differentWord("Chr1", "cHR1"), 0);
    // The sign is the reverse of strcmp's: "a" against "b" is positive. Passing the result to a
    // sort as it stands would give descending order.
    EXPECT_GT(differentWord("a", "b"), 0);  // upper(s2) - upper(s1)
    EXPECT_LT(differentWord("b", "A"), 0);
    EXPECT_EQ(differentStringNullOk(nullptr, nullptr), 0);
    // Null differs from a string in either position, with -1 when it comes first and 1 when it
    // comes second. Two different strings also give 1 even when the first sorts lower, so the
    // result tells apart but does not order.
    EXPECT_EQ(differentStringNullOk(nullptr, "a"), -1);
    EXPECT_EQ(differentStringNullOk("a", nullptr), 1);
    EXPECT_EQ(differentStringNullOk("a", "b"), 1);
    EXPECT_EQ(differentStringNullOk("a", "a"), 0);
}

TEST(Compare, PrefixesSuffixesAndWords)
{
    // The prefix is the first argument and the text the second. endsWith below takes them the
    // other way round, text first.
    EXPECT_TRUE(startsWith("chr", "chr1"));
    EXPECT_FALSE(startsWith("chr1", "chr"));
    EXPECT_TRUE(startsWithWord("track", "track name=x"));
    EXPECT_TRUE(startsWithWord("track", "track"));
    // After the word there must be white space or the end of the text, so the longer word "tracks"
    // does not match "track".
    EXPECT_FALSE(startsWithWord("track", "tracks x"));
    EXPECT_TRUE(startsWithWordByDelimiter("key", '=', "key=v"));
    EXPECT_FALSE(startsWithWordByDelimiter("key", '=', "key v"));
    // A space as delimiter also accepts a tab.
    EXPECT_TRUE(startsWithWordByDelimiter("key", ' ', "key\tv"));
    EXPECT_TRUE(endsWith("ref.2bit", ".2bit"));
    EXPECT_FALSE(endsWith("bit", ".2bit"));
    // The zero for null or for a string without characters lets a caller test the last character
    // with no check beforehand.
    EXPECT_EQ(lastChar("abc"), 'c');
    EXPECT_EQ(lastChar(""), 0);
    EXPECT_EQ(lastChar(nullptr), 0);
}

TEST(Compare, EmbeddedNumbersSortNaturally)
{
    // Digit runs compare as numbers, so 2 comes before 10. Byte order would put chr10 first, since
    // '1' is below '2'.
    EXPECT_LT(cmpStringsWithEmbeddedNumbers("chr2", "chr10"), 0);
    // With equal numbers the text after them decides, and the string that ends first is the lower
    // one.
    EXPECT_LT(cmpStringsWithEmbeddedNumbers("chr10", "chr10a"), 0);
    EXPECT_GT(cmpStringsWithEmbeddedNumbers("chr10", "chr9"), 0);
    EXPECT_EQ(cmpStringsWithEmbeddedNumbers("chr7_x3", "chr7_x3"), 0);
    EXPECT_LT(cmpStringsWithEmbeddedNumbers("chrX", "chrY"), 0);
    // The strings version tells X from x, while the words version below treats them as equal.
    EXPECT_NE(cmpStringsWithEmbeddedNumbers("chrX", "chrx"), 0);
    EXPECT_EQ(cmpWordsWithEmbeddedNumbers("chrX", "chrx"), 0);
    EXPECT_LT(cmpWordsWithEmbeddedNumbers("Chr2", "chr10"), 0);
}

TEST(Search, MemoryAndStrings)
{
    const char hay[] = "abcabc";
    EXPECT_EQ(memMatch("ca", 2, hay, 6), hay + 2);
    EXPECT_EQ(memMatch("cc", 2, hay, 6), nullptr);
    // The haystack is given as 2 bytes, "ab". A match that starts at offset 1 would need the byte
    // after them, so it does not count.
    EXPECT_EQ(memMatch("bc", 2, hay, 2), nullptr);
    // This search runs from the right: "abc" occurs at 0 and at 3, and the later one is returned.
    EXPECT_EQ(rStringIn("abc", hay), hay + 3);
    EXPECT_EQ(rStringIn("abcd", hay), nullptr);
    EXPECT_EQ(strstrNoCase(hay, "CAB"), hay + 2);
    EXPECT_EQ(strstrNoCase(hay, nullptr), nullptr);
    EXPECT_STREQ(containsStringNoCase("xYz", "y"), "Yz");
    EXPECT_EQ(strstrNoCase(hay, "x"), nullptr);
    // The text ends at the first ">" after the "<", giving "bc" and not "bc>d". If either marker
    // is missing the result is null.
    Owned between(stringBetween("<", ">", "a<bc>d>"));
    EXPECT_STREQ(between.p, "bc");
    EXPECT_EQ(stringBetween("<", "]", "a<bc>"), nullptr);
    EXPECT_EQ(stringBetween("[", ">", "a<bc>"), nullptr);
}

TEST(Search, Counting)
{
    // Counting stops at the first difference, so the d that matches again at the end is not
    // included.
    EXPECT_EQ(countSame("abcd", "abxd"), 2);
    EXPECT_EQ(countSame("ab", "ab"), 2);
    EXPECT_EQ(countChars("a,b,,c", ','), 3);
    // The first 3 characters are "a,b", which hold one comma.
    EXPECT_EQ(countCharsN("a,b,,c", ',', 3), 1);
    EXPECT_EQ(countLeadingChars("  x ", ' '), 2);
    EXPECT_EQ(countLeadingDigits("123abc4"), 3);
    EXPECT_EQ(countLeadingNondigits("abc4"), 3);
    char aa[] = "Alpha", bb[] = "beta";
    char *names[] = {aa, bb};
    // Names in the array are matched without regard to case, so "BETA" finds "beta" at index 1.
    EXPECT_EQ(stringArrayIx("BETA", names, 2), 1);
    EXPECT_EQ(stringArrayIx("gamma", names, 2), -1);
    void *ptrs[] = {aa, bb};
    EXPECT_EQ(ptArrayIx(bb, ptrs, 2), 1);
    // The address of the names array is not itself one of the stored pointers. Pointers are
    // compared as such, without looking at what they point to.
    EXPECT_EQ(ptArrayIx(names, ptrs, 2), -1);
}

TEST(Edits, CaseAndCharacters)
{
    // The steps down to memSwapChar all edit this one buffer, each starting from the result of the
    // step before, so their order matters.
    Buffer s("MiXed 1");
    EXPECT_STREQ(strUpper(s.get()), "MIXED 1");
    EXPECT_STREQ(strLower(s.get()), "mixed 1");
    toUpperN(s.get(), 2);
    EXPECT_STREQ(s.get(), "MIxed 1");
    toLowerN(s.get(), 1);
    EXPECT_STREQ(s.get(), "mIxed 1");
    toggleCase(s.get(), 7);
    EXPECT_STREQ(s.get(), "MiXED 1");
    // The X sits at index 2. A length of 2 stops just before it and changes nothing, while the
    // length of 3 below reaches it.
    memSwapChar(s.get(), 2, 'X', 'x');
    EXPECT_STREQ(s.get(), "MiXED 1");
    memSwapChar(s.get(), 3, 'X', 'x');
    EXPECT_STREQ(s.get(), "MixED 1");
    Buffer t("a-b--c");
    stripChar(t.get(), '-');
    EXPECT_STREQ(t.get(), "abc");
    Buffer u("xxabxxxabx");
    // Matches are taken from left to right without overlap: the run "xxx" loses its first two
    // characters and keeps the third.
    stripString(u.get(), "xx");
    EXPECT_STREQ(u.get(), "abxabx");
    Buffer v("a\r\nb\r");
    Buffer out("12345");
    // The destination comes first and the source second. The result never grows, so a destination
    // as large as the source is enough.
    removeReturns(out.get(), v.get());
    EXPECT_STREQ(out.get(), "a\nb");
    Buffer w("a b\tc");
    // Tabs are turned into underbars as well as spaces.
    spaceToUnderbar(w.get());
    EXPECT_STREQ(w.get(), "a_b_c");
    Owned noCommas(stripCommas("1,234,567"));
    EXPECT_STREQ(noCommas.p, "1234567");
    EXPECT_EQ(stripCommas(nullptr), nullptr);
}

TEST(Edits, ReplaceAndSwapStrings)
{
    Owned r(replaceChars("a.b.c", ".", "::"));
    EXPECT_STREQ(r.p, "a::b::c");
    // The search goes on after the replaced part. "aaa" gives b for its first two letters and
    // keeps the third, so the result is "ba".
    Owned r2(replaceChars("aaa", "aa", "b"));
    EXPECT_STREQ(r2.p, "ba");
    // An empty search text matches nowhere, so the result is a plain copy.
    Owned r3(replaceChars("abc", "", "x"));
    EXPECT_STREQ(r3.p, "abc");

    Buffer s("a.b", 4);  // room for 7 characters and the terminator
    // The return value is the number of replacements. The size argument counts the whole buffer
    // including the terminator: 3 characters and the 4 of room plus 1 make 8.
    EXPECT_EQ(strSwapStrs(s.get(), 8, ".", "..."), 1);
    EXPECT_STREQ(s.get(), "a...b");
    EXPECT_EQ(strSwapStrs(s.get(), 8, "z", "y"), 0);
    // Two more characters would need 7 plus the terminator in 7 bytes.
    EXPECT_EQ(strSwapStrs(s.get(), 7, "...", "....."), -1);
    // A swap that does not fit must leave the string as it was, not half changed.
    EXPECT_STREQ(s.get(), "a...b");
    // The result "a.....b" has 7 characters, so with its terminator it fills the 8 bytes exactly.
    EXPECT_EQ(strSwapStrs(s.get(), 8, "...", "....."), 1);
    EXPECT_STREQ(s.get(), "a.....b");
}

TEST(Edits, SpacesSuffixesAndPrefixes)
{
    Buffer s("  two words \t\n");
    // The trimmed text is read through the returned pointer, because the start of the buffer is
    // still the leading white space.
    char *trimmed = trimSpaces(s.get());
    EXPECT_STREQ(trimmed, "two words");
    EXPECT_EQ(trimSpaces(nullptr), nullptr);
    Buffer w(" a b\tc ");
    eraseWhiteSpace(w.get());
    EXPECT_STREQ(w.get(), "abc");
    Owned added(addSuffix("reads", ".fq"));
    EXPECT_STREQ(added.p, "reads.fq");
    Buffer f("dir.x/file.tar.gz");
    // Just the last suffix goes: ".gz" is cut, and the dots in "file.tar" and in the directory
    // name stay.
    chopSuffix(f.get());
    EXPECT_STREQ(f.get(), "dir.x/file.tar");
    EXPECT_EQ(chopSuffixAt(f.get(), '#'), nullptr);
    Buffer p("chr1:100-200");
    // The text is split at the first colon. The buffer then ends after the prefix, and the return
    // value points at what followed.
    char *rest = chopPrefixAt(p.get(), ':');
    EXPECT_STREQ(p.get(), "chr1");
    EXPECT_STREQ(rest, "100-200");
    Buffer none("plain");
    // Without a dot there is no prefix to cut, so the string itself comes back, where chopSuffixAt
    // above gives null.
    EXPECT_EQ(chopPrefix(none.get()), none.get());
    Buffer dotted("a.b.c");
    EXPECT_STREQ(chopPrefix(dotted.get()), "b.c");
}

TEST(Words, SkippingAndTerminating)
{
    EXPECT_STREQ(skipLeadingSpaces("  x"), "x");
    EXPECT_EQ(skipLeadingSpaces(nullptr), nullptr);
    // The result points at the space itself, not at the word after it.
    EXPECT_STREQ(skipToSpaces("ab cd"), " cd");
    // No space in the text means null here, not a pointer to the terminator, so a caller has to
    // check before using the result.
    EXPECT_EQ(skipToSpaces("abcd"), nullptr);
    EXPECT_EQ(skipToSpaces(""), nullptr);
    EXPECT_EQ(skipToSpaces(nullptr), nullptr);
    EXPECT_TRUE(hasWhiteSpace("a\tb"));
    EXPECT_FALSE(hasWhiteSpace("ab"));
    Buffer first("  one two");
    EXPECT_STREQ(firstWordInLine(first.get()), "one");
    Buffer last("one two  ");
    EXPECT_STREQ(lastWordInLine(last.get()), "two");
    Buffer blank("   ");
    EXPECT_EQ(lastWordInLine(blank.get()), nullptr);
}

TEST(Words, NextWordAndTabWord)
{
    Buffer s("  alpha beta\t gamma ");
    char *line = s.get();
    std::vector<std::string> words;
    char *word;
    while ((word = nextWord(&line)) != nullptr)
        words.push_back(word);
    EXPECT_EQ(words, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    // After the last word nextWord sets the line pointer to null, so a caller cannot use it as
    // text once the loop is done.
    EXPECT_EQ(line, nullptr);

    // Here a tab is the sole separator, so "b c" keeps its space and two tabs in a row enclose an
    // empty field. The newline ends the line, and what follows it is not returned.
    Buffer t("a\t\tb c\tlast\nignored");
    line = t.get();
    std::vector<std::string> fields;
    while ((word = nextTabWord(&line)) != nullptr)
        fields.push_back(word);
    EXPECT_EQ(fields, (std::vector<std::string>{"a", "", "b c", "last"}));
}

TEST(Words, CloneByDelimiter)
{
    // Leading white space is skipped before the word is taken. When nothing stands before the
    // delimiter, as in "=x" below, the result is null.
    Owned first(cloneFirstWordByDelimiter("  key=value", '='));
    EXPECT_STREQ(first.p, "key");
    Owned firstWhite(cloneFirstWord(" two words"));
    EXPECT_STREQ(firstWhite.p, "two");
    EXPECT_EQ(cloneFirstWordByDelimiter("  ", ' '), nullptr);
    EXPECT_EQ(cloneFirstWordByDelimiter("=x", '='), nullptr);
    Buffer s("a,bb,ccc");
    char *line = s.get();
    std::vector<std::string> words;
    // Exactly three words are present. The call that returns null stays outside the loop, since
    // building a std::string from a null pointer is undefined.
    for (int i = 0; i < 3; ++i)
    {
        Owned w(cloneNextWordByDelimiter(&line, ','));
        words.push_back(w.p);
    }
    EXPECT_EQ(words, (std::vector<std::string>{"a", "bb", "ccc"}));
    EXPECT_EQ(cloneNextWordByDelimiter(&line, ','), nullptr);
}

// Takes count from the chop call just made, since entries of out past it may be unset or left from
// an earlier call. Copying the fields frees the result from the buffer that they point into.
std::vector<std::string> fieldsOf(char **out, int count)
{
    return std::vector<std::string>(out, out + count);
}

TEST(Words, ChopVariants)
{
    using Fields = std::vector<std::string>;
    // The blocks below share this array but use a Buffer of their own, because chopping writes
    // terminators into the text.
    char *out[8];
    {
        Buffer s("a,b,");
        // A trailing delimiter does give an empty last field here, unlike the name lists made from
        // the same kind of text.
        int n = chopByChar(s.get(), ',', out, 8);
        EXPECT_EQ(fieldsOf(out, n), (Fields{"a", "b", ""}));
    }
    {
        Buffer s("");
        EXPECT_EQ(chopByChar(s.get(), ',', out, 8), 0);
    }
    {
        Buffer s("a,,b,c");
        // With a null output array the fields are counted and the text is left whole, so the same
        // buffer can be chopped next. "a,,b,c" counts as 4 with the empty field.
        EXPECT_EQ(chopByChar(s.get(), ',', nullptr, 0), 4);
        int n = chopByChar(s.get(), ',', out, 2);
        EXPECT_EQ(n, 2);
    }
    {
        Buffer s(",,a,,b");
        // Runs of separators count as one and leading ones are skipped, so this text has 2 fields
        // where chopByChar would report empty ones too.
        EXPECT_EQ(chopString(s.get(), ",", nullptr, 0), 2);
        int n = chopString(s.get(), ",", out, 8);
        EXPECT_EQ(fieldsOf(out, n), (Fields{"a", "b"}));
    }
    {
        Buffer s(" one\t two  three \n");
        int n = chopLine(s.get(), out);
        EXPECT_EQ(fieldsOf(out, n), (Fields{"one", "two", "three"}));
    }
    {
        Buffer s("1 2 3 4");
        // The second field ends at its own space. What lies beyond the limit of 2 is dropped, not
        // left attached as "2 3 4".
        int n = chopByWhite(s.get(), out, 2);
        EXPECT_EQ(fieldsOf(out, n), (Fields{"1", "2"}));
    }
}

TEST(Words, StringListsAndNumbers)
{
    // Strings lie end to end, each with its terminator, and a string with no characters closes the
    // list.
    const char block[] = "one\0two\0\0";
    // The cast is for the parameter type alone. block is const, so nothing may be written through
    // p.
    char *p = const_cast<char *>(block);
    EXPECT_EQ(cntStringsInList(block), 2);
    EXPECT_STREQ(nextStringInList(&p), "one");
    EXPECT_STREQ(nextStringInList(&p), "two");
    EXPECT_EQ(nextStringInList(&p), nullptr);
    EXPECT_STREQ(skipNumeric("123ab"), "ab");
    EXPECT_STREQ(skipToNumeric("ab12"), "12");
    // With no digit to find, the result points at the terminator and is not null, unlike
    // skipToSpaces.
    EXPECT_STREQ(skipToNumeric("ab"), "");
    // The two calls cut at the first digit. The second half keeps everything from there on,
    // including the b after the number.
    Owned before(splitOffNonNumeric("chr12b"));
    Owned after(splitOffNumber("chr12b"));
    EXPECT_STREQ(before.p, "chr");
    EXPECT_STREQ(after.p, "12b");
}

TEST(Bounded, FittingCopiesAndFormats)
{
    // Four bytes hold three characters and the terminator, so the three-character results below
    // fill the buffer completely.
    char buf[4];
    EXPECT_EQ(safef(buf, sizeof(buf), "%d", 123), 3);
    EXPECT_STREQ(buf, "123");
    safecpy(buf, sizeof(buf), "abc");
    EXPECT_STREQ(buf, "abc");
    safencpy(buf, sizeof(buf), "xyzw", 2);
    EXPECT_STREQ(buf, "xy");
    // The count of 3 is more than the source has, so copying ends at the source's terminator.
    safencpy(buf, sizeof(buf), "q", 3);
    EXPECT_STREQ(buf, "q");
    safecat(buf, sizeof(buf), "rs");
    EXPECT_STREQ(buf, "qrs");
    // safencat appends, so the buffer has to be emptied first. "qrs" already fills it.
    safecpy(buf, sizeof(buf), "");
    safencat(buf, sizeof(buf), "abcdef", 3);
    EXPECT_STREQ(buf, "abc");
}

TEST(BoundedDeath, OverflowsEndTheProcess)
{
    struct Case
    {
        const char *name;
        // A lambda without captures converts to a plain function pointer, which is why each one
        // declares its own buffer.
        void (*call)();
        const char *message;
    };
    // The copies and appends here ask for 4 characters in a buffer of 4, one short of the room for
    // the terminator. The safef message shows the format, not the expanded text.
    const Case cases[] = {
        {"safef",
         [] {
             char buf[4];
             safef(buf, sizeof(buf), "%s", "abcd");
         },
         "^buffer overflow, size 4, format: %s\n$"},
        {"safecpy",
         [] {
             char buf[4];
             safecpy(buf, sizeof(buf), "abcd");
         },
         "^buffer overflow, size 4, string size: 4\n$"},
        {"safencpy",
         [] {
             char buf[4];
             // The requested count of 4 is what is refused, although "ab" itself would fit.
             safencpy(buf, sizeof(buf), "ab", 4);
         },
         "^buffer overflow, size 4, substring size: 4\n$"},
        {"safecat",
         [] {
             char buf[4] = "ab";
             safecat(buf, sizeof(buf), "cd");
         },
         "^buffer overflow, size 4, new string size: 4\n$"},
        {"safencat",
         [] {
             char buf[4] = "ab";
             safencat(buf, sizeof(buf), "cdef", 2);
         },
         "^buffer overflow, size 4, new string size: 4\n$"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        // The call has to run in a child process, because an overflow ends the process that makes
        // it.
        EXPECT_EXIT(c.call(), ExitedWithCode(255), c.message);
    }
}

TEST(Output, RepeatedCharactersAndDefaults)
{
    char *text = nullptr;
    size_t size = 0;
    // The stream grows its own buffer, and text and size are set once it is flushed or closed.
    // That is why the check comes after fclose.
    FILE *f = open_memstream(&text, &size);
    repeatCharOut(f, '-', 3);
    spaceOut(f, 2);
    starOut(f, 1);
    // Zero and negative counts write nothing, so the output is three dashes, two spaces and one
    // star.
    starOut(f, 0);
    spaceOut(f, -4);
    fclose(f);
    EXPECT_STREQ(text, "---  *");
    // The buffer came from the C library, so it goes back through free and not through freeMem.
    free(text);
    EXPECT_STREQ(naForNull(nullptr), "n/a");
    EXPECT_STREQ(naForNull(""), "");
    EXPECT_STREQ(naForEmpty(""), "n/a");
    EXPECT_STREQ(naForEmpty("x"), "x");
    EXPECT_STREQ(emptyForNull(nullptr), "");
    EXPECT_EQ(nullIfAllSpace(" \t"), nullptr);
    EXPECT_EQ(nullIfAllSpace(nullptr), nullptr);
    // Leading white space is skipped in the returned pointer, and the space at the end stays.
    EXPECT_STREQ(nullIfAllSpace("  x "), "x ");
    EXPECT_STREQ(trueFalseString(TRUE), "true");
    EXPECT_STREQ(trueFalseString(FALSE), "false");
}

TEST(Quoting, ParseQuotedStrings)
{
    struct Case
    {
        const char *in;
        const char *out;
        const char *next;
    };
    // The first character decides which quote closes the string, and the other kind is ordinary
    // text inside. A backslash is dropped before that quote or another backslash, and next points
    // just past the closing quote.
    const Case cases[] = {
        {"\"plain\" rest", "plain", " rest"},
        {"\"a\\\"b\"", "a\"b", ""},
        {"'a\\\\b'x", "a\\b", "x"},
        {"\"a\\nb\"", "a\\nb", ""},  // an unknown escape keeps its backslash
        {"'it\"s'", "it\"s", ""},
    };
    for (const auto &c : cases)
    {
        Buffer in(c.in);
        char *next = nullptr;
        // Input and output may be the same buffer, since the parsed text is never longer than the
        // quoted one.
        ASSERT_TRUE(parseQuotedString(in.get(), in.get(), &next)) << c.in;
        EXPECT_STREQ(in.get(), c.out) << c.in;
        EXPECT_STREQ(next, c.next) << c.in;
    }
    // In this version a backslash is an ordinary character. The quote right after it closes the
    // string, which leaves b' as the rest.
    Buffer raw("'a\\'b'");
    char *next = nullptr;
    char out[16];
    ASSERT_TRUE(parseQuotedStringNoEscapes(raw.get(), out, &next));
    EXPECT_STREQ(out, "a\\");
    EXPECT_STREQ(next, "b'");

    CapturedWarnings captured;
    Buffer open("\"never closed");
    // A missing closing quote is reported with a warning and a false result, not with the error
    // exit, so the caller decides how to go on.
    EXPECT_FALSE(parseQuotedString(open.get(), out, &next));
    EXPECT_EQ(captured.str(), "Unmatched \"\n");
}

TEST(Quoting, NextQuotedWord)
{
    Buffer s(" one 'two three' \"four\" five");
    char *line = s.get();
    std::vector<std::string> words;
    char *word;
    while ((word = nextQuotedWord(&line)) != nullptr)
        words.push_back(word);
    // A quoted word may hold spaces and loses its quotes. Words of both quote kinds and bare words
    // can be mixed on a line.
    EXPECT_EQ(words, (std::vector<std::string>{"one", "two three", "four", "five"}));
}

TEST(Quoting, EscapedAndQuotedCopies)
{
    // This adds the surrounding quotes and puts a backslash before each inner one.
    // makeEscapedString below adds the backslashes alone.
    Owned quoted(makeQuotedString("say \"hi\" now", '"'));
    EXPECT_STREQ(quoted.p, "\"say \\\"hi\\\" now\"");
    Owned escaped(makeEscapedString("a'b'", '\''));
    EXPECT_STREQ(escaped.p, "a\\'b\\'");
    char out[16];
    // The character to escape and the escape are the same here, so the percent sign comes out
    // doubled.
    escCopy("a%b", out, '%', '%');
    EXPECT_STREQ(out, "a%%b");
}

}  // namespace
