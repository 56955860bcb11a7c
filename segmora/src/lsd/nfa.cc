#include "lsd/nfa.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr int kInverseCacheSize = 100000;

// 1/i at index i, shared by every detection. It is filled completely on first use under the
// thread-safe initialisation of a function-local static, so concurrent detections only ever
// read it; the values are the same as a lazy fill would store.
struct InverseCache {
  double values[kInverseCacheSize];
  InverseCache() {
    values[0] = 0.0;
    for (int i = 1; i < kInverseCacheSize; ++i) values[i] = 1.0 / i;
  }
};

const double* inverse_cache() {
  static const InverseCache cache;
  return cache.values;
}

// Corner coordinates the iterator can step around (one column before, one row after) without
// leaving the 32-bit range of its pixel position.
bool fits_int(double v) {
  constexpr double kLimit = 2147483647.0 - 4.0;
  return v >= -kLimit && v <= kLimit;
}

}  // namespace

double lanczos_log_gamma(double x) {
  static const double q[7] = {75122.6331530, 80916.6278952, 36308.2951477, 8687.24529705,
                              1168.92649479, 83.8676043424, 2.50662827511};
  double a = (x + 0.5) * log(x + 5.5) - (x + 5.5);
  double b = 0.0;
  for (int n = 0; n < 7; ++n) {
    a -= log(x + n);
    b += q[n] * pow(x, n);
  }
  return a + log(b);
}

double windschitl_log_gamma(double x) {
  return 0.918938533204673 + (x - 0.5) * log(x) - x +
         0.5 * x * log(x * sinh(1 / x) + 1 / (810.0 * pow(x, 6.0)));
}

double log_gamma_approx(double x) {
  return x > 15.0 ? windschitl_log_gamma(x) : lanczos_log_gamma(x);
}

double nfa(int n, int k, double p, double log_tests) {
  if (n < 0 || k < 0 || k > n || p <= 0.0 || p >= 1.0) {
    lsd_fail("nfa: wrong n, k or p values.");
  }
  if (n == 0 || k == 0) return -log_tests;
  if (n == k) return -log_tests - n * log10(p);

  const double odds = p / (1.0 - p);
  const double log_first = log_gamma_approx(n + 1.0) - log_gamma_approx(k + 1.0) -
                           log_gamma_approx(n - k + 1.0) + k * log(p) + (n - k) * log(1.0 - p);
  double t = exp(log_first);
  if (t == 0.0 || nearly_equal(t, 0.0)) {
    // The first term underflows: it alone stands for the tail when k lies above the
    // expected count, otherwise the tail is taken as 1.
    if (k > n * p) return -log_first / 2.302585092994046 - log_tests;
    return -log_tests;
  }

  const double* cache = inverse_cache();
  double tail = t;
  for (int i = k + 1; i <= n; ++i) {
    const double recip = i < kInverseCacheSize ? cache[i] : 1.0 / i;
    const double ratio = (n - i + 1) * recip;
    const double factor = ratio * odds;
    t = t * factor;
    tail += t;
    if (ratio < 1.0) {
      // Geometric bound on the terms left; an error of 10% in the result is accepted.
      const double bound = t * ((1.0 - pow(factor, n - i + 1)) / (1.0 - factor) - 1.0);
      if (bound < 0.1 * fabs(-log10(tail) - log_tests) * tail) break;
    }
  }
  return -log10(tail) - log_tests;
}

double inter_low(double x, double x1, double y1, double x2, double y2) {
  if (x1 > x2 || x < x1 || x > x2) {
    lsd_fail("inter_low: unsuitable input, 'x1>x2' or 'x<x1' or 'x>x2'.");
  }
  if (nearly_equal(x1, x2) && y1 < y2) return y1;
  if (nearly_equal(x1, x2) && y1 > y2) return y2;
  // Two identical end points leave 0/0 below; the side is then the single point y1.
  if (x2 == x1) return y1;
  return y1 + (x - x1) * (y2 - y1) / (x2 - x1);
}

double inter_hi(double x, double x1, double y1, double x2, double y2) {
  if (x1 > x2 || x < x1 || x > x2) {
    lsd_fail("inter_hi: unsuitable input, 'x1>x2' or 'x<x1' or 'x>x2'.");
  }
  if (nearly_equal(x1, x2) && y1 < y2) return y2;
  if (nearly_equal(x1, x2) && y1 > y2) return y1;
  if (x2 == x1) return y1;
  return y1 + (x - x1) * (y2 - y1) / (x2 - x1);
}

bool ri_end(const RectIterator* it) {
  if (it == nullptr) lsd_fail("ri_end: nullptr iterator.");
  return static_cast<double>(it->x) > it->corner_x[2];
}

void ri_inc(RectIterator* it) {
  if (it == nullptr) lsd_fail("ri_inc: nullptr iterator.");
  if (!ri_end(it)) ++it->y;
  while (static_cast<double>(it->y) > it->y_end && !ri_end(it)) {
    ++it->x;
    if (ri_end(it)) return;
    const double x = it->x;
    const double* cx = it->corner_x;
    const double* cy = it->corner_y;
    it->y_start = x < cx[3] ? inter_low(x, cx[0], cy[0], cx[3], cy[3])
                            : inter_low(x, cx[3], cy[3], cx[2], cy[2]);
    it->y_end = x < cx[1] ? inter_hi(x, cx[0], cy[0], cx[1], cy[1])
                          : inter_hi(x, cx[1], cy[1], cx[2], cy[2]);
    it->y = static_cast<int32_t>(ceil(it->y_start));
  }
}

RectIterator* ri_ini(const RegionRect* rec) {
  if (rec == nullptr) lsd_fail("ri_ini: invalid rectangle.");
  RectIterator* it = static_cast<RectIterator*>(malloc(sizeof(RectIterator)));
  if (it == nullptr) lsd_fail("ri_ini: Not enough memory.");

  const double hdx = rec->width * rec->dx * 0.5;
  const double hdy = rec->width * rec->dy * 0.5;
  const double vx[4] = {rec->x1 - hdy, rec->x2 - hdy, rec->x2 + hdy, rec->x1 + hdy};
  const double vy[4] = {rec->y1 + hdx, rec->y2 + hdx, rec->y2 - hdx, rec->y1 - hdx};
  // A rectangle with non-finite or huge corners (weights that overflowed) cannot be walked
  // in 32-bit pixel coordinates; refuse it before any conversion to an integer.
  for (int m = 0; m < 4; ++m) {
    if (!fits_int(vx[m]) || !fits_int(vy[m])) {
      free(it);
      lsd_fail("ri_ini: invalid rectangle.");
    }
  }

  int offset;
  if (rec->x1 < rec->x2 && rec->y1 <= rec->y2) {
    offset = 0;
  } else if (rec->x1 >= rec->x2 && rec->y1 < rec->y2) {
    offset = 1;
  } else if (rec->x1 > rec->x2 && rec->y1 >= rec->y2) {
    offset = 2;
  } else {
    offset = 3;
  }
  for (int m = 0; m < 4; ++m) {
    it->corner_x[m] = vx[(offset + m) % 4];
    it->corner_y[m] = vy[(offset + m) % 4];
  }

  // One column before the first, with an empty span, so that ri_inc opens the first column.
  it->x = static_cast<int32_t>(ceil(it->corner_x[0]) - 1);
  it->y = static_cast<int32_t>(ceil(it->corner_y[0]));
  it->y_start = -std::numeric_limits<double>::max();
  it->y_end = -std::numeric_limits<double>::max();
  ri_inc(it);
  return it;
}

double rect_nfa(const RegionRect* rec, const ImageDouble* angles, double log_tests) {
  if (rec == nullptr) lsd_fail("rect_nfa: invalid rectangle.");
  if (angles == nullptr) lsd_fail("rect_nfa: invalid 'angles'.");

  int n = 0;
  int k = 0;
  const long long cols = angles->cols;
  const long long rows = angles->rows;
  RectIterator* it = ri_ini(rec);
  for (; !ri_end(it); ri_inc(it)) {
    if (it->x < 0 || it->y < 0 || it->x >= cols || it->y >= rows) continue;
    ++n;
    if (isaligned(it->x, it->y, angles, rec->theta, rec->prec)) ++k;
  }
  free(it);
  return nfa(n, k, rec->p, log_tests);
}
