/*
 * A stand-in for the Kalimo data-acquisition core module: driver
 * registration, devices and subdevices, digital I/O helpers, the
 * acquisition buffer and event signalling. Only what drivers rely on is
 * here; the records hold the fields drivers and tests use.
 */
#ifndef KLAYER_KALIMO_H
#define KLAYER_KALIMO_H

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Subdevice types. */
#define KALIMO_SUBD_UNUSED 0
#define KALIMO_SUBD_AI 1
#define KALIMO_SUBD_AO 2
#define KALIMO_SUBD_DI 3
#define KALIMO_SUBD_DO 4
#define KALIMO_SUBD_DIO 5

/* Subdevice flags. */
#define SDF_READABLE 0x00010000
#define SDF_WRITABLE 0x00020000

/* Trigger sources of a command. */
#define TRIG_NONE 0x00000001
#define TRIG_NOW 0x00000002
#define TRIG_FOLLOW 0x00000004
#define TRIG_TIME 0x00000008
#define TRIG_TIMER 0x00000010
#define TRIG_COUNT 0x00000020
#define TRIG_EXT 0x00000040
#define TRIG_INT 0x00000080

/* Buffer events. */
#define KALIMO_CB_EOS 0x00000001
#define KALIMO_CB_EOA 0x00000002

/* Instructions. */
#define INSN_READ 0x04000000
#define INSN_WRITE 0x0c000001
#define INSN_BITS 0x0c000002
#define INSN_CONFIG 0x0c000003

/* Configuration requests of digital channels. */
#define INSN_CONFIG_DIO_INPUT 0
#define INSN_CONFIG_DIO_OUTPUT 1
#define INSN_CONFIG_DIO_QUERY 1058

#define CR_CHAN(chanspec) ((chanspec)&0xffff)
#define KALIMO_NDEVCONFOPTS 32

struct kalimo_krange {
	int min; /* in microvolts */
	int max;
	unsigned int flags;
};

struct kalimo_lrange {
	int length;
	const struct kalimo_krange *range;
};

/* The framework's 0 to 5 V range, the one its digital subdevices name. */
extern const struct kalimo_lrange range_unipolar5;

struct kalimo_insn {
	unsigned int insn;
	unsigned int n;
	unsigned int chanspec;
	unsigned int subdev;
};

struct kalimo_cmd {
	unsigned int subdev;
	unsigned int flags;
	unsigned int start_src, start_arg;
	unsigned int scan_begin_src, scan_begin_arg;
	unsigned int convert_src, convert_arg;
	unsigned int scan_end_src, scan_end_arg;
	unsigned int stop_src, stop_arg;
	unsigned int *chanlist;
	unsigned int chanlist_len;
};

/* Acquisition buffer of a subdevice that runs commands. */
struct kalimo_async {
	unsigned int events;
	unsigned short *samples;
	unsigned int capacity;
	unsigned int count;
	unsigned int overflows;
	unsigned int
		events_signalled; /* event flags seen by kalimo_event, or-ed */
	unsigned int event_calls;
};

struct kalimo_device;
struct kalimo_subdevice;

typedef int (*kalimo_insn_fn)(struct kalimo_device *dev,
			      struct kalimo_subdevice *s,
			      struct kalimo_insn *insn, unsigned int *data);

struct kalimo_subdevice {
	struct kalimo_device *device;
	int index;
	int type;
	int n_chan;
	int subdev_flags;
	unsigned int maxdata;
	const struct kalimo_lrange *range_table;
	unsigned int state;   /* output state, one bit a channel */
	unsigned int io_bits; /* directions, 1 = output */
	void *priv;
	struct kalimo_async *async;
	kalimo_insn_fn insn_read;
	kalimo_insn_fn insn_write;
	kalimo_insn_fn insn_bits;
	kalimo_insn_fn insn_config;
	int (*do_cmdtest)(struct kalimo_device *dev, struct kalimo_subdevice *s,
			  struct kalimo_cmd *cmd);
	int (*do_cmd)(struct kalimo_device *dev, struct kalimo_subdevice *s);
	int (*cancel)(struct kalimo_device *dev, struct kalimo_subdevice *s);
};

struct kalimo_devconfig {
	char board_name[20];
	int options[KALIMO_NDEVCONFOPTS];
};

struct kalimo_driver {
	struct kalimo_driver *next;
	const char *driver_name;
	struct module *module;
	int (*attach)(struct kalimo_device *dev, struct kalimo_devconfig *it);
	void (*detach)(struct kalimo_device *dev);
};

struct kalimo_device {
	const char *board_name;
	struct kalimo_driver *driver;
	bool attached;
	int n_subdevices;
	struct kalimo_subdevice *subdevices;
	void *priv;
	unsigned long iobase;
	unsigned int irq;
};

/* ---- For drivers ---- */
int kalimo_driver_register(struct kalimo_driver *driver);
void kalimo_driver_unregister(struct kalimo_driver *driver);
int kalimo_alloc_subdevices(struct kalimo_device *dev, int n);
void *kalimo_alloc_spriv(struct kalimo_subdevice *s, size_t size);
int __kalimo_request_region(struct kalimo_device *dev, unsigned long start,
			    unsigned long len);
/* Merges data[1] into the output state under the mask data[0] (restricted
 * to the subdevice's channels); returns the mask applied. */
unsigned int kalimo_dio_update_state(struct kalimo_subdevice *s,
				     unsigned int *data);
/* Applies a direction request (data[0]) to the channels of mask, or to the
 * instruction's channel when mask is 0; a query answers in data[1]. */
int kalimo_dio_insn_config(struct kalimo_device *dev,
			   struct kalimo_subdevice *s, struct kalimo_insn *insn,
			   unsigned int *data, unsigned int mask);
bool kalimo_buf_put(struct kalimo_async *async, unsigned short sample);
void kalimo_event(struct kalimo_device *dev, struct kalimo_subdevice *s);

/* ---- What the framework's users do, for tests ---- */
/* Attaches a device to the registered driver named by cfg->board_name; on
 * failure the driver's detach runs and the device is left empty. */
int kalimo_device_attach(struct kalimo_device *dev,
			 struct kalimo_devconfig *cfg);
void kalimo_device_detach(struct kalimo_device *dev);
int kalimo_do_insn(struct kalimo_device *dev, unsigned int subdev,
		   struct kalimo_insn *insn, unsigned int *data);
int kalimo_do_cmdtest(struct kalimo_device *dev, unsigned int subdev,
		      struct kalimo_cmd *cmd);

#ifdef __cplusplus
}
#endif

#endif
