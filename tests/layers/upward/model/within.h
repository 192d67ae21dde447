#pragma once

// Down the layers and within its own: allowed.
#include "base/clock.h"
#include "model/chart_data.h"
#include "scan_tables.h"
