/*
 * Follows reference-counted buffers through pools, queues and threads, and checks who owns what by
 * counting. GetBuf hands out a CDatBuf that refers to a CDatBlk holding its bytes; copying a
 * buffer or attaching a stream type shares the object by adding a reference, and the last Release
 * sends buffer and block back to their pools. LiveCount, FreeCount, RefCount and LiveRefObjects
 * make these moves visible, so the expected counts depend on the exact order of takes and
 * releases. The later tests push buffers through a plain and a locked queue and check that stream
 * types are cloned deeply.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/src/framework/buf_alloc.h"
#include "engine/src/framework/buf_queue.h"
#include "engine/src/framework/strm_type.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;

namespace {

// Releases a reference when the test ends.
struct Ref {
  // Takes over the one reference the creator got, so a test that wraps an object here must not
  // release that reference itself. Copying a Ref would release it twice.
  CRefObj* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
};

TEST(BufAlloc, FreshPoolsGrowOnlyWithSimultaneousTakes) {
  BufAlloc alloc;
  EXPECT_EQ(alloc.GetBlockSize(), 3840);
  EXPECT_EQ(alloc.BlockPool()->LiveCount(), 1);
  EXPECT_EQ(alloc.BufferPool()->LiveCount(), 1);

  CDatBuf* a = nullptr;
  ASSERT_EQ(alloc.GetBuf(&a), 0);
  EXPECT_EQ(alloc.BlockPool()->LiveCount(), 1);  // the block made in advance
  EXPECT_EQ(a->Length(), 3840);
  EXPECT_EQ(a->GetCapacity(), 3840);
  EXPECT_EQ(a->RefCount(), 1);

  // The first buffer is still out, so both free lists are empty and each pool has to grow from one
  // object to two.
  CDatBuf* b = nullptr;
  ASSERT_EQ(alloc.GetBuf(&b), 0);
  EXPECT_EQ(alloc.BlockPool()->LiveCount(), 2);
  EXPECT_EQ(alloc.BufferPool()->LiveCount(), 2);
  // Releasing a buffer also lets go of its block, which is why the two releases fill both free
  // lists.
  a->Release();
  b->Release();
  EXPECT_EQ(alloc.BlockPool()->FreeCount(), 2);
  EXPECT_EQ(alloc.BufferPool()->FreeCount(), 2);

  EXPECT_EQ(alloc.GetBuf(nullptr), -1);
}

TEST(BufAlloc, PoolsReuseInReturnOrderAndStayFlat) {
  for (int size : {1, 568, 3840, 8192, 10240}) {
    SCOPED_TRACE(size);
    BufAlloc alloc;
    ASSERT_EQ(alloc.Init(size), 0);
    EXPECT_EQ(alloc.GetBlockSize(), size);

    // First returned, first reused.
    CDatBuf* b[3];
    for (auto& x : b) ASSERT_EQ(alloc.GetBuf(&x), 0);
    // The return order 1, 0, 2 differs from the take order, so the next takes can tell a first-in,
    // first-out free list from a stack, which would hand out b[2] first.
    b[1]->Release();
    b[0]->Release();
    b[2]->Release();
    CDatBuf* again[3];
    for (auto& x : again) ASSERT_EQ(alloc.GetBuf(&x), 0);
    EXPECT_EQ(again[0], b[1]);
    EXPECT_EQ(again[1], b[0]);
    EXPECT_EQ(again[2], b[2]);
    for (auto* x : again) x->Release();

    // 10,000 cycles with up to three buffers out at once allocate nothing more.
    int blocks = alloc.BlockPool()->LiveCount();
    // These baselines are read while the three buffers lie free. The loop holds three at most, so
    // any growth afterwards means that a take ignored a free object or a release lost one.
    int bufs = alloc.BufferPool()->LiveCount();
    int64_t objects = LiveRefObjects();
    CDatBuf* held[3] = {};
    for (int i = 0; i < 10000; ++i) {
      // slot is a reference into held, so GetBuf stores the new pointer there. The old buffer goes
      // back before the next take: round 3 releases what round 0 took, which keeps the number out
      // at three.
      CDatBuf*& slot = held[i % 3];
      if (slot) slot->Release();
      ASSERT_EQ(alloc.GetBuf(&slot), 0);
      ASSERT_EQ(slot->GetCapacity(), size);
    }
    for (auto* x : held) x->Release();
    EXPECT_EQ(alloc.BlockPool()->LiveCount(), blocks);
    EXPECT_EQ(alloc.BufferPool()->LiveCount(), bufs);
    EXPECT_EQ(LiveRefObjects(), objects);
  }
}

TEST(BufAlloc, ReleaseResetsHeaderButKeepsFormatPair) {
  BufAlloc alloc;
  CDatBuf* buf = nullptr;
  ASSERT_EQ(alloc.GetBuf(&buf), 0);
  CParStrmType* type = nullptr;
  ASSERT_EQ(CParStrmType::CreateAudio(&type, 4102, 16000, 1, 16, 200000, 32000), 0);
  // Keeps the creator's reference, so the type survives the buffer's release and its count can
  // still be read.
  Ref hold{type};

  const uint8_t ext[3] = {7, 8, 9};
  buf->SetTs0(1);
  buf->SetTs1(2);
  buf->SetUid(3);
  buf->SetVersion(4);
  buf->SetFlags(DBF_EOS | DBF_LOST);
  buf->SetExtra(5);
  buf->SetSender(6, 7, 8);
  buf->SetFormatPair(48000, 2);
  buf->SetProducerId(3);
  buf->SetCaptureTime(100);
  buf->SetDelay(40);
  ASSERT_EQ(buf->SetExtension(ext, 3), 0);
  buf->SetStreamType(type);
  // The buffer adds a reference of its own to the creator's, 1 + 1 = 2.
  EXPECT_EQ(type->RefCount(), 2);
  ASSERT_EQ(buf->SetLength(100), 0);
  // Moves the start of the payload and leaves 100 - 10 = 90 bytes. The full 3840 expected after
  // reuse shows that the shift is undone as well as the length.
  buf->Advance(10);

  // Kept for comparing addresses; the buffer belongs to the pool after the next line.
  CDatBuf* same = buf;
  buf->Release();
  EXPECT_EQ(type->RefCount(), 1);  // the stream type was released with the buffer
  EXPECT_EQ(alloc.BlockPool()->FreeCount(), 1);

  ASSERT_EQ(alloc.GetBuf(&buf), 0);
  // Makes sure the checks below look at the recycled object and not at another, new buffer that
  // would have default values anyway.
  ASSERT_EQ(buf, same);
  EXPECT_EQ(buf->GetTs0(), 0u);
  EXPECT_EQ(buf->GetTs1(), 0u);
  EXPECT_EQ(buf->GetUid(), 0u);
  // The version goes back to 2 rather than to zero.
  EXPECT_EQ(buf->GetVersion(), 2);
  EXPECT_EQ(buf->GetFlags(), 0u);
  EXPECT_EQ(buf->GetExtra(), 0u);
  // The outputs start at 1, so a call that writes nothing would be noticed.
  uint32_t w1 = 1, w2 = 1;
  uint16_t w3 = 1;
  buf->GetSenderInfo(&w1, &w2, &w3);
  EXPECT_EQ(w1 + w2 + w3, 0u);
  EXPECT_EQ(buf->GetProducerId(), 0);
  EXPECT_EQ(buf->GetCaptureTime(), 0u);
  EXPECT_EQ(buf->GetDelay(), 0);
  EXPECT_EQ(buf->GetExtensionLength(), 0);
  EXPECT_EQ(buf->PeekStreamType(), nullptr);
  int rate = 0, ch = 0;
  // A taker sees the rate and channel count of the previous user until it sets its own pair.
  buf->GetFormatPair(&rate, &ch);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(ch, 2);
  EXPECT_EQ(buf->Length(), 3840);  // a new whole block
  buf->Release();
}

TEST(DatBuf, PayloadNeverLeavesTheBlock) {
  CDatBuf* buf = nullptr;
  ASSERT_TRUE(CDatBuf::Create(&buf));
  Ref hold{buf};
  EXPECT_TRUE(buf->IsStandalone());

  // Without a block.
  uint8_t* p = reinterpret_cast<uint8_t*>(1);
  int len = 9;
  // Both outputs start with junk, which shows that a failed GetData still clears them.
  EXPECT_EQ(buf->GetData(&p, &len), -1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(len, 0);
  // Without a block even a length of zero is refused.
  EXPECT_EQ(buf->SetLength(0), -1);
  EXPECT_EQ(buf->GetCapacity(), 0);
  EXPECT_EQ(buf->SetData("x", 1), -1);

  CDatBlk* blk = nullptr;
  ASSERT_EQ(CDatBlk::Create(&blk, 64), 0);
  Ref holdBlk{blk};
  // 60 + 5 = 65 is one byte past the 64-byte block.
  EXPECT_EQ(buf->SetBlock(blk, 60, 5), -1);  // beyond the block
  EXPECT_EQ(buf->SetBlock(blk, -1, 0), -1);
  // Offset 16 leaves 64 - 16 = 48 bytes of capacity, of which 8 are in use. The block now has two
  // references, the creator's and the buffer's.
  ASSERT_EQ(buf->SetBlock(blk, 16, 8), 0);
  EXPECT_EQ(blk->RefCount(), 2);
  EXPECT_EQ(buf->GetCapacity(), 48);
  EXPECT_EQ(buf->GetData(nullptr, &len), -1);

  EXPECT_EQ(buf->SetLength(49), -1);
  EXPECT_EQ(buf->SetLength(-1), -1);
  // The refused lengths 49 and -1 leave the old one standing.
  EXPECT_EQ(buf->Length(), 8);
  EXPECT_EQ(buf->SetLength(48), 0);

  std::vector<uint8_t> big(49, 0xAB);
  EXPECT_EQ(buf->SetData(big.data(), 49), -1);
  ASSERT_EQ(buf->SetData(big.data(), 40), 0);
  // 40 + 9 = 49 is over the capacity of 48, while the 8 bytes below fill it exactly.
  EXPECT_EQ(buf->AppendData(big.data(), 9), -1);
  ASSERT_EQ(buf->AppendData("12345678", 8), 0);
  EXPECT_EQ(buf->Length(), 48);
  ASSERT_EQ(buf->GetData(&p, &len), 0);
  // GetData points straight into the block at the buffer's offset; no bytes are copied.
  EXPECT_EQ(p, blk->Data() + 16);
  EXPECT_EQ(std::memcmp(p + 40, "12345678", 8), 0);

  // Advance: negative ignored, too much cut to the length.
  struct {
    int n, offset, length;
  } cases[] = {{-3, 16, 48}, {4, 20, 44}, {100, 64, 0}};
  // The steps build on each other. -3 changes nothing, 4 moves offset 16 to 20 and shortens 48 to
  // 44, and 100 is cut to the remaining 44, giving offset 64 and length 0.
  for (auto& c : cases) {
    buf->Advance(c.n);
    CDatBlk* got = nullptr;
    int off = -1, l = -1;
    ASSERT_EQ(buf->GetBlock(&got, &off, &l), 0);
    EXPECT_EQ(got, blk);
    // GetBlock gives the caller a reference. Keeping it would spoil the count of 1 expected at the
    // end of the test.
    got->Release();
    EXPECT_EQ(off, c.offset) << c.n;
    EXPECT_EQ(l, c.length) << c.n;
  }
  EXPECT_EQ(buf->GetBlock(nullptr, &len, &len), -1);

  // A null block detaches the old one and drops its reference; the offset and length passed with
  // it have no effect.
  ASSERT_EQ(buf->SetBlock(nullptr, 5, 5), 0);
  EXPECT_EQ(buf->Length(), 0);
  EXPECT_EQ(blk->RefCount(), 1);
}

TEST(DatBuf, CopyToSharesTheBlockAndCopiesAttributes) {
  BufAlloc alloc;
  CDatBuf *src = nullptr, *dst = nullptr;
  ASSERT_EQ(alloc.GetBuf(&src), 0);
  ASSERT_EQ(alloc.GetBuf(&dst), 0);
  ASSERT_EQ(src->SetData("hello", 5), 0);
  CParStrmType* type = nullptr;
  ASSERT_EQ(CParStrmType::Create(&type), 0);
  src->SetStreamType(type);
  // src holds its own reference by now, so the raw pointer stays usable for the comparisons below,
  // and a later count of 2 stands for src and dst.
  type->Release();
  const uint8_t ext[2] = {1, 2};
  src->SetExtension(ext, 2);
  src->SetTs0(11);
  src->SetFormatPair(16000, 1);
  src->SetExtra(99);
  src->SetDelay(20);

  CDatBlk* blk = nullptr;
  int off, len;
  src->GetBlock(&blk, &off, &len);
  // This count already includes the reference from GetBlock, so a rise by one after CopyTo belongs
  // to dst.
  int before = blk->RefCount();
  ASSERT_EQ(src->CopyTo(dst), 0);
  EXPECT_EQ(blk->RefCount(), before + 1);
  blk->Release();

  uint8_t* p = nullptr;
  ASSERT_EQ(dst->GetData(&p, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), len), "hello");
  EXPECT_EQ(dst->GetTs0(), 11u);
  EXPECT_EQ(dst->GetSampleRate(), 16000);
  EXPECT_EQ(dst->GetDelay(), 20);
  EXPECT_EQ(dst->GetExtensionLength(), 2);
  EXPECT_EQ(dst->GetExtra(), 0u);  // the extra word stays behind
  EXPECT_EQ(dst->PeekStreamType(), type);
  EXPECT_EQ(type->RefCount(), 2);
  EXPECT_EQ(src->CopyTo(nullptr), kNullPointer);
  EXPECT_EQ(src->CopyAttributes(nullptr), kNullPointer);

  CParStrmType* got = nullptr;
  EXPECT_EQ(dst->GetStreamType(nullptr), kNullPointer);
  // GetStreamType adds a reference that the caller must release. PeekStreamType adds none, as the
  // count of 2 after it shows.
  ASSERT_EQ(dst->GetStreamType(&got), 0);
  EXPECT_EQ(got, type);
  got->Release();

  src->Release();
  dst->Release();
  // One free block is the one dst gave up in CopyTo. The other is the shared block, which goes
  // back once, after its second holder lets go.
  EXPECT_EQ(alloc.BlockPool()->FreeCount(), 2);
}

TEST(DatBuf, ExtensionAndOrdering) {
  CDatBuf *a = nullptr, *b = nullptr;
  ASSERT_TRUE(CDatBuf::Create(&a));
  ASSERT_TRUE(CDatBuf::Create(&b));
  Ref ha{a}, hb{b};
  const uint8_t ext[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(a->SetExtension(ext, 7), 0);
  EXPECT_EQ(a->GetExtensionLength(), 7);
  // Seven bytes fit and eight do not. The refused call also wipes the extension stored before, so
  // its length falls from 7 to 0.
  EXPECT_EQ(a->SetExtension(ext, 8), -1);
  EXPECT_EQ(a->GetExtensionLength(), 0);
  EXPECT_EQ(a->SetExtension(ext, 0), -1);

  // Capture time minus delay, compared as signed 32-bit values (wraps around).
  a->SetCaptureTime(0xFFFFFFF0u);
  a->SetDelay(0);
  b->SetCaptureTime(0x10);
  b->SetDelay(0);
  // Read as signed numbers, a is -16 and b is 16, so a comes first although its unsigned value is
  // larger. With a delay of 0x30, b becomes 16 - 48 = -32 and moves ahead of a.
  EXPECT_TRUE(a->LessThan(b));
  EXPECT_FALSE(b->LessThan(a));
  b->SetDelay(0x30);
  EXPECT_TRUE(b->LessThan(a));
}

TEST(Pools, BlockPoolRefusesInitWithoutSize) {
  CDatBlkAlloc pool;
  // This form passes a count but no block size, so the pool cannot tell how large its blocks
  // should be.
  EXPECT_EQ(pool.Init(3, false), -1);
  // Three blocks of 100 bytes are made at once and lie free.
  EXPECT_EQ(pool.Init(100, 3, false), 0);
  EXPECT_EQ(pool.FreeCount(), 3);
  EXPECT_EQ(pool.LiveCount(), 3);
}

TEST(Pools, BlockOutlivesItsPoolAndIsDeletedOnRelease) {
  int64_t objects = LiveRefObjects();
  CDatBuf* buf = nullptr;
  {
    // The inner scope destroys the allocator while the buffer is still out.
    BufAlloc alloc;
    ASSERT_EQ(alloc.GetBuf(&buf), 0);
  }
  // The pools' fronts are gone; the buffer and its block still work.
  ASSERT_EQ(buf->SetData("abc", 3), 0);
  uint8_t* p = nullptr;
  int len = 0;
  ASSERT_EQ(buf->GetData(&p, &len), 0);
  EXPECT_EQ(std::memcmp(p, "abc", 3), 0);
  EXPECT_GT(LiveRefObjects(), objects);
  buf->Release();
  EXPECT_EQ(LiveRefObjects(), objects);  // buffer, block and both pool back parts deleted
}

TEST(Pools, WaitingTakerWakesWhenABlockComesBack) {
  CDatBlkAlloc pool;
  // One block of 16 bytes and the waiting flag set: a take from the empty pool blocks instead of
  // growing it.
  ASSERT_EQ(pool.Init(16, 1, true), 0);
  CRefBlk* first = nullptr;
  ASSERT_EQ(pool.Take(&first), 0);
  std::atomic<bool> got{false};
  std::atomic<int> tid{0};
  CRefBlk* second = nullptr;
  std::thread taker([&] {
    // The id is published before Take can block, so the main thread knows which thread to watch.
    // got is raised after Take returns.
    tid.store(nvtest::CurrentThreadId());
    pool.Take(&second);
    got = true;
  });
  EXPECT_TRUE(nvtest::WaitUntilBlocked(tid, [&] { return got.load(); })) << "the taker did not wait";
  EXPECT_FALSE(got.load());
  first->Release();
  taker.join();
  // second is a plain pointer; join has to come first, because it orders the taker's write before
  // this read.
  EXPECT_EQ(second, first);  // the waiter got the returned block, the pool did not grow
  EXPECT_EQ(pool.LiveCount(), 1);
  second->Release();
  EXPECT_EQ(pool.Take(nullptr), -1);
}

TEST(BufQueue, FifoAcrossGrowthAndClear) {
  BufAlloc alloc;
  CBufQueue q;
  CDatBuf* out = reinterpret_cast<CDatBuf*>(1);
  EXPECT_EQ(q.Pop(&out), 1);
  EXPECT_EQ(out, nullptr);
  // With a null output the result is 0 even on an empty queue, whereas the call above returned 1.
  EXPECT_EQ(q.Pop(nullptr), 0);
  EXPECT_EQ(q.Push(nullptr), -1);

  // Pop some in between so that growth happens with a wrapped ring.
  std::vector<CDatBuf*> order;
  for (int i = 0; i < 40; ++i) {
    CDatBuf* b = nullptr;
    ASSERT_EQ(alloc.GetBuf(&b), 0);
    b->SetTs0(static_cast<uint32_t>(i));
    ASSERT_EQ(q.Push(b), 0);
    // The queue holds a reference of its own, so the pusher can release its one right after the
    // push.
    EXPECT_EQ(b->RefCount(), 2);
    b->Release();
    // Every third push is followed by a pop, 13 in the loop, so 27 buffers remain and the ring's
    // start has moved when it must grow.
    if (i % 3 == 2) {
      ASSERT_EQ(q.Pop(&out), 0);
      // Pop passes the queue's reference on to the caller; it is released after the order check.
      order.push_back(out);
    }
  }
  EXPECT_EQ(q.Count(), 40 - static_cast<int>(order.size()));
  while (q.Pop(&out) == 0) order.push_back(out);
  ASSERT_EQ(order.size(), 40u);
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i]->GetTs0(), i);
    order[i]->Release();
  }

  for (int i = 0; i < 5; ++i) {
    CDatBuf* b = nullptr;
    ASSERT_EQ(alloc.GetBuf(&b), 0);
    q.Push(b);
    b->Release();
  }
  // By now the queue alone holds the five buffers, so Clear has to release them for the free count
  // to rise by five.
  int free = alloc.BufferPool()->FreeCount();
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(alloc.BufferPool()->FreeCount(), free + 5);
}

// A producer thread hands buffers to a consumer through the locked queue; the consumer releases
// them on its own thread, so blocks return to the producer's pools from another thread.
TEST(BufQueue, SafeQueueCarriesBuffersBetweenThreads) {
  BufAlloc alloc;
  CSafeBufQueue q;
  constexpr int kCount = 20000;
  std::atomic<bool> ok{true};
  std::thread consumer([&] {
    // Serves as both the expected timestamp and the expected payload, because the producer writes
    // its counter to both. A lost, repeated or swapped buffer breaks the match.
    uint32_t next = 0;
    while (next < kCount) {
      CDatBuf* b = nullptr;
      if (q.Pop(&b) != 0) {
        std::this_thread::yield();
        continue;
      }
      uint8_t* p = nullptr;
      int len = 0;
      if (b->GetTs0() != next || b->GetData(&p, &len) != 0 || len != 4 ||
          std::memcmp(p, &next, 4) != 0)
        ok = false;
      ++next;
      b->Release();
    }
  });
  for (uint32_t i = 0; i < kCount; ++i) {
    CDatBuf* b = nullptr;
    while (alloc.GetBuf(&b) != 0) std::this_thread::yield();
    b->SetTs0(i);
    // i changes while the buffer is still queued, so the consumer's check holds only because the
    // buffer has its own copy of the four bytes.
    b->SetData(&i, 4);
    q.Push(b);
    b->Release();
    // A soft brake, not a limit: the producer gives way when more than 64 buffers wait, but pushes
    // on regardless.
    if (q.Count() > 64) std::this_thread::yield();
  }
  // After the join the last buffer has been released, so the counts below are final and every live
  // block must be free.
  consumer.join();
  EXPECT_TRUE(ok.load());
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(alloc.BlockPool()->LiveCount(), alloc.BlockPool()->FreeCount());
}

TEST(StreamType, CreateCopyAndExtraData) {
  CParStrmType* t = nullptr;
  EXPECT_EQ(CParStrmType::Create(nullptr), kStrmNullArg);
  ASSERT_EQ(CParStrmType::CreateAudio(&t, 4102, 16000, 1, 16, 200000, 32000), 0);
  Ref ht{t};
  EXPECT_EQ(t->RefCount(), 1);
  EXPECT_EQ(t->GetKind(), 1);
  EXPECT_EQ(t->GetCodec(), 4102);
  EXPECT_EQ(t->GetBitRate(), 32000);
  EXPECT_EQ(t->GetRefWord(), 200000);
  StrmFormat f{};
  ASSERT_EQ(t->GetFormatCopy(&f), 0);
  const StrmFormat want{16000, 16, 1, {0, 0, 0, 0}};
  // Compares the raw bytes, so the four trailing zeros must match as well as the rate, bit depth
  // and channel count.
  EXPECT_EQ(std::memcmp(&f, &want, sizeof f), 0);

  uint8_t* extra = nullptr;
  // Returns a pointer into storage that the type owns, and the caller fills it in place.
  ASSERT_EQ(t->AllocExtra(10, &extra), 0);
  for (int i = 0; i < 10; ++i) extra[i] = static_cast<uint8_t>(i);

  CParStrmType* copy = nullptr;
  ASSERT_EQ(t->Clone(&copy), 0);
  Ref hc{copy};
  int32_t size = 0;
  uint8_t* data = nullptr;
  ASSERT_EQ(copy->GetExtra(&size, &data), 0);
  ASSERT_EQ(size, 10);
  EXPECT_NE(data, extra);
  // Writing to the clone must leave the source's first byte at 0, which proves a deep copy.
  data[0] = 0xEE;
  EXPECT_EQ(extra[0], 0);
  EXPECT_EQ(copy->GetCodec(), 4102);
  EXPECT_EQ(copy->GetFormat()->sampleRate, 16000);

  // Copying from itself keeps the extra data intact.
  ASSERT_EQ(t->CopyFrom(t), 0);
  // The pointer is fetched again instead of reusing extra, since a copy may replace the storage.
  ASSERT_EQ(t->GetExtra(&size, &data), 0);
  ASSERT_EQ(size, 10);
  EXPECT_EQ(data[9], 9);
  EXPECT_EQ(t->GetExtra(nullptr, &data), kStrmNullArg);

  // Size 0 is a valid request: it drops the ten bytes and yields a null pointer.
  ASSERT_EQ(t->AllocExtra(0, &data), 0);
  EXPECT_EQ(data, nullptr);
  ASSERT_EQ(t->GetExtra(&size, &data), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(t->AllocExtra(5, nullptr), kStrmNullArg);

  // Null means reset here, unlike CDatBuf::CopyTo, which answers a null target with kNullPointer.
  ASSERT_EQ(copy->CopyTo(nullptr), 0);  // resets the copy
  EXPECT_EQ(copy->GetCodec(), 0);
  EXPECT_EQ(copy->GetFormat()->sampleRate, 0);
  EXPECT_EQ(t->SetFormatCopy(nullptr), kStrmNullArg);
}

}  // namespace
