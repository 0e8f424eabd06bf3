// The event-log collector as a console program of its own.
#include "diskevents/event_scoop.h"

int main() { return orvo::diskevents::event_scoop_main(); }
