#include "project/project.h"
namespace kvx { Project CurrentProject; }
