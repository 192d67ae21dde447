// The web over the session only: its includes keep to the graph, its links (layer_links.cmake) do not.
#include "session/session.h"
