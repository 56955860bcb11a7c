#include "lsd/rect_improvement.h"

#include "angle_constants.h"
#include "lsd/nfa.h"

namespace {

constexpr int kTrials = 5;

struct RectNfaContext {
  const ImageDouble* angles;
  double log_tests;
};

double evaluate_rect_nfa(const RegionRect* rec, void* context) {
  const RectNfaContext* c = static_cast<const RectNfaContext*>(context);
  return rect_nfa(rec, c->angles, c->log_tests);
}

// Five halvings of p (and with it of the tolerance), each kept when strictly better.
void try_finer_precision(RegionRect* rec, RectEvaluation evaluate, void* context, double* best) {
  RegionRect r;
  rect_copy(rec, &r);
  for (int n = 0; n < kTrials; ++n) {
    r.p *= 0.5;
    r.prec = r.p * kPi;
    const double value = evaluate(&r, context);
    if (value > *best) {
      *best = value;
      rect_copy(&r, rec);
    }
  }
}

// Five narrowings by half a pixel; `shift` moves the axis by a quarter pixel along the normal
// (-dy, dx) times shift, so that one long side stays in place (shift 0 narrows about the
// axis).
void try_narrower(RegionRect* rec, RectEvaluation evaluate, void* context, double shift,
                  double* best) {
  RegionRect r;
  rect_copy(rec, &r);
  for (int n = 0; n < kTrials; ++n) {
    if (!(r.width - 0.5 >= 0.5)) continue;
    if (shift != 0.0) {
      r.x1 += -r.dy * shift;
      r.y1 += r.dx * shift;
      r.x2 += -r.dy * shift;
      r.y2 += r.dx * shift;
    }
    r.width -= 0.5;
    const double value = evaluate(&r, context);
    if (value > *best) {
      *best = value;
      rect_copy(&r, rec);
    }
  }
}

}  // namespace

void rect_copy(const RegionRect* in, RegionRect* out) {
  if (in == nullptr || out == nullptr) lsd_fail("rect_copy: invalid 'in' or 'out'.");
  *out = *in;
}

double improve_rect_with(RegionRect* rec, RectEvaluation evaluate, void* context,
                         double min_log_nfa) {
  double best = evaluate(rec, context);
  if (best > min_log_nfa) return best;

  try_finer_precision(rec, evaluate, context, &best);
  if (best > min_log_nfa) return best;

  try_narrower(rec, evaluate, context, 0.0, &best);
  if (best > min_log_nfa) return best;

  try_narrower(rec, evaluate, context, 0.25, &best);
  if (best > min_log_nfa) return best;

  try_narrower(rec, evaluate, context, -0.25, &best);
  if (best > min_log_nfa) return best;

  try_finer_precision(rec, evaluate, context, &best);
  return best;
}

double improve_rect(RegionRect* rec, const ImageDouble* angles, double log_tests,
                    double min_log_nfa) {
  RectNfaContext context{angles, log_tests};
  return improve_rect_with(rec, evaluate_rect_nfa, &context, min_log_nfa);
}
