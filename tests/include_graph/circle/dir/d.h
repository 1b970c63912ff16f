#include "dir/c.h"
