// The 8255 module loaded through the kernel layer and driven through the
// Kalimo stand-in, on simulated chips: attach options, directions and
// control words, bit instructions, commands and interrupt sampling.
#include "8255.h"
#include "klayer/sim.h"
#include "ppi8255_model.h"

#include <gtest/gtest.h>

namespace
{

// Each test starts with two simulated chips, at 0x300 and 0x304, and the module loaded. Tests
// attach dev_ themselves, and TearDown then checks that both port ranges are free and that the
// allocation count is back where it began.
class Driver8255 : public ::testing::Test {
    protected:
	void SetUp() override
	{
		klayer_reset();
		// Taken after the reset but before the chips and the module are added, so it matches the
		// point TearDown returns to once they are gone.
		baseline_ = klayer_alloc_outstanding();
		ASSERT_EQ(0, ppi8255_attach(&chip0_, 0x300));
		ASSERT_EQ(0, ppi8255_attach(&chip1_, 0x304));
		ASSERT_EQ(0, klayer_module_load("8255", nullptr));
	}
	void TearDown() override
	{
		// Detach has to come before the unload. Several tests have already detached dev_ or never
		// attached it, so this call must also work on a device with nothing attached.
		kalimo_device_detach(&dev_);
		EXPECT_EQ(0, klayer_module_unload("8255"));
		ppi8255_detach(0x300);
		ppi8255_detach(0x304);
		EXPECT_EQ(0, klayer_region_busy(0x300));
		EXPECT_EQ(0, klayer_region_busy(0x304));
		EXPECT_EQ(baseline_, klayer_alloc_outstanding());
	}

	int attach(std::initializer_list<int> bases)
	{
		// Zeroing the options ends the list: the driver stops counting chips at the first zero, so
		// bases after a zero are ignored.
		kalimo_devconfig cfg = {};
		strcpy(cfg.board_name, "8255");
		int i = 0;
		for (int base : bases)
			cfg.options[i++] = base;
		return kalimo_device_attach(&dev_, &cfg);
	}

	// Acts on subdevice 0. The handler returns insn.n on success, so callers expect 1 here, or a
	// negative error.
	int configure(unsigned int chan, unsigned int request)
	{
		kalimo_insn insn = { INSN_CONFIG, 1, chan, 0 };
		unsigned int data[2] = { request, 0 };
		return kalimo_do_insn(&dev_, 0, &insn, data);
	}

	// A bit instruction; returns the ports as read back.
	unsigned int bits(unsigned int mask, unsigned int value,
			  unsigned int subdev = 0)
	{
		kalimo_insn insn = { INSN_BITS, 2, 0, subdev };
		// The handler takes the mask from data[0] and the value from data[1], then overwrites
		// data[1] with port A in bits 0-7, B in 8-15 and C in 16-23.
		unsigned int data[2] = { mask, value };
		EXPECT_EQ(2, kalimo_do_insn(&dev_, subdev, &insn, data));
		return data[1];
	}

	ppi8255 chip0_ = {}, chip1_ = {};
	kalimo_device dev_ = {};
	long baseline_ = 0;
};

TEST_F(Driver8255, ModuleRegistersTheDriverUntilUnloaded)
{
	EXPECT_STREQ("Kalimo low-level driver",
		     klayer_module_info("8255", "description"));
	EXPECT_STREQ("GPL", klayer_module_info("8255", "license"));
	ASSERT_EQ(0, klayer_module_unload("8255"));
	EXPECT_EQ(-EIO, attach({ 0x300 }))
		<< "no driver named 8255 once unloaded";
	// Loaded again because TearDown expects its own unload to succeed.
	ASSERT_EQ(0, klayer_module_load("8255", nullptr));
	EXPECT_EQ(0, attach({ 0x300 }));
}

TEST_F(Driver8255, AttachMakesOneInputSubdevicePerLeadingBase)
{
	// The zero in third place ends the list, so 0x308 is never requested and two subdevices are
	// made.
	ASSERT_EQ(0, attach({ 0x300, 0x304, 0, 0x308 }));
	ASSERT_EQ(2, dev_.n_subdevices);
	for (int i = 0; i < 2; i++) {
		const kalimo_subdevice &s = dev_.subdevices[i];
		EXPECT_EQ(KALIMO_SUBD_DIO, s.type);
		EXPECT_EQ(0x30000, s.subdev_flags);
		EXPECT_EQ(24, s.n_chan);
		EXPECT_EQ(1u, s.maxdata);
		EXPECT_EQ(&range_unipolar5, s.range_table);
	}
	// All ports are inputs after init: 0x80 | 0x10 | 0x08 | 0x02 | 0x01 = 0x9b.
	EXPECT_EQ(0x9b, chip0_.control);
	EXPECT_EQ(0x9b, chip1_.control);
	EXPECT_EQ(1, klayer_region_busy(0x300));
	// 0x307 is the last of the four ports that start at 0x304.
	EXPECT_EQ(1, klayer_region_busy(0x307));
	EXPECT_EQ(0, klayer_region_busy(0x308));

	// Each subdevice drives its own chip.
	ASSERT_EQ(1, configure(0, INSN_CONFIG_DIO_OUTPUT));
	// Port A became an output, which drops its input bit: 0x9b - 0x10 = 0x8b.
	EXPECT_EQ(0x8b, chip0_.control);
	EXPECT_EQ(0x9b, chip1_.control);
	chip1_.pins[0] = 0xa5;
	EXPECT_EQ(0xa5u, bits(0, 0, 1) & 0xff);

	kalimo_device_detach(&dev_);
	EXPECT_EQ(0, klayer_region_busy(0x300));
	EXPECT_EQ(0, klayer_region_busy(0x304));
}

TEST_F(Driver8255, ARefusedRegionLeavesThatSubdeviceUnused)
{
	// The second request for the same range is refused, yet attach succeeds and keeps the first
	// chip.
	ASSERT_EQ(0, attach({ 0x300, 0x300 }));
	ASSERT_EQ(2, dev_.n_subdevices);
	EXPECT_EQ(KALIMO_SUBD_DIO, dev_.subdevices[0].type);
	EXPECT_EQ(KALIMO_SUBD_UNUSED, dev_.subdevices[1].type);
	EXPECT_EQ(1, klayer_log_count("I/O port conflict", 4));
	kalimo_insn insn = { INSN_BITS, 2, 0, 1 };
	unsigned int data[2] = { 0, 0 };
	EXPECT_EQ(-EINVAL, kalimo_do_insn(&dev_, 1, &insn, data));
	kalimo_device_detach(&dev_);
	// Detach skips unused subdevices; without that, the range would be released a second time
	// through a subdevice that has no private record.
	EXPECT_EQ(0, klayer_region_busy(0x300))
		<< "released once, by the subdevice that holds it";
}

TEST_F(Driver8255, AttachWithoutBasesFails)
{
	EXPECT_EQ(-EINVAL, attach({}));
	EXPECT_EQ(1, klayer_log_count("no devices specified", 4));
	// The base count is checked before the subdevice table is allocated, so nothing is left to
	// undo.
	EXPECT_EQ(0, dev_.n_subdevices);
}

TEST_F(Driver8255, FailedInitGivesItsPortsBack)
{
	// Allocations: the subdevice table, then the first chip's private record.
	klayer_alloc_fail_after(1);
	// The first chip's ports are already reserved when its private record fails. Attach releases
	// them itself and returns before it requests 0x304.
	EXPECT_EQ(-ENOMEM, attach({ 0x300, 0x304 }));
	EXPECT_EQ(0, klayer_region_busy(0x300));
	EXPECT_EQ(0, klayer_region_busy(0x304));
}

TEST_F(Driver8255, DirectionChangesWholePortsAndRewritesTheControlWord)
{
	ASSERT_EQ(0, attach({ 0x300 }));
	// The steps build on each other. Channel 8 turns port B to output on top of the low half of C:
	// io_bits go from 0x0f0000 to 0x0fff00 and the control word from 0x9a to 0x98.
	struct Case {
		unsigned int chan, request;
		unsigned int io_bits;
		u8 control;
	} steps[] = {
		{ 3, INSN_CONFIG_DIO_OUTPUT, 0x0000ff, 0x8b },
		{ 3, INSN_CONFIG_DIO_INPUT, 0x000000, 0x9b },
		{ 18, INSN_CONFIG_DIO_OUTPUT, 0x0f0000, 0x9a },
		{ 8, INSN_CONFIG_DIO_OUTPUT, 0x0fff00, 0x98 },
		{ 23, INSN_CONFIG_DIO_OUTPUT, 0xffff00, 0x90 },
		{ 0, INSN_CONFIG_DIO_OUTPUT, 0xffffff, 0x80 },
		{ 20, INSN_CONFIG_DIO_INPUT, 0x0fffff, 0x88 },
	};
	for (const Case &c : steps) {
		EXPECT_EQ(1, configure(c.chan, c.request)) << c.chan;
		EXPECT_EQ(c.io_bits, dev_.subdevices[0].io_bits) << c.chan;
		EXPECT_EQ(c.control, chip0_.control) << c.chan;
	}
	kalimo_insn insn = { INSN_CONFIG, 2, 9, 0 };
	// The answer replaces the 99. Channel 9 is in port B, which the fourth step made an output.
	unsigned int query[2] = { INSN_CONFIG_DIO_QUERY, 99 };
	EXPECT_EQ(2, kalimo_do_insn(&dev_, 0, &insn, query));
	EXPECT_EQ((unsigned)INSN_CONFIG_DIO_OUTPUT, query[1]);
	int writes = chip0_.control_writes;
	// The framework's error is returned before the control word is written.
	EXPECT_EQ(-EINVAL, configure(0, 77));
	EXPECT_EQ(writes, chip0_.control_writes)
		<< "a refused request writes nothing";
}

TEST_F(Driver8255, BitInstructionWritesOnlyTheChangedPortsAndReadsAllThree)
{
	ASSERT_EQ(0, attach({ 0x300 }));
	// One channel from each of the four groups makes all 24 outputs, so the read-back shows what
	// was written.
	for (unsigned int chan : { 0u, 8u, 16u, 20u })
		ASSERT_EQ(1, configure(chan, INSN_CONFIG_DIO_OUTPUT));

	// Value bits outside the mask are dropped, so just bit 8 is set and port B alone is written.
	EXPECT_EQ(0x000100u, bits(0x000100, 0xffffff));
	EXPECT_EQ(0, chip0_.port_writes[0]);
	EXPECT_EQ(1, chip0_.port_writes[1]);
	EXPECT_EQ(0, chip0_.port_writes[2]);

	// 0x34 | 0x01 = 0x35 in the middle byte. The full mask covers all three ports, so each is
	// written.
	EXPECT_EQ(0x123556u, bits(0xffffff, 0x123456 | 0x000100));
	EXPECT_EQ(0x56, chip0_.latch[0]);
	EXPECT_EQ(0x35, chip0_.latch[1]);
	EXPECT_EQ(0x12, chip0_.latch[2]);

	// A mask of nothing writes nothing and still reads back.
	int writes = chip0_.port_writes[0] + chip0_.port_writes[1] +
		     chip0_.port_writes[2];
	EXPECT_EQ(0x123556u, bits(0, 0));
	EXPECT_EQ(writes, chip0_.port_writes[0] + chip0_.port_writes[1] +
				  chip0_.port_writes[2]);
}

TEST_F(Driver8255, InputsReadTheOutsideLevels)
{
	ASSERT_EQ(0, attach({ 0x300 }));
	ASSERT_EQ(1,
		  configure(16, INSN_CONFIG_DIO_OUTPUT)); // port C low half out
	chip0_.pins[0] = 0x81;
	chip0_.pins[1] = 0x7e;
	chip0_.pins[2] = 0xc3;
	// Port C mixes both sources: its high half reads the pins (0xc) and its low half the written
	// 5, giving 0xc5 although the pins hold 0xc3.
	EXPECT_EQ(0xc57e81u, bits(0x0f0000, 0x050000));
}

// A board driver of its own: one 8255 subdevice behind its own register
// routine, sampled from its interrupt handler.
ppi8255 board_chip;
// Kept at file scope because the register routine receives no pointer to the test's state.
int board_io_calls;

int board_io(int dir, int port, int data, unsigned long iobase)
{
	board_io_calls++;
	EXPECT_EQ(0x500u, iobase);
	if (dir) {
		ppi8255_write(&board_chip, port, (u8)data);
		return 0;
	}
	return ppi8255_read(&board_chip, port);
}

// Requests no port region, since register access goes through board_io, and so the board driver
// needs no detach routine to release one.
int board_attach(kalimo_device *dev, kalimo_devconfig *)
{
	int err = kalimo_alloc_subdevices(dev, 1);
	return err ? err :
		     subdev_8255_init_irq(dev, &dev->subdevices[0], board_io,
					  0x500);
}

TEST_F(Driver8255, BoardDriverSamplesPortsAAndBOnItsInterrupt)
{
	kalimo_driver board = {};
	board.driver_name = "board";
	board.attach = board_attach;
	ASSERT_EQ(0, kalimo_driver_register(&board));
	// File-scope state outlives a test, so the chip and the counter are cleared before attaching.
	board_chip = ppi8255{};
	board_io_calls = 0;
	kalimo_devconfig cfg = {};
	strcpy(cfg.board_name, "board");
	ASSERT_EQ(0, kalimo_device_attach(&dev_, &cfg));
	EXPECT_EQ(0x9b, board_chip.control);
	EXPECT_GT(board_io_calls, 0) << "the board's routine replaces port I/O";

	kalimo_subdevice &s = dev_.subdevices[0];
	// The interrupt routine stores into this buffer, so it must exist before the calls below. It
	// comes with the command handlers that subdev_8255_init_irq sets.
	ASSERT_NE(nullptr, s.async);
	board_chip.pins[0] = 0x12;
	board_chip.pins[1] = 0x34;
	subdev_8255_interrupt(&dev_, &s);
	board_chip.pins[0] = 0xff;
	board_chip.pins[1] = 0x00;
	subdev_8255_interrupt(&dev_, &s);
	ASSERT_EQ(2u, s.async->count);
	// Port A is the low byte and port B the high one: 0x12 | 0x34 << 8 = 0x3412.
	EXPECT_EQ(0x3412, s.async->samples[0]);
	EXPECT_EQ(0x00ff, s.async->samples[1]);
	EXPECT_EQ((unsigned)KALIMO_CB_EOS, s.async->events_signalled);
	// One event for each sample, as every interrupt stores one sample and signals once.
	EXPECT_EQ(2u, s.async->event_calls);

	// The driver is a local object, so the device is detached and the driver unregistered before
	// the test returns.
	kalimo_device_detach(&dev_);
	kalimo_driver_unregister(&board);
}

TEST_F(Driver8255, CommandTestAllowsOneSamplePerExternalTrigger)
{
	kalimo_driver board = {};
	board.driver_name = "board";
	board.attach = board_attach;
	ASSERT_EQ(0, kalimo_driver_register(&board));
	kalimo_devconfig cfg = {};
	strcpy(cfg.board_name, "board");
	ASSERT_EQ(0, kalimo_device_attach(&dev_, &cfg));

	// After the first two fields come pairs of source and argument for start, scan begin, convert,
	// scan end and stop.
	const kalimo_cmd good = { 0,           0, TRIG_NOW,   0, TRIG_EXT,  0,
				  TRIG_FOLLOW, 0, TRIG_COUNT, 1, TRIG_NONE, 0,
				  nullptr,     0 };
	kalimo_cmd cmd = good;
	EXPECT_EQ(0, kalimo_do_cmdtest(&dev_, 0, &cmd));

	cmd = good;
	cmd.stop_src = TRIG_COUNT;
	EXPECT_EQ(1, kalimo_do_cmdtest(&dev_, 0, &cmd));
	EXPECT_EQ(0u, cmd.stop_src) << "masked down to what is allowed";

	cmd = good;
	// Containing the allowed source is not enough: the test fails unless the source was exactly
	// that one, but the narrowed value is usable.
	cmd.scan_begin_src = TRIG_EXT | TRIG_TIMER;
	EXPECT_EQ(1, kalimo_do_cmdtest(&dev_, 0, &cmd));
	EXPECT_EQ((unsigned)TRIG_EXT, cmd.scan_begin_src);

	cmd = good;
	cmd.scan_end_arg = 2;
	cmd.convert_arg = 5;
	// Sources are right, so the arguments are reached. Both wrong ones are corrected in a single
	// pass before 3 is returned.
	EXPECT_EQ(3, kalimo_do_cmdtest(&dev_, 0, &cmd));
	EXPECT_EQ(1u, cmd.scan_end_arg);
	EXPECT_EQ(0u, cmd.convert_arg);
	EXPECT_EQ(0, kalimo_do_cmdtest(&dev_, 0, &cmd))
		<< "the corrected command passes";

	kalimo_device_detach(&dev_);
	kalimo_driver_unregister(&board);
}

TEST_F(Driver8255, StandAloneChipsHaveNoCommands)
{
	ASSERT_EQ(0, attach({ 0x300 }));
	EXPECT_EQ(nullptr, dev_.subdevices[0].async);
	kalimo_cmd cmd = {};
	// Plain subdev_8255_init sets no command handlers, so the framework refuses the request
	// itself.
	EXPECT_EQ(-EIO, kalimo_do_cmdtest(&dev_, 0, &cmd));
}

} // namespace
