#pragma once
// Collapse panels: panels with a painted header that collapse to it and expand again with a short
// animation, the process-wide registry of them (TCollapseHolder) with the current panel style, and
// the animation thread.
//
// This part holds the animation's arithmetic: how many steps a change takes and the height and
// progress of each step. Pure functions; any thread.

namespace vesk::base {

// The number of animation steps (0..50) for ExpandSteps and a change of Distance pixels: ExpandSteps
// itself (at most 100) when not negative; otherwise 15 from 300 pixels on and below that
// (Distance × 15 / 300 × 2 + 15) / 3, rounded. 0 means no animation.
int CollapseStepCount(int ExpandSteps, int Distance);

// The height after istep of Steps steps from ValueFrom to ValueTo: eased by the square root of
// sin(istep / Steps × π/2), rounded, never beyond ValueTo. Steps 0 gives ValueTo.
int CollapseStepHeight(int ValueFrom, int ValueTo, int istep, int Steps);

// The expand progress (0 collapsed .. 1 expanded) after istep of Steps steps of a collapse or expand.
double CollapseStepProgress(bool Collapsing, int istep, int Steps);

} // namespace vesk::base
