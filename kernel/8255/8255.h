/*
 * 8255 programmable peripheral interface as a 24-channel digital I/O
 * subdevice of the Kalimo framework: what board drivers call.
 */
#ifndef KERNEL_8255_H
#define KERNEL_8255_H

#include "klayer/kalimo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Register access of a chip: dir 0 reads register port (0-3) at iobase and
 * returns the byte, otherwise writes data there and returns 0. */
typedef int (*subdev_8255_io_fn)(int dir, int port, int data,
				 unsigned long iobase);

int subdev_8255_init(struct kalimo_device *dev, struct kalimo_subdevice *s,
		     subdev_8255_io_fn io, unsigned long iobase);
int subdev_8255_init_irq(struct kalimo_device *dev, struct kalimo_subdevice *s,
			 subdev_8255_io_fn io, unsigned long iobase);
void subdev_8255_interrupt(struct kalimo_device *dev,
			   struct kalimo_subdevice *s);

#ifdef __cplusplus
}
#endif

#endif
