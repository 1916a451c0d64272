/*
 * C2 port core: board drivers register a port with the two C2 lines they
 * own and the geometry of the flash behind them.
 */
#ifndef KERNEL_C2PORT_H
#define KERNEL_C2PORT_H

#include "klayer/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define C2PORT_NAME_LEN 32

struct device;
struct c2port_device;

/* Line operations and flash geometry, supplied and owned by the board. */
struct c2port_board_ops {
	unsigned short block_size; /* flash block size in bytes */
	unsigned short blocks_num; /* number of flash blocks */

	/* Connects (1) or disconnects (0) the C2 lines at board level. */
	void (*set_access)(struct c2port_device *dev, int status);
	/* Data line direction: 0 driven by the host, 1 released (input). */
	void (*set_data_dir)(struct c2port_device *dev, int dir);
	int (*get_data)(struct c2port_device *dev);
	void (*set_data)(struct c2port_device *dev, int status);
	void (*set_clock)(struct c2port_device *dev, int status);
};

struct c2port_device {
	unsigned int access : 1; /* the C2 lines are connected */
	unsigned int
		flash_access : 1; /* flash programming is enabled on the chip */

	int id;
	char name[C2PORT_NAME_LEN];
	struct c2port_board_ops *ops;
	struct mutex mutex; /* serialises every bus transaction of the port */

	struct device *dev;
};

/* Returns the new port or an error pointer. */
struct c2port_device *c2port_device_register(const char *name,
					     struct c2port_board_ops *ops);
void c2port_device_unregister(struct c2port_device *dev);

#ifdef __cplusplus
}
#endif

#endif
