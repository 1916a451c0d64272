/*
 * A simulated NS8390 on the port bus with 64 KiB of card memory in 256-byte
 * pages, and the board callbacks of a shared-memory card built on it.
 */
#ifndef NS8390_MODEL_H
#define NS8390_MODEL_H

#include "8390.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NS_MAX_SENT 16

struct ns8390_frame {
	unsigned int len;
	u8 data[1600];
	u8 page;
};

struct ns8390 {
	/* Registers. */
	u8 cr;
	bool started;
	u8 pstart, pstop, bnry, curr, tpsr, tsr, isr, imr, rcr, tcr, dcr;
	u16 tbcr, rbcr;
	u8 par[6], mar[8];
	u8 cntr[3];
	u8 mem[256 * 256];

	/* Transmitter: one frame on the wire until the test completes it. */
	bool tx_busy;
	struct ns8390_frame on_wire;
	struct ns8390_frame sent[NS_MAX_SENT];
	int sent_count;
	int tx_starts;
	int aborted;

	/* Faults and what the board saw. */
	bool isr_stuck; /* acknowledgements do not clear the status */
	int resets;
	int commands;
};

int ns8390_attach(struct ns8390 *chip, unsigned long base);
void ns8390_detach(unsigned long base);

/* Ends the frame on the wire with the transmit status; raises "sent"
 * (0x02) when tsr has 0x01, else "transmit error" (0x08). */
void ns8390_tx_done(struct ns8390 *chip, u8 tsr);

/* A frame arrives from the wire. Returns 1 when it went into the ring, 0
 * when the address filter dropped it, -1 when the ring had no room (ring
 * overwrite raised) or the chip was stopped. */
int ns8390_receive(struct ns8390 *chip, const u8 *frame, unsigned int len);

/* Writes a frame header by hand into the ring at the current page and
 * moves the current page to next_after. */
void ns8390_put_header(struct ns8390 *chip, u8 status, u8 next, u16 count,
		       u8 next_after);

/* Whether the chip asks for an interrupt (status bits under the mask). */
bool ns8390_irq_asserted(const struct ns8390 *chip);

/* The board callbacks for a device whose ei_private.mem is the chip. */
void ns8390_board_setup(struct net_device *dev, struct ns8390 *chip);

#ifdef __cplusplus
}
#endif

#endif
