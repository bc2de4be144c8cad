// The session's parts alone: the send window, the receiver and the batch.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/ipc/session_batch.h"
#include "common/base/ipc/session_handshake.h"
#include "common/base/ipc/session_packets.h"
#include "common/base/ipc/session_receiver.h"
#include "common/base/ipc/session_send_window.h"

namespace base {
namespace {

using Fragment = SessionSendWindow::Fragment;

// Ticks count nanoseconds, so one millisecond is 1'000'000 of them. The time limit tests move time
// with this instead of sleeping.
Ticks Later(Ticks start, int64_t milliseconds) {
  return Ticks{start.nanoseconds + milliseconds * 1'000'000};
}

// The bytes count up from `seed` and wrap at 256, so two messages with different seeds differ from
// their first byte on. A failed Append is reported as a test failure, but the pickle is still
// returned.
Pickle MessageOf(uint32_t size, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
  Pickle pickle;
  EXPECT_TRUE(pickle.Append(bytes.data(), size));
  return pickle;
}

// Each size is queued in a window of its own and drained through TakeNext, which shows the cut,
// the numbering and the `more` marks together. No case makes more than three fragments, so the
// window never fills and nothing has to be acknowledged.
TEST(SessionSendWindowTest, MessagesAreCutIntoFragments) {
  struct Case {
    uint32_t size;
    std::vector<uint32_t> fragments;
  };
  const Case cases[] = {
      {0, {0}},  // an empty message is one empty fragment
      {960, {960}},
      {961, {960, 1}},
      {2000, {960, 960, 80}},
  };
  for (const Case& c : cases) {
    SessionSendWindow window;
    window.QueueMessage(MessageOf(c.size));
    EXPECT_EQ(window.queued_bytes(), c.size);
    std::vector<uint32_t> sizes;
    uint16_t expected_sequence = 0;
    while (const Fragment* fragment = window.TakeNext()) {
      sizes.push_back(fragment->size);
      EXPECT_EQ(fragment->sequence, expected_sequence++);
      // `sizes` already holds this fragment. For 961 bytes the first pass compares 1 < 2, so more
      // follows, and the second compares 2 < 2, so it is the last.
      EXPECT_EQ(fragment->more, sizes.size() < c.fragments.size()) << c.size;
    }
    EXPECT_EQ(sizes, c.fragments) << c.size;
    EXPECT_EQ(window.queued_bytes(), 0u);
  }
}

// Sixty one-fragment messages exceed the window by ten. The test follows how acknowledgements,
// new, repeated or too old, open the window again for those ten.
TEST(SessionSendWindowTest, WindowHoldsFiftyUntilAcknowledged) {
  SessionSendWindow window;
  for (int i = 0; i < 60; ++i) window.QueueMessage(MessageOf(10));
  int sent = 0;
  while (window.TakeNext() != nullptr) ++sent;
  EXPECT_EQ(sent, 50);
  EXPECT_TRUE(window.window_full());
  EXPECT_EQ(window.queued_fragments(), 10u);
  // Only what still waits is counted: ten fragments of 10 bytes at 128 extra each, 1380 in all.
  // The fifty in the window no longer add to it.
  EXPECT_EQ(window.queued_cost(), 10 * (10 + SessionSendWindow::kQueuedFragmentCost));

  EXPECT_FALSE(window.Acknowledge(0));  // behind the oldest: nothing
  // An acknowledgement names the next sequence number the peer expects, so 5 covers five fragments
  // and leaves number 5 as the oldest.
  EXPECT_TRUE(window.Acknowledge(5));   // covers 0..4
  EXPECT_EQ(window.window_size(), 45u);
  EXPECT_EQ(window.window_at(0).sequence, 5);
  // The oldest is now 5, and 3 - 5 is 65534 in 16 bits. That is in the far half of the circle, so
  // it counts as behind and removes nothing.
  EXPECT_FALSE(window.Acknowledge(3));  // an old acknowledgement again
  EXPECT_TRUE(window.Acknowledge(50));
  EXPECT_EQ(window.window_size(), 0u);
  while (window.TakeNext() != nullptr) ++sent;
  EXPECT_EQ(sent, 60);
}

// The 16-bit sequence number has to pass from 65535 to 0 while fragments are in the window, and
// one acknowledgement must cover both sides of that step.
TEST(SessionSendWindowTest, SequenceNumbersWrapAround) {
  SessionSendWindow window;
  // Walk the sequence numbers close to the end of their circle.
  for (int i = 0; i < 65530; ++i) {
    window.QueueMessage(MessageOf(1));
    ASSERT_NE(window.TakeNext(), nullptr);
    // Acknowledging at once keeps the window at one fragment, so TakeNext never meets a full one.
    // The last round acknowledges 65530, which is the next number to be given.
    window.Acknowledge(static_cast<uint16_t>(i + 1));
  }
  // These take the numbers 65530 to 65535 and then 0 to 3, so index 6 in the window is the one
  // numbered 0.
  for (int i = 0; i < 10; ++i) window.QueueMessage(MessageOf(1));
  while (window.TakeNext() != nullptr) {
  }
  EXPECT_EQ(window.window_at(0).sequence, 65530);
  EXPECT_EQ(window.window_at(9).sequence, 3);  // past 65535
  // From 65530 to 1 is a distance of 7 in 16 bits, so seven fragments leave and 1, 2 and 3 stay.
  EXPECT_TRUE(window.Acknowledge(1));          // covers 65530..0
  EXPECT_EQ(window.window_size(), 3u);
  EXPECT_EQ(window.window_at(0).sequence, 1);
}

// Addresses are compared as well as bytes, because the point is where a short message is stored:
// behind its neighbour, and at the chunk's start again once the chunk is free.
TEST(SessionSendWindowTest, ShortMessagesShareAChunkThatIsUsedAgain) {
  SessionSendWindow window;
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {4, 5};
  const Fragment* first = window.QueueShort(a, sizeof a, /*direct=*/true);
  ASSERT_NE(first, nullptr);  // straight into the window
  const uint8_t* chunk = first->data();
  EXPECT_EQ(std::memcmp(first->data(), a, sizeof a), 0);
  // The window has room, yet `direct` is false, so the fragment waits in the queue. Its bytes are
  // copied into the chunk already at this point, not when TakeNext moves it.
  EXPECT_EQ(window.QueueShort(b, sizeof b, /*direct=*/false), nullptr);  // queued
  EXPECT_EQ(window.queued_bytes(), 2u);
  const Fragment* second = window.TakeNext();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->data(), chunk + sizeof a);  // behind the first, in one chunk
  EXPECT_EQ(std::memcmp(second->data(), b, sizeof b), 0);

  // Once every fragment in it is acknowledged the chunk starts again.
  EXPECT_TRUE(window.Acknowledge(2));
  // Both fragments have left, so the window holds the only reference to the chunk and QueueShort
  // empties it before copying. Clearing keeps the memory, hence the same address. `first` and
  // `second` must not be read from here on.
  const Fragment* third = window.QueueShort(b, sizeof b, true);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->data(), chunk);

  // Something waiting to be sent again keeps a short message out of the
  // window.
  window.RequestResend();
  // The queue is empty and the window holds one fragment, so the resend request alone is what
  // closes the direct way.
  EXPECT_FALSE(window.CanTakeDirect());
  EXPECT_EQ(window.QueueShort(a, sizeof a, true), nullptr);
  // Taking the request also clears it, so one break leads to one resend and the second call
  // answers false.
  EXPECT_TRUE(window.TakeResendRequest());
  EXPECT_FALSE(window.TakeResendRequest());
}

// Clear drops the fragments in both modes. What differs is whether the peer will see the numbering
// go on or begin again at 0.
TEST(SessionSendWindowTest, ClearKeepsOrRestartsTheSequence) {
  SessionSendWindow window;
  window.QueueMessage(MessageOf(10));
  window.QueueMessage(MessageOf(10));
  // Only this fragment gets a number, 0. The second message is dropped while queued and uses none
  // up, so the next one sent after Clear is 1 and not 2.
  ASSERT_NE(window.TakeNext(), nullptr);
  window.RequestResend();
  window.Clear(/*restart=*/false);
  EXPECT_EQ(window.window_size() + window.queued_fragments(), 0u);
  EXPECT_FALSE(window.resend_pending());
  window.QueueMessage(MessageOf(1));
  EXPECT_EQ(window.TakeNext()->sequence, 1);
  window.Clear(/*restart=*/true);
  window.QueueMessage(MessageOf(1));
  EXPECT_EQ(window.TakeNext()->sequence, 0);
}

// One receiver goes through its two separate jobs: counting fragments for the acknowledgement, and
// joining their bytes into messages. Append and Finish do not touch the sequence number.
TEST(SessionReceiverTest, CountsAndReassembles) {
  SessionReceiver receiver;
  EXPECT_TRUE(receiver.Expects(0));
  receiver.CountFragment();
  receiver.CountFragment();
  EXPECT_EQ(receiver.ack(), 2);
  EXPECT_EQ(receiver.unacknowledged(), 2u);
  // This resets the count alone. The next expected number stays 2, so a repeated fragment 1 is
  // still refused below.
  receiver.Acknowledged();
  EXPECT_EQ(receiver.unacknowledged(), 0u);
  EXPECT_FALSE(receiver.Expects(1));

  const uint8_t head[] = {'a', 'b'};
  const uint8_t tail[] = {'c'};
  receiver.Append(head, 2);
  EXPECT_EQ(receiver.pending_size(), 2u);
  Pickle message = receiver.Finish(tail, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.data()), message.size()), "abc");
  EXPECT_EQ(receiver.pending_size(), 0u);
  // The address is noted to follow the buffer. Recycle puts it in the spare place, the next
  // message grows in another buffer, and that message's Finish brings the spare in for the one
  // after it.
  const uint8_t* kept = message.data();
  receiver.Recycle(std::move(message));
  // The message after the next grows in the buffer given back.
  receiver.Append(head, 2);
  Pickle next = receiver.Finish(tail, 1);
  EXPECT_NE(next.data(), kept);
  receiver.Append(head, 2);
  EXPECT_EQ(receiver.Finish(tail, 1).data(), kept);

  receiver.Append(head, 2);
  receiver.Discard();
  EXPECT_EQ(receiver.pending_size(), 0u);
  // Restarting also takes the expected sequence number from 2 back to 0.
  receiver.Clear(/*restart=*/true);
  EXPECT_EQ(receiver.ack(), 0);
}

// Keeps what a batch writes.
class RecordingTransport : public Transport {
 public:
  NetError Open() override { return net::OK; }
  void Close() override {}
  int Read(uint8_t*, uint32_t) override { return 0; }
  int Write(const uint8_t* data, uint32_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return static_cast<int>(size);
  }
  int WriteGather(const WriteSlice* slices, size_t count) override {
    // The slices are only pointers and sizes, so `pieces` tells where the bytes were read from,
    // while `bytes` keeps a copy of what they were. Both describe the latest gathered write alone.
    pieces.assign(slices, slices + count);
    bytes.clear();
    for (size_t i = 0; i < count; ++i)
      bytes.insert(bytes.end(), slices[i].data, slices[i].data + slices[i].size);
    // Reporting the full size means that everything was taken, so a batch never meets a partial
    // write here.
    return static_cast<int>(bytes.size());
  }
  std::string GetName() const override { return "recording"; }
  bool IsMessageOriented() const override { return true; }

  std::vector<WriteSlice> pieces;
  std::vector<uint8_t> bytes;
};

// The packets of a written batch, decoded.
std::vector<SessionPacket> Packets(const std::vector<uint8_t>& bytes) {
  std::vector<SessionPacket> packets;
  size_t at = 0;
  // Each packet is a two-byte length followed by that many bytes. The loop stops when too little
  // is left for another length.
  while (at + 2 <= bytes.size()) {
    // The low byte comes first: 5 and then 1 give 5 + 256 = 261.
    const uint32_t size = bytes[at] | (bytes[at + 1] << 8);  // behind the length
    SessionPacket packet;
    // The ASSERT macros return without a value and can't be used in a function that returns one,
    // so a failed decode is recorded and the walk goes on.
    EXPECT_EQ(DecodeSessionPacket(bytes.data() + at + 2, size, &packet), SessionPacketStatus::kOk);
    packets.push_back(packet);
    at += 2 + size;
  }
  // A stray byte at the end, or a length that reaches past it, leaves `at` different from the
  // size.
  EXPECT_EQ(at, bytes.size());
  return packets;
}

// The acknowledgement number is passed to Write and not to AddData, so packets added earlier still
// carry the number valid when they go out.
TEST(SessionBatchTest, DataPacketsCarryTheAcknowledgementOfTheWrite) {
  SessionSendWindow window;
  window.QueueMessage(MessageOf(3));
  window.QueueMessage(MessageOf(500, 7));  // written from its message
  SessionBatch batch;
  while (const Fragment* fragment = window.TakeNext()) batch.AddData(*fragment);
  EXPECT_TRUE(batch.AddAck());
  EXPECT_FALSE(batch.AddAck());  // one per batch

  RecordingTransport transport;
  const SessionBatch::Outcome outcome = batch.Write(&transport, 42);
  EXPECT_TRUE(outcome.acknowledged);
  EXPECT_EQ(outcome.ack_bytes, 0u);  // the data packets carry it
  EXPECT_TRUE(batch.empty());
  const std::vector<SessionPacket> packets = Packets(transport.bytes);
  ASSERT_EQ(packets.size(), 2u);
  for (const SessionPacket& packet : packets) EXPECT_EQ(packet.ack, 42);
  EXPECT_EQ(packets[0].fragment_size, 3u);
  EXPECT_EQ(packets[1].sequence, 1);
  EXPECT_EQ(packets[1].fragment_size, 500u);
  // The short packet and the long one's header share a piece; the long
  // fragment is its own piece, read from the message.
  ASSERT_EQ(transport.pieces.size(), 2u);
  // Equal addresses show that the long fragment was not copied. It is still unacknowledged, so the
  // window keeps its message alive for this comparison.
  EXPECT_EQ(transport.pieces[1].data, window.window_at(1).data());
}

// With no data packet to carry it, the acknowledgement becomes a packet of its own behind whatever
// the batch already holds.
TEST(SessionBatchTest, AnAcknowledgementAloneIsMadeAtTheWrite) {
  SessionBatch batch;
  uint8_t close[kControlPacketBufferSize];
  const uint32_t close_size = EncodeCloseRequest(close, sizeof close);
  // Append returns room for the given number of bytes inside the batch, and the caller fills it
  // with a packet that is already encoded.
  std::memcpy(batch.Append(close_size), close, close_size);
  EXPECT_TRUE(batch.AddAck());
  RecordingTransport transport;
  const SessionBatch::Outcome outcome = batch.Write(&transport, 9);
  EXPECT_TRUE(outcome.acknowledged);
  EXPECT_GT(outcome.ack_bytes, 0u);
  const std::vector<SessionPacket> packets = Packets(transport.bytes);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].kind, kCloseRequest);
  EXPECT_EQ(packets[1].kind, kAcknowledgement);
  EXPECT_EQ(packets[1].ack, 9);
  EXPECT_EQ(transport.pieces.size(), 1u);  // side by side: one piece

  // Without an acknowledgement nothing claims one.
  std::memcpy(batch.Append(close_size), close, close_size);
  // The batch is used again after its first write. The earlier AddAck must not carry over,
  // although an acknowledgement number is passed to this write too.
  EXPECT_FALSE(batch.Write(&transport, 9).acknowledged);
}

// Each side and stage of the login, and the packets it takes.
TEST(SessionHandshakeTest, AcceptsOnlyWhatBelongsToItsSideAndStage) {
  enum Stage { kFresh, kAccepted, kDeciding, kCreating, kRestoring, kReady, kClosed };
  // The order here fixes the columns of `accepted`. In "nnynnnynn" the third and seventh letters
  // are set, so a close request and a create response are taken. The last kind is refused in every
  // case.
  const uint8_t kinds[] = {kCreateRequest,   kRestoreRequest, kCloseRequest,   kDataLast,
                           kDataMore,        kAcknowledgement, kCreateResponse, kRestoreResponse,
                           0x42};
  struct Case {
    bool child;
    Stage stage;
    std::string accepted;  // one letter per kind above
  };
  const Case cases[] = {
      {true, kAccepted, "yyynnnnnn"},   // a login or a restore may come
      {true, kDeciding, "nnynnnnnn"},   // nothing more while it is decided
      {true, kReady, "nnyyyynnn"},
      {true, kClosed, "nnnnnnnnn"},
      {false, kFresh, "nnnnnnnnn"},
      {false, kCreating, "nnynnnynn"},  // only its answer (or a close)
      {false, kRestoring, "nnynnnnyn"},
      {false, kReady, "nnyyyynnn"},
  };
  for (const Case& c : cases) {
    // A new handshake for each case keeps one stage from leaking into the next. The switch reaches
    // the stage through the same public calls a session would make.
    SessionHandshake handshake(c.child);
    uint8_t packet[kControlPacketBufferSize];
    uint32_t size = 0;
    switch (c.stage) {
      case kFresh: break;
      case kAccepted: handshake.Accept(Ticks::Now()); break;
      case kDeciding:
        handshake.Accept(Ticks::Now());
        handshake.BeginLogin();
        break;
      case kCreating:
        handshake.Start();
        EXPECT_EQ(handshake.MakeRequest(packet, sizeof packet, Guid(), "u", "p", false,
                                        Ticks::Now(), &size),
                  SessionHandshake::Request::kCreate);
        break;
      case kRestoring:
        handshake.Start();
        // Having been established before is what turns the request into a restore; without this
        // call the same MakeRequest asks for a create, as in the case above.
        handshake.Establish();
        EXPECT_EQ(handshake.MakeRequest(packet, sizeof packet, Guid(), "u", "p", false,
                                        Ticks::Now(), &size),
                  SessionHandshake::Request::kRestore);
        break;
      case kReady:
        if (c.child) handshake.Accept(Ticks::Now());
        handshake.Start();
        handshake.Establish();
        break;
      case kClosed:
        handshake.Accept(Ticks::Now());
        handshake.Close();
        break;
    }
    std::string accepted;
    // Every kind is asked of the same handshake, so the expected row also relies on Accepts not
    // changing the stage. A mismatch prints the whole row.
    for (uint8_t kind : kinds) accepted += handshake.Accepts(kind) ? 'y' : 'n';
    EXPECT_EQ(accepted, c.accepted) << "child " << c.child << " stage " << c.stage;
  }
}

// Times are passed in rather than read from the clock inside, so the exact edge of each limit can
// be checked.
TEST(SessionHandshakeTest, RequestsAndTheirTimeLimits) {
  SessionHandshake connecting(false);
  uint8_t packet[kControlPacketBufferSize];
  // Starting from 1 shows that MakeRequest itself sets the size to 0 when there is nothing to
  // send.
  uint32_t size = 1;
  const Ticks start = Ticks::Now();
  EXPECT_EQ(connecting.MakeRequest(packet, sizeof packet, Guid(), "u", "p", false, start, &size),
            SessionHandshake::Request::kNone);  // closed: nothing to ask
  EXPECT_EQ(size, 0u);
  connecting.Start();
  connecting.MakeRequest(packet, sizeof packet, Guid(), "оператор", "p", true, start, &size);
  SessionPacket decoded;
  // The decoder takes a packet without its two-byte length, so both the pointer and the size skip
  // it.
  ASSERT_EQ(DecodeSessionPacket(packet + 2, size - 2, &decoded), SessionPacketStatus::kOk);
  EXPECT_EQ(decoded.kind, kCreateRequest);
  EXPECT_EQ(decoded.user_name, "оператор");
  EXPECT_TRUE(decoded.force);
  // The wait is measured from the time given to MakeRequest, and the limit itself already counts
  // as overdue: 999 ms is in time, 1000 ms is not.
  EXPECT_FALSE(connecting.AnswerOverdue(Later(start, 999), 1000));
  EXPECT_TRUE(connecting.AnswerOverdue(Later(start, 1000), 1000));
  // An answer ends the wait, so even 5000 ms after the request nothing is overdue.
  connecting.Answered();
  EXPECT_FALSE(connecting.AnswerOverdue(Later(start, 5000), 1000));

  SessionHandshake child(true);
  child.Accept(start);
  // On the child's side the limit runs from Accept, the moment the connection was taken.
  EXPECT_TRUE(child.LoginOverdue(Later(start, 1000), 1000));
  child.BeginLogin();
  EXPECT_TRUE(child.EndLogin());
  EXPECT_FALSE(child.EndLogin());  // decided once
  child.Establish();
  EXPECT_FALSE(child.LoginOverdue(Later(start, 5000), 1000));
}

}  // namespace
}  // namespace base
