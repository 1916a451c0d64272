/*
 * 8390: the chip-level core of Ethernet cards built on the NS8390 and its
 * compatibles. Board drivers own the card; this module programs the chip,
 * runs its two-buffer transmitter, empties its receive ring, keeps the
 * interface statistics and the multicast filter, and recovers from ring
 * overruns and transmit timeouts.
 *
 * Every chip access happens under ei_private.lock. Process-context paths
 * take it with interrupts saved; the interrupt service takes it plainly;
 * transmit and the watchdog disable the device's line first, so that an
 * interrupt on another processor either finishes before them or finds
 * intr_masked set and backs off.
 */
#include "klayer/kernel.h"
#include "klayer/netdevice.h"

#include "8390.h"

#define TX_TIMEOUT 50   /* jiffies */
#define MAX_SERVICE 11  /* rounds of one interrupt service */
#define MAX_RX_FRAMES 9 /* frames taken from the ring per call */
#define MIN_FRAME 60
#define MAX_FRAME 1518

static struct ei_private *ei_of(const struct net_device *dev)
{
	return netdev_priv(dev);
}

static u8 ei_inb(const struct net_device *dev, unsigned int reg)
{
	return inb_p(dev->base_addr + reg);
}

static void ei_outb(const struct net_device *dev, unsigned int value,
		    unsigned int reg)
{
	outb_p((u8)value, dev->base_addr + reg);
}

static void ei_receive(struct net_device *dev);

/* ---- Multicast filter ---- */

/* The chip hashes a destination into 64 bits: the top six bits of its
 * Ethernet CRC pick the filter byte (three bits) and the bit in it. */
static void make_mc_bits(u8 *bits, const u8 *addr)
{
	u32 crc = ether_crc(ETH_ALEN, addr);

	bits[crc >> 29] |= (u8)(1 << ((crc >> 26) & 7));
}

/* Called with the lock held. */
static void do_set_multicast_list(struct net_device *dev)
{
	struct ei_private *ei = ei_of(dev);
	int i;

	if (!(dev->flags & (IFF_PROMISC | IFF_ALLMULTI))) {
		struct netdev_hw_addr *ha;

		memset(ei->hash_filter, 0, sizeof(ei->hash_filter));
		netdev_for_each_mc_addr(ha, dev)
			make_mc_bits(ei->hash_filter, ha->addr);
	} else {
		memset(ei->hash_filter, 0xff, sizeof(ei->hash_filter));
	}

	/* Receive broadcasts only while the filter changes. */
	if (netif_running(dev))
		ei_outb(dev, 0x04, EN0_RXCR);
	ei_outb(dev, E8390_PAGE1_NODMA, E8390_CMD);
	for (i = 0; i < 8; i++)
		ei_outb(dev, ei->hash_filter[i], EN1_MULT + i);
	ei_outb(dev, E8390_PAGE0_NODMA, E8390_CMD);

	if (dev->flags & IFF_PROMISC)
		ei_outb(dev, 0x1c, EN0_RXCR);
	else if ((dev->flags & IFF_ALLMULTI) || !netdev_mc_empty(dev))
		ei_outb(dev, 0x0c, EN0_RXCR);
	else
		ei_outb(dev, 0x04, EN0_RXCR);
}

void ei_set_multicast_list(struct net_device *dev)
{
	struct ei_private *ei = ei_of(dev);
	unsigned long flags;

	spin_lock_irqsave(&ei->lock, flags);
	do_set_multicast_list(dev);
	spin_unlock_irqrestore(&ei->lock, flags);
}
EXPORT_SYMBOL(ei_set_multicast_list);

/* ---- Chip set-up ---- */

/* Called with the lock held. */
void NS8390_init(struct net_device *dev, int startp)
{
	struct ei_private *ei = ei_of(dev);
	int i;

	ei_outb(dev, E8390_STOP_NODMA, E8390_CMD);
	if (ei->wide_bus)
		ei_outb(dev, ei->big_endian_bus ? 0x4b : 0x49, EN0_DCFG);
	else
		ei_outb(dev, 0x48, EN0_DCFG);

	/* No remote DMA; monitor mode and internal loopback until started. */
	ei_outb(dev, 0x00, EN0_RCNTLO);
	ei_outb(dev, 0x00, EN0_RCNTHI);
	ei_outb(dev, 0x20, EN0_RXCR);
	ei_outb(dev, 0x02, EN0_TXCR);

	ei_outb(dev, ei->tx_page, EN0_TPSR);
	ei->tx1 = ei->tx2 = 0;
	ei_outb(dev, ei->rx_first_page, EN0_STARTPG);
	ei_outb(dev, ei->rx_stop_page - 1, EN0_BOUNDARY);
	ei->rx_next_page = ei->rx_first_page;
	ei_outb(dev, ei->rx_stop_page, EN0_STOPPG);

	ei_outb(dev, 0xff, EN0_ISR);
	ei_outb(dev, 0x00, EN0_IMR);

	ei_outb(dev, E8390_PAGE1_STOP, E8390_CMD);
	for (i = 0; i < ETH_ALEN; i++)
		ei_outb(dev, dev->dev_addr[i], EN1_PHYS + i);
	ei_outb(dev, ei->rx_first_page, EN1_CURPAG);
	ei_outb(dev, E8390_STOP_NODMA, E8390_CMD);

	ei->txing = 0;

	if (startp) {
		ei_outb(dev, 0xff, EN0_ISR);
		ei_outb(dev, ENISR_ALL, EN0_IMR);
		ei_outb(dev, E8390_START_NODMA, E8390_CMD);
		ei_outb(dev, 0x00, EN0_TXCR);
		ei_outb(dev, 0x04, EN0_RXCR);
		do_set_multicast_list(dev);
	}
}
EXPORT_SYMBOL(NS8390_init);

int ei_open(struct net_device *dev)
{
	struct ei_private *ei = ei_of(dev);
	unsigned long flags;

	if (dev->watchdog_timeo < 1)
		dev->watchdog_timeo = TX_TIMEOUT;

	spin_lock_irqsave(&ei->lock, flags);
	NS8390_init(dev, 1);
	spin_unlock_irqrestore(&ei->lock, flags);

	netif_start_queue(dev);
	ei->intr_masked = 0;
	return 0;
}
EXPORT_SYMBOL(ei_open);

int ei_close(struct net_device *dev)
{
	struct ei_private *ei = ei_of(dev);
	unsigned long flags;

	spin_lock_irqsave(&ei->lock, flags);
	NS8390_init(dev, 0);
	spin_unlock_irqrestore(&ei->lock, flags);

	netif_stop_queue(dev);
	return 0;
}
EXPORT_SYMBOL(ei_close);

/* ---- Transmit ---- */

/* Starts sending length bytes from start_page; called with the lock held. */
static void trigger_send(struct net_device *dev, unsigned int length,
			 int start_page)
{
	ei_outb(dev, E8390_PAGE0_NODMA, E8390_CMD);

	if (ei_inb(dev, E8390_CMD) & E8390_TX_BUSY) {
		netdev_warn(
			dev,
			"trigger_send() called with the transmitter busy\n");
		return;
	}
	ei_outb(dev, length & 0xff, EN0_TCNTLO);
	ei_outb(dev, length >> 8, EN0_TCNTHI);
	ei_outb(dev, (unsigned int)start_page, EN0_TPSR);
	ei_outb(dev, E8390_TRANSMIT, E8390_CMD);
}

netdev_tx_t ei_start_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct ei_private *ei = ei_of(dev);
	unsigned int send_length = skb->len;
	const unsigned char *data = skb->data;
	unsigned char padded[ETH_ZLEN];
	unsigned long flags;
	int output_page;

	/* Short frames go out zero-padded to the Ethernet minimum. */
	if (send_length < ETH_ZLEN) {
		memset(padded, 0, ETH_ZLEN);
		memcpy(padded, data, send_length);
		data = padded;
		send_length = ETH_ZLEN;
	}

	/* Mask the chip's interrupts, then keep this line's handler out while
	 * the buffers change. */
	spin_lock_irqsave(&ei->lock, flags);
	ei_outb(dev, 0x00, EN0_IMR);
	spin_unlock_irqrestore(&ei->lock, flags);

	disable_irq_nosync(dev->irq);
	spin_lock(&ei->lock);
	ei->intr_masked = 1;

	if (ei->tx1 == 0) {
		output_page = ei->tx_page;
		ei->tx1 = (s16)send_length;
		if (ei->tx2 > 0)
			netdev_dbg(
				dev,
				"idle transmitter tx2=%d, lasttx=%d, txing=%d\n",
				ei->tx2, ei->lasttx, ei->txing);
	} else if (ei->tx2 == 0) {
		output_page = ei->tx_page + TX_BUFFER_PAGES;
		ei->tx2 = (s16)send_length;
		if (ei->tx1 > 0)
			netdev_dbg(
				dev,
				"idle transmitter, tx1=%d, lasttx=%d, txing=%d\n",
				ei->tx1, ei->lasttx, ei->txing);
	} else {
		/* Both buffers are taken: the stack retries later. */
		netdev_dbg(dev, "No Tx buffers free! tx1=%d tx2=%d last=%d\n",
			   ei->tx1, ei->tx2, ei->lasttx);
		ei->intr_masked = 0;
		netif_stop_queue(dev);
		ei_outb(dev, ENISR_ALL, EN0_IMR);
		spin_unlock(&ei->lock);
		enable_irq(dev->irq);
		dev->stats.tx_errors++;
		return NETDEV_TX_BUSY;
	}

	ei->copy_out(dev, (int)send_length, data, output_page);

	if (!ei->txing) {
		ei->txing = 1;
		trigger_send(dev, send_length, output_page);
		if (output_page == ei->tx_page) {
			ei->tx1 = -1;
			ei->lasttx = -1;
		} else {
			ei->tx2 = -1;
			ei->lasttx = -2;
		}
	} else {
		ei->tx_queued++;
	}

	if (ei->tx1 && ei->tx2)
		netif_stop_queue(dev);
	else
		netif_start_queue(dev);

	ei->intr_masked = 0;
	ei_outb(dev, ENISR_ALL, EN0_IMR);
	spin_unlock(&ei->lock);
	enable_irq(dev->irq);

	skb_tx_timestamp(skb);
	dev_kfree_skb(skb);
	dev->stats.tx_bytes += send_length;

	return NETDEV_TX_OK;
}
EXPORT_SYMBOL(ei_start_xmit);

/* Carrier, heartbeat and window faults of a transmission. */
static void count_line_errors(struct net_device *dev, int status)
{
	if (status & ENTSR_CRS)
		dev->stats.tx_carrier_errors++;
	if (status & ENTSR_CDH)
		dev->stats.tx_heartbeat_errors++;
	if (status & ENTSR_OWC)
		dev->stats.tx_window_errors++;
}

/* Buffer `done` (1 or 2) has gone out: free it and start buffer `next`
 * when it holds a frame, or note that the transmitter went idle after
 * `next` (10 or 20). Called with the lock held. */
static void tx_buffer_done(struct net_device *dev, s16 *done_len, int done,
			   s16 *next_len, int next, int next_page)
{
	struct ei_private *ei = ei_of(dev);

	if (ei->lasttx != done && ei->lasttx != -done)
		pr_err("%s: bogus last_tx_buffer %d, tx%d=%d\n", ei->ifname,
		       ei->lasttx, done, *done_len);
	*done_len = 0;
	if (*next_len > 0) {
		ei->txing = 1;
		trigger_send(dev, (unsigned int)*next_len, next_page);
		dev->trans_start = jiffies;
		*next_len = -1;
		ei->lasttx = (s16)next;
	} else {
		ei->lasttx = (s16)(next * 10);
		ei->txing = 0;
	}
}

/* A transmission ended (or was aborted): start the other buffer when it
 * holds a frame, and count the outcome. Called with the lock held. */
static void ei_tx_intr(struct net_device *dev)
{
	struct ei_private *ei = ei_of(dev);
	int status = ei_inb(dev, EN0_TSR);

	ei_outb(dev, ENISR_TX, EN0_ISR);

	/* The counter only tracks frames loaded behind a running one. */
	if (ei->tx_queued)
		ei->tx_queued--;

	if (ei->tx1 < 0)
		tx_buffer_done(dev, &ei->tx1, 1, &ei->tx2, 2,
			       ei->tx_page + TX_BUFFER_PAGES);
	else if (ei->tx2 < 0)
		tx_buffer_done(dev, &ei->tx2, 2, &ei->tx1, 1, ei->tx_page);

	if (status & ENTSR_COL)
		dev->stats.collisions++;
	if (status & ENTSR_PTX) {
		dev->stats.tx_packets++;
	} else {
		dev->stats.tx_errors++;
		if (status & ENTSR_ABT) {
			dev->stats.tx_aborted_errors++;
			dev->stats.collisions += 16;
		}
		if (status & ENTSR_FU)
			dev->stats.tx_fifo_errors++;
		count_line_errors(dev, status);
	}
	netif_wake_queue(dev);
}

/* A transmit error without completion. Called with the lock held. */
static void ei_tx_err(struct net_device *dev)
{
	int txsr = ei_inb(dev, EN0_TSR);
	int aborted = txsr & (ENTSR_ABT | ENTSR_FU);

	ei_outb(dev, ENISR_TX_ERR, EN0_ISR);

	/* An aborted frame frees its buffer like a sent one. */
	if (aborted) {
		ei_tx_intr(dev);
		return;
	}
	dev->stats.tx_errors++;
	count_line_errors(dev, txsr);
}

void ei_tx_timeout(struct net_device *dev)
{
	struct ei_private *ei = ei_of(dev);
	int txsr, isr, tickssofar = (int)(jiffies - dev->trans_start);
	unsigned long flags;

	dev->stats.tx_errors++;

	spin_lock_irqsave(&ei->lock, flags);
	txsr = ei_inb(dev, EN0_TSR);
	isr = ei_inb(dev, EN0_ISR);
	spin_unlock_irqrestore(&ei->lock, flags);

	netdev_dbg(dev, "Tx timed out, %s TSR=%#2x, ISR=%#2x, t=%d\n",
		   (txsr & ENTSR_ABT) ? "excess collisions." :
		   isr                ? "lost interrupt?" :
					"cable problem?",
		   txsr, isr, tickssofar);

	/* No traffic at all: perhaps the wrong transceiver. */
	if (!isr && !dev->stats.tx_packets)
		ei->xcvr_select ^= 0x01;

	disable_irq_nosync(dev->irq);
	spin_lock(&ei->lock);
	ei->reset_hw(dev);
	NS8390_init(dev, 1);
	spin_unlock(&ei->lock);
	enable_irq(dev->irq);
	netif_wake_queue(dev);
}
EXPORT_SYMBOL(ei_tx_timeout);

/* ---- Receive ---- */

/* Takes up to MAX_RX_FRAMES frames from the ring. Called with the lock held. */
static void ei_receive(struct net_device *dev)
{
	struct ei_private *ei = ei_of(dev);
	unsigned char rxing_page, this_frame, next_frame;
	unsigned short current_offset;
	int rx_pkt_count = 0;
	struct e8390_pkt_hdr rx_frame;
	int num_rx_pages = ei->rx_stop_page - ei->rx_first_page;

	while (++rx_pkt_count <= MAX_RX_FRAMES) {
		int pkt_len, pkt_stat;

		/* The page the chip writes next, and the oldest unread one. */
		ei_outb(dev, E8390_PAGE1_NODMA, E8390_CMD);
		rxing_page = ei_inb(dev, EN1_CURPAG);
		ei_outb(dev, E8390_PAGE0_NODMA, E8390_CMD);

		this_frame = (unsigned char)(ei_inb(dev, EN0_BOUNDARY) + 1);
		if (this_frame >= ei->rx_stop_page)
			this_frame = ei->rx_first_page;

		if (this_frame != ei->rx_next_page &&
		    (this_frame != 0x0 || rxing_page != 0xff))
			netdev_err(dev,
				   "mismatched read page pointers %2x vs %2x\n",
				   this_frame, ei->rx_next_page);

		if (this_frame == rxing_page)
			break; /* the ring is empty */

		current_offset = (unsigned short)(this_frame << 8);
		ei->read_header(dev, &rx_frame, this_frame);

		pkt_len = rx_frame.count - (int)sizeof(struct e8390_pkt_hdr);
		pkt_stat = rx_frame.status;

		next_frame =
			(unsigned char)(this_frame + 1 + ((pkt_len + 4) >> 8));

		/* A next-page pointer that fits no reading of the length means
		 * the ring is damaged: drop everything up to the chip's page. */
		if (rx_frame.next != next_frame &&
		    rx_frame.next != next_frame + 1 &&
		    rx_frame.next != next_frame - num_rx_pages &&
		    rx_frame.next != next_frame + 1 - num_rx_pages) {
			ei->rx_next_page = rxing_page;
			ei_outb(dev, (unsigned int)(ei->rx_next_page - 1),
				EN0_BOUNDARY);
			dev->stats.rx_errors++;
			continue;
		}

		if (pkt_len < MIN_FRAME || pkt_len > MAX_FRAME) {
			netdev_dbg(
				dev,
				"bogus packet size: %d, status=%#2x nxpg=%#2x\n",
				rx_frame.count, rx_frame.status, rx_frame.next);
			dev->stats.rx_errors++;
			dev->stats.rx_length_errors++;
		} else if ((pkt_stat & 0x0f) == ENRSR_RXOK) {
			struct sk_buff *skb = netdev_alloc_skb(
				dev, (unsigned int)pkt_len + 2);

			if (skb == NULL) {
				/* Leave the frame in the ring for a later try. */
				dev->stats.rx_dropped++;
				break;
			}
			skb_reserve(skb, 2); /* align the IP header */
			skb_put(skb, (unsigned int)pkt_len);
			ei->copy_in(dev, pkt_len, skb,
				    current_offset + (int)sizeof(rx_frame));
			skb->protocol = eth_type_trans(skb, dev);
			netif_rx(skb);
			dev->stats.rx_packets++;
			dev->stats.rx_bytes += (unsigned long)pkt_len;
			if (pkt_stat & ENRSR_PHY)
				dev->stats.multicast++;
		} else {
			netdev_dbg(
				dev,
				"bogus packet: status=%#2x nxpg=%#2x size=%d\n",
				rx_frame.status, rx_frame.next, rx_frame.count);
			dev->stats.rx_errors++;
			if (pkt_stat & ENRSR_FO)
				dev->stats.rx_fifo_errors++;
		}

		next_frame = rx_frame.next;
		if (next_frame >= ei->rx_stop_page) {
			netdev_notice(dev, "next frame inconsistency, %#2x\n",
				      next_frame);
			next_frame = ei->rx_first_page;
		}
		ei->rx_next_page = next_frame;
		ei_outb(dev, (unsigned int)(next_frame - 1), EN0_BOUNDARY);
	}

	ei_outb(dev, ENISR_RX + ENISR_RX_ERR, EN0_ISR);
}

/* The ring overflowed: stop the chip, empty the ring in loopback, restart,
 * and send again a frame the stop cut off. Called with the lock held. */
static void ei_rx_overrun(struct net_device *dev)
{
	unsigned char was_txing, must_resend = 0;
	int i;

	was_txing = ei_inb(dev, E8390_CMD) & E8390_TX_BUSY;
	ei_outb(dev, E8390_STOP_NODMA, E8390_CMD);
	dev->stats.rx_over_errors++;

	/* The chip needs time to finish the frame it was taking in. */
	for (i = 0; i < 10; i++)
		mdelay(1);

	ei_outb(dev, 0x00, EN0_RCNTLO);
	ei_outb(dev, 0x00, EN0_RCNTHI);

	if (was_txing && !(ei_inb(dev, EN0_ISR) & (ENISR_TX | ENISR_TX_ERR)))
		must_resend = 1;

	ei_outb(dev, 0x02, EN0_TXCR);
	ei_outb(dev, E8390_START_NODMA, E8390_CMD);

	ei_receive(dev);
	ei_outb(dev, ENISR_OVER, EN0_ISR);

	ei_outb(dev, 0x00, EN0_TXCR);
	if (must_resend)
		ei_outb(dev, E8390_TRANSMIT, E8390_CMD);
}

/* ---- Interrupts and statistics ---- */

static void add_tally_counters(struct net_device *dev)
{
	dev->stats.rx_frame_errors += ei_inb(dev, EN0_COUNTER0);
	dev->stats.rx_crc_errors += ei_inb(dev, EN0_COUNTER1);
	dev->stats.rx_missed_errors += ei_inb(dev, EN0_COUNTER2);
}

irqreturn_t ei_interrupt(int irq, void *dev_id)
{
	struct net_device *dev = dev_id;
	struct ei_private *ei = ei_of(dev);
	int interrupts, rounds = 0;

	(void)irq;
	/* Interrupts are already off on this line. */
	spin_lock(&ei->lock);

	if (ei->intr_masked) {
		netdev_err(
			dev,
			"Interrupted while interrupts are masked! isr=%#2x imr=%#2x\n",
			ei_inb(dev, EN0_ISR), ei_inb(dev, EN0_IMR));
		spin_unlock(&ei->lock);
		return IRQ_NONE;
	}

	ei_outb(dev, E8390_PAGE0_NODMA, E8390_CMD);
	interrupts = ei_inb(dev, EN0_ISR);
	if (!interrupts) {
		spin_unlock(&ei->lock);
		return IRQ_NONE;
	}

	while (interrupts && rounds < MAX_SERVICE) {
		if (!netif_running(dev)) {
			netdev_warn(dev, "interrupt from stopped card\n");
			ei_outb(dev, (unsigned int)interrupts, EN0_ISR);
			interrupts = 0;
			break;
		}
		rounds++;

		if (interrupts & ENISR_OVER)
			ei_rx_overrun(dev);
		else if (interrupts & (ENISR_RX + ENISR_RX_ERR))
			ei_receive(dev);

		if (interrupts & ENISR_TX)
			ei_tx_intr(dev);
		else if (interrupts & ENISR_TX_ERR)
			ei_tx_err(dev);

		if (interrupts & ENISR_COUNTERS) {
			add_tally_counters(dev);
			ei_outb(dev, ENISR_COUNTERS, EN0_ISR);
		}
		if (interrupts & ENISR_RDC)
			ei_outb(dev, ENISR_RDC, EN0_ISR);

		ei_outb(dev, E8390_START_NODMA, E8390_CMD);
		interrupts = ei_inb(dev, EN0_ISR);
	}

	if (interrupts) {
		ei_outb(dev, E8390_START_NODMA, E8390_CMD);
		/* A card that is gone reads all ones: nothing to say then. */
		if (interrupts != 0xff)
			netdev_warn(
				dev,
				"Too much work at interrupt, status %#2.2x\n",
				interrupts);
		ei_outb(dev, ENISR_ALL, EN0_ISR);
	}

	spin_unlock(&ei->lock);
	return IRQ_HANDLED;
}
EXPORT_SYMBOL(ei_interrupt);

void ei_poll(struct net_device *dev)
{
	disable_irq(dev->irq);
	ei_interrupt(dev->irq, dev);
	enable_irq(dev->irq);
}
EXPORT_SYMBOL(ei_poll);

struct net_device_stats *ei_get_stats(struct net_device *dev)
{
	struct ei_private *ei = ei_of(dev);
	unsigned long flags;

	/* A stopped chip's counters cannot be read. */
	if (!netif_running(dev))
		return &dev->stats;

	spin_lock_irqsave(&ei->lock, flags);
	add_tally_counters(dev);
	spin_unlock_irqrestore(&ei->lock, flags);

	return &dev->stats;
}
EXPORT_SYMBOL(ei_get_stats);

const struct net_device_ops ei_netdev_ops = {
	.ndo_open = ei_open,
	.ndo_stop = ei_close,
	.ndo_start_xmit = ei_start_xmit,
	.ndo_tx_timeout = ei_tx_timeout,
	.ndo_get_stats = ei_get_stats,
	.ndo_set_rx_mode = ei_set_multicast_list,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_change_mtu = eth_change_mtu,
	.ndo_poll_controller = ei_poll,
};
EXPORT_SYMBOL(ei_netdev_ops);

/* ---- Allocation ---- */

static void ethdev_setup(struct net_device *dev)
{
	struct ei_private *ei = ei_of(dev);

	ether_setup(dev);
	spin_lock_init(&ei->lock);
	ei->ifname = dev->name;
}

struct net_device *__alloc_ei_netdev(int size)
{
	struct net_device *dev;

	if (size < 0)
		return NULL;
	dev = alloc_netdev((int)sizeof(struct ei_private) + size, "eth%d",
			   ethdev_setup);
	if (dev)
		dev->netdev_ops = &ei_netdev_ops;
	return dev;
}
EXPORT_SYMBOL(__alloc_ei_netdev);

/* The module only offers its functions to board drivers. */
static int __init ns8390_module_init(void)
{
	return 0;
}

static void __exit ns8390_module_exit(void)
{
}

module_init(ns8390_module_init);
module_exit(ns8390_module_exit);
MODULE_LICENSE("GPL");
