#pragma once

// The engine reaching up into the tables: the check must refuse it.
#include "engine/scan_view.h"
#include "model/text_table_model.h"
#include "protocol/sensor_store.h"
