#pragma once
// TQIR_SpinEdit: the spin edit of the settings window's fields, Tqv_SpinEdit without changes.

#include "base/ui/qv_SpinEdit.h"

namespace vesk::base {

class TQIR_SpinEdit : public Tqv_SpinEdit {
public:
  using Tqv_SpinEdit::Tqv_SpinEdit;
};

} // namespace vesk::base
