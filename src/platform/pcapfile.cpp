// pcapfile: libpcap's own writer, so any tool that reads pcap reads our files.
#include "pcapfile.h"

#include <cstdio>
#include <cstdlib>
#include <sys/time.h>

#include <pcap/pcap.h>

struct pcap_file_t {
    pcap_t *dead;
    pcap_dumper_t *dumper;
};

// Longest packet a capture holds: an IPv4 datagram at its largest.
static const int k_snaplen = 65535;

Pcap_Handle_t Pcap_Open(const char *path, int link_type, char *why, int why_size)
{
    pcap_t *dead = pcap_open_dead(link_type == PCAPFILE_USER0 ? DLT_USER0 : DLT_RAW, k_snaplen);
    if (!dead) {
        snprintf(why, (size_t)why_size, "libpcap could not start a capture");
        return nullptr;
    }
    pcap_dumper_t *dumper = pcap_dump_open(dead, path);
    if (!dumper) {
        snprintf(why, (size_t)why_size, "%s", pcap_geterr(dead));
        pcap_close(dead);
        return nullptr;
    }
    // The file header is on disk even if not a single packet follows.
    pcap_dump_flush(dumper);
    Pcap_Handle_t h = static_cast<Pcap_Handle_t>(calloc(1, sizeof(pcap_file_t)));
    if (!h) {
        pcap_dump_close(dumper);
        pcap_close(dead);
        snprintf(why, (size_t)why_size, "out of memory");
        return nullptr;
    }
    h->dead = dead;
    h->dumper = dumper;
    return h;
}

int Pcap_Write(Pcap_Handle_t h, const unsigned char *bytes, int len)
{
    if (!h || len < 0) return -1;
    pcap_pkthdr header = {};
    timeval now;
    gettimeofday(&now, nullptr);
    header.ts = now;
    header.caplen = (bpf_u_int32)(len > k_snaplen ? k_snaplen : len);
    header.len = (bpf_u_int32)len;
    pcap_dump(reinterpret_cast<u_char *>(h->dumper), &header, bytes);
    return pcap_dump_flush(h->dumper) == 0 ? 0 : -1;
}

void Pcap_Close(Pcap_Handle_t h)
{
    if (!h) return;
    pcap_dump_close(h->dumper);
    pcap_close(h->dead);
    free(h);
}
