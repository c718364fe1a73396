#include "engine/SolvaneKVSound.h"
