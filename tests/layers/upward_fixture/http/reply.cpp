// A lower layer that reaches up, which the check must refuse.
#include "engine/job.h"
