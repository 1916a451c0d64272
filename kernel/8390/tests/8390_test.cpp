// The NS8390 core loaded through the kernel layer, running a simulated
// chip through a shared-memory board: chip set-up, the two-buffer
// transmitter, the receive ring, overruns, timeouts, the interrupt service
// and the multicast filter.
#include "8390.h"
#include "klayer/sim.h"
#include "ns8390_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

constexpr unsigned long kBase = 0x300;
constexpr unsigned int kIrq = 9;
// The 12 pages from 0x40 up to the ring make two transmit buffers of 6 pages, or 1536 bytes, so
// the second begins at page 0x46. The ring has 0x80 - 0x4c = 52 pages; the stop page itself lies
// outside it.
constexpr u8 kTxPage = 0x40, kRxFirst = 0x4c, kRxStop = 0x80;
const u8 kMac[6] = { 0x02, 0x00, 0x86, 0x10, 0x20, 0x30 };
const u8 kBroadcast[6] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };

using Bytes = std::vector<u8>;

// Builds an Ethernet frame with a fixed source address and type. len must be at least 14, because
// the header bytes are written without a check. The payload depends on the seed and the position,
// modulo 256: seed 1 puts 1 + 14 * 13 = 183 at byte 14. Different seeds therefore expose mixed-up
// or shifted frames.
Bytes frame_to(const u8 *dest, unsigned int len, u8 seed = 1)
{
	Bytes f(len);
	memcpy(f.data(), dest, 6);
	const u8 src[6] = { 0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee };
	memcpy(f.data() + 6, src, 6);
	f[12] = 0x08;
	f[13] = 0x00;
	for (unsigned int i = 14; i < len; i++)
		f[i] = (u8)(seed + i * 13);
	return f;
}

// Gives each test a freshly loaded core, one open device and one simulated chip. A test acts as
// the wire through the model's functions, delivers interrupts by hand, then compares the driver's
// private state, the chip's registers and the frames that came out.
class Ns8390 : public ::testing::Test {
    protected:
	void SetUp() override
	{
		klayer_reset();
		// Taken before the module is loaded, so the comparison at the end of TearDown also covers
		// what loading and unloading allocate and free.
		baseline_ = klayer_alloc_outstanding();
		ASSERT_EQ(0, klayer_module_load("8390", nullptr));
		ASSERT_EQ(0, ns8390_attach(chip_.get(), kBase));
		dev_ = __alloc_ei_netdev(16);
		ASSERT_NE(nullptr, dev_);
		dev_->base_addr = kBase;
		dev_->irq = kIrq;
		memcpy(dev_->dev_addr, kMac, 6);
		ei_ = static_cast<ei_private *>(netdev_priv(dev_));
		// The page layout and the board callbacks must be in place before dev_open, which programs
		// the ring and transmit registers from them.
		ei_->tx_page = kTxPage;
		ei_->rx_first_page = kRxFirst;
		ei_->rx_stop_page = kRxStop;
		ns8390_board_setup(dev_, chip_.get());
		ASSERT_EQ(0, register_netdev(dev_));
		// The handler is installed before the device opens, since opening unmasks the chip's
		// interrupts. dev_ is the cookie, and free_irq has to be given the same pointer.
		ASSERT_EQ(0,
			  request_irq(kIrq, ei_interrupt, 0, dev_->name, dev_));
		ASSERT_EQ(0, dev_open(dev_));
	}

	void TearDown() override
	{
		free_irq(kIrq, dev_);
		unregister_netdev(dev_);
		free_netdev(dev_);
		// Frames a test left unread still count as allocations, so they are freed before the
		// balance is checked.
		while (sk_buff *skb = klayer_rx_pop())
			kfree_skb(skb);
		ns8390_detach(kBase);
		EXPECT_EQ(0, klayer_module_unload("8390"));
		EXPECT_EQ(baseline_, klayer_alloc_outstanding());
	}

	// Calls the driver's transmit hook directly, so a frame can be offered even while the queue is
	// stopped. The driver owns the buffer after NETDEV_TX_OK; on any other result it still belongs
	// to the caller and is freed here.
	netdev_tx_t xmit(const Bytes &frame)
	{
		sk_buff *skb = klayer_skb_from(frame.data(),
					       (unsigned int)frame.size());
		netdev_tx_t rc = dev_->netdev_ops->ndo_start_xmit(skb, dev_);
		if (rc != NETDEV_TX_OK)
			kfree_skb(skb);
		return rc;
	}

	// Delivers the interrupt the chip asks for, as the line would.
	int service()
	{
		// Fails the test when no status bit is enabled in the interrupt mask. Tests that want a
		// masked or spurious interrupt call klayer_irq_fire themselves.
		EXPECT_TRUE(ns8390_irq_asserted(chip_.get()));
		return klayer_irq_fire(kIrq);
	}

	std::vector<Bytes> received()
	{
		std::vector<Bytes> frames;
		while (sk_buff *skb = klayer_rx_pop()) {
			// The stack sees the payload; the header is just before it.
			const u8 *start = skb->data - ETH_HLEN;
			// A 60-byte frame arrives with len 46 once its header is pulled; adding the 14 header
			// bytes back gives the full frame for comparison.
			frames.emplace_back(start, start + skb->len + ETH_HLEN);
			EXPECT_EQ(dev_, skb->dev);
			kfree_skb(skb);
		}
		return frames;
	}

	// On an open device this also collects the chip's tally registers, which clear when read. The
	// totals are kept on the driver's side, so repeated calls do not count an error twice.
	rtnl_link_stats64 stats()
	{
		rtnl_link_stats64 s;
		dev_get_stats(dev_, &s);
		return s;
	}

	// make_unique value-initialises the model, so registers, card memory and event counters start
	// at zero.
	std::unique_ptr<ns8390> chip_ = std::make_unique<ns8390>();
	net_device *dev_ = nullptr;
	ei_private *ei_ = nullptr;
	long baseline_ = 0;
};

TEST_F(Ns8390, OpenStartsTheChipWithTheRingAndAddress)
{
	ns8390 &c = *chip_;
	EXPECT_TRUE(c.started);
	EXPECT_EQ(kRxFirst, c.pstart);
	EXPECT_EQ(kRxStop, c.pstop);
	// The boundary stays one page behind the next page to read; for the first page that is the
	// last page of the ring, 0x7f. The model then sees (0x7f + 52 - 0x4c) % 52 = 51 free pages,
	// since one page is kept back to tell a full ring from an empty one.
	EXPECT_EQ(kRxStop - 1, c.bnry);
	EXPECT_EQ(kRxFirst, c.curr);
	EXPECT_EQ(kTxPage, c.tpsr);
	EXPECT_EQ(0, memcmp(kMac, c.par, 6));
	// Enables the six low status bits. ENISR_RDC, 0x40, stays masked.
	EXPECT_EQ(0x3f, c.imr);
	EXPECT_EQ(0x04, c.rcr);
	EXPECT_EQ(0x00, c.tcr);
	EXPECT_EQ(0x48, c.dcr);
	EXPECT_EQ(50, dev_->watchdog_timeo);
	EXPECT_FALSE(netif_queue_stopped(dev_));
	EXPECT_EQ(dev_->name, std::string(ei_->ifname));
	EXPECT_STREQ("eth0", dev_->name);

	ASSERT_EQ(0, dev_close(dev_));
	EXPECT_FALSE(c.started);
	EXPECT_EQ(0x00, c.imr);
	EXPECT_TRUE(netif_queue_stopped(dev_));
}

TEST_F(Ns8390, DataConfigurationFollowsTheBus)
{
	// Expected data configuration for each bus type. A wide bus adds 0x01 to 0x48, and big-endian
	// order adds 0x02 on a wide bus; on a byte-wide bus the order makes no difference, as the last
	// row shows.
	struct Case {
		bool wide, big_endian;
		u8 dcr;
	} cases[] = { { false, false, 0x48 },
		      { true, false, 0x49 },
		      { true, true, 0x4b },
		      { false, true, 0x48 } };
	for (const Case &c : cases) {
		ei_->wide_bus = c.wide;
		ei_->big_endian_bus = c.big_endian;
		spin_lock(&ei_->lock);
		NS8390_init(dev_, 0);
		spin_unlock(&ei_->lock);
		EXPECT_EQ(c.dcr, chip_->dcr);
		EXPECT_FALSE(chip_->started)
			<< "without start the chip stays stopped";
		// A chip that is initialised but not started is left in monitor mode (0x20) and internal
		// loopback (0x02), so it neither stores frames nor drives the wire.
		EXPECT_EQ(0x20, chip_->rcr);
		EXPECT_EQ(0x02, chip_->tcr);
	}
}

TEST_F(Ns8390, ShortFrameIsPaddedToSixtyZeroedBytes)
{
	Bytes frame = frame_to(kBroadcast, 42);
	memset(chip_->mem + kTxPage * 256, 0xee,
	       256); // stale bytes on the card
	ASSERT_EQ(NETDEV_TX_OK, xmit(frame));
	// tx1 and tx2 hold the length of a waiting frame, -1 while their frame is on the wire, and 0
	// when free. lasttx is -1 or 2 while buffer 1 or buffer 2 is sending, and becomes 20 or 10
	// when that buffer finishes with nothing queued behind it.
	EXPECT_EQ(-1, ei_->tx1);
	EXPECT_EQ(-1, ei_->lasttx);
	EXPECT_TRUE(ei_->txing);
	EXPECT_EQ(0, klayer_irq_disable_depth(kIrq))
		<< "the line is enabled again";
	EXPECT_EQ(0x3f, chip_->imr);
	ASSERT_TRUE(chip_->tx_busy);
	EXPECT_EQ(60u, chip_->on_wire.len);
	Bytes wire(chip_->on_wire.data, chip_->on_wire.data + 60);
	Bytes expected = frame;
	// The 18 added bytes must be zero. Raising the byte count alone would put the 0xee left in
	// card memory on the wire.
	expected.resize(60, 0);
	EXPECT_EQ(expected, wire);
	EXPECT_EQ(60u, stats().tx_bytes);

	ns8390_tx_done(chip_.get(), ENTSR_PTX);
	EXPECT_EQ(IRQ_HANDLED, service());
	EXPECT_EQ(1u, stats().tx_packets);
	EXPECT_EQ(0, ei_->tx1);
	EXPECT_EQ(20, ei_->lasttx);
	EXPECT_FALSE(ei_->txing);
	EXPECT_EQ(0, chip_->isr);
}

TEST_F(Ns8390, SecondFrameWaitsInTheOtherBufferAndAThirdIsBusy)
{
	Bytes a = frame_to(kBroadcast, 100, 1),
	      b = frame_to(kBroadcast, 200, 2);
	ASSERT_EQ(NETDEV_TX_OK, xmit(a));
	ASSERT_EQ(NETDEV_TX_OK, xmit(b));
	EXPECT_EQ(200, ei_->tx2);
	EXPECT_EQ(1, ei_->tx_queued);
	EXPECT_TRUE(netif_queue_stopped(dev_));
	EXPECT_EQ(1, chip_->tx_starts) << "the second frame waits";

	// The queue is already stopped, so this models a caller that ignores it. The refusal counts
	// one error and must leave both queued frames alone.
	EXPECT_EQ(NETDEV_TX_BUSY, xmit(frame_to(kBroadcast, 300, 3)));
	EXPECT_EQ(1u, stats().tx_errors);
	EXPECT_TRUE(netif_queue_stopped(dev_));
	EXPECT_EQ(1, klayer_log_count(
			     "No Tx buffers free! tx1=-1 tx2=200 last=-1", 7));
	// The busy path has to undo its own masking. With the chip mask, the line or intr_masked left
	// set, the completion interrupt below would be lost or refused.
	EXPECT_EQ(0x3f, chip_->imr);
	EXPECT_EQ(0, klayer_irq_disable_depth(kIrq));
	EXPECT_FALSE(ei_->intr_masked);

	ns8390_tx_done(chip_.get(), ENTSR_PTX);
	// Sampled before the interrupt, because the check is that completing buffer 1 wakes the queue
	// while buffer 2 is still sending.
	unsigned int wakes = dev_->queue_wakes;
	service();
	EXPECT_EQ(2, chip_->tx_starts) << "buffer 2 follows at once";
	EXPECT_EQ(kTxPage + 6, chip_->on_wire.page);
	EXPECT_EQ(2, ei_->lasttx);
	EXPECT_EQ(-1, ei_->tx2);
	EXPECT_EQ(0, ei_->tx1);
	EXPECT_GT(dev_->queue_wakes, wakes);

	ns8390_tx_done(chip_.get(), ENTSR_PTX);
	service();
	EXPECT_EQ(10, ei_->lasttx);
	EXPECT_FALSE(ei_->txing);
	ASSERT_EQ(2, chip_->sent_count);
	EXPECT_EQ(a, Bytes(chip_->sent[0].data, chip_->sent[0].data + 100));
	EXPECT_EQ(b, Bytes(chip_->sent[1].data, chip_->sent[1].data + 200));
	EXPECT_EQ(2u, stats().tx_packets);
	// 100 + 200 bytes; the refused 300-byte frame adds nothing.
	EXPECT_EQ(300u, stats().tx_bytes);
	EXPECT_EQ(0, klayer_log_count("bogus last_tx_buffer", -1));
}

TEST_F(Ns8390, CompletionOfAnUnexpectedBufferIsReported)
{
	ASSERT_EQ(NETDEV_TX_OK, xmit(frame_to(kBroadcast, 64)));
	ei_->lasttx = 2; // bookkeeping says buffer 2 went last
	ns8390_tx_done(chip_.get(), ENTSR_PTX);
	service();
	// The message shows the contradiction: lasttx names buffer 2 while tx1 is -1, meaning buffer 1
	// is on the wire. Freeing buffer 1 regardless keeps the transmitter from stalling on bad
	// bookkeeping.
	EXPECT_EQ(1,
		  klayer_log_count("eth0: bogus last_tx_buffer 2, tx1=-1", 3));
	EXPECT_EQ(0, ei_->tx1) << "the buffer is freed all the same";
	EXPECT_EQ(20, ei_->lasttx);
}

TEST_F(Ns8390, TransmitStatusFeedsTheErrorCounters)
{
	// One transmit status and the counters it must produce from zero. An abort stands for 16
	// collisions, and ENTSR_COL adds one more, hence 17 in the third row. The last row sets three
	// detail counters but is a single error.
	struct Case {
		u8 tsr;
		u64 packets, errors, aborted, collisions, carrier, fifo,
			heartbeat, window;
	} cases[] = {
		{ ENTSR_PTX | ENTSR_COL, 1, 0, 0, 1, 0, 0, 0, 0 },
		{ ENTSR_ABT, 0, 1, 1, 16, 0, 0, 0, 0 },
		{ ENTSR_ABT | ENTSR_COL, 0, 1, 1, 17, 0, 0, 0, 0 },
		{ ENTSR_FU, 0, 1, 0, 0, 0, 1, 0, 0 },
		{ ENTSR_CRS | ENTSR_CDH | ENTSR_OWC, 0, 1, 0, 0, 1, 0, 1, 1 },
	};
	for (const Case &c : cases) {
		dev_->stats = net_device_stats{};
		ASSERT_EQ(NETDEV_TX_OK, xmit(frame_to(kBroadcast, 64)));
		// The model raises the "sent" interrupt for a status with ENTSR_PTX and the "transmit
		// error" interrupt otherwise, so the table exercises both handler paths.
		ns8390_tx_done(chip_.get(), c.tsr);
		service();
		rtnl_link_stats64 s = stats();
		EXPECT_EQ(c.packets, s.tx_packets) << (int)c.tsr;
		EXPECT_EQ(c.errors, s.tx_errors) << (int)c.tsr;
		EXPECT_EQ(c.aborted, s.tx_aborted_errors) << (int)c.tsr;
		EXPECT_EQ(c.collisions, s.collisions) << (int)c.tsr;
		EXPECT_EQ(c.carrier, s.tx_carrier_errors) << (int)c.tsr;
		EXPECT_EQ(c.fifo, s.tx_fifo_errors) << (int)c.tsr;
		EXPECT_EQ(c.heartbeat, s.tx_heartbeat_errors) << (int)c.tsr;
		EXPECT_EQ(c.window, s.tx_window_errors) << (int)c.tsr;
		// Success, abort and FIFO underrun finish the buffer. Other errors leave tx1 at -1, which
		// is why the chip is initialised again before the next round.
		bool frees = c.tsr & (ENTSR_PTX | ENTSR_ABT | ENTSR_FU);
		EXPECT_EQ(frees ? 0 : -1, ei_->tx1)
			<< "a plain error keeps the buffer";
		// Start the next case from idle buffers.
		spin_lock(&ei_->lock);
		NS8390_init(dev_, 1);
		spin_unlock(&ei_->lock);
	}
}

TEST_F(Ns8390, ReceivedFramesReachTheStackInOrder)
{
	// With the 4 extra bytes the chip counts, these take 1, 2, 6 and 6 pages, so the current page
	// ends at 0x4c + 15 = 0x5b and the boundary at 0x5a.
	std::vector<Bytes> sent = { frame_to(kMac, 60, 1),
				    frame_to(kMac, 300, 2),
				    frame_to(kBroadcast, 1514, 3),
				    frame_to(kMac, 1518, 4) };
	for (const Bytes &f : sent)
		ASSERT_EQ(1, ns8390_receive(chip_.get(), f.data(),
					    (unsigned int)f.size()));
	EXPECT_EQ(IRQ_HANDLED, service());
	EXPECT_EQ(sent, received());
	rtnl_link_stats64 s = stats();
	EXPECT_EQ(4u, s.rx_packets);
	// The ring header counts 4 bytes more per frame; the byte counter and the delivered data leave
	// them out.
	EXPECT_EQ(60u + 300 + 1514 + 1518, s.rx_bytes);
	EXPECT_EQ(1u, s.multicast) << "the broadcast";
	EXPECT_EQ(chip_->curr, ei_->rx_next_page);
	EXPECT_EQ((u8)(chip_->curr - 1), chip_->bnry);
	EXPECT_EQ(0, chip_->isr);
	EXPECT_EQ(0, klayer_log_count("mismatched", -1));
}

TEST_F(Ns8390, FramesWrapAroundTheEndOfTheRing)
{
	// 52 pages of ring, 4 pages a frame: the thirteenth frame wraps.
	std::vector<Bytes> all;
	// Frames of 1000 to 1019 bytes take 4 pages, those of 1020 to 1024 take 5. The last frame
	// starts at page 0x7c, where header and data need 1028 bytes but 1024 remain, so its final 4
	// bytes lie at the ring's start and the copy must be split. Emptying the ring after five
	// frames keeps it from overflowing.
	for (int round = 0; round < 5; round++) {
		std::vector<Bytes> batch;
		for (int i = 0; i < 5; i++) {
			batch.push_back(
				frame_to(kMac, 1000 + (unsigned)(round * 5 + i),
					 (u8)(round * 5 + i)));
			ASSERT_EQ(1,
				  ns8390_receive(
					  chip_.get(), batch.back().data(),
					  (unsigned int)batch.back().size()));
		}
		service();
		EXPECT_EQ(batch, received()) << "round " << round;
	}
	EXPECT_EQ(25u, stats().rx_packets);
	EXPECT_EQ(0u, stats().rx_errors);
	EXPECT_EQ(0, klayer_log_count("mismatched", -1));
	EXPECT_EQ(0, klayer_log_count("inconsistency", -1));
}

TEST_F(Ns8390, RingFaultsAreCountedAndSkipped)
{
	// A frame whose header claims 1600 bytes, then a good one after it.
	u8 first = chip_->curr;
	// The next page agrees with the length, 1604 / 256 + 1 = 7 pages, so the length check alone
	// rejects this frame and the good frame behind it can still be found.
	ns8390_put_header(chip_.get(), ENRSR_RXOK, (u8)(first + 7), 1604,
			  (u8)(first + 7));
	Bytes good = frame_to(kMac, 100);
	ASSERT_EQ(1, ns8390_receive(chip_.get(), good.data(),
				    (unsigned int)good.size()));
	service();
	EXPECT_EQ(std::vector<Bytes>{ good }, received());
	EXPECT_EQ(1u, stats().rx_length_errors);
	EXPECT_EQ(1u, stats().rx_errors);
	EXPECT_EQ(1, klayer_log_count("bogus packet size: 1604", 7));

	// A frame with a FIFO overrun status, then one with a CRC error status.
	u8 at = chip_->curr;
	// Both headers have a correct next page for 68 bytes, one page on, so one interrupt walks over
	// the two bad frames and counts each.
	ns8390_put_header(chip_.get(), ENRSR_FO, (u8)(at + 1), 68,
			  (u8)(at + 1));
	ns8390_put_header(chip_.get(), 0x02, (u8)(at + 2), 68, (u8)(at + 2));
	service();
	EXPECT_TRUE(received().empty());
	EXPECT_EQ(3u, stats().rx_errors);
	EXPECT_EQ(1u, stats().rx_fifo_errors);
	EXPECT_EQ(2, klayer_log_count("bogus packet: status=", 7));

	// A next-page pointer that fits no length: the ring is given up to
	// the chip's current page.
	at = chip_->curr;
	// 68 bytes fit in one page, yet the header points 20 pages ahead. With no reliable link to
	// follow, whatever lies before the chip's current page is dropped and counted as one error.
	ns8390_put_header(chip_.get(), ENRSR_RXOK, (u8)(at + 20), 68,
			  (u8)(at + 3));
	service();
	EXPECT_TRUE(received().empty());
	EXPECT_EQ(4u, stats().rx_errors);
	EXPECT_EQ(chip_->curr, ei_->rx_next_page);
	EXPECT_EQ((u8)(chip_->curr - 1), chip_->bnry);

	// The ring still works.
	ASSERT_EQ(1, ns8390_receive(chip_.get(), good.data(),
				    (unsigned int)good.size()));
	service();
	EXPECT_EQ(std::vector<Bytes>{ good }, received());
	EXPECT_EQ(0, klayer_log_count("mismatched", -1));
}

TEST_F(Ns8390, NextPagePastTheRingRestartsAtItsStart)
{
	// The last page of the ring holds a frame whose next page is the stop
	// page itself; the chip went on at the ring's start.
	chip_->bnry = kRxStop - 2;
	// The driver's read page must be one past the boundary, or the core reports mismatched
	// pointers. The frame is then written by hand, because ns8390_put_header writes at the chip's
	// current page, which here is already back at the start.
	ei_->rx_next_page = kRxStop - 1;
	Bytes f = frame_to(kMac, 64);
	u8 *at = chip_->mem + (kRxStop - 1) * 256;
	at[0] = ENRSR_RXOK;
	at[1] = kRxStop;
	// Count is low byte first: 64 bytes of frame plus 4.
	at[2] = 68;
	at[3] = 0;
	memcpy(at + 4, f.data(), f.size());
	chip_->curr = kRxFirst;
	chip_->isr |= ENISR_RX;
	service();
	EXPECT_EQ(1, klayer_log_count("next frame inconsistency, 0x80", 5));
	EXPECT_EQ(kRxFirst, ei_->rx_next_page);
	EXPECT_EQ(std::vector<Bytes>{ f }, received());

	// The boundary now sits just below the ring: the next frame is read
	// at its first page.
	EXPECT_EQ(kRxFirst - 1, chip_->bnry);
	Bytes g = frame_to(kMac, 90);
	// A boundary of 0x4b lies outside the ring but works like 0x7f: (0x4b + 52 - 0x4c) % 52 is
	// again 51 free pages.
	ASSERT_EQ(1, ns8390_receive(chip_.get(), g.data(), 90));
	service();
	EXPECT_EQ(std::vector<Bytes>{ g }, received());
	EXPECT_EQ(0, klayer_log_count("mismatched", -1));
}

TEST_F(Ns8390, AtMostNineFramesAreTakenPerCall)
{
	std::vector<Bytes> sent;
	for (int i = 0; i < 12; i++) {
		sent.push_back(frame_to(kMac, 64, (u8)i));
		ASSERT_EQ(1,
			  ns8390_receive(chip_.get(), sent.back().data(), 64));
	}
	service();
	// The limit bounds the time spent in one interrupt. Three frames stay in the ring, so the next
	// call delivers those and the new one, 4 in all.
	EXPECT_EQ(9u, received().size());
	// The rest comes with the next frame's interrupt.
	sent.push_back(frame_to(kMac, 64, 99));
	ASSERT_EQ(1, ns8390_receive(chip_.get(), sent.back().data(), 64));
	service();
	EXPECT_EQ(4u, received().size());
	EXPECT_EQ(13u, stats().rx_packets);
}

TEST_F(Ns8390, NoBufferDropsAndLeavesTheFrameInTheRing)
{
	Bytes f = frame_to(kMac, 80);
	ASSERT_EQ(1, ns8390_receive(chip_.get(), f.data(), 80));
	// Armed after the frame is stored, so the allocation that fails is the receive buffer's. The
	// failure does not last: the second interrupt delivers both frames, as the read page did not
	// move past the first.
	klayer_alloc_fail_after(0);
	service();
	EXPECT_EQ(1u, stats().rx_dropped);
	EXPECT_TRUE(received().empty());
	ASSERT_EQ(1, ns8390_receive(chip_.get(), f.data(), 80));
	service();
	EXPECT_EQ(2u, received().size());
}

TEST_F(Ns8390, RingOverwriteIsRecoveredAndACutFrameIsSentAgain)
{
	Bytes out = frame_to(kBroadcast, 500);
	// Sending starts before the ring fills, so the recovery has to stop the chip in the middle of
	// a transmission.
	ASSERT_EQ(NETDEV_TX_OK, xmit(out));
	ASSERT_TRUE(chip_->tx_busy);

	std::vector<Bytes> in;
	int stored;
	do {
		in.push_back(frame_to(kMac, 1200, (u8)in.size()));
		// Each frame takes 1204 / 256 + 1 = 5 pages. Ten fit in the 51 free pages, and the
		// eleventh finds one page left and raises the overwrite status.
		stored = ns8390_receive(chip_.get(), in.back().data(), 1200);
	} while (stored == 1);
	in.pop_back(); // the one that found no room
	ASSERT_TRUE(chip_->isr & ENISR_OVER);

	unsigned long long before = klayer_clock_ns();
	service();
	// The recovery must wait at least 10 ms after stopping the chip, measured on the simulated
	// clock.
	EXPECT_GE(klayer_clock_ns() - before, 10000000u);
	EXPECT_EQ(1u, stats().rx_over_errors);
	EXPECT_EQ(in.size() > 9 ? 9u : in.size(), received().size());
	EXPECT_TRUE(chip_->started);
	EXPECT_EQ(0x00, chip_->tcr);
	EXPECT_FALSE(chip_->isr & ENISR_OVER);
	EXPECT_EQ(1, chip_->aborted);
	EXPECT_EQ(2, chip_->tx_starts) << "the cut-off frame goes out again";
	ns8390_tx_done(chip_.get(), ENTSR_PTX);
	service();
	// A frame cut off by the stop is not recorded as sent, so the single entry is the repeat, read
	// again from the same card buffer.
	ASSERT_EQ(1, chip_->sent_count);
	EXPECT_EQ(out, Bytes(chip_->sent[0].data, chip_->sent[0].data + 500));
}

TEST_F(Ns8390, OverwriteWhileIdleSendsNothing)
{
	int stored;
	int n = 0;
	do {
		Bytes f = frame_to(kMac, 1500, (u8)n++);
		// At 6 pages each, eight frames fit and the ninth overflows. With no transmission cut off,
		// restarting the chip must not send the stale buffer.
		stored = ns8390_receive(chip_.get(), f.data(), 1500);
	} while (stored == 1);
	service();
	EXPECT_EQ(0, chip_->tx_starts);
	EXPECT_EQ(1u, stats().rx_over_errors);
	received();
}

TEST_F(Ns8390, MulticastFilterHoldsTheHashOfEachGroup)
{
	// Fixed filter positions, so that the core's hash is checked against constants as well as
	// against the model. The six-bit index is byte * 8 + bit: byte 3, bit 7 is index 31.
	struct Group {
		u8 addr[6];
		int byte, bit;
	} groups[] = {
		{ { 0x01, 0x00, 0x5e, 0x00, 0x00, 0x01 }, 3, 7 },
		{ { 0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa }, 5, 3 },
		{ { 0x33, 0x33, 0x00, 0x00, 0x00, 0x01 }, 7, 6 },
	};
	u8 expected[8] = {};
	for (const Group &g : groups) {
		ASSERT_EQ(0, dev_mc_add(dev_, g.addr));
		expected[g.byte] |= (u8)(1 << g.bit);
	}
	EXPECT_EQ(0, memcmp(expected, ei_->hash_filter, 8));
	EXPECT_EQ(0, memcmp(expected, chip_->mar, 8));
	// Broadcasts (0x04) plus hashed multicasts (0x08).
	EXPECT_EQ(0x0c, chip_->rcr);

	// The chip takes frames to the groups and not to others.
	for (const Group &g : groups)
		EXPECT_EQ(1, ns8390_receive(chip_.get(),
					    frame_to(g.addr, 80).data(), 80));
	const u8 other[6] = {
		0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb
	}; // byte 1, bit 7
	EXPECT_EQ(0,
		  ns8390_receive(chip_.get(), frame_to(other, 80).data(), 80));
	service();
	EXPECT_EQ(3u, stats().multicast);
	received();
}

TEST_F(Ns8390, ReceiveModesFollowTheInterfaceFlags)
{
	const u8 group[6] = { 0x01, 0x80, 0xc2, 0x00, 0x00, 0x00 };
	u8 all[8], none[8] = {};
	memset(all, 0xff, 8);
	EXPECT_EQ(0, memcmp(none, chip_->mar, 8));
	EXPECT_EQ(0x04, chip_->rcr);

	// All-multicast has no mode bit of its own here: 0x08 is set and the filter is filled with
	// ones, so whatever index a group hashes to passes. Promiscuous mode adds 0x10.
	dev_set_allmulti(dev_, 1);
	EXPECT_EQ(0, memcmp(all, chip_->mar, 8));
	EXPECT_EQ(0x0c, chip_->rcr);
	dev_set_promiscuity(dev_, 1);
	EXPECT_EQ(0, memcmp(all, chip_->mar, 8));
	EXPECT_EQ(0x1c, chip_->rcr);
	const u8 stranger[6] = { 0x02, 1, 2, 3, 4, 5 };
	EXPECT_EQ(1, ns8390_receive(chip_.get(), frame_to(stranger, 70).data(),
				    70));

	// Both settings are counts, so each +1 above needs its -1 before the receiver falls back to
	// broadcasts and its own address.
	dev_set_promiscuity(dev_, -1);
	dev_set_allmulti(dev_, -1);
	EXPECT_EQ(0x04, chip_->rcr);
	EXPECT_EQ(0, ns8390_receive(chip_.get(), frame_to(stranger, 70).data(),
				    70));
	EXPECT_EQ(0,
		  ns8390_receive(chip_.get(), frame_to(group, 70).data(), 70));
	ASSERT_EQ(0, dev_mc_add(dev_, group));
	EXPECT_EQ(0x0c, chip_->rcr);
	EXPECT_EQ(1,
		  ns8390_receive(chip_.get(), frame_to(group, 70).data(), 70));
	service();
	received();
}

TEST_F(Ns8390, InterruptServiceEdges)
{
	// Nothing pending: not ours.
	EXPECT_EQ(IRQ_NONE, klayer_irq_fire(kIrq));

	// A status that never clears ends after 11 rounds with a warning.
	chip_->isr_stuck = true;
	// ENISR_RDC is outside the 0x3f mask, so the interrupt is fired directly; service() would fail
	// its check that the chip asks for one.
	chip_->isr = ENISR_RDC;
	EXPECT_EQ(IRQ_HANDLED, klayer_irq_fire(kIrq));
	EXPECT_EQ(1, klayer_log_count("Too much work at interrupt, status 0x40",
				      4));

	// A card that reads all ones is gone: no warning.
	chip_->isr = 0xff;
	// Removes the warning just provoked, which the next count would otherwise find.
	klayer_log_clear();
	int commands = chip_->commands;
	EXPECT_EQ(IRQ_HANDLED, klayer_irq_fire(kIrq));
	EXPECT_EQ(0, klayer_log_count("Too much work", -1));
	// More than 11 commands show that the handler still went through its rounds, so just the
	// warning is held back.
	EXPECT_GT(chip_->commands - commands, 11);
	chip_->isr_stuck = false;
	chip_->isr = 0;

	// The transmit path holds the chip: the handler backs off.
	ei_->intr_masked = 1;
	chip_->isr = ENISR_RX;
	EXPECT_EQ(IRQ_NONE, klayer_irq_fire(kIrq));
	EXPECT_EQ(1, klayer_log_count(
			     "Interrupted while interrupts are masked! isr=0x1",
			     3));
	// Left set, this flag would make the handler refuse later interrupts too.
	ei_->intr_masked = 0;
	chip_->isr = 0;
}

TEST_F(Ns8390, InterruptFromAStoppedCardIsAcknowledged)
{
	ASSERT_EQ(0, dev_close(dev_));
	// Closing cleared the interrupt mask, so this too is fired directly, as a late interrupt would
	// be. Both bits are acknowledged without reading the ring.
	chip_->isr = ENISR_RX | ENISR_COUNTERS;
	EXPECT_EQ(IRQ_HANDLED, klayer_irq_fire(kIrq));
	EXPECT_EQ(1, klayer_log_count("interrupt from stopped card", 4));
	EXPECT_EQ(0, chip_->isr);
	EXPECT_EQ(0u, stats().rx_packets);
}

TEST_F(Ns8390, TallyCountersAddUp)
{
	chip_->cntr[0] = 3;
	chip_->cntr[1] = 5;
	chip_->cntr[2] = 7;
	rtnl_link_stats64 s = stats();
	EXPECT_EQ(3u, s.rx_frame_errors);
	EXPECT_EQ(5u, s.rx_crc_errors);
	EXPECT_EQ(7u, s.rx_missed_errors);
	// Counter overflow interrupt adds them too.
	chip_->cntr[1] = 2;
	// The handler adds the new 2 to the 5 already collected, giving 7.
	chip_->isr = ENISR_COUNTERS;
	service();
	EXPECT_EQ(7u, stats().rx_crc_errors);
	// A closed device does not read the chip.
	ASSERT_EQ(0, dev_close(dev_));
	chip_->cntr[0] = 1;
	// The 1 stays in the chip's register, so the total remains 3.
	EXPECT_EQ(3u, stats().rx_frame_errors);
}

TEST_F(Ns8390, WatchdogResetsTheChipAndTriesTheOtherTransceiver)
{
	ASSERT_EQ(NETDEV_TX_OK, xmit(frame_to(kBroadcast, 64)));
	dev_->trans_start = jiffies;
	// The elapsed time in the message is jiffies minus trans_start, hence t=60. The frame is left
	// unfinished so that the transmitter looks stuck.
	jiffies = jiffies + 60;
	u8 xcvr = ei_->xcvr_select;
	dev_->netdev_ops->ndo_tx_timeout(dev_);
	EXPECT_EQ(1u, stats().tx_errors);
	EXPECT_EQ(1, chip_->resets);
	// With no packet sent so far the transceiver choice is suspect, so its low bit is flipped. The
	// next part completes one frame first and expects the choice to hold.
	EXPECT_EQ(xcvr ^ 1, ei_->xcvr_select);
	EXPECT_EQ(1,
		  klayer_log_count(
			  "Tx timed out, cable problem? TSR= 0, ISR= 0, t=60",
			  7))
		<< klayer_log_text();
	EXPECT_EQ(0, ei_->tx1);
	EXPECT_FALSE(ei_->txing);
	EXPECT_TRUE(chip_->started);
	EXPECT_EQ(0x3f, chip_->imr);
	EXPECT_FALSE(netif_queue_stopped(dev_));
	EXPECT_EQ(0, klayer_irq_disable_depth(kIrq));

	// Once a frame has gone out, the transceiver stays.
	ASSERT_EQ(NETDEV_TX_OK, xmit(frame_to(kBroadcast, 64)));
	ns8390_tx_done(chip_.get(), ENTSR_PTX);
	service();
	ASSERT_EQ(NETDEV_TX_OK, xmit(frame_to(kBroadcast, 64)));
	xcvr = ei_->xcvr_select;
	dev_->netdev_ops->ndo_tx_timeout(dev_);
	EXPECT_EQ(xcvr, ei_->xcvr_select);

	// A pending status means a lost interrupt.
	chip_->isr = ENISR_RX;
	dev_->netdev_ops->ndo_tx_timeout(dev_);
	EXPECT_EQ(1, klayer_log_count("Tx timed out, lost interrupt?", 7));
	// The reason text follows the chip's status: ENTSR_ABT gives excess collisions, a pending
	// interrupt status gives a lost interrupt, and neither gives a cable problem.
	chip_->tsr = ENTSR_ABT;
	dev_->netdev_ops->ndo_tx_timeout(dev_);
	EXPECT_EQ(1, klayer_log_count("Tx timed out, excess collisions.", 7));
}

TEST_F(Ns8390, PollServicesWithTheLineDisabled)
{
	Bytes f = frame_to(kMac, 64);
	ASSERT_EQ(1, ns8390_receive(chip_.get(), f.data(), 64));
	// No interrupt is fired here: the poll has to run the service itself and then balance its
	// disabling of the line, leaving the depth at zero.
	ei_poll(dev_);
	EXPECT_EQ(1u, received().size());
	EXPECT_EQ(0, klayer_irq_disable_depth(kIrq));
}

} // namespace
