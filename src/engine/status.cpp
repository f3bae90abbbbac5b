#include "engine/status.h"

namespace kvx {

// Placeholder until the statistics line is composed here.
void UpdateStatistics() {}

}  // namespace kvx
