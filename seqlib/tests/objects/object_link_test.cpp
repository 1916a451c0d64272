// Linked from the stand-alone object files of the pool, common-helpers and
// wildcard units (the library supplies only what they call).
#include <gtest/gtest.h>

#include "common.h"
#include "localmem.h"

namespace {

TEST(ShippedObjects, PoolCommonAndWildcardUnitsWork)
{
    struct lm *lm = lmInit(0);
    struct slName *names = nullptr;
    for (const char *name : {"ref.2bit", "reads.fa", "chr1.2BIT"})
    {
        struct slName *el = lmSlName(lm, name);
        slAddHead(&names, el);
    }
    slNameSort(&names);
    std::string matched;
    for (struct slName *el = names; el != nullptr; el = el->next)
        if (wildMatch("*.2bit", el->name))
            matched += std::string(el->name) + " ";
    EXPECT_EQ(matched, "chr1.2BIT ref.2bit ");
    lmCleanup(&lm);
}

}  // namespace
