// The erasure code: the FEC type table, GF(2^8) tables, generator and decoding matrices, the
// coded strings and the coder.
#include "trans/fec_codec.h"

#include <cstring>
#include <new>

#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {

// Builds redundant strings from up to five data strings and restores lost data strings from the
// ones that arrived, with arithmetic in GF(2^8). The tables are computed once, on first use, and
// only read afterwards. encode takes rows of a type's generator matrix; decode turns the set of
// positions it uses into a bit mask that, with the type's offset, selects an inverse computed in
// advance. Both end in Combine, a weighted XOR sum, which relies on FecBuffer keeping its unused
// bytes zero.
LogLimiter g_typeLog;
LogLimiter g_codecLog;

constexpr uint32_t kPatternSlots = 349;  // the largest pattern number is 120 + 228

struct Tables {
  // Twice the period of 255, so the sum of two logarithms (at most 254 + 254 = 508) is an index
  // without a modulo.
  uint8_t exp[512];
  // Signed and wider than a byte, because the logarithms run up to 254 and zero, which has none,
  // is marked with -1.
  int16_t log[256];
  uint8_t inv[256];
  uint8_t mul[256][256];
  // Generators of the matrix types 6 .. 12, (k + m) x k each, rows in order.
  uint8_t gen[13][kFecMaxSlots][kFecMaxData];
  bool hasGen[13];
  // One k x k inverse per pattern, its rows packed k bytes apart, unlike the rows of gen, which
  // are kFecMaxData bytes apart.
  uint8_t dec[kPatternSlots][kFecMaxData * kFecMaxData];
  bool hasDec[kPatternSlots];
  uint32_t decCount;
  Tables();
  bool invert(uint8_t* a, uint32_t n, uint8_t* out) const;
};

Tables::Tables() : hasGen(), hasDec(), decCount(0) {
  // exp and log of the generator 2 under 0x11D.
  uint32_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = static_cast<uint8_t>(x);
    log[x] = static_cast<int16_t>(i);
    // Doubling is a shift, and a carry out of the byte is folded back with the polynomial: 0x80
    // becomes 0x100, then 0x1D, so exp[8] = 0x1D.
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  exp[255] = 1;
  for (int i = 256; i < 512; ++i) exp[i] = exp[i - 255];
  log[0] = -1;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // Zero is sorted out first, since its logarithm of -1 is no valid operand. Otherwise
      // products are sums of logarithms: 2 * 0x80 = exp[1 + 7] = 0x1D.
      mul[a][b] = (a == 0 || b == 0) ? 0 : exp[log[a] + log[b]];
    }
  }
  inv[0] = 0;
  // For a = 1 this reads exp[255], which is why that entry had to be set. For a = 2 it gives
  // exp[254] = 0x8E, and 2 * 0x8E is 1 again.
  for (int a = 1; a < 256; ++a) inv[a] = exp[255 - log[a]];

  // Generators: identity rows, then the redundant rows.
  static const uint8_t kX[4] = {0x01, 0x1E, 0x10, 0x14};
  // No value occurs in both lists, so kX[r] ^ kY[c] is never 0. Entries of the form 1 / (x ^ y)
  // with distinct x and distinct y make a Cauchy matrix, whose square submatrices can all be
  // inverted; a changed value must keep the two lists disjoint and free of duplicates.
  static const uint8_t kY[4] = {0x00, 0x05, 0x0F, 0x19};
  for (uint32_t type = 6; type <= 12; ++type) {
    const FecTypeInfo info = fecTypeInfo(type);
    std::memset(gen[type], 0, sizeof(gen[type]));
    for (uint32_t r = 0; r < info.k; ++r) gen[type][r][r] = 1;
    for (uint32_t r = 0; r < info.m; ++r) {
      for (uint32_t c = 0; c < info.k; ++c) {
        gen[type][info.k + r][c] = type == 6 ? (r == 0 ? (c == 0 ? 0x74 : 0x2F) : (c == 0 ? 0x6E : 0xBA))
                                             : inv[kX[r] ^ kY[c]];
      }
    }
    hasGen[type] = true;
  }

  // Decoding matrices: every set of k positions but the k data positions.
  for (uint32_t type = 6; type <= 12; ++type) {
    const FecTypeInfo info = fecTypeInfo(type);
    const uint32_t n = info.k + info.m;
    const uint32_t dataMask = (1u << info.k) - 1;
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
      // With all data positions present there is nothing to solve, so that mask gets no matrix.
      if (static_cast<uint32_t>(__builtin_popcount(mask)) != info.k || mask == dataMask) continue;
      uint8_t a[kFecMaxData * kFecMaxData];
      uint32_t nextRedundant = info.k;
      // Row j belongs to data position j: its identity row if it was received, otherwise the next
      // received redundant row. decode must order its inputs in the same way. For type 9 with
      // positions 0, 2 and 3 the rows are 0, 3, 2.
      for (uint32_t j = 0; j < info.k; ++j) {
        uint32_t row = j;
        if (!(mask & (1u << j))) {
          while (!(mask & (1u << nextRedundant))) ++nextRedundant;
          row = nextRedundant++;
        }
        std::memcpy(a + j * info.k, gen[type][row], info.k);
      }
      const uint32_t pattern = mask + info.offset;
      // A singular matrix leaves hasDec false, so the partly written slot is not handed out.
      if (pattern < kPatternSlots && !hasDec[pattern] && invert(a, info.k, dec[pattern])) {
        hasDec[pattern] = true;
        ++decCount;
      }
    }
  }
}

// Gauss-Jordan over the field; false for a singular matrix.
bool Tables::invert(uint8_t* a, uint32_t n, uint8_t* out) const {
  // out starts as the identity and receives each row operation done on a; once a has become the
  // identity, out is the inverse. The content of a is lost.
  std::memset(out, 0, n * n);
  for (uint32_t i = 0; i < n; ++i) out[i * n + i] = 1;
  for (uint32_t col = 0; col < n; ++col) {
    uint32_t pivot = col;
    while (pivot < n && a[pivot * n + col] == 0) ++pivot;
    // No usable pivot in this column means the rows are dependent.
    if (pivot == n) return false;
    if (pivot != col) {
      for (uint32_t c = 0; c < n; ++c) {
        std::swap(a[pivot * n + c], a[col * n + c]);
        std::swap(out[pivot * n + c], out[col * n + c]);
      }
    }
    // Read before the loop, because the loop turns the pivot itself into 1. The pivot is not zero,
    // so the placeholder inv[0] is not used.
    const uint8_t scale = inv[a[col * n + col]];
    for (uint32_t c = 0; c < n; ++c) {
      a[col * n + c] = mul[a[col * n + c]][scale];
      out[col * n + c] = mul[out[col * n + c]][scale];
    }
    for (uint32_t r = 0; r < n; ++r) {
      // Copied first, as the loop clears this very entry when c reaches col. XOR serves as both
      // addition and subtraction in this field.
      const uint8_t f = a[r * n + col];
      if (r == col || f == 0) continue;
      for (uint32_t c = 0; c < n; ++c) {
        a[r * n + c] ^= mul[f][a[col * n + c]];
        out[r * n + c] ^= mul[f][out[col * n + c]];
      }
    }
  }
  return true;
}

// The language makes the first call build the tables exactly once, even with several threads
// arriving together. As they are not destroyed, objects torn down at exit can still use them.
const Tables& T() {
  static const Tables* tables = new Tables();  // process-wide, never freed
  return *tables;
}

// dst[p] ^= src[p], eight bytes at a time.
void XorInto(uint8_t* dst, const uint8_t* src, uint32_t n) {
  uint32_t p = 0;
  for (; p + 8 <= n; p += 8) {
    uint64_t a, b;
    // memcpy instead of a pointer cast, since the strings need not be aligned to eight bytes.
    std::memcpy(&a, dst + p, 8);
    std::memcpy(&b, src + p, 8);
    a ^= b;
    std::memcpy(dst + p, &a, 8);
  }
  for (; p < n; ++p) dst[p] ^= src[p];
}

// dst[p] ^= coef * src[p].
void MulXorInto(uint8_t* dst, const uint8_t* src, uint32_t n, uint8_t coef) {
  // Multiplying by 0 adds nothing and by 1 changes nothing, so only the other coefficients pay for
  // table lookups.
  if (coef == 0) return;
  if (coef == 1) {
    XorInto(dst, src, n);
    return;
  }
  const uint8_t* row = T().mul[coef];
  uint32_t p = 0;
  for (; p + 4 <= n; p += 4) {
    dst[p] ^= row[src[p]];
    dst[p + 1] ^= row[src[p + 1]];
    dst[p + 2] ^= row[src[p + 2]];
    dst[p + 3] ^= row[src[p + 3]];
  }
  for (; p < n; ++p) dst[p] ^= row[src[p]];
}

// out = sum over c of coefs[c] * in[c], `length` bytes (inputs zero beyond their size).
bool Combine(const FecBuffer* const* in, const uint8_t* coefs, uint32_t count, uint32_t length, FecBuffer& out) {
  // Emptying first makes the bytes that resize exposes zero, the start value of the sum. It also
  // means that out must not be one of the inputs.
  out.clear();
  if (!out.resize(length)) return false;
  for (uint32_t c = 0; c < count; ++c) {
    // A shorter input adds just its own bytes, as zeros would change nothing. With inputs of 100
    // and 60 bytes and length 100, bytes 60 to 99 come from the first alone.
    const uint32_t n = in[c]->size() < length ? in[c]->size() : length;
    MulXorInto(out.data(), in[c]->data(), n, coefs[c]);
  }
  return true;
}

}  // namespace

// Each entry is k, m and offset. For types 7 to 12 the offset is the previous type's offset plus
// its largest mask, which keeps the pattern ranges apart: type 7 reaches 12 + 24 = 36, and type 8,
// starting from offset 36, has 36 + 5 = 41 as its lowest pattern.
FecTypeInfo fecTypeInfo(uint32_t type) {
  FecTypeInfo i;
  switch (type) {
    case 1: i = {4, 1, 0}; break;
    case 2: i = {3, 1, 0}; break;
    case 3: i = {2, 1, 0}; break;
    case 5: i = {5, 1, 0}; break;
    case 6: i = {2, 2, 0}; break;
    case 7: i = {2, 3, 12}; break;
    case 8: i = {2, 4, 36}; break;
    case 9: i = {3, 2, 84}; break;
    case 10: i = {3, 3, 112}; break;
    case 11: i = {4, 2, 168}; break;
    case 12: i = {4, 3, 228}; break;
    case 14: i = {1, 0, 0}; break;
    case 15: i = {5, 4, 0}; break;
    default:
      if (g_typeLog.allow()) transLogf(4, "%s fec type error :%d\n", "[fecInfo]", static_cast<int>(type));
      break;
  }
  return i;
}

// Types 14 and 15 have an entry in the table above but are not coded: encode refuses them.
bool fecTypeCodes(uint32_t type) { return type == 1 || type == 2 || type == 3 || (type >= 5 && type <= 12); }

uint8_t gfMul(uint8_t a, uint8_t b) { return T().mul[a][b]; }
uint8_t gfInverse(uint8_t a) { return T().inv[a]; }

// --- FecBuffer ---

FecBuffer::FecBuffer() {
  // The trailing () zeroes the memory. A failed allocation is remembered in m_failed instead of
  // thrown, and grow and set refuse from then on.
  m_data = new (std::nothrow) uint8_t[kInitialCapacity]();
  if (m_data) {
    m_capacity = kInitialCapacity;
  } else {
    m_failed = true;
  }
}

FecBuffer::~FecBuffer() { delete[] m_data; }

FecBuffer::FecBuffer(const FecBuffer& o) : FecBuffer() { *this = o; }

FecBuffer& FecBuffer::operator=(const FecBuffer& o) {
  if (this != &o) set(o.m_data, o.m_size);
  return *this;
}

// Bytes from size to capacity are always zero: growing by resize needs no fill.
bool FecBuffer::grow(uint32_t more) {
  if (m_failed) return false;
  // Computed in 64 bits, so that size plus request cannot wrap around and pass as small.
  const uint64_t need = static_cast<uint64_t>(m_size) + more;
  if (need <= m_capacity) return true;
  // Starting from capacity + 1 guarantees growth even from 0. A capacity of 1500 with 1600 needed
  // goes to 1501, then 3002, provided the limit allows it.
  uint64_t cap = static_cast<uint64_t>(m_capacity) + 1;
  while (cap < need) cap *= 2;
  if (cap > kMaxCapacity) {
    if (need > kMaxCapacity) return false;  // refused: the content stays
    cap = kMaxCapacity;
  }
  uint8_t* grown = new (std::nothrow) uint8_t[cap]();
  if (!grown) {
    // Unlike a request above the limit, which leaves the buffer usable, running out of memory bars
    // it from growing for good.
    m_failed = true;
    return false;
  }
  if (m_size) std::memcpy(grown, m_data, m_size);
  delete[] m_data;
  m_data = grown;
  m_capacity = static_cast<uint32_t>(cap);
  return true;
}

bool FecBuffer::set(const void* bytes, uint32_t n) {
  if (m_failed) return false;
  if (n > m_capacity) {
    const uint32_t keep = m_size;
    // With size 0, grow counts only n and skips copying bytes that are about to be replaced.
    m_size = 0;  // the old bytes need no copy
    if (!grow(n)) {
      m_size = keep;  // refused or out of memory: the content stays
      return false;
    }
  }
  if (n && bytes) std::memcpy(m_data, bytes, n);
  // A null source stands for n zero bytes.
  if (!bytes && n) std::memset(m_data, 0, n);
  // Wipes what the longer old content leaves behind, so the bytes past the size stay zero.
  if (n < m_size) std::memset(m_data + n, 0, m_size - n);
  m_size = n;
  return true;
}

bool FecBuffer::append(uint32_t n, uint8_t byte) {
  if (!grow(n)) return false;
  std::memset(m_data + m_size, byte, n);
  m_size += n;
  return true;
}

// Keeps the capacity, so a reused buffer needs no new allocation.
void FecBuffer::clear() {
  if (m_data && m_size) std::memset(m_data, 0, m_size);
  m_size = 0;
}

bool FecBuffer::resize(uint32_t n) {
  if (n <= m_size) {
    if (m_data && n < m_size) std::memset(m_data + n, 0, m_size - n);
    m_size = n;
    return true;
  }
  if (!grow(n - m_size)) return false;
  m_size = n;
  return true;
}

// --- FecCodec ---

FecCodec::FecCodec() { T(); }

// Null for the types with one redundant string, which use plain XOR and have no stored generator.
const uint8_t* FecCodec::generatorRow(uint32_t type, uint32_t r) {
  if (type < 6 || type > 12 || !T().hasGen[type]) return nullptr;
  const FecTypeInfo info = fecTypeInfo(type);
  return r < info.k + info.m ? T().gen[type][r] : nullptr;
}

const uint8_t* FecCodec::decodeMatrix(uint32_t pattern) {
  return pattern < kPatternSlots && T().hasDec[pattern] ? T().dec[pattern] : nullptr;
}

uint32_t FecCodec::decodeMatrixCount() { return T().decCount; }

// Output r is the sum of the inputs weighted by row r of the matrix, whose rows must lie `columns`
// bytes apart.
int FecCodec::multiply(const FecBuffer* const* inputs, uint32_t inputCount, uint32_t length, uint32_t rows,
                       uint32_t columns, const uint8_t* matrix, FecBuffer* const* outputs, uint32_t outputCount) {
  if (!inputs || !outputs || !matrix || inputCount < columns || outputCount < rows) {
    if (g_codecLog.allow()) {
      transLogf(4, "src data error src data size:%u fecAudioPktNum:%u,redunBuf size:%u MatrixRows:%u\n", inputCount,
                columns, outputCount, rows);
    }
    return kFecError;
  }
  for (uint32_t r = 0; r < rows; ++r) Combine(inputs, matrix + r * columns, columns, length, *outputs[r]);
  return 0;
}

// `longest` has to cover the longest data string: bytes beyond it would be left out of the sums.
// The redundant strings get exactly this length.
int FecCodec::encode(const FecBuffer* const* data, uint32_t longest, uint32_t type, FecBuffer* redundant) {
  const FecTypeInfo info = fecTypeInfo(type);
  if (!fecTypeCodes(type) || !data || !redundant) {
    if (g_codecLog.allow()) transLogf(4, "%s unknown algoToEnCodMatrix fecAlgo:%d\n", "[fecInfo]", static_cast<int>(type));
    return kFecError;
  }
  const FecBuffer* const* in = data;
  // One redundant string is the XOR of all the data strings, so no matrix is needed.
  if (info.m == 1) {
    static const uint8_t kOnes[kFecMaxData] = {1, 1, 1, 1, 1};
    Combine(in, kOnes, info.k, longest, redundant[0]);
    return 0;
  }
  FecBuffer* out[kFecMaxRedundant];
  for (uint32_t r = 0; r < info.m; ++r) out[r] = &redundant[r];
  uint8_t rows[kFecMaxRedundant * kFecMaxData];
  // Packs the rows from their stored width of kFecMaxData down to k, the step that multiply uses.
  for (uint32_t r = 0; r < info.m; ++r) std::memcpy(rows + r * info.k, generatorRow(type, info.k + r), info.k);
  return multiply(in, info.k, longest, info.m, info.k, rows, out, info.m);
}

// table maps each position, data first and then redundant, to an index in slots. Restored strings
// land in outputs under their data position.
int FecCodec::decode(const FecBuffer* const* slots, const uint8_t* table, uint32_t type, uint32_t lost,
                     FecBuffer* outputs) {
  const FecTypeInfo info = fecTypeInfo(type);
  if (!slots || !table || !outputs || info.k == 0 || info.k + info.m > kFecMaxSlots) return kFecError;
  // The walk: data positions as they are; each missing data position (ascending) takes the next
  // received redundant position (ascending) until the lost ones are covered.
  const FecBuffer* work[kFecMaxData];
  uint32_t missing[kFecMaxData];
  uint32_t missingCount = 0, present = 0, used = 0, filled = 0, longest = 0;
  for (uint32_t i = 0; i < info.k + info.m; ++i) {
    const uint8_t s = table[i];
    if (s == kFecNoSlot || s >= kFecMaxSlots || !slots[s]) {
      if (i < info.k) missing[missingCount++] = i;
      continue;
    }
    ++present;
    if (i < info.k) {
      work[i] = slots[s];
    } else {
      // Data positions come first in the walk, so missingCount is final by the time a redundant
      // one is reached.
      if (filled == missingCount || filled >= lost) continue;  // enough: counted, not used
      work[missing[filled++]] = slots[s];
    }
    // Only strings that take part are marked; a spare redundant string would lead to a different
    // pattern.
    used |= 1u << i;
    if (slots[s]->size() > longest) longest = slots[s]->size();
  }
  // Leaves before the clean-up at the end, so the outputs keep their earlier content in this case.
  if (present < info.k) return kFecError;
  int result = kFecOk;
  // Either nothing is missing, or `lost` was smaller than the number of gaps and left some of them
  // uncovered.
  if (missingCount == 0 || filled != missingCount) {
    result = kFecNoMatrix;
  } else if (info.m == 1) {
    static const uint8_t kOnes[kFecMaxData] = {1, 1, 1, 1, 1};
    // The XOR of the redundant string and the surviving data strings cancels everything except the
    // missing one.
    Combine(work, kOnes, info.k, longest, outputs[missing[0]]);
  } else {
    // For type 9 with position 1 lost and 0, 2 and 3 received, used is 1 + 4 + 8 = 13 and the
    // pattern is 13 + 84 = 97.
    const uint8_t* d = decodeMatrix(used + info.offset);
    if (!d || type == 15) {
      result = kFecNoMatrix;
    } else {
      for (uint32_t j = 0; j < missingCount; ++j) {
        // Row p of the inverse yields data string p. It comes out as long as the longest string
        // used, padding zeros included, as its original length is not known here.
        Combine(work, d + missing[j] * info.k, info.k, longest, outputs[missing[j]]);
      }
    }
  }
  // Only restored strings stay in the outputs.
  for (uint32_t p = 0; p < kFecMaxSlots; ++p) {
    bool restored = false;
    for (uint32_t j = 0; result == kFecOk && j < missingCount; ++j) restored = restored || missing[j] == p;
    if (!restored) outputs[p].clear();
  }
  return result;
}

}  // namespace trans
}  // namespace ostrin
