// pcapfile: capture files in the pcap format, written with libpcap.
//
//   PCAPFILE_RAW_IPV4 / PCAPFILE_USER0 - link types: IPv4 packets, or records of our own
//   Pcap_Open   - creates (truncates) a capture file of one link type; null on failure
//   Pcap_Write  - appends one packet stamped with the time of day; on disk at once
//   Pcap_Close  - closes the file
#pragma once

enum {
    PCAPFILE_RAW_IPV4 = 0, // each packet an IPv4 packet, no link header
    PCAPFILE_USER0 = 1,    // the first link type reserved for private use
};

typedef struct pcap_file_t *Pcap_Handle_t;

// why (why_size bytes) receives the reason when the file cannot be made.
Pcap_Handle_t Pcap_Open(const char *path, int link_type, char *why, int why_size);
// Flushed per packet, so a run that ends by Ctrl-C or a crash leaves a
// readable capture. 0, or -1 when the write failed.
int Pcap_Write(Pcap_Handle_t handle, const unsigned char *bytes, int len);
void Pcap_Close(Pcap_Handle_t handle);
