// Hash tables: the hash function, insertion order within buckets, growth,
// pools, removal and the reports.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common.h"
#include "fileio.h"
#include "hash.h"
#include "localmem.h"
#include "testsupport/test_support.hpp"

using ::testing::ExitedWithCode;

namespace {

// Checks the hash table through its calls and also through its fields, because the order of
// elements within a bucket is part of what callers see. bucketChain follows the links of one
// bucket, and walkOrder collects what the cookie-based walk returns, so the two views can be
// compared. Many tests run on tables with a memory pool and on tables without one, as the two free
// their elements differently. Values are plain pointers; integers are stored inside the pointer
// itself.
std::vector<struct hashEl *> bucketChain(struct hash *hash, int bucket)
{
    std::vector<struct hashEl *> chain;
    for (struct hashEl *el = hash->table[bucket]; el != nullptr; el = el->next)
        chain.push_back(el);
    return chain;
}

// The cookie holds the position of the walk, and hashNext returns null after the last element.
std::vector<struct hashEl *> walkOrder(struct hash *hash)
{
    std::vector<struct hashEl *> order;
    struct hashCookie cookie = hashFirst(hash);
    while (struct hashEl *el = hashNext(&cookie))
        order.push_back(el);
    return order;
}

TEST(HashString, MultipliesByNineAndAdds)
{
    EXPECT_EQ(hashString(""), 0u);
    // Each step multiplies by nine and adds the character: 0 * 9 + 97 = 97, then 97 * 9 + 98 =
    // 971.
    EXPECT_EQ(hashString("ab"), 971u);
    // Bytes above 127 count as negative.
    EXPECT_EQ(hashString("\xff"), (uint32_t)-1);
    // Two sums are added: one shifts left by two before each character, 388 + 98 = 486, the other
    // adds the plain characters, 195. Together they make 681.
    EXPECT_EQ(hashCrc("ab"), ((97u << 2) + 98u) + 97u + 98u);
}

TEST(NewHash, BucketCountsAndPoolBlockSizes)
{
    // Power 0 selects the default of 12. The pool block follows the bucket count but stays between
    // 256 and 65536 bytes, as the rows for 3 and 20 show.
    struct Case
    {
        int power;
        int buckets;
        size_t poolBlock;
    } cases[] = {{0, 4096, 4096}, {3, 8, 256}, {12, 4096, 4096}, {20, 1 << 20, 65536}};
    for (const Case &c : cases)
    {
        struct hash *hash = newHashExt(c.power, 1);
        EXPECT_EQ(hash->size, c.buckets) << c.power;
        // The bucket count is a power of two, so size - 1 masks out the low bits of a hash value,
        // which are the bucket number.
        EXPECT_EQ(hash->mask, (unsigned)c.buckets - 1);
        ASSERT_NE(hash->lm, nullptr);
        EXPECT_EQ(hash->lm->blockSize, c.poolBlock) << c.power;
        freeHash(&hash);
        EXPECT_EQ(hash, nullptr);
    }
    struct hash *plain = newHashExt(5, 0);
    EXPECT_EQ(plain->lm, nullptr);
    freeHash(&plain);
    // The empty pattern accepts any message, so only the exit status is checked.
    EXPECT_EXIT(newHashExt(29, 1), ExitedWithCode(255), "");
}

TEST(HashAdd, DuplicatesStayNewestFirst)
{
    struct hash *hash = newHashExt(4, 1);
    int older = 1, newer = 2;
    hashAdd(hash, "key", &older);
    hashAdd(hash, "key", &newer);
    struct hashEl *el = hashLookup(hash, "key");
    ASSERT_NE(el, nullptr);
    // A new element goes to the head of its bucket, so the lookup finds the latest one and the
    // older one stays reachable behind it.
    EXPECT_EQ(el->val, &newer);
    struct hashEl *next = hashLookupNext(el);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->val, &older);
    EXPECT_EQ(hashLookupNext(next), nullptr);
    EXPECT_EQ(hash->elCount, 2);
    EXPECT_EXIT(hashAddUnique(hash, "key", nullptr), ExitedWithCode(255),
                "key duplicated, aborting");
    freeHash(&hash);
}

// The parameter says whether the table takes its elements from a pool.
class HashGrowth : public ::testing::TestWithParam<bool>
{
};

TEST_P(HashGrowth, DoublesPastTheLoadFactorAndKeepsBucketOrder)
{
    struct hash *hash = newHashExt(0, GetParam());
    std::vector<std::string> names;
    for (int i = 0; i < 4097; ++i)
        names.push_back("seq" + std::to_string(i * 7919));
    // 4096 elements in 4096 buckets don't trigger growth yet; it takes one more.
    for (int i = 0; i < 4096; ++i)
        hashAddInt(hash, names[i].c_str(), i);
    ASSERT_EQ(hash->size, 4096);

    // Where each element stood in its bucket before the growth.
    std::map<struct hashEl *, std::pair<int, int>> before;
    // Positions count from 1, which leaves 0 for the element that joins at the head later.
    for (int b = 0; b < hash->size; ++b)
    {
        std::vector<struct hashEl *> chain = bucketChain(hash, b);
        for (size_t i = 0; i < chain.size(); ++i)
            before[chain[i]] = {b, (int)i + 1};
    }
    // This element exceeds the limit. It is put at the head of its old bucket and then moved
    // together with the others when the table doubles.
    struct hashEl *last = hashAddInt(hash, names[4096].c_str(), 4096);
    // The mask has already changed to 8191 here, so the old bucket has to be worked out with 4095.
    before[last] = {(int)(last->hashVal & 4095), 0};  // new head of its old bucket
    EXPECT_EQ(hash->size, 8192);
    EXPECT_EQ(hash->powerOfTwoSize, 13);
    EXPECT_EQ(hash->elCount, 4097);

    for (int i = 0; i < 4097; ++i)
        EXPECT_EQ(hashIntVal(hash, names[i].c_str()), i);
    int sharedPairs = 0;
    for (int b = 0; b < hash->size; ++b)
    {
        std::vector<struct hashEl *> chain = bucketChain(hash, b);
        for (size_t i = 0; i + 1 < chain.size(); ++i)
        {
            EXPECT_EQ(chain[i]->hashVal & hash->mask, (unsigned)b);
            std::pair<int, int> a = before[chain[i]], c = before[chain[i + 1]];
            // The new bucket number has one more bit than the old one: new buckets 5 and 4101 both
            // draw from old bucket 5 and from no other.
            ASSERT_EQ(a.first, c.first);  // one new bucket draws from one old bucket
            // Positions must rise along the chain. Growth that pushed each element onto the head
            // of its new bucket would reverse them, and duplicates would then be found oldest
            // first.
            EXPECT_LT(a.second, c.second);
            ++sharedPairs;
        }
    }
    // Without a single bucket of two elements the order checks above would never run and the test
    // would pass for nothing.
    EXPECT_GT(sharedPairs, 0);
    EXPECT_EQ(hashNumEntries(hash), 4097);
    EXPECT_EQ(walkOrder(hash).size(), 4097u);
    freeHash(&hash);
}

// Bool() supplies false and true, so the test runs once without a pool and once with one.
INSTANTIATE_TEST_SUITE_P(PooledAndPlain, HashGrowth, ::testing::Bool());

TEST(HashWalk, BucketByBucketFromTheHead)
{
    struct hash *hash = newHashExt(2, 1);
    // With growth off, seven names stay in four buckets, so at least one bucket holds several
    // elements and the order within it matters.
    hash->autoExpand = 0;
    const char *names[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (const char *n : names)
        hashAdd(hash, n, nullptr);
    std::vector<struct hashEl *> expected;
    for (int b = 0; b < hash->size; ++b)
        for (struct hashEl *el : bucketChain(hash, b))
            expected.push_back(el);
    EXPECT_EQ(walkOrder(hash), expected);
    struct hashCookie empty = hashFirst(hash);
    // One step per element takes the cookie to the end; the next call must return null.
    for (size_t i = 0; i < expected.size(); ++i)
        hashNextName(&empty);
    EXPECT_EQ(hashNextName(&empty), nullptr);
    freeHash(&hash);
}

TEST(HashRemove, ReportsWhetherAnElementWasFound)
{
    for (int pooled = 0; pooled <= 1; ++pooled)
    {
        struct hash *hash = newHashExt(4, pooled);
        int value = 5;
        hashAdd(hash, "nullValued", nullptr);
        hashAdd(hash, "valued", &value);
        // hashRemove returns the stored value, so null can mean a missing name or a null value.
        // hashMayRemove tells the two apart with 0 and 1.
        EXPECT_EQ(hashRemove(hash, "missing"), nullptr);
        EXPECT_EQ(hash->elCount, 2);
        EXPECT_EQ(hashMayRemove(hash, "missing"), 0);
        EXPECT_EQ(hashMayRemove(hash, "nullValued"), 1);
        EXPECT_EQ(hashLookup(hash, "nullValued"), nullptr);
        EXPECT_EQ(hashRemove(hash, "valued"), &value);
        EXPECT_EQ(hash->elCount, 0);
        hashAdd(hash, "again", nullptr);
        hashMustRemove(hash, "again");
        // The name was removed just before, so a second removal has to fail.
        EXPECT_EXIT(hashMustRemove(hash, "again"), ExitedWithCode(255),
                    "attempt to remove non-existant again from hash");
        freeHash(&hash);
    }
}

TEST(HashValues, IntegersStoresAndDefaults)
{
    struct hash *hash = newHashExt(0, 1);
    // A missing name is created with the value 1.
    EXPECT_EQ(hashIncInt(hash, "x"), 1);
    EXPECT_EQ(hashIncInt(hash, "x"), 2);
    hashAddInt(hash, "y", 40);
    // 2 for "x" and 40 for "y".
    EXPECT_EQ(hashIntSum(hash), 42);
    EXPECT_EQ(hashIntValDefault(hash, "z", -3), -3);
    EXPECT_EQ(hashOptionalVal(hash, "z", hash), hash);
    char *stored = hashStoreName(hash, "z");
    EXPECT_STREQ(stored, "z");
    // A name already present isn't stored again: the same pointer comes back, so stored names can
    // be compared by address.
    EXPECT_EQ(hashStoreName(hash, "z"), stored);
    EXPECT_EQ(hashStoreName(hash, nullptr), nullptr);
    EXPECT_EQ(hashFindVal(hash, "z"), nullptr);
    hashReplace(hash, "y", intToPt(7));
    EXPECT_EQ(hashIntVal(hash, "y"), 7);
    // Only x, y and z are counted, so the lookups with a default added nothing, and neither did
    // the null name.
    EXPECT_EQ(hashNumEntries(hash), 3);
    EXPECT_STREQ(hashMustFindName(hash, "x"), "x");
    EXPECT_EXIT(hashMustFindVal(hash, "nope"), ExitedWithCode(255),
                "hashMustFindVal: 'nope' not found");
    EXPECT_EXIT(hashMustFindName(hash, "nope"), ExitedWithCode(255),
                "hashMustFindName: 'nope' not found");
    freeHash(&hash);
}

TEST(HashLookup, UpperCaseAndPlainElementLists)
{
    struct hash *hash = newHashExt(0, 1);
    // Only the name looked up is turned to upper case, so the table must hold upper case names for
    // this to find them.
    hashAdd(hash, "CHR1", intToPt(1));
    EXPECT_NE(hashLookupUpperCase(hash, "chr1"), nullptr);
    // The upper case copy goes into a buffer of fixed size, and 256 characters are too many for
    // it.
    std::string longName(256, 'a');
    EXPECT_EXIT(hashLookupUpperCase(hash, longName.c_str()), ExitedWithCode(255),
                "buffer overflow");
    struct hashEl *list = hashElListHash(hash);
    EXPECT_EQ(hashElFindVal(list, "CHR1"), intToPt(1));
    EXPECT_EQ(hashElFindVal(list, "chr1"), nullptr);
    // The list is separate from the table, which is freed on its own afterwards.
    hashElFreeList(&list);
    EXPECT_EQ(list, nullptr);
    freeHash(&hash);
}

TEST(HashReports, HistogramAndSortedText)
{
    toolkit_test::ScratchDir scratch;
    struct hash *empty = newHashExt(0, 1);
    std::string histo = scratch.path("histo");
    hashHisto(empty, histo.c_str());
    std::string zeros;
    // The report has one line per bucket, empty buckets included.
    for (int i = 0; i < 4096; ++i)
        zeros += "0\n";
    EXPECT_EQ(toolkit_test::read_file(histo), zeros);
    freeHash(&empty);

    struct hash *hash = newHashExt(3, 1);
    // hashToRaString prints the values as text, so every value must be a C string here.
    hashAdd(hash, "pear", (void *)"green");
    hashAdd(hash, "apple", (void *)"red");
    hashAdd(hash, "fig", (void *)"purple");
    char *text = hashToRaString(hash);
    // The lines are sorted by name, whatever the bucket order. The caller frees the text.
    EXPECT_STREQ(text, "apple red\nfig purple\npear green\n");
    freeMem(text);
    freeHash(&hash);
}

TEST(HashFromNames, EveryNameMapsToItsOwnElement)
{
    EXPECT_EQ(hashFromSlNameList(nullptr), nullptr);
    struct slName *names = nullptr;
    slNameAddHead(&names, "b");
    slNameAddHead(&names, "a");
    struct hash *hash = hashFromSlNameList(names);
    // The value is the list element itself and not a copy, so the list has to outlive any use of
    // the values.
    EXPECT_EQ(hashFindVal(hash, "a"), names);
    EXPECT_EQ(hashFindVal(hash, "b"), names->next);
    freeHash(&hash);
    slFreeList(&names);
}

// The callback receives only the value, so the count has to live outside it, and the test resets
// it before use.
int freedValues = 0;
// The argument is the address of the value pointer, as freez expects, which frees the value and
// clears the pointer.
void countingFree(void *pVal)
{
    ++freedValues;
    freez(pVal);
}

TEST(HashFree, ValuesAndListsOfTables)
{
    struct hash *hash = newHashExt(0, 0);
    hashAdd(hash, "one", cloneString("1"));
    hashAdd(hash, "two", cloneString("2"));
    freedValues = 0;
    hashFreeWithVals(&hash, countingFree);
    EXPECT_EQ(freedValues, 2);
    EXPECT_EQ(hash, nullptr);

    struct hash *withVals = newHashExt(0, 1);
    hashAdd(withVals, "v", cloneString("value"));
    // This frees the values as well, so they must be heap allocations such as cloneString makes.
    freeHashAndVals(&withVals);
    EXPECT_EQ(withVals, nullptr);

    struct hash *list = newHashExt(2, 1);
    // Tables can be chained through next, and one list may mix tables with and without a pool.
    list->next = newHashExt(2, 0);
    hashAdd(list->next, "k", nullptr);
    hashFreeList(&list);
    EXPECT_EQ(list, nullptr);
}

}  // namespace
