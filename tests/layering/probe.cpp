// Compiled against one layer's include path only. The build defines
// PROBE_HEADER: a header of the layer itself (must compile) or of a layer
// above it (must not be found).
#include PROBE_HEADER

int layering_probe_anchor;
