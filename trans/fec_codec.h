// The transport's erasure code: FEC types, GF(2^8) arithmetic, the growable byte strings coded
// strings live in (FecBuffer) and the coder (FecCodec) that turns the k data strings of a group
// into m redundant strings and restores lost data strings from any k strings of the group.
//
// FEC types (fecAlgo, one byte on the wire):
//
//   type  k  m  code                 type  k  m  code
//   1     4  1  XOR parity           9     3  2  matrix
//   2     3  1  XOR parity           10    3  3  matrix
//   3     2  1  XOR parity           11    4  2  matrix
//   5     5  1  XOR parity           12    4  3  matrix
//   6     2  2  matrix               14    1  0  no FEC
//   7     2  3  matrix               15    5  4  sizes buffers only, never codes
//   8     2  4  matrix
//
// Any other value (0, 4, 13, 16 and above) is no type: k = m = 0. A group has at most 9
// positions: data 0 .. k-1, redundant k .. k+m-1. Strings of one group are coded as if
// zero-filled to the longest of them.
//
// The field: GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1 (0x11D), generator 2. Matrix types use a
// systematic generator (identity over k redundant rows); the redundant rows of types 7 .. 12 are
// the first m rows (first k columns) of the Cauchy matrix 1 / (X[i] + Y[j]), X = (01 1E 10 14),
// Y = (00 05 0F 19); type 6 has rows (74 2F) and (6E BA). Every decoding matrix (the inverse of
// the k rows that a set of k received positions picks) is computed once, at first use, and
// looked up by pattern number (bitmask of the positions used + the type's offset: 6 0, 7 12,
// 8 36, 9 84, 10 112, 11 168, 12 228). Products go through a 256 x 256 table: coding a string
// is one table row per coefficient and one lookup and XOR per byte.
//
// Results: encode 0 or -10000 (no generator for the type); decode 10000 (restored), -10000
// (fewer than k strings or not a coding type), -20004 (no decoding matrix for what was
// received: always so for type 15). Nothing throws; an allocation failure marks a FecBuffer
// failed and its string comes out empty or short.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ostrin {
namespace trans {

constexpr uint32_t kFecMaxSlots = 9;   // positions of the largest group (type 15: 5 + 4)
constexpr uint32_t kFecMaxData = 5;
constexpr uint32_t kFecMaxRedundant = 4;
constexpr uint8_t kFecNoSlot = 0xFF;
constexpr int kFecOk = 10000;
constexpr int kFecError = -10000;
constexpr int kFecBadPosition = -10004;
constexpr int kFecNoOutput = -20002;
constexpr int kFecDuplicate = -20003;
constexpr int kFecNoMatrix = -20004;

struct FecTypeInfo {
  uint32_t k = 0;
  uint32_t m = 0;
  uint32_t offset = 0;
};
// k, m and pattern offset of a type; k = m = 0 (logged) for a value that is no type.
FecTypeInfo fecTypeInfo(uint32_t type);
// True for the types that make and restore redundancy (1, 2, 3, 5, 6 .. 12).
bool fecTypeCodes(uint32_t type);

// GF(2^8) products, for tests and the coder.
uint8_t gfMul(uint8_t a, uint8_t b);
uint8_t gfInverse(uint8_t a);  // 0 for 0

// A growable byte string: 256 bytes of zeroed capacity at first; it grows by doubling from
// capacity + 1 and refuses to pass 102400 bytes (the write fails, the content stays). A failed
// allocation marks it failed: it then ignores writes. Reading outside 0 .. size-1 yields 0.
class FecBuffer {
 public:
  static constexpr uint32_t kInitialCapacity = 256;
  static constexpr uint32_t kMaxCapacity = 102400;
  FecBuffer();
  virtual ~FecBuffer();
  FecBuffer(const FecBuffer& o);
  FecBuffer& operator=(const FecBuffer& o);

  bool set(const void* bytes, uint32_t n);  // replaces the content
  bool append(uint32_t n, uint8_t byte);
  uint8_t at(int64_t index) const { return index >= 0 && index < m_size ? m_data[index] : 0; }
  void clear();                             // zeroes the used bytes, size 0; keeps the capacity
  bool empty() const { return m_size < 1; }
  bool resize(uint32_t n);                  // shrinks, or grows with zeros
  uint32_t size() const { return m_size; }
  uint32_t capacity() const { return m_capacity; }
  bool failed() const { return m_failed; }
  const uint8_t* data() const { return m_data; }
  uint8_t* data() { return m_data; }

 private:
  bool grow(uint32_t more);
  uint8_t* m_data = nullptr;
  bool m_failed = false;
  uint32_t m_size = 0;
  uint32_t m_capacity = 0;
};

class FecCodec {
 public:
  FecCodec();  // makes the process-wide tables on first use
  virtual ~FecCodec() = default;

  // Fills redundant[0 .. m-1] (replacing their content) from *data[0 .. k-1] coded to `longest`
  // bytes.
  int encode(const FecBuffer* const* data, uint32_t longest, uint32_t type, FecBuffer* redundant);
  // slots: up to 9 received strings (none where nothing was received); table[p] (p = 0 ..
  // k+m-1) the slot holding position p's string or kFecNoSlot. Restores the missing data
  // positions into outputs[p] (9 outputs, one per position); every other output is cleared.
  // `lost` is the number of lost data strings the caller counted: at most that many redundant
  // strings are used, and fewer missing data positions than that restore nothing.
  int decode(const FecBuffer* const* slots, const uint8_t* table, uint32_t type, uint32_t lost, FecBuffer* outputs);
  // outputs[r] gets, for p < length, the sum over c of matrix[r * columns + c] * inputs[c][p].
  static int multiply(const FecBuffer* const* inputs, uint32_t inputCount, uint32_t length, uint32_t rows,
                      uint32_t columns, const uint8_t* matrix, FecBuffer* const* outputs, uint32_t outputCount);

  // The generator row r (0 .. k+m-1) of a matrix type, k bytes; none for other types.
  static const uint8_t* generatorRow(uint32_t type, uint32_t r);
  // The decoding matrix (k x k) under a pattern number; none when there is none.
  static const uint8_t* decodeMatrix(uint32_t pattern);
  static uint32_t decodeMatrixCount();  // 104
};

}  // namespace trans
}  // namespace ostrin
