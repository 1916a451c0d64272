/*
 * 8255: the Intel 8255 programmable peripheral interface as a digital I/O
 * subdevice of the Kalimo data-acquisition framework.
 *
 * Board drivers turn one of their subdevices into an 8255 subdevice with
 * subdev_8255_init (optionally with their own register access routine) or
 * subdev_8255_init_irq (interrupt-driven acquisition of ports A and B, one
 * sample per external trigger). On its own the module is also the Kalimo
 * driver "8255", which attaches plain chips at the I/O bases given as
 * attach options.
 *
 * Channels 0-7 are port A, 8-15 port B, 16-19 the low half of port C and
 * 20-23 its high half; each port or half-port changes direction as a unit.
 */
#include "klayer/kernel.h"
#include "klayer/kalimo.h"

#include "8255.h"

#define I8255_SIZE 4

#define I8255_PORT_A 0
#define I8255_PORT_B 1
#define I8255_PORT_C 2
#define I8255_CTRL 3

/* Control word: mode set, and which ports are inputs. */
#define I8255_CTRL_C_LO_IO 0x01
#define I8255_CTRL_B_IO 0x02
#define I8255_CTRL_C_HI_IO 0x08
#define I8255_CTRL_A_IO 0x10
#define I8255_CTRL_CW 0x80

struct subdev_8255_private {
	unsigned long iobase;
	subdev_8255_io_fn io;
};

static int subdev_8255_io(int dir, int port, int data, unsigned long iobase)
{
	if (dir) {
		outb((u8)data, iobase + (unsigned long)port);
		return 0;
	}
	return inb(iobase + (unsigned long)port);
}

static int read_port(struct subdev_8255_private *spriv, int port)
{
	return spriv->io(0, port, 0, spriv->iobase);
}

static void write_port(struct subdev_8255_private *spriv, int port, int data)
{
	spriv->io(1, port, data, spriv->iobase);
}

void subdev_8255_interrupt(struct kalimo_device *dev,
			   struct kalimo_subdevice *s)
{
	struct subdev_8255_private *spriv = s->priv;
	unsigned short d;

	d = (unsigned short)(read_port(spriv, I8255_PORT_A) & 0xff);
	d |= (unsigned short)((read_port(spriv, I8255_PORT_B) & 0xff) << 8);

	kalimo_buf_put(s->async, d);
	s->async->events |= KALIMO_CB_EOS;
	kalimo_event(dev, s);
}
EXPORT_SYMBOL_GPL(subdev_8255_interrupt);

static int subdev_8255_insn(struct kalimo_device *dev,
			    struct kalimo_subdevice *s,
			    struct kalimo_insn *insn, unsigned int *data)
{
	struct subdev_8255_private *spriv = s->priv;
	unsigned int mask;

	(void)dev;
	mask = kalimo_dio_update_state(s, data);
	if (mask) {
		if (mask & 0x0000ff)
			write_port(spriv, I8255_PORT_A, s->state & 0xff);
		if (mask & 0x00ff00)
			write_port(spriv, I8255_PORT_B, (s->state >> 8) & 0xff);
		if (mask & 0xff0000)
			write_port(spriv, I8255_PORT_C,
				   (s->state >> 16) & 0xff);
	}

	data[1] = (unsigned int)(read_port(spriv, I8255_PORT_A) & 0xff);
	data[1] |= (unsigned int)(read_port(spriv, I8255_PORT_B) & 0xff) << 8;
	data[1] |= (unsigned int)(read_port(spriv, I8255_PORT_C) & 0xff) << 16;

	return (int)insn->n;
}

/* Writes the control word for the current directions: a port (or half of
 * port C) is an input unless one of its channels is an output. */
static void write_control_word(struct kalimo_device *dev,
			       struct kalimo_subdevice *s)
{
	struct subdev_8255_private *spriv = s->priv;
	int config = I8255_CTRL_CW;

	(void)dev;
	if (!(s->io_bits & 0x0000ff))
		config |= I8255_CTRL_A_IO;
	if (!(s->io_bits & 0x00ff00))
		config |= I8255_CTRL_B_IO;
	if (!(s->io_bits & 0x0f0000))
		config |= I8255_CTRL_C_LO_IO;
	if (!(s->io_bits & 0xf00000))
		config |= I8255_CTRL_C_HI_IO;

	write_port(spriv, I8255_CTRL, config);
}

static int subdev_8255_insn_config(struct kalimo_device *dev,
				   struct kalimo_subdevice *s,
				   struct kalimo_insn *insn, unsigned int *data)
{
	unsigned int chan = CR_CHAN(insn->chanspec);
	unsigned int mask;
	int ret;

	if (chan < 8)
		mask = 0x0000ff;
	else if (chan < 16)
		mask = 0x00ff00;
	else if (chan < 20)
		mask = 0x0f0000;
	else
		mask = 0xf00000;

	ret = kalimo_dio_insn_config(dev, s, insn, data, mask);
	if (ret)
		return ret;

	write_control_word(dev, s);

	return (int)insn->n;
}

/* Narrows a trigger source to the one allowed; wrong unless it was exactly it. */
static int check_trigger_src(unsigned int *src, unsigned int allowed)
{
	unsigned int given = *src;

	*src &= allowed;
	return given != allowed;
}

/* Sets an argument that must have one value; wrong unless it had it. */
static int check_trigger_arg(unsigned int *arg, unsigned int value)
{
	if (*arg == value)
		return 0;
	*arg = value;
	return 1;
}

static int subdev_8255_cmdtest(struct kalimo_device *dev,
			       struct kalimo_subdevice *s,
			       struct kalimo_cmd *cmd)
{
	int err = 0;

	(void)dev;
	(void)s;

	/* Step 1: the trigger sources, one sample per external trigger. */
	err |= check_trigger_src(&cmd->start_src, TRIG_NOW);
	err |= check_trigger_src(&cmd->scan_begin_src, TRIG_EXT);
	err |= check_trigger_src(&cmd->convert_src, TRIG_FOLLOW);
	err |= check_trigger_src(&cmd->scan_end_src, TRIG_COUNT);
	err |= check_trigger_src(&cmd->stop_src, TRIG_NONE);
	if (err)
		return 1;

	/* Step 2: the arguments. */
	err |= check_trigger_arg(&cmd->start_arg, 0);
	err |= check_trigger_arg(&cmd->scan_begin_arg, 0);
	err |= check_trigger_arg(&cmd->convert_arg, 0);
	err |= check_trigger_arg(&cmd->scan_end_arg, 1);
	err |= check_trigger_arg(&cmd->stop_arg, 0);
	if (err)
		return 3;

	return 0;
}

/* Sampling runs from the board driver's interrupt handler: nothing to
 * start or stop here. */
static int subdev_8255_cmd(struct kalimo_device *dev,
			   struct kalimo_subdevice *s)
{
	(void)dev;
	(void)s;
	return 0;
}

static int subdev_8255_cancel(struct kalimo_device *dev,
			      struct kalimo_subdevice *s)
{
	(void)dev;
	(void)s;
	return 0;
}

int subdev_8255_init(struct kalimo_device *dev, struct kalimo_subdevice *s,
		     subdev_8255_io_fn io, unsigned long iobase)
{
	struct subdev_8255_private *spriv;

	spriv = kalimo_alloc_spriv(s, sizeof(*spriv));
	if (!spriv)
		return -ENOMEM;

	spriv->iobase = iobase;
	spriv->io = io ? io : subdev_8255_io;

	s->type = KALIMO_SUBD_DIO;
	s->subdev_flags = SDF_READABLE | SDF_WRITABLE;
	s->n_chan = 24;
	s->range_table = &range_unipolar5;
	s->maxdata = 1;
	s->insn_bits = subdev_8255_insn;
	s->insn_config = subdev_8255_insn_config;

	write_control_word(dev, s);

	return 0;
}
EXPORT_SYMBOL_GPL(subdev_8255_init);

int subdev_8255_init_irq(struct kalimo_device *dev, struct kalimo_subdevice *s,
			 subdev_8255_io_fn io, unsigned long iobase)
{
	int ret;

	ret = subdev_8255_init(dev, s, io, iobase);
	if (ret)
		return ret;

	s->do_cmdtest = subdev_8255_cmdtest;
	s->do_cmd = subdev_8255_cmd;
	s->cancel = subdev_8255_cancel;

	return 0;
}
EXPORT_SYMBOL_GPL(subdev_8255_init_irq);

/* The stand-alone driver: attach options 0-31 are the I/O bases of the
 * chips, up to the first zero. */
static int dev_8255_attach(struct kalimo_device *dev,
			   struct kalimo_devconfig *it)
{
	struct kalimo_subdevice *s;
	unsigned long iobase;
	int nchips;
	int ret;
	int i;

	for (nchips = 0; nchips < KALIMO_NDEVCONFOPTS; nchips++) {
		if (!it->options[nchips])
			break;
	}
	if (!nchips) {
		printk(KERN_WARNING "%s: no devices specified\n",
		       dev->board_name);
		return -EINVAL;
	}

	ret = kalimo_alloc_subdevices(dev, nchips);
	if (ret)
		return ret;

	for (i = 0; i < nchips; i++) {
		s = &dev->subdevices[i];
		iobase = (unsigned long)it->options[i];

		/* A chip whose ports are taken is left out, not fatal. */
		ret = __kalimo_request_region(dev, iobase, I8255_SIZE);
		if (ret) {
			s->type = KALIMO_SUBD_UNUSED;
			continue;
		}
		ret = subdev_8255_init(dev, s, NULL, iobase);
		if (ret) {
			/* Detach skips unused subdevices: give the ports back here. */
			release_region(iobase, I8255_SIZE);
			return ret;
		}
	}

	return 0;
}

static void dev_8255_detach(struct kalimo_device *dev)
{
	struct kalimo_subdevice *s;
	struct subdev_8255_private *spriv;
	int i;

	for (i = 0; i < dev->n_subdevices; i++) {
		s = &dev->subdevices[i];
		if (s->type != KALIMO_SUBD_UNUSED) {
			spriv = s->priv;
			release_region(spriv->iobase, I8255_SIZE);
		}
	}
}

static struct kalimo_driver dev_8255_driver = {
	.driver_name = "8255",
	.module = THIS_MODULE,
	.attach = dev_8255_attach,
	.detach = dev_8255_detach,
};

static int __init dev_8255_init_module(void)
{
	return kalimo_driver_register(&dev_8255_driver);
}

static void __exit dev_8255_exit_module(void)
{
	kalimo_driver_unregister(&dev_8255_driver);
}

module_init(dev_8255_init_module);
module_exit(dev_8255_exit_module);

MODULE_DESCRIPTION("Kalimo low-level driver");
MODULE_LICENSE("GPL");
