// A ring of fixed-size elements with a movable read position. The echo canceller keeps far-end
// samples, far-end blocks, near-end samples and output samples in such rings and steers the delay
// between far end and near end by moving read positions forward and back.
#pragma once
#include <cstddef>
#include <cstdint>

struct AecRingBuffer {
  uint32_t readPos;       // next element to read
  uint32_t writePos;      // next element to write
  uint32_t elementCount;  // capacity in elements
  uint32_t elementSize;   // bytes per element
  int32_t wrapState;      // 0: both positions in the same lap; 1: the write position wrapped ahead
  uint8_t* data;          // elementCount * elementSize bytes
};

// Allocates the ring and its data; null on failure. Call AecRingBuffer_Init before use.
AecRingBuffer* AecRingBuffer_Create(size_t elementCount, size_t elementSize);
void AecRingBuffer_Free(AecRingBuffer* ring);
// Both positions to 0, data zeroed. -1 for null, else 0.
int AecRingBuffer_Init(AecRingBuffer* ring);

size_t AecRingBuffer_Readable(const AecRingBuffer* ring);
size_t AecRingBuffer_Writable(const AecRingBuffer* ring);

// Up to n readable elements as one or two regions (the second only across the end of the data).
// Returns the count available, min(readable, n).
size_t AecRingBuffer_ReadRegions(const AecRingBuffer* ring, size_t n, void** first, size_t* firstBytes,
                                 void** second, size_t* secondBytes);
// Reads up to n elements. When dataPtr is given and the elements lie in one region, *dataPtr points
// into the ring and nothing is copied; otherwise the elements are copied into target (and *dataPtr,
// when given, points to target). Returns the count read (0 for a null ring or target).
size_t AecRingBuffer_Read(AecRingBuffer* ring, void** dataPtr, void* target, size_t n);
// Writes up to the free count; returns the count written (0 for a null ring or source).
size_t AecRingBuffer_Write(AecRingBuffer* ring, const void* source, size_t n);
// Moves the read position by n (negative: back), clamped to -free..readable; returns the move made.
int AecRingBuffer_MoveReadPtr(AecRingBuffer* ring, int n);
