// app_groups: helpers of the camera, streaming and recording command groups.
//   sysinfo_record_text    - the twelve labelled lines of a system-information record
//   report_failure, board_failed - the line that says why an operation has no answer
//   board_update           - a firmware update with its progress and outcome lines
//   print_storage, print_data_source, print_temperature, print_mux_states
//                          - the lines that show those records
//   sensor_dev_name        - name of a sensor's logical device in the two sensor listings
#pragma once

#include <cstdio>
#include <string>

#include "board_records.h"

class Board;

// What went wrong with a device operation that ended as kind, in one stderr
// line (none when the device already printed the board's NAK or ACK); 0 for
// BOARD_OUTCOME_OK, 1 otherwise.
int report_failure(const char *command, board_outcome_t kind);
// After a device operation: 0 when the board gave the answer asked for;
// otherwise 1, after report_failure's line. Handlers print the board's values
// only on 0, and return this as their result.
template <class T> int board_failed(const char *command, const Result<T> &result)
{
    return result.ok() ? 0 : report_failure(command, result.kind);
}

// Uploads the firmware file at path, has the board install it and shows how
// it goes: each new status, "Update finish..." or why it failed; 0 or -1.
int board_update(Board &board, const char *path);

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
