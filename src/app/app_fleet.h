// app_fleet: the same statements on many boards, each run by one of a pool of
// worker processes.
//   app_fleet_run      runs the fleet the options name; returns the exit status
//   app_fleet_report   in a worker: tells the parent how many statements failed
//   app_fleet_worker_notes  in a worker: tells the parent each statement and the
//                      upload's percentage as they come, for the status block;
//                      returns the output observer it added for the board
#pragma once

#include "app_options.h"

int app_fleet_run(const app_options_t &options);

void app_fleet_report(int failures);
int app_fleet_worker_notes(void);
