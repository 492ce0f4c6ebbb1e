#pragma once
// The guards of the guardian's two windows: one overview and one help window per user. The two do
// not block each other.

#include "guardian/ui/qv_CustomRunOnce.h"

namespace vesk::guardian {

class TVESKServicesGuardian_UIRunOnce : public TCustom_ApplicationRunOnce {
public:
  QString AtomName() const override { return QStringLiteral("VESK_SERVICESGUARDIAN"); }
};

class TVESKServicesGuardian_HelpRunOnce : public TCustom_ApplicationRunOnce {
public:
  QString AtomName() const override { return QStringLiteral("VESK_SERVICESGUARDIAN_HELP"); }
};

} // namespace vesk::guardian
