// Integer logarithms and their addition table.
#include "kws/LogMath.h"

#include <cmath>

#include "kws/recog_helpers.h"

namespace kws {

LogMath::LogMath(double base, int shift, bool withTable) {
  if (!(base > 1.0) || shift < 0 || shift > 24) {
    RecogLog(__FILE__, __LINE__, kRecogError)("Base must be greater than 1.0");
    return;
  }
  m_base = base;
  m_lnBase = std::log(base);
  m_log10Base = std::log10(base);
  m_invLnBase = 1.0 / m_lnBase;
  m_invLog10Base = 1.0 / m_log10Base;
  m_shift = shift;
  m_logZero = static_cast<int32_t>(INT32_MIN) >> (shift + 2);
  if (!withTable) return;
  const int w = static_cast<int>(std::log(2.0) / m_lnBase + 0.5) >> shift;
  m_width = w < 256 ? 1 : (w < 65536 ? 2 : 4);
  // The corrections fall with the difference: the first difference without one is found by
  // halving, and entry j is the correction for a difference of j << shift raw units.
  double k = 0;
  if (Correction(0) > 0) {
    double lo = 0, hi = 1;
    while (Correction(hi) > 0 && hi < 4e9) hi *= 2;
    while (hi - lo > 1) {
      const double mid = std::floor((lo + hi) / 2);
      (Correction(mid) > 0 ? lo : hi) = mid;
    }
    k = hi;
  }
  const int64_t byShift = static_cast<int64_t>(k) >> shift;
  const int64_t entries = (byShift > 255 ? byShift : 255) + 1;
  m_table.assign(static_cast<size_t>(entries), 0);
  for (int64_t j = 0; j < entries; ++j) {
    const int32_t v = Correction(static_cast<double>(j << shift));
    if (v <= 0) break;
    m_table[static_cast<size_t>(j)] = v;
  }
}

int32_t LogMath::Correction(double i) const {
  const double v = std::log(1.0 + std::exp(-i * m_lnBase)) / m_lnBase + static_cast<double>(1 << m_shift) / 2.0;
  return static_cast<int32_t>(std::trunc(v)) >> m_shift;
}

int32_t LogMath::Add(int32_t a, int32_t b) const {
  if (a <= m_logZero) return b;
  if (b <= m_logZero) return a;
  const int64_t d = a > b ? static_cast<int64_t>(a) - b : static_cast<int64_t>(b) - a;
  const int32_t m = a > b ? a : b;
  if (d >= static_cast<int64_t>(m_table.size())) return m;
  return AddScore(m, m_table[static_cast<size_t>(d)]);
}

int32_t LogMath::ToFixed(double x) const {
  if (!Valid()) return 0;
  const double q = std::trunc(x / m_lnBase);
  if (std::isnan(q)) return m_logZero;
  const int32_t v = q <= -2147483648.0 ? INT32_MIN : (q >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(q));
  return v >> m_shift;
}

void LogMath::Release() { std::vector<int32_t>().swap(m_table); }

}  // namespace kws
