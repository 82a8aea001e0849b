#include "StarBoard.h"
