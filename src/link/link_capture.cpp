// link_capture: turns the link's frames into capture packets.
#include "link_capture.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "link_channel.h"
#include "output.h"
#include "pcapfile.h"
#include "socket.h"

namespace
{

struct capture_t {
    std::string path;
    Pcap_Handle_t file = nullptr;
    bool serial = false;   // the file's link type is the private one
    long long written = 0; // packets in the file
    bool warned = false;   // a frame of the other carrier was left out
    unsigned short ip_id = 0;
    std::map<unsigned int, unsigned int> source_for; // board -> our address towards it
    // The FTP control connection of the upload under way.
    int ftp_owner = 0; // the process it belongs to; each upload runs in a new one
    unsigned int ftp_seq[2] = {0, 0};
};

capture_t g_capture;

void put16(std::string &p, unsigned int v)
{
    p += (char)(v >> 8);
    p += (char)(v & 0xFF);
}

void put32(std::string &p, unsigned int v)
{
    put16(p, v >> 16);
    put16(p, v & 0xFFFF);
}

// The one's-complement sum of the Internet checksums, folded.
unsigned int sum16(const std::string &bytes, size_t from, size_t len, unsigned int sum = 0)
{
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += ((unsigned char)bytes[from + i] << 8) | (unsigned char)bytes[from + i + 1];
    if (len & 1) sum += (unsigned char)bytes[from + len - 1] << 8;
    return sum;
}

unsigned short fold(unsigned int sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (unsigned short)~sum;
}

void set16(std::string &p, size_t at, unsigned short v)
{
    p[at] = (char)(v >> 8);
    p[at + 1] = (char)(v & 0xFF);
}

// An IPv4 packet carrying transport (a UDP or TCP header and its data), with
// both checksums right, so that no tool flags them.
std::string ipv4_packet(int protocol, unsigned int src, unsigned int dst, std::string transport,
                        size_t checksum_at)
{
    std::string p;
    p += (char)0x45; // version 4, 20-byte header
    p += (char)0;
    put16(p, (unsigned int)(20 + transport.size()));
    put16(p, g_capture.ip_id++);
    put16(p, 0x4000); // don't fragment
    p += (char)64;
    p += (char)protocol;
    put16(p, 0);
    put32(p, src);
    put32(p, dst);
    set16(p, 10, fold(sum16(p, 0, 20)));
    std::string pseudo;
    put32(pseudo, src);
    put32(pseudo, dst);
    put16(pseudo, (unsigned int)protocol);
    put16(pseudo, (unsigned int)transport.size());
    unsigned short check =
        fold(sum16(transport, 0, transport.size(), sum16(pseudo, 0, pseudo.size())));
    if (protocol == 17 && check == 0) check = 0xFFFF; // 0 means "none" in UDP
    set16(transport, checksum_at, check);
    return p + transport;
}

std::string udp_packet(unsigned int src, unsigned short sport, unsigned int dst,
                       unsigned short dport, const unsigned char *bytes, int len)
{
    std::string u;
    put16(u, sport);
    put16(u, dport);
    put16(u, (unsigned int)(8 + len));
    put16(u, 0);
    u.append((const char *)bytes, (size_t)len);
    return ipv4_packet(17, src, dst, u, 6);
}

std::string tcp_packet(unsigned int src, unsigned short sport, unsigned int dst,
                       unsigned short dport, unsigned int seq, unsigned int ack,
                       const std::string &data)
{
    std::string t;
    put16(t, sport);
    put16(t, dport);
    put32(t, seq);
    put32(t, ack);
    t += (char)0x50; // 20-byte header
    t += (char)0x18; // PSH, ACK
    put16(t, 0xFFFF);
    put16(t, 0);
    put16(t, 0);
    return ipv4_packet(6, src, dst, t + data, 16);
}

std::string user_record(bool sent, int kind, const std::string &where, const char *skipped,
                        const unsigned char *bytes, int len)
{
    std::string r;
    r += (char)(sent ? 0 : 1);
    r += (char)kind;
    std::string w = where.substr(0, 255);
    r += (char)w.size();
    r += w;
    std::string why = skipped ? std::string(skipped).substr(0, 255) : std::string();
    r += (char)why.size();
    r += why;
    r.append((const char *)bytes, (size_t)len);
    return r;
}

unsigned int source_towards(unsigned int board)
{
    auto it = g_capture.source_for.find(board);
    if (it != g_capture.source_for.end()) return it->second;
    unsigned int local = Socket_SourceFor(board);
    g_capture.source_for[board] = local;
    return local;
}

void write_packet(const std::string &p)
{
    if (Pcap_Write(g_capture.file, (const unsigned char *)p.data(), (int)p.size()) == 0)
        g_capture.written++;
}

// A frame of the carrier the file was not made for: an empty file is made
// again for it; otherwise the frame cannot go in.
bool fits(bool serial)
{
    if (serial == g_capture.serial) return true;
    if (g_capture.written == 0) {
        char why[256];
        Pcap_Handle_t again =
            Pcap_Open(g_capture.path.c_str(), serial ? PCAPFILE_USER0 : PCAPFILE_RAW_IPV4, why,
                      (int)sizeof why);
        if (again) {
            Pcap_Close(g_capture.file);
            g_capture.file = again;
            g_capture.serial = serial;
            return true;
        }
    }
    if (!g_capture.warned)
        out_diag("capture %s holds %s frames: the %s frames are left out\n", g_capture.path.c_str(),
                 g_capture.serial ? "serial" : "UDP", serial ? "serial" : "UDP");
    g_capture.warned = true;
    return false;
}

void ftp_line(const link_frame_t *f)
{
    capture_t &c = g_capture;
    int me = (int)getpid();
    if (c.ftp_owner != me) {
        c.ftp_owner = me;
        c.ftp_seq[0] = c.ftp_seq[1] = 1;
    }
    char where[40];
    Socket_Addr2Str(where, f->peer_addr);
    std::string line((const char *)f->bytes, (size_t)f->len);
    line += "\r\n";
    if (c.serial) {
        std::string server = std::string(where) + ":" + std::to_string(f->peer_port);
        write_packet(user_record(f->sent, 1, server, nullptr, (const unsigned char *)line.data(),
                                 (int)line.size()));
        return;
    }
    // ftplib does not tell its socket's port: one made up per upload, in the
    // ephemeral range, keeps two uploads apart.
    unsigned short port = (unsigned short)(32768 + me % 28232);
    unsigned int local = source_towards(f->peer_addr);
    int out = f->sent ? 0 : 1;
    unsigned int &seq = c.ftp_seq[out], &ack = c.ftp_seq[1 - out];
    if (f->sent)
        write_packet(tcp_packet(local, port, f->peer_addr, f->peer_port, seq, ack, line));
    else
        write_packet(tcp_packet(f->peer_addr, f->peer_port, local, port, seq, ack, line));
    seq += (unsigned int)line.size();
}

void observe(const link_frame_t *f)
{
    capture_t &c = g_capture;
    if (!c.file) return;
    if (f->ftp) {
        ftp_line(f);
        return;
    }
    if (!fits(f->serial != 0)) return;
    if (f->serial) {
        write_packet(
            user_record(f->sent, 0, f->device ? f->device : "", f->skipped, f->bytes, f->len));
        return;
    }
    // A failed receive brought no datagram: nothing crossed the wire.
    if (!f->sent && f->len == 0) return;
    unsigned int local = f->local_addr ? f->local_addr : source_towards(f->peer_addr);
    if (f->sent)
        write_packet(
            udp_packet(local, f->local_port, f->peer_addr, f->peer_port, f->bytes, f->len));
    else
        write_packet(
            udp_packet(f->peer_addr, f->peer_port, local, f->local_port, f->bytes, f->len));
}

} // namespace

int link_capture_open(const char *path, int serial, char *why, int why_size)
{
    link_capture_close();
    Pcap_Handle_t file =
        Pcap_Open(path, serial ? PCAPFILE_USER0 : PCAPFILE_RAW_IPV4, why, why_size);
    if (!file) return -1;
    g_capture = capture_t();
    g_capture.path = path;
    g_capture.file = file;
    g_capture.serial = serial != 0;
    link_set_frame_observer(observe);
    return 0;
}

void link_capture_close(void)
{
    link_set_frame_observer(nullptr);
    if (g_capture.file) Pcap_Close(g_capture.file);
    g_capture = capture_t();
}

std::string link_capture_path_for(const std::string &path, const std::string &board)
{
    std::string name = board.substr(board.find_last_of('/') + 1);
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= base) return path + "-" + name;
    return path.substr(0, dot) + "-" + name + path.substr(dot);
}
