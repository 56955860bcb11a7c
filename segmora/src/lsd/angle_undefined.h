#pragma once

// Marks a pixel without a level-line angle. Every stage that writes or reads level-line
// angles recognises it by exact comparison, so it lies far outside any angle in radians.
constexpr double ANGLE_UNDEFINED = -1024.0;
