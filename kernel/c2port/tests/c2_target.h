/*
 * A simulated microcontroller behind a C2 port: the two lines, the C2
 * frame decoder, the identification registers and flash programming
 * through the programming control and data registers.
 */
#ifndef C2_TARGET_H
#define C2_TARGET_H

#include "c2port.h"

#ifdef __cplusplus
extern "C" {
#endif

enum c2_phase {
	C2_IDLE,
	C2_INSTRUCTION,
	C2_ADDRESS_IN,
	C2_ADDRESS_OUT,
	C2_LENGTH,
	C2_DATA_IN,
	C2_WAIT,
	C2_DATA_OUT,
	C2_STOP
};

enum c2_flash_state {
	FP_COMMAND,
	FP_ADDRESS_HIGH,
	FP_ADDRESS_LOW,
	FP_LENGTH,
	FP_READING,
	FP_WRITING,
	FP_ERASE_KEY
};

struct c2_target {
	/* The board operations handed to the core; callbacks find the
	 * target from them. */
	struct c2port_board_ops ops;

	/* Chip. */
	u8 device_id, revision_id;
	u8 *flash;
	unsigned int flash_size;
	int wait_strobes; /* strobes the target holds a wait low */
	int busy_reads; /* status reads showing input busy after a data write */
	int ready_reads; /* status reads before a pending output becomes ready */
	bool never_ready; /* output ready never comes */

	/* Lines. */
	bool connected;
	int clock;
	int host_data;
	bool host_drives;
	int target_out;
	unsigned long long clock_low_since;

	/* Frame decoder. */
	enum c2_phase phase;
	int bit;
	unsigned int shift;
	int instruction;
	int wait_left;
	u8 out_byte;

	/* Registers and programming. */
	u8 address;
	int fpctl_step;
	bool programming;
	enum c2_flash_state fp;
	u8 fp_command;
	unsigned int fp_address, fp_length, fp_done;
	int erase_key_step;
	bool fp_streaming;
	bool out_ready;
	bool out_pending;
	int ready_countdown;
	int busy_left;
	u8 out_data;

	/* What happened. */
	int resets;
	int set_access_calls;
	int last_access;
	int protocol_errors;
	int status_reads;
};

/* Sets the target up with a flash of blocks x block_size bytes, all erased. */
void c2_target_init(struct c2_target *t, unsigned short block_size,
		    unsigned short blocks);
void c2_target_free(struct c2_target *t);

#ifdef __cplusplus
}
#endif

#endif
