// Ring buffer: index movement across the end of the storage, full versus
// empty, and refusal of transfers that would overrun.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ringbuf_internal.h"

namespace
{

// wp and rp are the raw indices expected after all the steps, dsize the unread count and freespace
// the room that is left.
struct RingCase {
    const char *name;
    int length;
    int advance; // bytes put and taken first, so rp = wp = advance
    int put;     // then this many bytes put
    int get;     // then this many taken
    unsigned wp, rp;
    int dsize, freespace;
};

// In the first row the ring holds 8 and advance puts rp = wp = 6. Putting 5 fills indices 6 and 7,
// then 0 to 2, which leaves wp at 3 with 5 unread and 3 free. Equal indices do not mean empty: the
// fourth row has wp = rp = 6 with 8 unread. After a fill from the start, wp stays at 8 rather than
// 0.
const RingCase kCases[] = {
    {"put_wraps_two_at_end_three_at_start", 8, 6, 5, 0, 3, 6, 5, 3},
    {"get_wraps_back_in_order", 8, 6, 5, 5, 3, 3, 0, 8},
    {"fill_from_start_leaves_wp_at_length", 8, 0, 8, 0, 8, 0, 8, 0},
    {"full_wrapped_ring_is_not_empty", 8, 6, 8, 0, 6, 6, 8, 0},
    {"drain_full_wrapped_ring", 8, 6, 8, 8, 6, 6, 0, 8},
    {"get_one_at_end_two_at_start", 8, 7, 5, 3, 4, 2, 2, 6},
    {"indices_at_length_continue_at_start", 8, 8, 3, 1, 3, 1, 2, 6},
    {"empty_ring_reports_its_length", 8, 0, 0, 0, 0, 0, 0, 8},
};

class RingTable : public ::testing::TestWithParam<RingCase>
{
};

TEST_P(RingTable, IndicesCountsAndBytes)
{
    const RingCase &c = GetParam();
    ringb_h h = ringb_alloc(c.length);
    ASSERT_NE(h, nullptr);
    std::vector<unsigned char> scratch(c.length);
    // The bytes put and taken here leave nothing unread but move both indices, so the case's own
    // transfer starts at that offset.
    ASSERT_EQ(ringb_put(h, scratch.data(), c.advance), 0);
    ASSERT_EQ(ringb_get(h, scratch.data(), c.advance), 0);

    std::vector<unsigned char> in(c.put), out(c.get);
    // Distinct byte values make a wrap that reorders bytes fail the comparison.
    for (int i = 0; i < c.put; i++)
        in[i] = (unsigned char)(0x40 + i);
    ASSERT_EQ(ringb_put(h, in.data(), c.put), 0);
    ASSERT_EQ(ringb_get(h, out.data(), c.get), 0);

    // The indices are read from the internal struct, because the public calls report only counts.
    auto *r = static_cast<ringb_imp_t *>(h);
    EXPECT_EQ(r->wp, c.wp);
    EXPECT_EQ(r->rp, c.rp);
    EXPECT_EQ(ringb_dsize(h), c.dsize);
    EXPECT_EQ(ringb_freespace(h), c.freespace);
    for (int i = 0; i < c.get; i++)
        EXPECT_EQ(out[i], in[i]) << "byte " << i;
    ringb_free(h);
}

std::string case_name(const ::testing::TestParamInfo<RingCase> &p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Ring, RingTable, ::testing::ValuesIn(kCases), case_name);

// buff equal to data shows that the storage sits inline in the same allocation, with all of it
// zeroed.
TEST(Ring, FreshRingIsZeroFilledAndInline)
{
    ringb_h h = ringb_alloc(16);
    auto *r = static_cast<ringb_imp_t *>(h);
    EXPECT_EQ(r->flags, 1u);
    EXPECT_EQ(r->length, 16u);
    EXPECT_EQ(r->buff, r->data);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(r->buff[i], 0);
    ringb_free(h);
}

// A put of 3 into 2 free bytes and a get of 7 from 6 unread bytes are each refused whole with -1.
// Nothing is partly moved, so the 6 bytes come back intact.
TEST(Ring, PutBeyondFreeSpaceIsRefusedAndKeepsUnreadBytes)
{
    ringb_h h = ringb_alloc(8);
    const unsigned char a[6] = {1, 2, 3, 4, 5, 6};
    const unsigned char b[3] = {7, 8, 9};
    ASSERT_EQ(ringb_put(h, a, 6), 0);
    EXPECT_EQ(ringb_put(h, b, 3), -1);
    EXPECT_EQ(ringb_dsize(h), 6);
    unsigned char out[6];
    EXPECT_EQ(ringb_get(h, out, 7), -1);
    ASSERT_EQ(ringb_get(h, out, 6), 0);
    EXPECT_EQ(0, memcmp(out, a, 6));
    ringb_free(h);
}

TEST(Ring, NullHandlePutPrintsAndFails)
{
    unsigned char b = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ringb_put(nullptr, &b, 1), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.rfind("ringb_put.", 0) == 0) << err;
    EXPECT_NE(err.find(" not initialize\n"), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
}

TEST(Ring, ManyLapsKeepOrder)
{
    // Odd-sized transfers through a small ring cross the end at every offset.
    ringb_h h = ringb_alloc(7);
    unsigned char next_in = 0, next_out = 0;
    for (int lap = 0; lap < 200; lap++) {
        // n runs from 1 to 7 and is cut to the free room. Because each lap takes at least one
        // byte, the room is never zero here.
        int n = 1 + lap % 7;
        if (n > ringb_freespace(h)) n = ringb_freespace(h);
        unsigned char buf[7];
        for (int i = 0; i < n; i++)
            buf[i] = next_in++;
        ASSERT_EQ(ringb_put(h, buf, n), 0);
        // m is at least 1 and at most the unread count, so no get is refused. For example, lap 3
        // puts 4, bringing the unread count to 6, and takes 1 + 9 % 6 = 4.
        int m = 1 + (lap * 3) % ringb_dsize(h);
        ASSERT_EQ(ringb_get(h, buf, m), 0);
        for (int i = 0; i < m; i++)
            ASSERT_EQ(buf[i], next_out++);
        ASSERT_EQ(ringb_dsize(h) + ringb_freespace(h), 7);
    }
    ringb_free(h);
}

} // namespace
