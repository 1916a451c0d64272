/*
 * NS8390 Ethernet core: what board drivers of NS8390-based cards use.
 *
 * A board driver allocates its device with __alloc_ei_netdev, fills in the
 * board part of ei_private (ring layout and the four callbacks that move
 * data between host and card memory) and the device's base address and
 * interrupt line, registers the device and installs ei_interrupt on the
 * line. The core then runs the chip.
 */
#ifndef KERNEL_8390_H
#define KERNEL_8390_H

#include "klayer/kernel.h"
#include "klayer/netdevice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pages of the transmit area: two buffers of 6 pages each. */
#define TX_PAGES 12
#define TX_BUFFER_PAGES (TX_PAGES / 2)

/* Header the chip writes in front of every received frame. */
struct e8390_pkt_hdr {
	u8 status; /* receive status */
	u8 next;   /* page of the next frame */
	u16 count; /* bytes of the frame, this header included */
};

struct ei_private {
	const char *ifname; /* name in the buffer-bookkeeping messages */
	void (*reset_hw)(struct net_device *dev);
	void (*read_header)(struct net_device *dev, struct e8390_pkt_hdr *hdr,
			    int ring_page);
	void (*copy_out)(struct net_device *dev, int count,
			 const unsigned char *buf, int start_page);
	void (*copy_in)(struct net_device *dev, int count, struct sk_buff *skb,
			int ring_offset);

	/* Board part: the core does not use it. */
	void *mem;
	unsigned long rmem_start, rmem_end;

	unsigned char hash_filter[8];    /* multicast filter image */
	unsigned int wide_bus : 1;       /* 16-bit data path */
	unsigned int big_endian_bus : 1; /* big-endian byte order on it */
	unsigned int txing : 1;          /* the transmitter is running */
	unsigned int
		intr_masked : 1; /* transmit has masked the chip's interrupts */
	u8 tx_page;              /* first transmit page */
	u8 rx_first_page, rx_stop_page; /* receive ring [first, stop) */
	u8 rx_next_page; /* where the next received frame is expected */
	u8 xcvr_select;  /* board's transceiver; bit 0 toggled on timeouts */
	u8 tx_queued;    /* frames loaded behind the one being sent */
	s16 tx1, tx2;    /* buffer lengths: 0 free, -1 being sent */
	s16 lasttx;      /* which buffer went last (see the core) */
	spinlock_t lock; /* serialises every access to the chip */
};

/* Chip registers, offsets from the base address (page 0 unless said). */
#define E8390_CMD 0x00
#define EN0_STARTPG 0x01 /* w: receive ring start page */
#define EN1_PHYS 0x01    /* page 1, w: station address, 6 bytes */
#define EN0_STOPPG 0x02  /* w: receive ring stop page */
#define EN0_BOUNDARY 0x03
#define EN0_TSR 0x04  /* r: transmit status */
#define EN0_TPSR 0x04 /* w: transmit start page */
#define EN0_TCNTLO 0x05
#define EN0_TCNTHI 0x06
#define EN0_ISR 0x07
#define EN1_CURPAG 0x07 /* page 1: current page */
#define EN1_MULT 0x08   /* page 1, w: multicast filter, 8 bytes */
#define EN0_RCNTLO 0x0a
#define EN0_RCNTHI 0x0b
#define EN0_RXCR 0x0c
#define EN0_TXCR 0x0d
#define EN0_COUNTER0 0x0d /* r: frame alignment errors */
#define EN0_DCFG 0x0e
#define EN0_COUNTER1 0x0e /* r: CRC errors */
#define EN0_IMR 0x0f
#define EN0_COUNTER2 0x0f /* r: missed packets */

/* Command values. */
#define E8390_STOP_NODMA 0x21
#define E8390_START_NODMA 0x22
#define E8390_PAGE0_NODMA 0x20
#define E8390_PAGE1_NODMA 0x60
#define E8390_PAGE1_STOP 0x61
#define E8390_TRANSMIT 0x26
#define E8390_TX_BUSY 0x04

/* Interrupt status bits. */
#define ENISR_RX 0x01
#define ENISR_TX 0x02
#define ENISR_RX_ERR 0x04
#define ENISR_TX_ERR 0x08
#define ENISR_OVER 0x10
#define ENISR_COUNTERS 0x20
#define ENISR_RDC 0x40
#define ENISR_ALL 0x3f

/* Transmit status bits. */
#define ENTSR_PTX 0x01
#define ENTSR_COL 0x04
#define ENTSR_ABT 0x08
#define ENTSR_CRS 0x10
#define ENTSR_FU 0x20
#define ENTSR_CDH 0x40
#define ENTSR_OWC 0x80

/* Receive status bits. */
#define ENRSR_RXOK 0x01
#define ENRSR_FO 0x08
#define ENRSR_PHY 0x20

struct net_device *__alloc_ei_netdev(int size);
void NS8390_init(struct net_device *dev, int startp);
int ei_open(struct net_device *dev);
int ei_close(struct net_device *dev);
netdev_tx_t ei_start_xmit(struct sk_buff *skb, struct net_device *dev);
void ei_tx_timeout(struct net_device *dev);
struct net_device_stats *ei_get_stats(struct net_device *dev);
void ei_set_multicast_list(struct net_device *dev);
irqreturn_t ei_interrupt(int irq, void *dev_id);
void ei_poll(struct net_device *dev);
extern const struct net_device_ops ei_netdev_ops;

#ifdef __cplusplus
}
#endif

#endif
