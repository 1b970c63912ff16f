#include "dir/d.h"
