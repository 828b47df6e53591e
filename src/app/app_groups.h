// app_groups: helpers of the camera, streaming and recording command groups.
//   getUInt16, getUInt32   - little-endian readers of the system-information record
//   sysinfo_record_text    - the twelve labelled lines of a system-information record
//   sensor_dev_name        - name of a sensor's logical device in the two sensor listings
#pragma once

#include <cstdio>
#include <string>

// Byte 0 plus 256 times byte 1; reads exactly two bytes, no alignment needed.
unsigned int getUInt16(const unsigned char *buffer);
// getUInt16 of bytes 0-1 plus 65536 times getUInt16 of bytes 2-3.
unsigned int getUInt32(const unsigned char *buffer);

// Prints the record (at least 149 readable bytes) to out, each text bounded to its field.
std::string sysinfo_record_text(const unsigned char *rec);

// Name of logical device log_dev_num: the six-name table of "glistsensorinfo",
// or with selected_table the three-name table of "gsensorinfo"; "unknown" outside.
const char *sensor_dev_name(int log_dev_num, bool selected_table);
