#pragma once
// Where a control stands in its parent, as the form definitions give it. Qt places widgets with
// layouts; the controls keep the value for the rules that depend on it (a client-aligned collapse
// panel never collapses, a client-aligned auto-size label behaves as a top-aligned one).

namespace vesk::base {

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

} // namespace vesk::base
