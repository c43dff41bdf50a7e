// The room task thread and its pipe: order and integrity of tasks posted from several threads
// over both transports, the ring's free-space rule, refusals, and the fixed task ids.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "src/task_object.h"
#include "tests/support/test_support.h"

using namespace zorvan;

namespace {

constexpr int32_t kTaskRecord = 5;
constexpr int32_t kTaskMark = 6;

// Payload: poster id, sequence, then `fill` bytes of a pattern that depends on both.
struct Sink {
  std::mutex mu;
  std::vector<int32_t> lastSeq = std::vector<int32_t>(4, -1);
  int received = 0;
  int broken = 0;
  std::vector<int32_t> marks;
  platform::Event markSeen;
  bool onTaskThread = true;
  TaskObject* owner = nullptr;

  void OnRecord(int32_t poster, int32_t seq, void* data) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    int32_t id, s;
    memcpy(&id, p, 4);
    memcpy(&s, p + 4, 4);
    const uint32_t fill = static_cast<uint32_t>(seq % 700) + 1;
    bool ok = id == poster && s == seq;
    for (uint32_t i = 0; ok && i < fill; ++i) ok = p[8 + i] == static_cast<uint8_t>(poster * 31 + seq + i);
    std::lock_guard<std::mutex> lock(mu);
    if (!ok || seq != lastSeq[poster] + 1) ++broken;
    lastSeq[poster] = seq;
    ++received;
    if (owner != nullptr && !owner->IsTaskThread()) onTaskThread = false;
  }
  void OnMark(int32_t value, int32_t, void*) {
    {
      std::lock_guard<std::mutex> lock(mu);
      marks.push_back(value);
    }
    markSeen.Set();
  }
};

bool PostRecord(TaskObject* t, int32_t poster, int32_t seq) {
  uint8_t payload[8 + 700];
  const uint32_t fill = static_cast<uint32_t>(seq % 700) + 1;
  memcpy(payload, &poster, 4);
  memcpy(payload + 4, &seq, 4);
  for (uint32_t i = 0; i < fill; ++i) payload[8 + i] = static_cast<uint8_t>(poster * 31 + seq + i);
  return t->Post(kTaskRecord, poster, seq, payload, 8 + fill);
}

class TaskPipeTransport : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetSocketPairSwitch(GetParam()); }
  void TearDown() override { SetSocketPairSwitch(false); }
};

}  // namespace

TEST_P(TaskPipeTransport, TasksFromTwoThreadsRunWholeAndInOrder) {
  Sink sink;
  TaskObject tasks;
  sink.owner = &tasks;
  tasks.Register(kTaskRecord, &sink, &Sink::OnRecord);
  tasks.Register(kTaskMark, &sink, &Sink::OnMark);
  ASSERT_TRUE(tasks.Start());
  EXPECT_EQ(tasks.Pipe().UsesSocketPair(), GetParam());
  ASSERT_TRUE(tasks.StartThread());

  constexpr int kPerThread = 2000;
  auto poster = [&](int32_t id) {
    for (int32_t seq = 0; seq < kPerThread; ++seq) {
      // A full ring refuses the task; the poster tries again.
      while (!PostRecord(&tasks, id, seq)) std::this_thread::yield();
    }
  };
  std::thread a(poster, 1);
  std::thread b(poster, 2);
  a.join();
  b.join();
  ASSERT_TRUE(tasks.Post(kTaskMark, 1, 0, nullptr, 0));
  ASSERT_TRUE(sink.markSeen.Wait(10000));
  tasks.Term();
  EXPECT_FALSE(tasks.ThreadAlive());
  EXPECT_EQ(sink.received, 2 * kPerThread);
  EXPECT_EQ(sink.broken, 0);
  EXPECT_TRUE(sink.onTaskThread);
}

TEST_P(TaskPipeTransport, UnknownIdsAreSkippedAndTheEndTaskStopsTheThread) {
  nvtest::LogCapture log;
  Sink sink;
  TaskObject tasks;
  tasks.Register(kTaskMark, &sink, &Sink::OnMark);
  tasks.Register(kTaskMark, &sink, &Sink::OnRecord);  // a second registration keeps the first
  ASSERT_TRUE(tasks.Start());
  ASSERT_TRUE(tasks.StartThread());
  EXPECT_TRUE(tasks.Post(21, 0, 0, nullptr, 0));
  EXPECT_TRUE(tasks.Post(-7, 0, 0, nullptr, 0));
  EXPECT_TRUE(tasks.Post(kTaskWake, 0, 0, nullptr, 0));
  EXPECT_TRUE(tasks.Post(kTaskMark, 42, 0, nullptr, 0));
  ASSERT_TRUE(sink.markSeen.Wait(10000));
  EXPECT_TRUE(log.Contains("unknown task id 21 skipped"));
  EXPECT_TRUE(log.Contains("unknown task id -7 skipped"));
  EXPECT_TRUE(tasks.ThreadAlive());

  // A payload longer than the reader's buffer is refused; the limit itself is taken.
  std::vector<uint8_t> big(kTaskBufferBytes + 1, 0x5A);
  EXPECT_FALSE(tasks.Post(kTaskMark, 1, 0, big.data(), kTaskBufferBytes + 1));
  EXPECT_TRUE(tasks.Post(kTaskMark, 43, 0, big.data(), kTaskBufferBytes));
  EXPECT_FALSE(tasks.Post(kTaskMark, 1, 0, nullptr, 4));
  ASSERT_TRUE(sink.markSeen.Wait(10000));

  ASSERT_TRUE(tasks.Post(kTaskEnd, 0, 0, nullptr, 0));
  for (int i = 0; i < 1000 && tasks.ThreadAlive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(tasks.ThreadAlive());
  EXPECT_FALSE(tasks.IsRunning());
  EXPECT_FALSE(tasks.Post(kTaskMark, 44, 0, nullptr, 0)) << "the pipe is closed";
  EXPECT_EQ(sink.marks, (std::vector<int32_t>{42, 43}));

  // The object starts again after an end.
  ASSERT_TRUE(tasks.Start());
  ASSERT_TRUE(tasks.StartThread());
  EXPECT_TRUE(tasks.Post(kTaskMark, 45, 0, nullptr, 0));
  ASSERT_TRUE(sink.markSeen.Wait(10000));
  tasks.Term();
  EXPECT_EQ(sink.marks.back(), 45);
}

INSTANTIATE_TEST_SUITE_P(RingAndSocketPair, TaskPipeTransport, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "SocketPair" : "Ring"; });

TEST(TaskPipe, RingTakesATaskOnlyWhenMoreThanItsBytesAreFree) {
  TaskPipe pipe;
  ASSERT_TRUE(pipe.Open());
  ASSERT_FALSE(pipe.UsesSocketPair());
  EXPECT_EQ(pipe.RingFree(), kTaskRingBytes);
  std::vector<uint8_t> payload(kTaskBufferBytes, 1);
  TaskHeader h;
  h.id = 9;
  constexpr uint32_t kLen = 100;
  // Fill the ring until exactly a task of kLen bytes plus the reserve stays free.
  const uint32_t target = kTaskHeaderBytes + kLen + kTaskReservedBytes;
  while (pipe.RingFree() - target > kTaskHeaderBytes + kTaskBufferBytes) {
    ASSERT_TRUE(pipe.Write(h, payload.data(), kTaskBufferBytes));
  }
  const uint32_t last = pipe.RingFree() - target - kTaskHeaderBytes;
  ASSERT_TRUE(pipe.Write(h, payload.data(), last));
  ASSERT_EQ(pipe.RingFree(), target);
  EXPECT_FALSE(pipe.Write(h, payload.data(), kLen));
  EXPECT_TRUE(pipe.Write(h, payload.data(), kLen - 1));
  EXPECT_EQ(pipe.RingFree(), kTaskReservedBytes + 1);
  // Only reserved writes use the reserve, and one byte always stays free.
  EXPECT_FALSE(pipe.Write(h, nullptr, 0));
  for (uint32_t i = 0; i < kTaskReservedBytes / kTaskHeaderBytes; ++i) EXPECT_TRUE(pipe.Write(h, nullptr, 0, true));
  EXPECT_EQ(pipe.RingFree(), 1u);
  EXPECT_FALSE(pipe.Write(h, nullptr, 0, true));

  // Reading everything back wraps around the end of the storage and gives every task whole.
  std::vector<uint8_t> buffer(kTaskBufferBytes);
  int tasks = 0;
  TaskHeader out;
  while (pipe.Read(&out, buffer.data(), 0) == 0) {
    EXPECT_EQ(out.id, 9);
    EXPECT_EQ(out.data, buffer.data());
    ++tasks;
  }
  EXPECT_EQ(pipe.RingFree(), kTaskRingBytes);
  EXPECT_GT(tasks, 6);
  // After the wrap, a task that straddles the end is read whole.
  std::vector<uint8_t> pattern(5000);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(pipe.Write(h, pattern.data(), static_cast<uint32_t>(pattern.size())));
    ASSERT_EQ(pipe.Read(&out, buffer.data(), 0), 0);
    ASSERT_EQ(out.len, pattern.size());
    ASSERT_EQ(memcmp(buffer.data(), pattern.data(), pattern.size()), 0) << i;
  }
  pipe.Close();
  EXPECT_FALSE(pipe.Write(h, nullptr, 0));
  EXPECT_EQ(pipe.Read(&out, buffer.data(), 0), 1);
}
