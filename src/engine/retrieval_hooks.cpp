// The project file's part of a retrieval's start and of its timer.
#include "engine/retrieval_control.h"
#include "model/project_file.h"

namespace kvx {

bool SaveProjectBeforeStart() { return SaveProject(false); }

void AutosaveProject() { StartAutosave(); }

}  // namespace kvx
