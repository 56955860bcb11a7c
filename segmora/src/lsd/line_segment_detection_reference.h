#pragma once

// line_segment_detection in its straightforward form, kept to hold the optimised driver
// against: same arguments, same result, same failures.
double* line_segment_detection_reference(int* count_out, const double* image, int cols, int rows,
                                         double scale, double sigma_scale, double quant,
                                         double ang_th, double min_log_nfa, double density_th,
                                         bool nfa_on_image_gradient, const double* gradnorm,
                                         const double* gradangle);
