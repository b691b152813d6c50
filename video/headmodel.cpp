#include "video/headmodel.h"

void InitHeadModel() {}
