// Decoding helpers of the camera and recording command groups: the
// little-endian readers, the system-information record lines and the sensor
// device names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app_groups.h"

namespace
{

// The fifth byte is a 0xee sentinel that neither reader may reach: they use two or four bytes
// only.
struct UIntCase {
    unsigned char bytes[5];
    unsigned int u16;
    unsigned int u32;
};

TEST(AppBDecode, LittleEndianReaders)
{
    // Bytes 0x78 0x56 0x34 0x12 give 0x5678 for the 16-bit reader and 0x12345678 for the 32-bit
    // one, low byte first. The all-0xff and 0x80 rows show that high bits come out as unsigned
    // values.
    const UIntCase cases[] = {
        {{0x34, 0x12, 0x00, 0x00, 0xee}, 0x1234u, 0x00001234u},
        {{0x78, 0x56, 0x34, 0x12, 0xee}, 0x5678u, 0x12345678u},
        {{0xff, 0xff, 0xff, 0xff, 0xee}, 0xffffu, 0xffffffffu},
        {{0x00, 0x80, 0x00, 0x80, 0xee}, 0x8000u, 0x80008000u},
        {{0x00, 0x00, 0x00, 0x00, 0xee}, 0u, 0u},
    };
    for (const UIntCase &c : cases) {
        EXPECT_EQ(board_u16(c.bytes), c.u16);
        EXPECT_EQ(board_u32(c.bytes), c.u32);
    }
}

TEST(AppBDecode, ReadersNeedNoAlignment)
{
    // Odd offsets, as in the record (CPU speed at 31, KEMO version at 73).
    unsigned char buf[8] = {0xaa, 0x78, 0x56, 0x34, 0x12, 0xbb, 0xcc, 0xdd};
    EXPECT_EQ(board_u16(buf + 1), 0x5678u);
    EXPECT_EQ(board_u32(buf + 1), 0x12345678u);
}

// Decodes a 256-byte payload and renders it as text, so each test goes through both
// sysinfo_from_payload and sysinfo_record_text.
std::string sysinfo_lines(const unsigned char *rec)
{
    return sysinfo_record_text(sysinfo_from_payload(rec, 256));
}

// No terminating zero is copied; the zero-filled record supplies one after the text.
void put_text(unsigned char *rec, int offset, const char *text)
{
    memcpy(rec + offset, text, strlen(text));
}

// Texts sit at offsets 0, 20, 33, 63, 78, 98 and 119. One-byte numbers sit at 30, 77 and 118. CPU
// speed is 16 bits at 31, and KEMO is 32 bits at 73.
TEST(AppBDecode, SysinfoFullRecord)
{
    unsigned char rec[256] = {0};
    put_text(rec, 0, "ORVEL-B2");
    put_text(rec, 20, "iMX8MP");
    rec[30] = 4;
    // Low byte first: 0x0640 is 1600.
    rec[31] = 0x40; // 1600
    rec[32] = 0x06;
    put_text(rec, 33, "Jun 15 2026 10:39:23");
    put_text(rec, 63, "3.2.1");
    rec[73] = 0x78;
    rec[74] = 0x56;
    rec[75] = 0x34;
    // 0x92345678 is 2452903544, the value in the expected KEMO line.
    rec[76] = 0x92; // above INT_MAX: printed unsigned
    rec[77] = 7;
    put_text(rec, 78, "192.168.1.10");
    put_text(rec, 98, "00:1A:2B:3C:4D:5E");
    rec[118] = 2;
    put_text(rec, 119, "lab-board");
    // Every label is padded to 14 characters, so the colons line up.
    EXPECT_EQ(sysinfo_lines(rec), "Board version : ORVEL-B2\n"
                                  "CPU type      : iMX8MP\n"
                                  "CPU number    : 4\n"
                                  "CPU speed     : 1600\n"
                                  "Date          : Jun 15 2026 10:39:23\n"
                                  "SUVE          : 3.2.1\n"
                                  "KEMO          : 2452903544\n"
                                  "FPGA          : 7\n"
                                  "IP Addr       : 192.168.1.10\n"
                                  "MAC Addr      : 00:1A:2B:3C:4D:5E\n"
                                  "CAM If        : 2\n"
                                  "BoardName     : lab-board\n");
}

// Field widths follow from the offsets: 20, 10, 30, 10, 20, 20 and 30 bytes. A full field prints
// whole and stops at its width, so no 'Z' from a neighbouring field or from beyond offset 149
// appears.
TEST(AppBDecode, SysinfoTextsStayInTheirFields)
{
    // Every text field filled to its last byte with no terminating zero, and
    // the bytes after the record not zero either.
    unsigned char rec[256];
    memset(rec, 'Z', sizeof rec);
    memset(rec + 0, 'A', 20);
    memset(rec + 20, 'B', 10);
    rec[30] = 1;
    rec[31] = 0;
    rec[32] = 0;
    memset(rec + 33, 'C', 30);
    memset(rec + 63, 'D', 10);
    memset(rec + 73, 0, 4);
    rec[77] = 0;
    memset(rec + 78, 'E', 20);
    memset(rec + 98, 'F', 20);
    rec[118] = 0;
    memset(rec + 119, 'G', 30);
    std::string s = sysinfo_lines(rec);
    EXPECT_NE(s.find("Board version : " + std::string(20, 'A') + "\n"), std::string::npos);
    EXPECT_NE(s.find("CPU type      : " + std::string(10, 'B') + "\n"), std::string::npos);
    EXPECT_NE(s.find("Date          : " + std::string(30, 'C') + "\n"), std::string::npos);
    EXPECT_NE(s.find("SUVE          : " + std::string(10, 'D') + "\n"), std::string::npos);
    EXPECT_NE(s.find("IP Addr       : " + std::string(20, 'E') + "\n"), std::string::npos);
    EXPECT_NE(s.find("MAC Addr      : " + std::string(20, 'F') + "\n"), std::string::npos);
    EXPECT_NE(s.find("BoardName     : " + std::string(30, 'G') + "\n"), std::string::npos);
    EXPECT_EQ(s.find('Z'), std::string::npos);
}

// With selected_table false, 0 to 5 give CSI-0, CSI-1 and USB-0 to USB-3. With true, 2 gives a
// plain USB and 3 is already unknown. Negative and large numbers are unknown in both tables.
TEST(AppBDecode, SensorDeviceNames)
{
    struct {
        int log_dev;
        bool selected_table;
        const char *name;
    } const cases[] = {
        {0, false, "CSI-0"},   {1, false, "CSI-1"},     {2, false, "USB-0"},
        {3, false, "USB-1"},   {4, false, "USB-2"},     {5, false, "USB-3"},
        {6, false, "unknown"}, {200, false, "unknown"}, {-2, false, "unknown"},
        {0, true, "CSI-0"},    {1, true, "CSI-1"},      {2, true, "USB"},
        {3, true, "unknown"},  {254, true, "unknown"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(sensor_dev_name(c.log_dev, c.selected_table), c.name)
            << c.log_dev << " " << c.selected_table;
}

} // namespace
