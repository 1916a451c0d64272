/* A simulated 8255 chip on the port bus: three ports and a control register. */
#ifndef PPI8255_MODEL_H
#define PPI8255_MODEL_H

#include "klayer/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ppi8255 {
	u8 control;  /* last mode-set control word */
	u8 latch[3]; /* output latches of ports A, B, C */
	u8 pins[3];  /* levels driven from outside on input lines */
	int port_writes[3];
	int control_writes;
};

/* Maps the chip's four ports at base; 0 or -EBUSY. */
int ppi8255_attach(struct ppi8255 *chip, unsigned long base);
void ppi8255_detach(unsigned long base);
u8 ppi8255_read(struct ppi8255 *chip, int reg);
void ppi8255_write(struct ppi8255 *chip, int reg, u8 value);

#ifdef __cplusplus
}
#endif

#endif
