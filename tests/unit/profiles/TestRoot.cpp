// The profile tests touch fixed paths (/dev, /sys, /proc) only under a
// temporary root, which must be in place before the platform first reads it.
#include "common/FakeRoot.h"

namespace {
const bool kRootReady = (fakeroot::Root(), true);
}  // namespace
