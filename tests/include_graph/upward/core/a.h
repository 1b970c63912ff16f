#include "dir/b.h"
