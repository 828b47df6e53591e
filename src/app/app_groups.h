// app_groups: helpers of the camera, streaming and recording command groups.
//   sysinfo_record_text    - the twelve labelled lines of a system-information record
//   print_storage, print_data_source, print_temperature, print_mux_states
//                          - the lines that show those records
//   sensor_dev_name        - name of a sensor's logical device in the two sensor listings
#pragma once

#include <cstdio>
#include <string>

#include "board_records.h"

// The record as twelve labelled lines.
std::string sysinfo_record_text(const SysInfo &record);

void print_storage(const StorageInfo &record);
void print_data_source(const DataSource &record);
void print_temperature(int temperature);
// Each mux's line, and under it a line per activity its state bits name.
void print_mux_states(const MuxStates &states);

// Name of logical device log_dev_num: the six-name table of "glistsensorinfo",
// or with selected_table the three-name table of "gsensorinfo"; "unknown" outside.
const char *sensor_dev_name(int log_dev_num, bool selected_table);
