/*
 * The target acts on rising clock edges. A rising edge after the clock was
 * low for 20us or more is a reset instead. Frames: a start edge, two
 * instruction bits (0 data read, 1 data write, 2 address read, 3 address
 * write, least significant first), then per instruction the address byte,
 * the status byte driven by the target, or two length bits, the data byte
 * and a wait that the target ends by driving the line high; a stop edge
 * closes the frame.
 *
 * The programming data register takes a command (0x03 erase, 0x06 block
 * read, 0x07 block write) and answers 0x0D through the output-ready status
 * bit; block commands take address high, address low and length bytes and
 * answer again before data moves. Programming clears bits only; erase sets
 * the whole flash to 0xFF after the key 0xDE 0xAD 0xA5.
 */
#include "c2_target.h"
#include "klayer/sim.h"

#define REG_DEVICEID 0x00
#define REG_REVID 0x01
#define REG_FPCTL 0x02
#define REG_FPDAT 0xB4

static struct c2_target *target_of(struct c2port_device *dev)
{
	return (struct c2_target *)((char *)dev->ops -
				    offsetof(struct c2_target, ops));
}

/* Queues an answer on the data register; it shows as output ready after
 * some status reads. */
static void answer(struct c2_target *t, u8 value)
{
	t->out_data = value;
	t->out_ready = false;
	t->out_pending = true;
	t->ready_countdown = t->ready_reads;
}

static u8 status_byte(struct c2_target *t)
{
	u8 status = 0;
	t->status_reads++;
	if (t->out_pending && !t->never_ready) {
		if (t->ready_countdown == 0) {
			t->out_pending = false;
			t->out_ready = true;
		} else {
			t->ready_countdown--;
		}
	}
	if (t->out_ready)
		status |= 0x01;
	if (t->busy_left > 0) {
		status |= 0x02;
		t->busy_left--;
	}
	return status;
}

static void fpdat_write(struct c2_target *t, u8 value)
{
	t->busy_left = t->busy_reads;
	switch (t->fp) {
	case FP_COMMAND:
		t->out_ready = false;
		t->fp_command = value;
		if (t->programming &&
		    (value == 0x03 || value == 0x06 || value == 0x07)) {
			t->fp = value == 0x03 ? FP_ERASE_KEY : FP_ADDRESS_HIGH;
			t->erase_key_step = 0;
			answer(t, 0x0D);
		} else {
			answer(t, 0x00);
		}
		break;
	case FP_ADDRESS_HIGH:
		t->fp_address = (unsigned int)value << 8;
		t->fp = FP_ADDRESS_LOW;
		break;
	case FP_ADDRESS_LOW:
		t->fp_address |= value;
		t->fp = FP_LENGTH;
		break;
	case FP_LENGTH:
		t->fp_length = value ? value : 256;
		t->fp_done = 0;
		if (t->fp_address + t->fp_length > t->flash_size) {
			t->fp = FP_COMMAND;
			answer(t, 0x00);
			break;
		}
		t->fp = t->fp_command == 0x06 ? FP_READING : FP_WRITING;
		t->fp_streaming = false;
		answer(t, 0x0D);
		break;
	case FP_WRITING:
		t->flash[t->fp_address + t->fp_done++] &= value;
		if (t->fp_done == t->fp_length) {
			t->fp = FP_COMMAND;
			answer(t, 0x0D);
		}
		break;
	case FP_ERASE_KEY: {
		static const u8 key[] = { 0xDE, 0xAD, 0xA5 };
		if (value != key[t->erase_key_step]) {
			t->fp = FP_COMMAND;
			t->protocol_errors++;
			break;
		}
		if (++t->erase_key_step == 3) {
			memset(t->flash, 0xff, t->flash_size);
			t->fp = FP_COMMAND;
			answer(t, 0x0D);
		}
		break;
	}
	case FP_READING:
		t->protocol_errors++;
		t->fp = FP_COMMAND;
		break;
	}
}

static void data_write(struct c2_target *t, u8 value)
{
	switch (t->address) {
	case REG_FPCTL:
		if (value == 0x02) {
			t->fpctl_step = 1;
		} else if (value == 0x01 && t->fpctl_step == 1) {
			t->programming = true;
			t->fpctl_step = 0;
		} else {
			t->fpctl_step = 0;
		}
		break;
	case REG_FPDAT:
		fpdat_write(t, value);
		break;
	default:
		break;
	}
}

static u8 data_read(struct c2_target *t)
{
	switch (t->address) {
	case REG_DEVICEID:
		return t->device_id;
	case REG_REVID:
		return t->revision_id;
	case REG_FPDAT: {
		if (!t->out_ready)
			t->protocol_errors++;
		u8 value = t->out_data;
		t->out_ready = false;
		if (t->fp == FP_READING) {
			/* The first read is the answer to the block command; each
			 * later one takes a flash byte. */
			if (t->fp_streaming)
				t->fp_done++;
			t->fp_streaming = true;
			if (t->fp_done < t->fp_length) {
				answer(t, t->flash[t->fp_address + t->fp_done]);
			} else {
				t->fp = FP_COMMAND;
				t->fp_streaming = false;
			}
		}
		return value;
	}
	default:
		return 0;
	}
}

static void rising_edge(struct c2_target *t)
{
	int in = t->host_drives ? t->host_data : 0;

	switch (t->phase) {
	case C2_IDLE:
		t->phase = C2_INSTRUCTION;
		t->bit = 0;
		t->shift = 0;
		break;
	case C2_INSTRUCTION:
		t->shift |= (unsigned int)in << t->bit;
		if (++t->bit < 2)
			break;
		t->instruction = (int)t->shift;
		t->bit = 0;
		t->shift = 0;
		if (t->instruction == 3) {
			t->phase = C2_ADDRESS_IN;
		} else if (t->instruction == 2) {
			t->phase = C2_ADDRESS_OUT;
			t->out_byte = status_byte(t);
		} else {
			t->phase = C2_LENGTH;
		}
		break;
	case C2_ADDRESS_IN:
		t->shift |= (unsigned int)in << t->bit;
		if (++t->bit == 8) {
			t->address = (u8)t->shift;
			t->phase = C2_STOP;
		}
		break;
	case C2_ADDRESS_OUT:
	case C2_DATA_OUT:
		t->target_out = (t->out_byte >> t->bit) & 1;
		if (++t->bit == 8)
			t->phase = C2_STOP;
		break;
	case C2_LENGTH:
		t->shift |= (unsigned int)in << t->bit;
		if (++t->bit < 2)
			break;
		if (t->shift != 0)
			t->protocol_errors++;
		t->bit = 0;
		t->shift = 0;
		if (t->instruction == 1) {
			t->phase = C2_DATA_IN;
		} else {
			t->phase = C2_WAIT;
			t->wait_left = t->wait_strobes;
		}
		break;
	case C2_DATA_IN:
		t->shift |= (unsigned int)in << t->bit;
		if (++t->bit == 8) {
			data_write(t, (u8)t->shift);
			t->phase = C2_WAIT;
			t->wait_left = t->wait_strobes;
		}
		break;
	case C2_WAIT:
		if (t->wait_left > 0) {
			t->wait_left--;
			t->target_out = 0;
			break;
		}
		t->target_out = 1;
		if (t->instruction == 0) {
			t->out_byte = data_read(t);
			t->phase = C2_DATA_OUT;
			t->bit = 0;
		} else {
			t->phase = C2_STOP;
		}
		break;
	case C2_STOP:
		t->phase = C2_IDLE;
		t->target_out = 0;
		break;
	}
}

static void reset_chip(struct c2_target *t)
{
	t->resets++;
	t->phase = C2_IDLE;
	t->address = 0;
	t->programming = false;
	t->fpctl_step = 0;
	t->fp = FP_COMMAND;
	t->out_ready = false;
	t->out_pending = false;
	t->busy_left = 0;
	t->target_out = 0;
}

static void set_access(struct c2port_device *dev, int status)
{
	struct c2_target *t = target_of(dev);
	t->set_access_calls++;
	t->last_access = status;
	t->connected = status != 0;
}

static void set_data_dir(struct c2port_device *dev, int dir)
{
	target_of(dev)->host_drives = dir == 0;
}

static int get_data(struct c2port_device *dev)
{
	struct c2_target *t = target_of(dev);
	if (t->host_drives)
		return t->host_data;
	return t->connected ? t->target_out : 1;
}

static void set_data(struct c2port_device *dev, int status)
{
	target_of(dev)->host_data = status != 0;
}

static void set_clock(struct c2port_device *dev, int status)
{
	struct c2_target *t = target_of(dev);
	int level = status != 0;
	if (level == t->clock)
		return;
	t->clock = level;
	if (!t->connected)
		return;
	if (!level) {
		t->clock_low_since = klayer_clock_ns();
		return;
	}
	if (klayer_clock_ns() - t->clock_low_since >= 20000)
		reset_chip(t);
	else
		rising_edge(t);
}

void c2_target_init(struct c2_target *t, unsigned short block_size,
		    unsigned short blocks)
{
	memset(t, 0, sizeof *t);
	t->ops.block_size = block_size;
	t->ops.blocks_num = blocks;
	t->ops.set_access = set_access;
	t->ops.set_data_dir = set_data_dir;
	t->ops.get_data = get_data;
	t->ops.set_data = set_data;
	t->ops.set_clock = set_clock;
	t->device_id = 0x16;
	t->revision_id = 0x02;
	t->flash_size = (unsigned int)block_size * blocks;
	t->flash = malloc(t->flash_size ? t->flash_size : 1);
	memset(t->flash, 0xff, t->flash_size);
	t->wait_strobes = 1;
	t->busy_reads = 1;
	t->ready_reads = 2;
	t->clock = 1;
	t->last_access = -1;
}

void c2_target_free(struct c2_target *t)
{
	free(t->flash);
	t->flash = NULL;
}
