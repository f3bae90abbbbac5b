#pragma once
// The project file of a run: PROJECT.kvx (or a new project) under the options, --save writing it
// without running, and the save at the run's end.

#include <ostream>
#include <string>

#include "cli/cli_app.h"
#include "cli/project_options.h"
#include "cli/run_options.h"

namespace kvx::cli {

// The project the options apply over: PROJECT.kvx, or a new one. A file that cannot be loaded
// has shown its box on stderr.
bool OpenRunProject(const RunOptions& o);

// --hex only switches hexadecimal on; a loaded hexadecimal project stays so.
CounterOptions CounterOptionsOver(const RunOptions& o);

// After the options: a project built from options alone has no file to be saved into.
void SettleRunProject(const RunOptions& o);

// After a save that failed: why the file cannot be written there, when that can be found.
void ReportSaveFailure(const std::string& path, std::ostream& err);

// --save FILE: writes the project without running it.
int SaveRunProjectAs(const RunOptions& o, CliStreams& io);

// The end of a run with PROJECT.kvx: the counter, the queue and the totals go back into it.
bool SaveRunProjectAtEnd(const RunOptions& o);

}  // namespace kvx::cli
