// link_capture: what the link exchanges, written into a pcap capture file as
// it happens.
//
//   link_capture_open  - starts writing every frame to a capture file; 0, or -1 with
//                        the reason in why
//   link_capture_close - stops and closes the file
//   link_capture_path_for - the file name of one board in a fleet run
//
// UDP frames become IPv4/UDP packets with the real addresses and ports. Serial
// frames go into a file of the first private link type (147), each behind a
// small header:
//   0  direction: 0 sent by the tool, 1 received
//   1  kind: 0 bytes of the serial line, 1 a line of the FTP control connection
//   2  n, then n bytes: the serial device, or the FTP server as address:port
//   2+1+n  m, then m bytes: why the tool passed the frame over (empty when it did not)
//   then the frame's bytes
// An upload's FTP control lines go into an IPv4 capture as TCP segments to
// port 21, with the password as "****".
#pragma once

#include <string>

int link_capture_open(const char *path, int serial, char *why, int why_size);
void link_capture_close(void);
// FILE with "-" and the board (its address, or the serial device's last
// name) put before the extension: cap.pcap, 10.0.0.5 -> cap-10.0.0.5.pcap.
std::string link_capture_path_for(const std::string &path, const std::string &board);
