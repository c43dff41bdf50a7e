/*
 * Checks that a PollMessage keeps its own copy of its bytes through copying, assignment and
 * SetData, and that Data() is null once there are none. The queue test then fills one CLockedQueue
 * from two threads and drains it after both have joined. At the end it checks that PushFront
 * overtakes a message already waiting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "src/PollMessage.h"
#include "tests/facade/facade_fixture.h"

using nimbrel_voice::CLockedQueue;
using nimbrel_voice::PollMessage;
using nvtest::Message;

namespace {

std::string DataOf(const PollMessage& m) {
  // The "(null)" text keeps a missing block apart from an empty string in the comparisons.
  return m.Data() ? std::string(reinterpret_cast<const char*>(m.Data()), m.DataLength()) : std::string("(null)");
}

}  // namespace

TEST(PollMessage, CopiesOwnTheirDataAndEmptyDataIsNull) {
  PollMessage a = Message(3, 1, 2, "text", "abc");
  PollMessage b(a);
  b.SetData("xy", 2);  // shrinks inside its own block
  EXPECT_EQ(DataOf(a), "abc");
  EXPECT_EQ(DataOf(b), "xy");
  b.SetData("12345", 5);  // grows it again
  EXPECT_EQ(DataOf(b), "12345");

  PollMessage c;
  c = a;
  EXPECT_EQ(DataOf(c), "abc");
  EXPECT_EQ(c.text, "text");
  EXPECT_EQ(c.arg2, 2);
  c = Message(1);  // a message without data frees the block
  EXPECT_EQ(c.Data(), nullptr);
  EXPECT_EQ(c.DataLength(), 0);

  PollMessage empty = Message(8, 0, 0, "", "");
  EXPECT_EQ(empty.Data(), nullptr);
  b.SetData("z", 0);
  EXPECT_EQ(b.Data(), nullptr);
}

TEST(CLockedQueue, KeepsEachProducersOrderAndPushFrontGoesToTheHead) {
  CLockedQueue queue;
  constexpr int kPerProducer = 2000;
  auto produce = [&queue](int producer) {
    for (int i = 0; i < kPerProducer; ++i) queue.Push(Message(1, producer, i, "r", "d"));
  };
  std::thread first(produce, 1), second(produce, 2);
  first.join();
  second.join();

  int next[3] = {0, 0, 0};
  PollMessage m;
  int total = 0;
  while (queue.Pop(m)) {
    // The threads interleave freely, so only the order within one producer is checked: after
    // message 0 of producer 1, next[1] is 1 and that producer's next arg2 must be 1.
    ASSERT_EQ(m.arg2, next[m.arg1]++) << "producer " << m.arg1;
    ASSERT_EQ(DataOf(m), "d");
    ++total;
  }
  EXPECT_EQ(total, 2 * kPerProducer);
  EXPECT_TRUE(queue.IsEmpty());

  queue.Push(Message(2));
  queue.PushFront(Message(7));
  ASSERT_TRUE(queue.Pop(m));
  EXPECT_EQ(m.what, 7);
  ASSERT_TRUE(queue.Pop(m));
  EXPECT_EQ(m.what, 2);
  EXPECT_FALSE(queue.Pop(m));
}
