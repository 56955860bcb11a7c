#pragma once

// The angle constants of segmora, each in the precision the steps that use it compute in.

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;
// 2pi rounded to float, for the steps that measure circular gaps in single precision.
constexpr float kTwoPiF = 6.2831855f;

// 3pi/2 and 2pi written to 11 decimals: the detector core's alignment fold and angle
// distance have always used these shorter values, and its results depend on them bit for
// bit.
constexpr double kThreeHalvesPi11 = 4.71238898038;
constexpr double kTwoPi11 = 6.28318530718;
