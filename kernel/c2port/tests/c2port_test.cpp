// The C2 port core loaded through the kernel layer, driving simulated
// microcontrollers bit by bit: registration and its sysfs attributes,
// access control, identification, reset, and erasing, writing and reading
// the flash through the flash_data file.
#include "c2_target.h"
#include "c2port.h"
#include "klayer/sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The path is built from the class name and the "c2port%d" device name, so id 0 and "name" give
// "class/c2port/c2port0/name".
std::string attr(int id, const char *name)
{
	return "class/c2port/c2port" + std::to_string(id) + "/" + name;
}

// A negative result becomes text such as "error -16", so one string comparison covers both an
// attribute's contents and a refused read.
std::string read_text(int id, const char *name)
{
	char buf[128];
	long n = klayer_sysfs_read(attr(id, name).c_str(), buf, sizeof buf);
	return n < 0 ? "error " + std::to_string(n) :
		       std::string(buf, (size_t)n);
}

// Returns what the store callback returns: the byte count on success, so "1\n" gives 2, or a
// negative errno.
long write_text(int id, const char *name, const char *text)
{
	return klayer_sysfs_write(attr(id, name).c_str(), text);
}

// May return fewer bytes than asked, since the driver moves at most 128 per call and stops at the
// end of the flash.
long read_flash(int id, long long offset, void *buf, size_t count)
{
	return klayer_sysfs_read_bin(attr(id, "flash_data").c_str(), offset,
				     buf, count);
}

long write_flash(int id, long long offset, const void *buf, size_t count)
{
	return klayer_sysfs_write_bin(attr(id, "flash_data").c_str(), offset,
				      buf, count);
}

// Every test gets a freshly loaded module and one erased chip, and teardown checks that unloading
// gives back all allocations.
class C2Port : public ::testing::Test {
    protected:
	void SetUp() override
	{
		klayer_reset();
		// Taken after the layer's reset and before the module loads, so that the class and each
		// port count as allocations to be returned.
		baseline_ = klayer_alloc_outstanding();
		ASSERT_EQ(0, klayer_module_load("core", nullptr));
		c2_target_init(&chip_, 64, 8); // 512 bytes
	}
	void TearDown() override
	{
		// Ports go first, because unloading the module destroys the class their devices belong to.
		for (c2port_device *port : ports_)
			c2port_device_unregister(port);
		EXPECT_EQ(0, klayer_module_unload("core"));
		EXPECT_EQ(baseline_, klayer_alloc_outstanding());
		c2_target_free(&chip_);
	}

	c2port_device *add(const char *name, c2_target *chip)
	{
		// The core keeps the pointer to chip->ops, and the simulated callbacks find the target
		// from it, so the chip must outlive its port.
		c2port_device *port = c2port_device_register(name, &chip->ops);
		EXPECT_FALSE(IS_ERR(port)) << PTR_ERR(port);
		// An error pointer must stay off the list: unregistering checks only for null and would
		// dereference it in teardown.
		if (!IS_ERR(port))
			ports_.push_back(port);
		return port;
	}

	void remove(c2port_device *port)
	{
		// Dropped from the list before it is freed, otherwise teardown would unregister it a
		// second time. The pointer is passed by value, so a caller may hand in an element of
		// ports_ itself.
		std::erase(ports_, port);
		c2port_device_unregister(port);
	}

	// Connects the port and enables programming: the user-space sequence.
	void open_for_programming(int id)
	{
		// Access has to come first, since flash_access answers -EBUSY while the lines are
		// disconnected.
		ASSERT_EQ(2, write_text(id, "access", "1\n"));
		ASSERT_EQ(2, write_text(id, "flash_access", "1\n"));
	}

	c2_target chip_;
	std::vector<c2port_device *> ports_;
	long baseline_ = 0;
};

TEST_F(C2Port, ModuleAnnouncesItselfAndOwnsTheClass)
{
	EXPECT_EQ(1, klayer_log_count("Silicon Labs C2 port support v. 0.51.0",
				      6));
	EXPECT_STREQ("Silicon Labs C2 port support v. 0.51.0",
		     klayer_module_info("core", "description"));
	EXPECT_STREQ("GPL", klayer_module_info("core", "license"));
	add("board", &chip_);
	EXPECT_TRUE(klayer_sysfs_exists("class/c2port/c2port0/name"));
}

TEST_F(C2Port, RegistrationShowsThePortDisconnected)
{
	ASSERT_FALSE(IS_ERR(add("si-board", &chip_)));
	EXPECT_EQ("si-board\n", read_text(0, "name"));
	EXPECT_EQ("8\n", read_text(0, "flash_blocks_num"));
	EXPECT_EQ("64\n", read_text(0, "flash_block_size"));
	EXPECT_EQ("512\n", read_text(0, "flash_size"));
	EXPECT_EQ("0\n", read_text(0, "access"));
	EXPECT_EQ("0\n", read_text(0, "flash_access"));
	EXPECT_EQ(512, klayer_sysfs_size(attr(0, "flash_data").c_str()));
	EXPECT_EQ(1, chip_.set_access_calls);
	// The simulated chip starts with -1 here, so 0 proves that registration itself disconnected
	// the lines.
	EXPECT_EQ(0, chip_.last_access);
	EXPECT_EQ(1, klayer_log_count("c2port0: C2 port si-board added", 6));
	EXPECT_EQ(
		1,
		klayer_log_count(
			"si-board flash has 8 blocks x 64 bytes (512 bytes total)",
			6));

	struct Mode {
		const char *name;
		int mode;
	} modes[] = {
		{ "name", 0444 },
		{ "flash_blocks_num", 0444 },
		{ "flash_block_size", 0444 },
		{ "flash_size", 0444 },
		{ "access", 0644 },
		{ "reset", 0200 },
		{ "dev_id", 0444 },
		{ "rev_id", 0444 },
		{ "flash_access", 0644 },
		{ "flash_erase", 0200 },
		{ "flash_data", 0644 },
	};
	for (const Mode &m : modes)
		EXPECT_EQ(m.mode, klayer_sysfs_mode(attr(0, m.name).c_str()))
			<< m.name;
}

TEST_F(C2Port, NamesAreCutTo31CharactersAndIdsAreReused)
{
	// This target lives on the stack, so its port b is removed before the target is freed at the
	// end of the test.
	c2_target other;
	c2_target_init(&other, 16, 4);
	const std::string long_name(40, 'n');
	c2port_device *a = add(long_name.c_str(), &chip_);
	c2port_device *b = add("b", &other);
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_FALSE(IS_ERR(b));
	EXPECT_EQ(0, a->id);
	EXPECT_EQ(1, b->id);
	// The stored name is cut to 31 characters, and the removal message prints this stored copy
	// too.
	EXPECT_EQ(std::string(31, 'n') + "\n", read_text(0, "name"));

	remove(a);
	EXPECT_FALSE(klayer_sysfs_exists(attr(0, "name").c_str()));
	const std::string removed =
		"C2 port " + std::string(31, 'n') + " removed";
	EXPECT_EQ(1, klayer_log_count(removed.c_str(), 6));
	c2port_device *c = add("c", &chip_);
	ASSERT_FALSE(IS_ERR(c));
	// The id allocator hands out the lowest free number, so c takes the 0 that a gave back while b
	// keeps 1.
	EXPECT_EQ(0, c->id);
	EXPECT_EQ("c\n", read_text(0, "name"));
	// All ports share device number 0, so removal has to go by the device itself, not by a lookup
	// of that number.
	EXPECT_EQ("b\n", read_text(1, "name"))
		<< "removing one port leaves the other";
	remove(b);
	c2_target_free(&other);
}

TEST_F(C2Port, RegistrationRefusesIncompleteOperations)
{
	EXPECT_EQ(-EINVAL, PTR_ERR(c2port_device_register("x", nullptr)));
	using Setter = void (*c2port_board_ops::*)(c2port_device *, int);
	// These four callbacks share one signature and can be cleared through a member pointer;
	// get_data has another and is checked separately below.
	Setter setters[] = {
		&c2port_board_ops::set_access,
		&c2port_board_ops::set_data_dir,
		&c2port_board_ops::set_data,
		&c2port_board_ops::set_clock,
	};
	for (auto member : setters) {
		// A bare copy is enough, though the callbacks expect to sit inside a target: registration
		// refuses it before calling any of them.
		c2port_board_ops ops = chip_.ops;
		ops.*member = nullptr;
		EXPECT_EQ(-EINVAL, PTR_ERR(c2port_device_register("x", &ops)));
	}
	c2port_board_ops ops = chip_.ops;
	ops.get_data = nullptr;
	EXPECT_EQ(-EINVAL, PTR_ERR(c2port_device_register("x", &ops)));
	EXPECT_FALSE(klayer_sysfs_exists(attr(0, "name").c_str()));
}

TEST_F(C2Port, FailedRegistrationLeavesNothingBehind)
{
	// The record itself cannot be allocated.
	klayer_alloc_fail_after(0);
	EXPECT_EQ(-ENOMEM, PTR_ERR(c2port_device_register("x", &chip_.ops)));
	// The class device cannot be allocated: the id is given back.
	klayer_alloc_fail_after(1);
	EXPECT_EQ(-ENOMEM, PTR_ERR(c2port_device_register("x", &chip_.ops)));
	EXPECT_FALSE(klayer_sysfs_exists(attr(0, "name").c_str()));
	c2port_device *port = add("x", &chip_);
	ASSERT_FALSE(IS_ERR(port));
	// Id 0 shows that the failed attempt released its id; otherwise this port would get 1.
	EXPECT_EQ(0, port->id);
}

TEST_F(C2Port, AccessConnectsTheLinesAndGatesIdentification)
{
	add("board", &chip_);
	EXPECT_EQ("error " + std::to_string(-EBUSY), read_text(0, "dev_id"));
	// Text that does not parse as a number is refused before any state changes.
	EXPECT_EQ(-EINVAL, write_text(0, "access", "yes"));
	ASSERT_EQ(2, write_text(0, "access", "1\n"));
	EXPECT_EQ("1\n", read_text(0, "access"));
	EXPECT_TRUE(chip_.connected);
	EXPECT_EQ(1, chip_.clock);
	EXPECT_FALSE(chip_.host_drives) << "data line released";

	// The chip's identification byte 0x16 is printed in decimal, hence 22.
	EXPECT_EQ("22\n", read_text(0, "dev_id"));
	EXPECT_EQ("2\n", read_text(0, "rev_id"));
	EXPECT_EQ(0, chip_.protocol_errors);

	ASSERT_EQ(2, write_text(0, "flash_access", "1\n"));
	ASSERT_EQ(2, write_text(0, "access", "0\n"));
	EXPECT_FALSE(chip_.connected);
	EXPECT_EQ("1\n", read_text(0, "flash_access"))
		<< "disconnecting leaves flash_access";
	EXPECT_EQ("error " + std::to_string(-EBUSY), read_text(0, "rev_id"));
}

TEST_F(C2Port, FlashAccessNeedsAccessAndEnablesProgrammingOnTheChip)
{
	add("board", &chip_);
	// Unlike the other attributes, flash_access also logs a refusal for missing access, because
	// that check leads to its common error exit.
	EXPECT_EQ(-EBUSY, write_text(0, "flash_access", "1"));
	EXPECT_EQ(1,
		  klayer_log_count("cannot enable board flash programming", 3));
	EXPECT_EQ(-EINVAL, write_text(0, "flash_access", "on"));

	ASSERT_EQ(2, write_text(0, "access", "1\n"));
	unsigned long long before = klayer_clock_ns();
	ASSERT_EQ(2, write_text(0, "flash_access", "1\n"));
	EXPECT_TRUE(chip_.programming);
	// The 25ms delay after the enabling writes alone accounts for 25,000,000ns.
	EXPECT_GE(klayer_clock_ns() - before, 25000000u)
		<< "waits for the chip";
	EXPECT_EQ("1\n", read_text(0, "flash_access"));
	// Writing 0 clears only the port's flag; nothing is sent, and the chip stays in programming
	// mode until a reset.
	ASSERT_EQ(2, write_text(0, "flash_access", "0\n"));
	EXPECT_EQ("0\n", read_text(0, "flash_access"));
}

TEST_F(C2Port, FailedEnableDoesNotClaimProgramming)
{
	add("board", &chip_);
	ASSERT_EQ(2, write_text(0, "access", "1\n"));
	// The core gives up after 20 strobes, so a wait of 100 fails the first control write and the
	// second is never sent.
	chip_.wait_strobes = 100; // the chip never ends its wait
	EXPECT_EQ(-EIO, write_text(0, "flash_access", "1\n"));
	EXPECT_EQ(1,
		  klayer_log_count("cannot enable board flash programming", 3));
	EXPECT_EQ("0\n", read_text(0, "flash_access"));
}

TEST_F(C2Port, ResetNeedsAccessAndForgetsFlashProgramming)
{
	add("board", &chip_);
	EXPECT_EQ(-EBUSY, write_text(0, "reset", "1"));
	open_for_programming(0);
	ASSERT_EQ(1, write_text(0, "reset", "1"));
	// The 25us low pulse exceeds the target's 20us limit, so its rising edge counts as a reset and
	// not as a frame bit.
	EXPECT_EQ(1, chip_.resets);
	EXPECT_FALSE(chip_.programming);
	EXPECT_EQ("0\n", read_text(0, "flash_access"));
	EXPECT_EQ(-EBUSY, write_text(0, "flash_erase", "1"));
}

TEST_F(C2Port, EraseWriteAndReadBackTheWholeFlash)
{
	add("board", &chip_);
	// Starts from zeros so that the 0xff bytes checked below can only come from the erase.
	memset(chip_.flash, 0x00, chip_.flash_size);
	open_for_programming(0);
	ASSERT_EQ(2, write_text(0, "flash_erase", "1\n"));
	EXPECT_EQ(std::vector<u8>(512, 0xff),
		  std::vector<u8>(chip_.flash, chip_.flash + 512));

	std::vector<u8> image(512);
	// Neighbouring blocks differ, which exposes a misplaced one: byte 0 is 3, byte 128 is 899
	// modulo 256, or 131.
	for (size_t i = 0; i < image.size(); i++)
		image[i] = (u8)(i * 7 + 3);
	// A write moves at most 128 bytes; the caller goes on from there.
	EXPECT_EQ(128, write_flash(0, 0, image.data(), 300));
	long long offset = 128;
	while (offset < 512) {
		long n = write_flash(0, offset, image.data() + offset,
				     (size_t)(512 - offset));
		ASSERT_GT(n, 0);
		offset += n;
	}
	// Programming in the simulated chip only clears bits, so the image matches only because the
	// flash was erased first.
	EXPECT_EQ(image, std::vector<u8>(chip_.flash, chip_.flash + 512));

	std::vector<u8> back(512, 0);
	offset = 0;
	while (offset < 512) {
		// The count exceeds the room left in the buffer on purpose; the cap of 128 and the flash
		// end keep the last read, at 384, within 512.
		long n = read_flash(0, offset, back.data() + offset, 4096);
		ASSERT_GT(n, 0);
		ASSERT_LE(n, 128);
		offset += n;
	}
	EXPECT_EQ(image, back);
	EXPECT_EQ(0, chip_.protocol_errors);
}

TEST_F(C2Port, FlashEdges)
{
	add("board", &chip_);
	open_for_programming(0);
	for (unsigned int i = 0; i < chip_.flash_size; i++)
		chip_.flash[i] = (u8)i;
	u8 buf[16] = {};

	EXPECT_EQ(0, read_flash(0, 512, buf, 10));
	// Only 512 - 508 = 4 bytes remain, and their values are the low bytes of the offsets: 508 -
	// 256 = 252.
	EXPECT_EQ(4, read_flash(0, 508, buf, 10));
	EXPECT_EQ((std::vector<u8>{ 252, 253, 254, 255 }),
		  std::vector<u8>(buf, buf + 4));

	klayer_log_clear();
	EXPECT_EQ(-EINVAL, write_flash(0, 512, buf, 1));
	EXPECT_EQ(1, klayer_log_count("cannot write board flash", 3));
	// At exactly 512 the driver refuses with -EINVAL and logs it; beyond the file size the sysfs
	// layer answers -EFBIG itself.
	EXPECT_EQ(-EFBIG, write_flash(0, 513, buf, 1));

	ASSERT_EQ(2, write_text(0, "flash_access", "0\n"));
	klayer_log_clear();
	EXPECT_EQ(-EBUSY, write_text(0, "flash_erase", "1"));
	EXPECT_EQ(-EBUSY, read_flash(0, 0, buf, 1));
	EXPECT_EQ(-EBUSY, write_flash(0, 0, buf, 1));
	EXPECT_STREQ("", klayer_log_text())
		<< "refusals without programming log nothing";
}

TEST_F(C2Port, ChipThatNeverAnswersFailsWithAnIoError)
{
	add("board", &chip_);
	open_for_programming(0);
	chip_.never_ready = true;
	// With no busy reads the input poll ends after a single status read, which makes the count
	// below exact.
	chip_.busy_reads = 0;
	u8 buf[4];
	int reads = chip_.status_reads;
	EXPECT_EQ(-EIO, read_flash(0, 0, buf, 4));
	EXPECT_EQ(10000 + 1, chip_.status_reads - reads)
		<< "one input-busy read, 10000 polls";
	EXPECT_EQ(1, klayer_log_count("cannot read board flash", 3));
	EXPECT_EQ(-EIO, write_text(0, "flash_erase", "1"));
	EXPECT_EQ(1, klayer_log_count("cannot erase board flash", 3));
}

TEST_F(C2Port, RefusedCommandIsBusy)
{
	add("board", &chip_);
	ASSERT_EQ(2, write_text(0, "access", "1\n"));
	ASSERT_EQ(2, write_text(0, "flash_access", "1\n"));
	chip_.programming = false; // the chip lost programming mode on its own
	u8 buf[4];
	// The port's own flag is still set, so the command reaches the chip, which answers 0x00. Any
	// answer but 0x0D becomes -EBUSY, and this refusal is logged, unlike one by the flag.
	EXPECT_EQ(-EBUSY, read_flash(0, 0, buf, 4));
	EXPECT_EQ(1, klayer_log_count("cannot read board flash", 3));
}

TEST_F(C2Port, EachPortIsBoundedByItsOwnFlash)
{
	c2_target big;
	c2_target_init(&big, 256, 8); // 2048 bytes, registered first
	for (unsigned int i = 0; i < big.flash_size; i++)
		big.flash[i] = (u8)(i >> 3);
	add("big", &big);
	add("small", &chip_);
	EXPECT_EQ(2048, klayer_sysfs_size(attr(0, "flash_data").c_str()));
	EXPECT_EQ(512, klayer_sysfs_size(attr(1, "flash_data").c_str()));
	open_for_programming(0);
	open_for_programming(1);

	u8 buf[8];
	// Offset 1600 lies beyond the small port's 512 bytes, so a size shared between ports would
	// fail here. The byte there is 1600 >> 3 = 200.
	ASSERT_EQ(8, read_flash(0, 1600, buf, 8));
	EXPECT_EQ(200, buf[0]);
	EXPECT_EQ(8,
		  write_flash(0, 2040, "\x0f\x0f\x0f\x0f\x0f\x0f\x0f\x0f", 8));
	// Programming ANDs the new byte into the old one: 2040 >> 3 is 255, so 0x0f remains.
	EXPECT_EQ(0x0f & (2040 >> 3), big.flash[2040]);
	EXPECT_EQ(0, read_flash(1, 600, buf, 8));
	EXPECT_EQ(-EFBIG, write_flash(1, 600, buf, 8));
	remove(ports_[0]);
	c2_target_free(&big);
}

} // namespace
