/*
 * The chip in mode 0: each of port A, port B and the two halves of port C
 * is an input or an output as the control word says. Reading an input gives
 * the outside levels, reading an output its latch. A mode-set word clears
 * the latches; a word without bit 7 sets or clears one bit of port C.
 */
#include "ppi8255_model.h"
#include "klayer/sim.h"

#define A_INPUT 0x10
#define B_INPUT 0x02
#define C_LO_INPUT 0x01
#define C_HI_INPUT 0x08

u8 ppi8255_read(struct ppi8255 *chip, int reg)
{
	switch (reg) {
	case 0:
		return chip->control & A_INPUT ? chip->pins[0] : chip->latch[0];
	case 1:
		return chip->control & B_INPUT ? chip->pins[1] : chip->latch[1];
	case 2: {
		u8 lo = chip->control & C_LO_INPUT ? chip->pins[2] :
						     chip->latch[2];
		u8 hi = chip->control & C_HI_INPUT ? chip->pins[2] :
						     chip->latch[2];
		return (u8)((lo & 0x0f) | (hi & 0xf0));
	}
	default:
		return 0xff; /* the control register cannot be read back */
	}
}

void ppi8255_write(struct ppi8255 *chip, int reg, u8 value)
{
	if (reg < 3) {
		chip->latch[reg] = value;
		chip->port_writes[reg]++;
		return;
	}
	if (value & 0x80) {
		chip->control = value;
		chip->control_writes++;
		memset(chip->latch, 0, sizeof chip->latch);
	} else {
		u8 bit = (u8)(1u << ((value >> 1) & 7));
		if (value & 1)
			chip->latch[2] |= bit;
		else
			chip->latch[2] &= (u8)~bit;
	}
}

static u8 port_read(void *ctx, unsigned long offset)
{
	return ppi8255_read(ctx, (int)offset);
}

static void port_write(void *ctx, unsigned long offset, u8 value)
{
	ppi8255_write(ctx, (int)offset, value);
}

static const struct klayer_port_ops ppi8255_ops = { port_read, port_write };

int ppi8255_attach(struct ppi8255 *chip, unsigned long base)
{
	return klayer_ioport_map(base, 4, &ppi8255_ops, chip);
}

void ppi8255_detach(unsigned long base)
{
	klayer_ioport_unmap(base);
}
