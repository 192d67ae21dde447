// A folder that is no layer any more: the check must refuse it.
#include "no_layer.h"
#include "views/text_table_model.h"
