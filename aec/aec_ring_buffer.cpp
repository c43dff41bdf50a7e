#include "aec/aec_ring_buffer.h"

#include <cstdlib>
#include <cstring>

AecRingBuffer* AecRingBuffer_Create(size_t elementCount, size_t elementSize) {
  if (elementCount == 0 || elementSize == 0 || elementCount > 0x7fffffffu || elementSize > 0xffffu) return nullptr;
  auto* ring = static_cast<AecRingBuffer*>(std::malloc(sizeof(AecRingBuffer)));
  if (!ring) return nullptr;
  // Aligned for the transforms' vector code, which reads far-end blocks in place.
  const size_t bytes = (elementCount * elementSize + 31) / 32 * 32;
  ring->data = static_cast<uint8_t*>(std::aligned_alloc(32, bytes));
  if (!ring->data) {
    std::free(ring);
    return nullptr;
  }
  ring->elementCount = static_cast<uint32_t>(elementCount);
  ring->elementSize = static_cast<uint32_t>(elementSize);
  ring->readPos = ring->writePos = 0;
  ring->wrapState = 0;
  return ring;
}

void AecRingBuffer_Free(AecRingBuffer* ring) {
  if (!ring) return;
  std::free(ring->data);
  std::free(ring);
}

int AecRingBuffer_Init(AecRingBuffer* ring) {
  if (!ring) return -1;
  ring->readPos = ring->writePos = 0;
  ring->wrapState = 0;
  std::memset(ring->data, 0, static_cast<size_t>(ring->elementCount) * ring->elementSize);
  return 0;
}

size_t AecRingBuffer_Readable(const AecRingBuffer* ring) {
  if (!ring) return 0;
  if (ring->wrapState == 0) return ring->writePos - ring->readPos;
  return ring->elementCount - ring->readPos + ring->writePos;
}

size_t AecRingBuffer_Writable(const AecRingBuffer* ring) {
  if (!ring) return 0;
  return ring->elementCount - AecRingBuffer_Readable(ring);
}

size_t AecRingBuffer_ReadRegions(const AecRingBuffer* ring, size_t n, void** first, size_t* firstBytes,
                                 void** second, size_t* secondBytes) {
  const size_t readable = AecRingBuffer_Readable(ring);
  const size_t r = readable < n ? readable : n;
  const size_t toEnd = ring->elementCount - ring->readPos;
  const size_t es = ring->elementSize;
  *first = ring->data + static_cast<size_t>(ring->readPos) * es;
  if (r > toEnd) {
    *firstBytes = toEnd * es;
    *second = ring->data;
    *secondBytes = (r - toEnd) * es;
  } else {
    *firstBytes = r * es;
    *second = nullptr;
    *secondBytes = 0;
  }
  return r;
}

size_t AecRingBuffer_Read(AecRingBuffer* ring, void** dataPtr, void* target, size_t n) {
  if (!ring || !target) return 0;
  void* first;
  void* second;
  size_t firstBytes, secondBytes;
  const size_t r = AecRingBuffer_ReadRegions(ring, n, &first, &firstBytes, &second, &secondBytes);
  if (secondBytes > 0) {
    std::memcpy(target, first, firstBytes);
    std::memcpy(static_cast<uint8_t*>(target) + firstBytes, second, secondBytes);
    if (dataPtr) *dataPtr = target;
  } else if (dataPtr) {
    *dataPtr = first;
  } else if (firstBytes > 0) {
    std::memcpy(target, first, firstBytes);
  }
  AecRingBuffer_MoveReadPtr(ring, static_cast<int>(r));
  return r;
}

size_t AecRingBuffer_Write(AecRingBuffer* ring, const void* source, size_t n) {
  if (!ring || !source) return 0;
  const size_t freeCount = AecRingBuffer_Writable(ring);
  const size_t w = freeCount < n ? freeCount : n;
  const size_t es = ring->elementSize;
  const auto* src = static_cast<const uint8_t*>(source);
  size_t rest = w;
  const size_t toEnd = ring->elementCount - ring->writePos;
  if (rest > toEnd) {
    std::memcpy(ring->data + static_cast<size_t>(ring->writePos) * es, src, toEnd * es);
    src += toEnd * es;
    rest -= toEnd;
    ring->writePos = 0;
    ring->wrapState = 1;
  }
  std::memcpy(ring->data + static_cast<size_t>(ring->writePos) * es, src, rest * es);
  ring->writePos += static_cast<uint32_t>(rest);
  return w;
}

int AecRingBuffer_MoveReadPtr(AecRingBuffer* ring, int n) {
  if (!ring) return 0;
  const int readable = static_cast<int>(AecRingBuffer_Readable(ring));
  const int freeCount = static_cast<int>(ring->elementCount) - readable;
  if (n > readable) n = readable;
  if (n < -freeCount) n = -freeCount;
  int64_t pos = static_cast<int64_t>(ring->readPos) + n;
  if (pos > static_cast<int64_t>(ring->elementCount)) {
    pos -= ring->elementCount;
    ring->wrapState = 0;
  } else if (pos < 0) {
    pos += ring->elementCount;
    ring->wrapState = 1;
  }
  ring->readPos = static_cast<uint32_t>(pos);
  return n;
}
