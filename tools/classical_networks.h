#pragma once

#include <string>

// The classical field networks: hand-built TorchScript modules that stand in for trained
// ones. They honour the model-directory contract of LineDetector:
//  - backbone.pt:   [1, 1, H, W] grey image in 0 ... 1 -> [1, 7, H, W] features (smoothed
//                   image, gx, gy, smoothed structure tensor Jxx, Jxy, Jyy, gradient norm);
//  - df_head.pt:    features -> [1, 1, H, W] float32 v, the distance to the nearest edge
//                   pixel being 5 * exp(-v) (scaled and capped, see classical_networks.cc);
//  - angle_head.pt: features -> [1, 1, H, W] float32 u in [0, 1), the line angle being pi * u
//                   (radians, x right, y down, modulo pi).
// Any H, W >= 1 is accepted.
namespace vistrel_tools {

// Writes "backbone.pt", "df_head.pt" and "angle_head.pt" into the existing directory `dir`.
// The archives depend only on the file names, so rewriting them gives identical bytes.
// Throws c10::Error when a file cannot be written.
void write_classical_networks(const std::string& dir);

}  // namespace vistrel_tools
