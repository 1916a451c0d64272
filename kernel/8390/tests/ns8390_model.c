/*
 * Register pages 0 and 1 of the chip as the core uses them. The station
 * address filter accepts frames to its own address, broadcasts with
 * receive configuration bit 0x04, multicasts whose hash bit is set with
 * 0x08, and everything with 0x10. The multicast hash is computed the way
 * the hardware does: the CRC-32 register (normal polynomial, all ones at
 * the start) shifted bit by bit in wire order, the top six bits indexing
 * the 64-bit filter.
 */
#include "ns8390_model.h"
#include "klayer/sim.h"

static unsigned int hash_index(const u8 *addr)
{
	u32 crc = 0xffffffffu;
	for (int i = 0; i < 6; i++) {
		for (int b = 0; b < 8; b++) {
			unsigned int bit = (addr[i] >> b) & 1u;
			unsigned int top = crc >> 31;
			crc <<= 1;
			if (top ^ bit)
				crc ^= 0x04c11db7u;
		}
	}
	return crc >> 26;
}

static u8 reg_read(void *ctx, unsigned long off)
{
	struct ns8390 *c = ctx;
	unsigned int page = c->cr >> 6;
	if (off == 0)
		return (u8)(c->cr | (c->tx_busy ? E8390_TX_BUSY : 0));
	if (page == 1) {
		if (off >= 1 && off <= 6)
			return c->par[off - 1];
		if (off == 7)
			return c->curr;
		if (off >= 8 && off <= 15)
			return c->mar[off - 8];
		return 0;
	}
	switch (off) {
	case 3:
		return c->bnry;
	case 4:
		return c->tsr;
	case 7:
		return c->isr;
	case 13:
	case 14:
	case 15: { /* tally counters clear when read */
		u8 v = c->cntr[off - 13];
		c->cntr[off - 13] = 0;
		return v;
	}
	default:
		return 0;
	}
}

static void start_transmit(struct ns8390 *c)
{
	c->tx_busy = true;
	c->tx_starts++;
	c->on_wire.len = c->tbcr;
	c->on_wire.page = c->tpsr;
	unsigned int len = c->tbcr < sizeof c->on_wire.data ?
				   c->tbcr :
				   sizeof c->on_wire.data;
	memcpy(c->on_wire.data, c->mem + c->tpsr * 256u, len);
}

static void command(struct ns8390 *c, u8 v)
{
	c->commands++;
	if (v & 0x01) {
		c->started = false;
		if (c->tx_busy) { /* stopping cuts the frame on the wire off */
			c->tx_busy = false;
			c->aborted++;
		}
	}
	if (v & 0x02)
		c->started = true;
	if ((v & E8390_TX_BUSY) && c->started && !c->tx_busy)
		start_transmit(c);
	c->cr = (u8)(v & ~E8390_TX_BUSY);
}

static void reg_write(void *ctx, unsigned long off, u8 v)
{
	struct ns8390 *c = ctx;
	unsigned int page = c->cr >> 6;
	if (off == 0) {
		command(c, v);
		return;
	}
	if (page == 1) {
		if (off >= 1 && off <= 6)
			c->par[off - 1] = v;
		else if (off == 7)
			c->curr = v;
		else if (off >= 8 && off <= 15)
			c->mar[off - 8] = v;
		return;
	}
	switch (off) {
	case 1:
		c->pstart = v;
		break;
	case 2:
		c->pstop = v;
		break;
	case 3:
		c->bnry = v;
		break;
	case 4:
		c->tpsr = v;
		break;
	case 5:
		c->tbcr = (u16)((c->tbcr & 0xff00) | v);
		break;
	case 6:
		c->tbcr = (u16)((c->tbcr & 0x00ff) | (v << 8));
		break;
	case 7:
		if (!c->isr_stuck)
			c->isr &= (u8)~v;
		break;
	case 10:
		c->rbcr = (u16)((c->rbcr & 0xff00) | v);
		break;
	case 11:
		c->rbcr = (u16)((c->rbcr & 0x00ff) | (v << 8));
		break;
	case 12:
		c->rcr = v;
		break;
	case 13:
		c->tcr = v;
		break;
	case 14:
		c->dcr = v;
		break;
	case 15:
		c->imr = v;
		break;
	default:
		break;
	}
}

static const struct klayer_port_ops ns8390_ops = { reg_read, reg_write };

int ns8390_attach(struct ns8390 *chip, unsigned long base)
{
	return klayer_ioport_map(base, 32, &ns8390_ops, chip);
}

void ns8390_detach(unsigned long base)
{
	klayer_ioport_unmap(base);
}

void ns8390_tx_done(struct ns8390 *c, u8 tsr)
{
	if (!c->tx_busy)
		return;
	c->tx_busy = false;
	c->tsr = tsr;
	if (tsr & ENTSR_PTX) {
		if (c->sent_count < NS_MAX_SENT)
			c->sent[c->sent_count++] = c->on_wire;
		c->isr |= ENISR_TX;
	} else {
		c->isr |= ENISR_TX_ERR;
	}
}

bool ns8390_irq_asserted(const struct ns8390 *c)
{
	return (c->isr & c->imr) != 0;
}

static bool accepted(const struct ns8390 *c, const u8 *dest)
{
	if (c->rcr & 0x10)
		return true;
	if (!(dest[0] & 1))
		return memcmp(dest, c->par, 6) == 0;
	static const u8 all_ones[6] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	if (memcmp(dest, all_ones, 6) == 0)
		return (c->rcr & 0x04) != 0;
	unsigned int index = hash_index(dest);
	return (c->rcr & 0x08) && (c->mar[index >> 3] & (1u << (index & 7)));
}

static u8 ring_advance(const struct ns8390 *c, unsigned int page,
		       unsigned int by)
{
	page += by;
	unsigned int ring = (unsigned int)(c->pstop - c->pstart);
	while (page >= c->pstop)
		page -= ring;
	return (u8)page;
}

int ns8390_receive(struct ns8390 *c, const u8 *frame, unsigned int len)
{
	if (!c->started || len < 6)
		return -1;
	if (!accepted(c, frame))
		return 0;
	unsigned int ring = (unsigned int)(c->pstop - c->pstart);
	/* Whole pages of header and frame, plus one: a frame that ends on a
	 * page boundary leaves the following page empty. */
	unsigned int pages = (len + 4) / 256 + 1;
	unsigned int room = (c->bnry + ring - c->curr) % ring;
	if (pages > room) {
		c->isr |= ENISR_OVER;
		c->cntr[2]++;
		return -1;
	}
	u8 next = ring_advance(c, c->curr, pages);
	unsigned int at = c->curr * 256u;
	u8 status = (u8)(ENRSR_RXOK | ((frame[0] & 1) ? ENRSR_PHY : 0));
	u16 count = (u16)(len + 4);
	c->mem[at] = status;
	c->mem[at + 1] = next;
	c->mem[at + 2] = (u8)(count & 0xff);
	c->mem[at + 3] = (u8)(count >> 8);
	at += 4;
	for (unsigned int i = 0; i < len; i++) {
		if (at == c->pstop * 256u)
			at = c->pstart * 256u;
		c->mem[at++] = frame[i];
	}
	c->curr = next;
	c->isr |= ENISR_RX;
	return 1;
}

void ns8390_put_header(struct ns8390 *c, u8 status, u8 next, u16 count,
		       u8 next_after)
{
	unsigned int at = c->curr * 256u;
	c->mem[at] = status;
	c->mem[at + 1] = next;
	c->mem[at + 2] = (u8)(count & 0xff);
	c->mem[at + 3] = (u8)(count >> 8);
	c->curr = next_after;
	c->isr |= ENISR_RX;
}

/* ---- Board callbacks of a shared-memory card ---- */

static struct ns8390 *chip_of(struct net_device *dev)
{
	return ((struct ei_private *)netdev_priv(dev))->mem;
}

static void board_reset(struct net_device *dev)
{
	chip_of(dev)->resets++;
}

static void board_read_header(struct net_device *dev, struct e8390_pkt_hdr *hdr,
			      int ring_page)
{
	const u8 *at = chip_of(dev)->mem + ring_page * 256;
	hdr->status = at[0];
	hdr->next = at[1];
	hdr->count = (u16)(at[2] | (at[3] << 8));
}

static void board_copy_out(struct net_device *dev, int count,
			   const unsigned char *buf, int start_page)
{
	memcpy(chip_of(dev)->mem + start_page * 256, buf, (size_t)count);
}

/* Frames may wrap from the end of the ring to its start. */
static void board_copy_in(struct net_device *dev, int count,
			  struct sk_buff *skb, int ring_offset)
{
	struct ei_private *ei = netdev_priv(dev);
	struct ns8390 *c = chip_of(dev);
	int ring_end = ei->rx_stop_page * 256;
	int first = count;
	if (ring_offset + count > ring_end)
		first = ring_end - ring_offset;
	memcpy(skb->data, c->mem + ring_offset, (size_t)first);
	if (first < count)
		memcpy(skb->data + first, c->mem + ei->rx_first_page * 256,
		       (size_t)(count - first));
}

void ns8390_board_setup(struct net_device *dev, struct ns8390 *chip)
{
	struct ei_private *ei = netdev_priv(dev);
	ei->mem = chip;
	ei->reset_hw = board_reset;
	ei->read_header = board_read_header;
	ei->copy_out = board_copy_out;
	ei->copy_in = board_copy_in;
}
