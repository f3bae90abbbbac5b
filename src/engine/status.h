#pragma once
// Status lines, statistics and the error log of a retrieval.

namespace kvx {

// Recomposes the statistics and queue-size lines and hands them to the front end.
void UpdateStatistics();

}  // namespace kvx
