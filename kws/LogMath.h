// Integer log arithmetic of the keyword recogniser. A score is a natural logarithm divided by
// ln(base) and shifted right by `shift` bits (base 1.00001, shift 12: one unit is about 0.041
// nats); higher is better, and kLogZeroScore marks a state without a score. Add is log-domain
// addition through a table of corrections indexed by the difference of its arguments.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kws {

// A state or token without a score.
constexpr int32_t kLogZeroScore = -2147483647;

// a + b for scores, held inside [kScoreFloor, INT32_MAX]: long utterances and hostile models
// cannot overflow a sum, and a very bad score never turns into "no score".
constexpr int32_t kScoreFloor = -(1 << 30);
inline int32_t AddScore(int64_t a, int64_t b) {
  const int64_t s = a + b;
  return s < kScoreFloor ? kScoreFloor : (s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s));
}

class LogMath {
 public:
  LogMath() = default;
  // base must be above 1 (else an ERROR line and no table: Valid() is false).
  LogMath(double base, int shift, bool withTable);

  bool Valid() const { return m_base > 1.0; }
  // log(e^a + e^b) in score units; log-zero arguments give the other one.
  int32_t Add(int32_t a, int32_t b) const;
  // trunc(x / ln base) >> shift for a natural logarithm x, saturated to the int32 range first
  // (a value that is not a number gives log-zero).
  int32_t ToFixed(double x) const;
  // The most negative int32 shifted right by shift + 2 (-131072 with shift 12).
  int32_t LogZero() const { return m_logZero; }
  void Release();

  int TableSize() const { return static_cast<int>(m_table.size()); }
  int TableEntry(int i) const { return m_table[static_cast<size_t>(i)]; }
  int TableWidth() const { return m_width; }  // bytes an entry needs: 1, 2 or 4

 private:
  int32_t Correction(double i) const;

  double m_base = 0, m_lnBase = 0, m_log10Base = 0, m_invLnBase = 0, m_invLog10Base = 0;
  int m_shift = 0;
  int32_t m_logZero = 0;
  int m_width = 0;
  std::vector<int32_t> m_table;
};

}  // namespace kws
