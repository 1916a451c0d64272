// The kernel layer's own services: module loading with parameters, CRC-32
// and bit reversal, the id allocator, interrupt lines, port I/O, regions,
// per-CPU data and allocation faults.
#include "klayer/sim.h"

#include <gtest/gtest.h>

extern "C" {
// These live in the C probe module, hence the C linkage. They outlast a load, so a test can read
// what the last init saw.
extern int probe_count;
extern bool probe_fail;
extern int probe_inits, probe_exits, probe_seen_count;
}

namespace
{

// Each test starts from a reset layer and ends with the probe module unloaded, even when an
// assertion left the test early.
class Layer : public ::testing::Test {
    protected:
	void SetUp() override
	{
		klayer_reset();
	}
	void TearDown() override
	{
		if (klayer_module_loaded("probe"))
			klayer_module_unload("probe");
	}
};

TEST_F(Layer, LoadAppliesParametersAndRestoresDefaultsOnReload)
{
	ASSERT_EQ(0, klayer_module_load("probe", "probe_count=7"));
	EXPECT_EQ(7, probe_seen_count);
	EXPECT_EQ(-EEXIST, klayer_module_load("probe", nullptr));
	ASSERT_EQ(0, klayer_module_unload("probe"));
	EXPECT_EQ(-ENOENT, klayer_module_unload("probe"));
	ASSERT_EQ(0, klayer_module_load("probe", ""));
	// 3 is the initialiser in the probe module: loading again puts it back in place of the 7 set
	// by the first load.
	EXPECT_EQ(3, probe_seen_count);
	EXPECT_STREQ("GPL", klayer_module_info("probe", "license"));
	EXPECT_STREQ("probe_count:How many probes",
		     klayer_module_info("probe", "parm"));
	// The permissions are the third argument of module_param: 0 for probe_count and 0644 for
	// probe_fail.
	EXPECT_EQ(0, klayer_module_param_perm("probe", "probe_count"));
	EXPECT_EQ(0644, klayer_module_param_perm("probe", "probe_fail"));
}

TEST_F(Layer, BadParametersRefuseTheLoadWithoutRunningInit)
{
	// A known parameter with a missing, malformed or oversized value gives -EINVAL (99999999999
	// doesn't fit a 32-bit int); an unknown name gives -ENOENT.
	struct Case {
		const char *params;
		int error;
	} cases[] = {
		{ "probe_count=x", -EINVAL },
		{ "probe_count=", -EINVAL },
		{ "probe_count=99999999999", -EINVAL },
		{ "probe_count", -EINVAL },
		{ "probe_fail=maybe", -EINVAL },
		{ "nosuch=1", -ENOENT },
	};
	for (const Case &c : cases) {
		// The count is compared with its value just before the load because probe_inits goes on
		// counting across loads.
		int before = probe_inits;
		EXPECT_EQ(c.error, klayer_module_load("probe", c.params))
			<< c.params;
		EXPECT_EQ(before, probe_inits) << c.params;
		EXPECT_FALSE(klayer_module_loaded("probe"));
	}
	// Of all the cases only the unknown name logs this message, once and at level 4.
	EXPECT_EQ(1, klayer_log_count("Unknown parameter `nosuch'", 4));
}

TEST_F(Layer, FailingInitLeavesTheModuleUnloaded)
{
	// The init runs here and returns -EIO itself, unlike the refused parameters, which never reach
	// it.
	EXPECT_EQ(-EIO, klayer_module_load("probe-alias", "probe_fail=1"));
	EXPECT_FALSE(klayer_module_loaded("probe"));
	EXPECT_EQ(-ENOENT, klayer_module_load("nosuch", nullptr));
	// Loaded through its alias, as request_module does.
	EXPECT_EQ(0, request_module("probe-%s", "alias"));
	EXPECT_TRUE(klayer_module_loaded("probe"));
}

TEST_F(Layer, Crc32AndBitReversal)
{
	const unsigned char check[] = "123456789";
	// 0xcbf43926 is the standard CRC-32 check value for these nine digits. The function does
	// neither inversion itself: the caller passes all ones as the seed and inverts the result.
	EXPECT_EQ(0xcbf43926u, ~crc32_le(~0u, check, 9));
	EXPECT_EQ(0x01u, bitrev8(0x80));
	// 0x78 is 01111000, which reads 00011110, or 0x1e, backwards.
	EXPECT_EQ(0x1eu, bitrev8(0x78));
	EXPECT_EQ(0x0001u, bitrev16(0x8000));
	EXPECT_EQ(0x00000001u, bitrev32(0x80000000u));
	EXPECT_EQ(0x0f000000u, bitrev32(0x000000f0u));
}

TEST_F(Layer, IdAllocatorHandsOutTheLowestFreeId)
{
	DEFINE_IDR(ids);
	int a = 1, b = 2, c = 3;
	// An end of 0 sets no upper limit.
	EXPECT_EQ(0, idr_alloc(&ids, &a, 0, 0, GFP_KERNEL));
	EXPECT_EQ(1, idr_alloc(&ids, &b, 0, 0, GFP_KERNEL));
	EXPECT_EQ(2, idr_alloc(&ids, &c, 0, 0, GFP_KERNEL));
	idr_remove(&ids, 1);
	EXPECT_EQ(nullptr, idr_find(&ids, 1));
	// The freed id 1 is handed out again before 3, and now leads to the new pointer.
	EXPECT_EQ(1, idr_alloc(&ids, &c, 0, 0, GFP_KERNEL));
	EXPECT_EQ(&c, idr_find(&ids, 1));
	// The end is exclusive: 3 allows ids 0 to 2, and all of them are in use.
	EXPECT_EQ(-ENOSPC, idr_alloc(&ids, &a, 0, 3, GFP_KERNEL));
	for (int i = 3; i < 40; i++)
		EXPECT_EQ(i, idr_alloc(&ids, &a, 0, 0, GFP_KERNEL));
	idr_destroy(&ids);
}

int handled_calls;
irqreturn_t count_handler(int irq, void *dev_id)
{
	(void)irq;
	// Adds the weight behind dev_id, so the total also shows that the right pointer reached the
	// handler.
	handled_calls += *static_cast<int *>(dev_id);
	return IRQ_HANDLED;
}

TEST_F(Layer, DisabledLineKeepsTheInterruptUntilEnabled)
{
	int weight = 1;
	handled_calls = 0;
	// -2 means that no handler is installed.
	EXPECT_EQ(-2, klayer_irq_fire(5));
	ASSERT_EQ(0, request_irq(5, count_handler, 0, "t", &weight));
	EXPECT_EQ(-EBUSY, request_irq(5, count_handler, 0, "t", &weight));
	EXPECT_EQ(IRQ_HANDLED, klayer_irq_fire(5));
	// Two disables make depth 2. The interrupt fired then returns -1 and is kept; the first enable
	// leaves depth 1 and the count at 1, the second reaches 0 and delivers it, making 2.
	disable_irq_nosync(5);
	disable_irq(5);
	EXPECT_EQ(-1, klayer_irq_fire(5));
	enable_irq(5);
	EXPECT_EQ(1, handled_calls);
	enable_irq(5);
	EXPECT_EQ(2, handled_calls);
	EXPECT_EQ(0, klayer_irq_disable_depth(5));
	free_irq(5, &weight);
	EXPECT_FALSE(klayer_irq_installed(5));
}

struct Latch {
	u8 regs[4];
};
// The model gets an offset from the start of its range, not the port number: port 0x302 in a range
// mapped at 0x300 arrives as 2.
u8 latch_read(void *ctx, unsigned long off)
{
	return static_cast<Latch *>(ctx)->regs[off];
}
void latch_write(void *ctx, unsigned long off, u8 v)
{
	static_cast<Latch *>(ctx)->regs[off] = v;
}

TEST_F(Layer, PortsReachTheirModelAndRegionsDoNotOverlap)
{
	static const klayer_port_ops ops = { latch_read, latch_write };
	Latch latch = {};
	// Covers ports 0x300 to 0x303, so a range starting at 0x302 collides with it.
	ASSERT_EQ(0, klayer_ioport_map(0x300, 4, &ops, &latch));
	EXPECT_EQ(-EBUSY, klayer_ioport_map(0x302, 4, &ops, &latch));
	outb(0x5a, 0x302);
	EXPECT_EQ(0x5a, latch.regs[2]);
	EXPECT_EQ(0x5a, inb(0x302));
	// A port with no model behind it reads as 0xff, both just past the range and after the unmap.
	EXPECT_EQ(0xff, inb(0x304));
	klayer_ioport_unmap(0x300);
	EXPECT_EQ(0xff, inb(0x302));

	ASSERT_NE(nullptr, request_region(0x300, 4, "a"));
	// Ports 0x303 and 0x304 share one port with the first region, while a region starting at 0x304
	// only touches its end and is granted.
	EXPECT_EQ(nullptr, request_region(0x303, 2, "b"));
	EXPECT_NE(nullptr, request_region(0x304, 4, "c"));
	EXPECT_EQ(1, klayer_region_busy(0x303));
	release_region(0x300, 4);
	release_region(0x304, 4);
	EXPECT_EQ(0, klayer_region_busy(0x303));
}

TEST_F(Layer, PerCpuCopiesAreSeparateAndAllocationFaultsAreOneShot)
{
	long before = klayer_alloc_outstanding();
	auto *counters =
		static_cast<u64 *>(__alloc_percpu(sizeof(u64), alignof(u64)));
	ASSERT_NE(nullptr, counters);
	// Each copy gets its own value, and all are written before any is read, so copies sharing
	// memory would show up as a wrong value.
	for (int cpu = 0; cpu < klayer_nr_cpus(); cpu++)
		*static_cast<u64 *>(klayer_per_cpu_ptr(counters, cpu)) =
			10u + (u64)cpu;
	for (int cpu = 0; cpu < klayer_nr_cpus(); cpu++)
		EXPECT_EQ(
			10u + (u64)cpu,
			*static_cast<u64 *>(klayer_per_cpu_ptr(counters, cpu)));
	free_percpu(counters);

	// With 1, one allocation succeeds, the next fails, and the fault is then spent, so the third
	// succeeds.
	klayer_alloc_fail_after(1);
	void *first = kmalloc(8, GFP_KERNEL);
	EXPECT_NE(nullptr, first);
	EXPECT_EQ(nullptr, kmalloc(8, GFP_KERNEL));
	void *third = kzalloc(8, GFP_KERNEL);
	EXPECT_NE(nullptr, third);
	kfree(first);
	kfree(third);
	// Checks that everything was given back, the per-CPU block included; the failed kmalloc must
	// not be counted.
	EXPECT_EQ(before, klayer_alloc_outstanding());
}

TEST_F(Layer, LogKeepsLevelsAndDelaysAdvanceTheClock)
{
	printk(KERN_ERR "first %d\n", 1);
	// Without a level prefix a message is logged at level 4. It also has no newline, yet it gets a
	// line of its own in the log text.
	printk("no level");
	EXPECT_EQ(1, klayer_log_count("first 1", 3));
	EXPECT_EQ(0, klayer_log_count("first 1", 4));
	EXPECT_EQ(1, klayer_log_count("no level", 4));
	EXPECT_STREQ("3 first 1\n4 no level\n", klayer_log_text());
	udelay(3);
	mdelay(2);
	// 3 microseconds are 3,000 ns and 2 milliseconds are 2,000,000 ns. The exact sum also requires
	// that the clock starts at 0 after the reset and that logging doesn't move it.
	EXPECT_EQ(2003000u, klayer_clock_ns());
}

} // namespace
