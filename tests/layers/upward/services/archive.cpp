// Services over the protocol only: a link to the engine has nothing here that needs it.
#include "protocol/slot_reading.h"
