/* The stand-in for the Kalimo data-acquisition core. */
#include "klayer/kalimo.h"
#include "layer_internal.h"

/* Keeps a list of drivers, attaches a device to the driver whose name equals the configured board
   name, and dispatches instructions and command tests to the callbacks of its subdevices.
   Attaching runs the driver's own attach first, then adds sample buffers to subdevices with a
   do_cmd callback. Detaching runs the driver's detach, if it has one, before the subdevices are
   freed. A driver must be registered before a device can attach to it. The remaining helpers
   handle digital I/O state, sample buffering and events. */
static const struct kalimo_krange unipolar5[] = { { 0, 5000000, 0 } };
const struct kalimo_lrange range_unipolar5 = { 1, unipolar5 };

#define KALIMO_BUFFER_SAMPLES 1024

static struct kalimo_driver *drivers;
static pthread_mutex_t driver_lock = PTHREAD_MUTEX_INITIALIZER;

int kalimo_driver_register(struct kalimo_driver *driver)
{
	pthread_mutex_lock(&driver_lock);
	for (struct kalimo_driver *d = drivers; d; d = d->next) {
		/* Linking the same structure twice would make the list loop, and a repeated name would
		   make the match at attach ambiguous. */
		if (d == driver ||
		    strcmp(d->driver_name, driver->driver_name) == 0) {
			pthread_mutex_unlock(&driver_lock);
			return -EBUSY;
		}
	}
	/* The driver structure is itself the list node, so it must stay valid until it is
	   unregistered. */
	driver->next = drivers;
	drivers = driver;
	pthread_mutex_unlock(&driver_lock);
	return 0;
}

void kalimo_driver_unregister(struct kalimo_driver *driver)
{
	pthread_mutex_lock(&driver_lock);
	for (struct kalimo_driver **d = &drivers; *d; d = &(*d)->next) {
		if (*d == driver) {
			*d = driver->next;
			break;
		}
	}
	pthread_mutex_unlock(&driver_lock);
}

int kalimo_alloc_subdevices(struct kalimo_device *dev, int n)
{
	if (n < 1)
		return -EINVAL;
	struct kalimo_subdevice *subs =
		kcalloc((size_t)n, sizeof *subs, GFP_KERNEL);
	if (!subs)
		return -ENOMEM;
	/* Everything else stays zero, so callbacks the driver does not install are NULL, which the
	   dispatch code tests for. */
	for (int i = 0; i < n; i++) {
		subs[i].device = dev;
		subs[i].index = i;
	}
	dev->subdevices = subs;
	dev->n_subdevices = n;
	return 0;
}

void *kalimo_alloc_spriv(struct kalimo_subdevice *s, size_t size)
{
	/* subdevices_free releases this memory, so a driver that frees it earlier must also clear
	   priv. */
	s->priv = kzalloc(size, GFP_KERNEL);
	return s->priv;
}

int __kalimo_request_region(struct kalimo_device *dev, unsigned long start,
			    unsigned long len)
{
	if (!start) {
		printk(KERN_WARNING "%s: I/O base address not specified\n",
		       dev->board_name);
		return -EINVAL;
	}
	/* The claim is not recorded in dev, and subdevices_free does not undo it; releasing it takes
	   the same start and length. */
	if (!request_region(start, len, dev->board_name)) {
		printk(KERN_WARNING "%s: I/O port conflict (%#lx,%lu)\n",
		       dev->board_name, start, len);
		return -EIO;
	}
	return 0;
}

static unsigned int channel_mask(const struct kalimo_subdevice *s)
{
	/* Shifting a 32-bit value by 32 is undefined, so full-width subdevices are handled apart. Four
	   channels give 0xf. */
	return s->n_chan < 32 ? (1u << s->n_chan) - 1 : 0xffffffffu;
}

unsigned int kalimo_dio_update_state(struct kalimo_subdevice *s,
				     unsigned int *data)
{
	/* data[0] selects the channels and data[1] holds their new values. State 1010 with mask 0011
	   and values 0101 becomes 1001 in binary. A zero return tells the caller that no channel was
	   selected. */
	unsigned int mask = data[0] & channel_mask(s);
	if (mask) {
		s->state &= ~mask;
		s->state |= data[1] & mask;
	}
	return mask;
}

int kalimo_dio_insn_config(struct kalimo_device *dev,
			   struct kalimo_subdevice *s, struct kalimo_insn *insn,
			   unsigned int *data, unsigned int mask)
{
	(void)dev;
	unsigned int chan_mask = 1u << CR_CHAN(insn->chanspec);
	/* A caller's mask switches a whole group of channels together; zero means just the addressed
	   one. */
	if (!mask)
		mask = chan_mask;
	switch (data[0]) {
	case INSN_CONFIG_DIO_INPUT:
		s->io_bits &= ~mask;
		return 0;
	case INSN_CONFIG_DIO_OUTPUT:
		s->io_bits |= mask;
		return 0;
	case INSN_CONFIG_DIO_QUERY:
		/* Tests chan_mask, not mask, so the answer describes the addressed channel even when
		   directions are set by group. */
		data[1] = (s->io_bits & chan_mask) ? INSN_CONFIG_DIO_OUTPUT :
						     INSN_CONFIG_DIO_INPUT;
		return (int)insn->n;
	default:
		return -EINVAL;
	}
}

bool kalimo_buf_put(struct kalimo_async *async, unsigned short sample)
{
	/* When the buffer is full the new sample is dropped and counted, and the older ones are kept. */
	if (async->count >= async->capacity) {
		async->overflows++;
		return false;
	}
	async->samples[async->count++] = sample;
	return true;
}

/* Hands the pending events to the framework's readers and clears them. */
void kalimo_event(struct kalimo_device *dev, struct kalimo_subdevice *s)
{
	(void)dev;
	if (!s->async)
		return;
	/* Signalled events accumulate over calls, while the pending set starts afresh each time. */
	s->async->events_signalled |= s->async->events;
	s->async->event_calls++;
	s->async->events = 0;
}

static void subdevices_free(struct kalimo_device *dev)
{
	for (int i = 0; i < dev->n_subdevices; i++) {
		struct kalimo_subdevice *s = &dev->subdevices[i];
		kfree(s->priv);
		if (s->async)
			kfree(s->async->samples);
		kfree(s->async);
	}
	kfree(dev->subdevices);
	/* Leaves the device with no subdevices, so a later attach does not see freed memory. */
	dev->subdevices = NULL;
	dev->n_subdevices = 0;
}

/* Subdevices that run commands get their acquisition buffer after attach. */
static int postconfig(struct kalimo_device *dev)
{
	for (int i = 0; i < dev->n_subdevices; i++) {
		struct kalimo_subdevice *s = &dev->subdevices[i];
		if (!s->do_cmd)
			continue;
		s->async = kzalloc(sizeof *s->async, GFP_KERNEL);
		/* Buffers already allocated stay in place on failure; kalimo_device_attach frees them
		   through subdevices_free. */
		if (!s->async)
			return -ENOMEM;
		s->async->samples = kcalloc(KALIMO_BUFFER_SAMPLES,
					    sizeof(unsigned short), GFP_KERNEL);
		if (!s->async->samples)
			return -ENOMEM;
		s->async->capacity = KALIMO_BUFFER_SAMPLES;
	}
	return 0;
}

int kalimo_device_attach(struct kalimo_device *dev,
			 struct kalimo_devconfig *cfg)
{
	if (dev->attached)
		return -EBUSY;
	pthread_mutex_lock(&driver_lock);
	struct kalimo_driver *driver = drivers;
	while (driver && strcmp(driver->driver_name, cfg->board_name) != 0)
		driver = driver->next;
	pthread_mutex_unlock(&driver_lock);
	if (!driver)
		return -EIO;
	dev->driver = driver;
	dev->board_name = driver->driver_name;
	int err = driver->attach(dev, cfg);
	if (!err)
		err = postconfig(dev);
	/* The driver's detach also runs when its own attach failed, so it must cope with a partly set
	   up device. */
	if (err) {
		if (driver->detach)
			driver->detach(dev);
		subdevices_free(dev);
		dev->driver = NULL;
		return err;
	}
	dev->attached = true;
	return 0;
}

void kalimo_device_detach(struct kalimo_device *dev)
{
	if (!dev->attached)
		return;
	if (dev->driver->detach)
		dev->driver->detach(dev);
	/* Comes after the driver's detach so that callback can still use the subdevices and their
	   private data. */
	subdevices_free(dev);
	dev->attached = false;
	dev->driver = NULL;
}

static struct kalimo_subdevice *subdevice_of(struct kalimo_device *dev,
					     unsigned int subdev)
{
	if (!dev->attached || subdev >= (unsigned int)dev->n_subdevices)
		return NULL;
	struct kalimo_subdevice *s = &dev->subdevices[subdev];
	/* An unused slot is treated like an index that does not exist. */
	return s->type == KALIMO_SUBD_UNUSED ? NULL : s;
}

int kalimo_do_insn(struct kalimo_device *dev, unsigned int subdev,
		   struct kalimo_insn *insn, unsigned int *data)
{
	struct kalimo_subdevice *s = subdevice_of(dev, subdev);
	if (!s)
		return -EINVAL;
	kalimo_insn_fn fn = NULL;
	switch (insn->insn) {
	case INSN_READ:
		fn = s->insn_read;
		break;
	case INSN_WRITE:
		fn = s->insn_write;
		break;
	case INSN_BITS:
		fn = s->insn_bits;
		break;
	case INSN_CONFIG:
		fn = s->insn_config;
		break;
	}
	/* Covers both an unknown instruction and one whose callback was not installed. */
	if (!fn)
		return -EINVAL;
	/* INSN_BITS is exempt from the channel check, so its callback must not assume the channel
	   number is in range. */
	if (insn->insn != INSN_BITS &&
	    CR_CHAN(insn->chanspec) >= (unsigned int)s->n_chan)
		return -EINVAL;
	return fn(dev, s, insn, data);
}

int kalimo_do_cmdtest(struct kalimo_device *dev, unsigned int subdev,
		      struct kalimo_cmd *cmd)
{
	struct kalimo_subdevice *s = subdevice_of(dev, subdev);
	/* A missing subdevice and a missing callback give the same -EIO here, whereas kalimo_do_insn
	   reports -EINVAL. */
	if (!s || !s->do_cmdtest)
		return -EIO;
	return s->do_cmdtest(dev, s, cmd);
}
