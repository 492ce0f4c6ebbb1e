#pragma once
// Whether a layout places a widget: a widget that a layout of its parent (or a layout nested in it)
// manages gets its geometry from there, so the scaling and font rules leave its size to the layout.
// GUI thread.

class QWidget;

namespace vesk::base {

bool PlacedByLayout(const QWidget *widget);

} // namespace vesk::base
